/*
 * Draws the editor's controls through two JUCE look-and-feels, and keeps JUCE's default
 * look-and-feel on the embedded Inter Bold while any EmbeddedDefaultFonts lives. JUCE calls the
 * overrides as it paints. They letter text through the interTypeface and monoTypeface members,
 * which are built from the embedded bytes. Knobs are drawn as one frame of a film-strip PNG,
 * picked from the slider's proportional position. Several getters rebuild their typeface on every
 * call and store it back into the member that the painting methods then read. The holders share
 * one Shared object, which installs its look-and-feel when made and, when destroyed, puts the
 * previous default back if it is still the default.
 */
#include "editor/LookAndFeels.h"

#include "editor/EmbeddedResources.h"

#include <cmath>

namespace
{
// Fonts are made on the typeface itself, never looked up by family name, so they render the same
// on a machine without those fonts installed.
juce::Font fontOn (const juce::Typeface::Ptr& typeface, float height = 14.0f)
{
    juce::Font font (typeface);
    font.setHeight (height);
    return font;
}

void useFont (juce::Graphics& g, const juce::Typeface::Ptr& typeface, float height)
{
    // The second setFont only changes the height of the font just set, so the order matters:
    // reversed, the height would land on the old font and then be replaced.
    g.setFont (juce::Font (typeface));
    g.setFont (height);
}

juce::Colour toggleColour (juce::Colour accent, const juce::Button& button)
{
    // Toggled on draws the accent as it is; off draws it at half its alpha.
    return button.getToggleState() ? accent : accent.withMultipliedAlpha (0.5f);
}

float comboCornerSize (juce::ComboBox& box)
{
    // Square corners when the box sits inside a ChoicePropertyComponent, otherwise a 1 px
    // rounding.
    return box.findParentComponentOfClass<juce::ChoicePropertyComponent>() != nullptr ? 0.0f : 1.0f;
}

void strokeChevron (juce::Graphics& g, int left, int bottom, int right, int height)
{
    // A V from (left, cy - 2) down to (bottom, cy + 3) and up to (right, cy - 2); with height 24
    // the points sit at y 10, 15 and 10.
    const int cy = height / 2;
    juce::Path chevron;
    chevron.startNewSubPath ((float) left, (float) (cy - 2));
    chevron.lineTo ((float) bottom, (float) (cy + 3));
    chevron.lineTo ((float) right, (float) (cy - 2));
    g.strokePath (chevron, juce::PathStrokeType (2.0f));
}

/** The strip's frame for a position, held to the strip: a slider position can land a rounding step
    outside 0..1, and that must not read past the first or last frame. */
int filmStripFrame (int frames, float sliderPosProportional)
{
    // With 129 frames: position 0.5 gives ceil (64.0) = 64; 0.001 gives ceil (0.128) = 1, so only
    // 0 or below reaches frame 0; 1.00001 gives 129, held to 128; -0.001 gives -0, which fails the
    // > 0 test and yields 0.
    const double index = std::ceil ((double) (frames - 1) * (double) sliderPosProportional);
    return index > 0.0 ? (int) juce::jmin (index, (double) (frames - 1)) : 0;
}

/** One frame of a vertical film strip of square frames, scaled into the largest square the area
    holds. The strip comes from the image cache, so every knob shares one decoded copy. */
void drawFilmStripKnob (juce::Graphics& g, spindrel::resources::Blob strip, int x, int y, int width, int height,
                        float sliderPosProportional)
{
    // The first call decodes the PNG; later calls with the same bytes get the cached image.
    const auto image = juce::ImageCache::getFromMemory (strip.data, strip.size);

    const float hw = (float) width * 0.5f;
    const float hh = (float) height * 0.5f;
    // Example: an 80 x 100 area at (0, 0) gives hw 40, hh 50, r 39.5, size 78, dx (int) -0.5 = 0
    // and dy (int) 9.5 = 9, so the square is centred vertically.
    const float r = juce::jmin (hw, hh) - 0.5f;
    const int size = 2 * (int) r;
    const int dx = (int) (((float) (x - 1) + hw) - r);
    const int dy = (int) (((float) (y - 1) + hh) - r);

    // If the bytes failed to decode, nothing is drawn.
    if (! image.isValid())
        return;

    const int iw = image.getWidth();
    // The frames are square, so the frame count is height / width: 12,513 / 97 = 129. Frame 64
    // starts at y 64 * 97 = 6,208.
    const int sy = filmStripFrame (image.getHeight() / iw, sliderPosProportional) * iw;
    g.drawImage (image, dx, dy, size, size, 0, sy, iw, iw, false);
}
} // namespace

//==============================================================================
BLookAndFeel::BLookAndFeel()
{
    // Built once here, this typeface letters the buttons, menu items, combo placeholder and labels
    // until a getter below replaces it.
    interTypeface = spindrel::resources::createInterBold();
}

BLookAndFeel::~BLookAndFeel() = default;

// Every font request gets Inter Bold, whatever font was asked for. The typeface is rebuilt and the
// member replaced on each call; fonts still holding the older reference-counted typeface keep it
// alive.
juce::Typeface::Ptr BLookAndFeel::getTypefaceForFont (const juce::Font&)
{
    interTypeface = spindrel::resources::createInterBold();
    return interTypeface;
}

void BLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool, bool)
{
    // The rectangle is inset 1 px on each side, so the 1.6 px outline, centred on its edge, stays
    // inside the button's bounds.
    const juce::Rectangle<float> r (1.0f, 1.0f, (float) (button.getWidth() - 2), (float) (button.getHeight() - 2));
    // A fixed fill: the background colour the caller passes is ignored.
    g.setColour (juce::Colour (0xb2b2b2b2));
    g.fillRoundedRectangle (r, 3.0f);
    g.setColour (toggleColour (accentColour, button));
    g.drawRoundedRectangle (r, 3.0f, 1.6f);
}

void BLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    useFont (g, interTypeface, 15.0f);
    g.setColour (toggleColour (accentColour, button));
    // One line only: drawFittedText squeezes or truncates longer text to fit.
    g.drawFittedText (button.getButtonText(), 0, 0, button.getWidth(), button.getHeight(),
                      juce::Justification::centred, 1);
}

juce::Font BLookAndFeel::getAlertWindowMessageFont()
{
    return fontOn (interTypeface, 14.0f);
}

// Only the body is filled and the tip position is ignored, so the bubble has no pointer.
void BLookAndFeel::drawBubble (juce::Graphics& g, juce::BubbleComponent&, const juce::Point<float>&,
                               const juce::Rectangle<float>& body)
{
    g.setColour (juce::Colour (0xff616161));
    g.fillRoundedRectangle (body, 2.0f);
}

void BLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int, int)
{
    g.setColour (juce::Colour (0xff333333));
    g.fillAll();
}

// Every item is drawn alike: the active, highlighted, ticked, submenu, shortcut, icon and colour
// arguments are ignored.
void BLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool,
                                      bool, bool, bool, const juce::String& text, const juce::String&,
                                      const juce::Drawable*, const juce::Colour*)
{
    const int aw = area.getWidth();
    const int ah = area.getHeight();

    useFont (g, interTypeface, 12.5f);
    g.setColour (juce::Colour (0xffb2b2b2));
    // The text is indented 5 px; jmax keeps the width from going negative for items narrower than
    // that.
    g.drawText (text, juce::Rectangle<int> (area.getX() + 5, area.getY(), juce::jmax (0, aw - 5), ah).toFloat(),
                juce::Justification::left, true);

    // Separator items still draw their text. For a 200 x 22 area the line runs from x 4 to 192 at
    // y 20.
    if (isSeparator)
        g.drawLine ((float) 4, (float) (ah - 2), (float) (aw - 8), (float) (ah - 2), 0.7f);
}

juce::Font BLookAndFeel::getPopupMenuFont()
{
    return fontOn (interTypeface);
}

void BLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                 juce::ComboBox& box)
{
    g.setColour (juce::Colour (0xff212121));
    // The button geometry arguments are ignored: the whole box is filled and the chevron sits a
    // fixed distance from the right edge, at x 82, 87 and 93 for a 100 px box.
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, comboCornerSize (box));

    g.setColour (juce::Colour (0xffcccccc));
    strokeChevron (g, width - 18, width - 13, width - 7, height);
}

juce::Font BLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return fontOn (interTypeface);
}

void BLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // For a 100 x 24 box the label gets (5, 1, 90, 22). The label's font is set here, each time
    // the box lays out its text.
    label.setBounds (5, 1, box.getWidth() - 10, box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
}

void BLookAndFeel::drawComboBoxTextWhenNothingSelected (juce::Graphics& g, juce::ComboBox& box, juce::Label& label)
{
    useFont (g, interTypeface, 12.5f);
    g.setColour (juce::Colour (0xffcccccc));
    // The placeholder is sized from the label rather than the box, inset 5 px like the menu items.
    g.drawText (box.getTextWhenNothingSelected(),
                juce::Rectangle<int> (5, 1, juce::jmax (0, label.getWidth() - 5), juce::jmax (0, label.getHeight() - 1)),
                juce::Justification::left, true);
}

void BLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // Lettered in Inter at 12.5 whatever font getLabelFont returns. Only the text is painted, with
    // no background or outline, and 12 px are kept free on the right.
    useFont (g, interTypeface, 12.5f);
    g.setColour (juce::Colour (0xffcccccc));
    g.drawText (label.getText(), juce::Rectangle<int> (0, 0, juce::jmax (0, label.getWidth() - 12), label.getHeight()),
                juce::Justification::left, true);
}

juce::Font BLookAndFeel::getLabelFont (juce::Label&)
{
    // A new mono typeface is built on every call and stored in the member.
    monoTypeface = spindrel::resources::createMonoBold();
    return fontOn (monoTypeface);
}

void BLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                     float sliderPosProportional, float, float, juce::Slider&)
{
    // The rotary angles are ignored: the knob's look comes only from the frame picked by the
    // proportional position.
    drawFilmStripKnob (g, spindrel::resources::knobStrip97(), x, y, width, height, sliderPosProportional);
}

juce::Font BLookAndFeel::getSliderPopupFont (juce::Slider&)
{
    interTypeface = spindrel::resources::createInterBold();
    return fontOn (interTypeface);
}

//==============================================================================
BLookAndFeelBig::BLookAndFeelBig()
{
    // As in BLookAndFeel, this is the typeface getTextButtonFont and the alert font use until a
    // getter rebuilds the member.
    interTypeface = spindrel::resources::createInterBold();
}

BLookAndFeelBig::~BLookAndFeelBig() = default;

juce::Typeface::Ptr BLookAndFeelBig::getTypefaceForFont (const juce::Font&)
{
    interTypeface = spindrel::resources::createInterBold();
    return interTypeface;
}

// No background at all: these buttons show only their text.
void BLookAndFeelBig::drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) {}

juce::Font BLookAndFeelBig::getTextButtonFont (juce::TextButton&, int)
{
    // A fixed 10 px regardless of the button height passed in.
    return fontOn (interTypeface, 10.0f);
}

void BLookAndFeelBig::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto font = getTextButtonFont (button, button.getHeight());
    g.setFont (font);
    g.setColour (juce::Colour (button.getToggleState() ? 0xffff6666 : 0xffb2b2b2));

    const int w = button.getWidth();
    const int h = button.getHeight();
    const int cornerSize = juce::jmin (w, h) / 2;
    const int fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    // Example, a 60 x 20 button: cornerSize 10, fontHeight round (6.0) = 6, leftIndent min (6, 2 +
    // 5) = 6. Connected on the left, the divisor is 4 and the indent becomes min (6, 4) = 4.
    const int leftIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const int textWidth = w - leftIndent - rightIndent;

    // Nothing is drawn when the indents leave no width.
    if (textWidth <= 0)
        return;

    const int yIndent = juce::jmin (4, button.proportionOfHeight (0.3f));
    // The text starts 5 px left of the indent. For the 60 x 20 button, yIndent is min (4, 6) = 4,
    // so the text box is (1, 4, 48, 12).
    g.drawFittedText (button.getButtonText(), leftIndent - 5, yIndent, textWidth, h - 2 * yIndent,
                      juce::Justification::centred, 1, 0.0f);
}

juce::Font BLookAndFeelBig::getAlertWindowMessageFont()
{
    return fontOn (interTypeface, 14.0f);
}

void BLookAndFeelBig::drawBubble (juce::Graphics& g, juce::BubbleComponent&, const juce::Point<float>&,
                                  const juce::Rectangle<float>& body)
{
    // The body is filled with accentColour, which stays fully transparent while it keeps its
    // default-constructed value.
    g.setColour (accentColour);
    g.fillRoundedRectangle (body, 2.0f);
}

void BLookAndFeelBig::drawPopupMenuBackground (juce::Graphics& g, int, int)
{
    // The whole menu is filled with accentColour, regardless of size.
    g.fillAll (accentColour);
}

juce::Font BLookAndFeelBig::getPopupMenuFont()
{
    interTypeface = spindrel::resources::createInterBold();
    return fontOn (interTypeface);
}

void BLookAndFeelBig::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                    juce::ComboBox& box)
{
    g.setColour (comboBoxColour);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, comboCornerSize (box));

    // The arrow takes the box's arrowColourId with its alpha replaced: 0xe6 when enabled, 0x33
    // when disabled.
    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withAlpha ((juce::uint8) (box.isEnabled() ? 0xe6 : 0x33)));
    // The chevron sits further in than in BLookAndFeel: x 73, 80 and 87 for a 100 px box.
    strokeChevron (g, width - 27, width - 20, width - 13, height);
}

juce::Font BLookAndFeelBig::getComboBoxFont (juce::ComboBox&)
{
    interTypeface = spindrel::resources::createInterBold();
    return fontOn (interTypeface);
}

void BLookAndFeelBig::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // Only a 1 px inset at the left and top; the label keeps the box's full width.
    label.setBounds (1, 1, box.getWidth(), box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
}

juce::Font BLookAndFeelBig::getLabelFont (juce::Label&)
{
    monoTypeface = spindrel::resources::createMonoBold();
    return fontOn (monoTypeface);
}

void BLookAndFeelBig::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                        float sliderPosProportional, float, float, juce::Slider&)
{
    // The same framing as the larger knobs, from the 65 px strip.
    drawFilmStripKnob (g, spindrel::resources::knobStrip65(), x, y, width, height, sliderPosProportional);
}

juce::Font BLookAndFeelBig::getSliderPopupFont (juce::Slider&)
{
    interTypeface = spindrel::resources::createInterBold();
    return fontOn (interTypeface);
}

//==============================================================================
/** The default look-and-feel while any holder exists: it answers every typeface request with the
    embedded Inter Bold, made once. */
struct EmbeddedDefaultFonts::Shared
{
    // The typeface is built once per instance, when the member is initialised, and every request
    // returns it.
    struct InterEverywhere : public juce::LookAndFeel_V4
    {
        juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override { return inter; }

        juce::Typeface::Ptr inter = spindrel::resources::createInterBold();
    };

    // The previous default is held weakly: if it is deleted meanwhile, get() returns null, and
    // JUCE reverts to its own default when given nullptr.
    Shared() : previous (&juce::LookAndFeel::getDefaultLookAndFeel())
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        // The cache keeps the faces found before, by name: forget them so they are found again here.
        juce::Typeface::clearTypefaceCache();
    }

    // The lookAndFeel member outlives this body, so it is uninstalled before it is destroyed.
    ~Shared()
    {
        // Someone else may have installed a default since: theirs stays.
        if (&juce::LookAndFeel::getDefaultLookAndFeel() != &lookAndFeel)
            return;

        juce::LookAndFeel::setDefaultLookAndFeel (previous.get());
        // The cache is cleared again so that faces resolved through Inter are not handed out after
        // it is gone.
        juce::Typeface::clearTypefaceCache();
    }

    InterEverywhere lookAndFeel;
    juce::WeakReference<juce::LookAndFeel> previous;
};

// SharedResourcePointer does the work: the first holder constructs Shared, later ones share it,
// and Shared is destroyed only with the last holder.
EmbeddedDefaultFonts::EmbeddedDefaultFonts() = default;
EmbeddedDefaultFonts::~EmbeddedDefaultFonts() = default;
