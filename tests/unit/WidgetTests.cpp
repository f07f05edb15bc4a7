// The editor's widgets as parts: control wiring to the parameters, the read-outs and logo area,
// text that shows without system fonts, and snapshots of each widget kind: checked for what they must
// show, and kept for a person to look at.
#include "DrawingRecorder.h"
#include "EditorTestSupport.h"
#include "TestSupport.h"

#include "editor/ControlWiring.h"
#include "editor/LookAndFeels.h"
#include "editor/Readouts.h"

using namespace spindrel::test;

namespace
{
// Builds a synthetic press on the target, so tests can call mouse handlers directly without a real
// pointer. The target is both the event component and the originator, and the given position is
// also the mouse-down position. The default modifiers are a held left button.
juce::MouseEvent mouseEvent (juce::Component& target, juce::Point<float> position,
                             juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier, int clicks = 1)
{
    // One timestamp serves as both the event time and the mouse-down time, so the event reads as a
    // press with no time elapsed since it went down.
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), position, modifiers,
             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY, &target, &target, now, position, now, clicks, false };
}

// Wiring shares one counter among all its buttons, so tests compare against a count taken after
// wiring rather than against zero.
struct ClickCounter : public juce::Button::Listener
{
    void buttonClicked (juce::Button*) override { ++clicks; }
    int clicks = 0;
};

// Change messages arrive asynchronously, so this count only rises once messages have been pumped.
struct ChangeCounter : public juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++changes; }
    int changes = 0;
};

/** The processor and a stand-in for the editor: the parent the controls are wired into. */
struct Wiring
{
    // Members are initialised in declaration order, so processor must come before tree, which
    // binds a reference into it. The look-and-feel is declared before parent and so outlives it.
    std::unique_ptr<SpindrelAudioProcessor> processor = makeProcessor();
    juce::AudioProcessorValueTreeState& tree = processor->valueTreeState;
    BLookAndFeel lookAndFeel;
    juce::Component parent;
    ClickCounter listener;

    // Leaves room for the knob bounds used below, such as (298, 198) and (366, 198) at 73 by 73,
    // so their bubbles can sit inside this parent.
    Wiring() { parent.setSize (850, 300); }

    // The result of getParameter is dereferenced unchecked, so id must name an existing parameter.
    juce::RangedAudioParameter& parameter (const juce::String& id) { return *tree.getParameter (id); }
    // Converts the normalised value into the parameter's own range; for a linear range of 0 to
    // 100, a normalised 0.3 reads as 30.
    float value (const juce::String& id) { return parameter (id).convertFrom0to1 (parameter (id).getValue()); }
};

/** A component filled with a light grey close to the window's brushed metal, to show widgets on. */
struct Backdrop : public juce::Component
{
    // An opaque grey with 200 in each channel, which the button snapshots below also use as the
    // colour under the body.
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xffc8c8c8)); }
};

// Lends the widget to a backdrop that is larger by margin on each side; a 55 by 16 display with
// margin 4 gives 63 by 24, and at scale 4 a 252 by 96 image. The widget is left at (margin,
// margin).
juce::Image onBackdrop (juce::Component& widget, float scale, int margin = 4)
{
    Backdrop backdrop;
    backdrop.setSize (widget.getWidth() + 2 * margin, widget.getHeight() + 2 * margin);
    widget.setTopLeftPosition (margin, margin);
    backdrop.addAndMakeVisible (widget);
    // The image is clipped to the backdrop's bounds and rendered at the given scale.
    auto image = backdrop.createComponentSnapshot (backdrop.getLocalBounds(), true, scale);
    // Detaches the widget so the backdrop, a local, is not its parent after this returns.
    backdrop.removeChildComponent (&widget);
    return image;
}

/** The widget on the backdrop at scale 1 and enlarged, both written for a person to look at. */
std::array<juce::Image, 2> writeSnapshots (juce::Component& widget, const juce::String& name, float enlargement = 4.0f)
{
    // Index 0 is at scale 1 and index 1 is enlarged; callers measure on index 1. The suffix
    // truncates the factor to an int, so 3.0 writes "-x3".
    const std::array<juce::Image, 2> images { onBackdrop (widget, 1.0f), onBackdrop (widget, enlargement) };
    writeSnapshot (images[0], name);
    writeSnapshot (images[1], name + "-x" + juce::String ((int) enlargement));
    return images;
}

/** The value bubble a press on a knob shows inside the knob's parent. */
juce::BubbleComponent* pressForBubble (juce::Slider& slider, juce::Component& parent)
{
    // Presses at the centre through mouseDown directly, then returns the first bubble among the
    // parent's children. It returns nullptr if the press left none there, for instance a bubble
    // shown on the desktop.
    slider.mouseDown (mouseEvent (slider, slider.getLocalBounds().getCentre().toFloat()));

    for (auto* child : parent.getChildren())
        if (auto* bubble = dynamic_cast<juce::BubbleComponent*> (child))
            return bubble;

    return nullptr;
}

// Visits every pixel row by row, counting those the predicate accepts.
int countPixels (const juce::Image& image, const std::function<bool (juce::Colour)>& predicate)
{
    int count = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += predicate (image.getPixelAt (x, y)) ? 1 : 0;

    return count;
}

// These counts fix the sizes of the control arrays in the first test; lowfreq and highfreq are
// wired hidden there.
const char* const sliderIds[] = { "amount", "anticlash", "attack", "release", "smoothing",
                                  "contrast", "tremolo", "lowfreq", "highfreq", "mix" };
// Bypass and sidechain are the hidden toggles in the first test.
const char* const buttonIds[] = { "mid", "side", "preserveEQ", "bypass", "sidechain" };
} // namespace

//==============================================================================
TEST (ControlWiring, ControlsStartAtTheirParametersValues)
{
    Wiring w;
    std::array<AttachedSlider, std::size (sliderIds)> sliders;
    std::array<AttachedButton, std::size (buttonIds)> buttons;

    for (size_t i = 0; i < sliders.size(); ++i)
    {
        const juce::String id = sliderIds[i];
        // A normalised 0.3 rather than the default, so the slider's start value has to come from
        // the parameter.
        w.parameter (id).setValueNotifyingHost (0.3f);
        const bool shown = id != "lowfreq" && id != "highfreq";
        initSlider (sliders[i], shown, w.parent, w.tree, &w.lookAndFeel, id);

        auto& slider = sliders[i].slider;
        const auto range = w.parameter (id).getNormalisableRange();
        // The tolerance scales with the range's end; an end of 1000 allows 0.1.
        EXPECT_NEAR (slider.getValue(), w.value (id), 1.0e-4 * range.end) << id;
        EXPECT_EQ (slider.getMinimum(), range.start) << id;
        EXPECT_EQ (slider.getMaximum(), range.end) << id;
        EXPECT_EQ (slider.getParentComponent(), &w.parent) << id;
        EXPECT_EQ (slider.isVisible(), shown) << id;
        EXPECT_EQ (&slider.getLookAndFeel(), &w.lookAndFeel) << id;
    }

    // Every boolean the other way round from its default, so no toggle is right by chance.
    for (size_t i = 0; i < buttons.size(); ++i)
    {
        const juce::String id = buttonIds[i];
        auto& parameter = w.parameter (id);
        // A default above 0.5 sets 0, any other sets 1.
        parameter.setValueNotifyingHost (parameter.getDefaultValue() > 0.5f ? 0.0f : 1.0f);
        const bool shown = id != "bypass" && id != "sidechain";
        // The button text is the upper-cased id, so "preserveEQ" must read "PRESERVEEQ".
        initButton (buttons[i], shown, w.parent, &w.listener, w.tree, &w.lookAndFeel, id.toUpperCase(), id);

        // The toggle is compared with the normalised value, read as on above 0.5.
        EXPECT_EQ (buttons[i].button.getToggleState(), parameter.getValue() > 0.5f) << id;
        EXPECT_EQ (buttons[i].button.isVisible(), shown) << id;
        EXPECT_EQ (buttons[i].button.getButtonText(), id.toUpperCase()) << id;
    }
}

TEST (ControlWiring, WidgetsAndParametersFollowEachOther)
{
    Wiring w;
    AttachedSlider lowFreq, amount;
    AttachedButton bypass, mid;
    initSlider (lowFreq, false, w.parent, w.tree, &w.lookAndFeel, "lowfreq");
    initSlider (amount, true, w.parent, w.tree, &w.lookAndFeel, "amount");
    initButton (bypass, false, w.parent, &w.listener, w.tree, &w.lookAndFeel, "Bypass", "bypass");
    initButton (mid, true, w.parent, &w.listener, w.tree, &w.lookAndFeel, "M", "mid");
    // Taken after wiring, so only the clicks below are counted.
    const int clicksAtStart = w.listener.clicks;

    // A hidden slider moved from code, as the spectral display's drags do.
    lowFreq.slider.setValue (1000.0);
    // Pumped before reading, so anything posted to the message thread has run.
    pumpMessages();
    EXPECT_NEAR (w.value ("lowfreq"), 1000.0f, 0.05f);

    // Hidden and shown toggles clicked from code: each click flips the parameter and tells the listener.
    for (auto* pair : { &bypass, &mid })
    {
        const auto id = pair == &bypass ? "bypass" : "mid";
        const bool before = w.value (id) > 0.5f;

        // Two clicks per button: the first flips it and the second restores it. Two buttons by two
        // clicks gives the 4 checked after the loop.
        for (bool expected : { ! before, before })
        {
            pair->button.triggerClick();
            pumpMessages();
            EXPECT_EQ (w.value (id) > 0.5f, expected) << id;
            EXPECT_EQ (pair->button.getToggleState(), expected) << id;
        }
    }
    EXPECT_EQ (w.listener.clicks - clicksAtStart, 4);

    // A change made elsewhere (host automation, a preset) moves the widget.
    setParameter (*w.processor, "amount", 80.0f);
    setParameter (*w.processor, "bypass", 1.0f);
    pumpMessages();
    EXPECT_EQ (amount.slider.getValue(), 80.0);
    EXPECT_TRUE (bypass.button.getToggleState());
}

TEST (ControlWiring, DoubleClickReturnsAKnobToItsDefault)
{
    Wiring w;

    for (const char* id : { "amount", "release", "highfreq" })
    {
        AttachedSlider knob;
        initSlider (knob, true, w.parent, w.tree, &w.lookAndFeel, id);
        // An 86 by 86 knob, whose centre is the (43, 43) double-clicked below.
        knob.slider.setBounds (0, 0, 86, 86);
        // The assertion after this ensures the value lies more than 0.1 from the default, so a
        // reset is distinguishable from an unchanged knob.
        w.parameter (id).setValueNotifyingHost (0.02f);
        pumpMessages();
        ASSERT_GT (std::abs (w.parameter (id).getValue() - w.parameter (id).getDefaultValue()), 0.1f) << id;

        // No modifiers and a click count of 2 make this a double-click rather than a press.
        knob.slider.mouseDoubleClick (mouseEvent (knob.slider, { 43.0f, 43.0f }, {}, 2));
        pumpMessages();
        EXPECT_NEAR (w.parameter (id).getValue(), w.parameter (id).getDefaultValue(), 1.0e-6f) << id;
    }
}

TEST (ControlWiring, PressingAKnobShowsItsValueBubbleInsideTheParent)
{
    Wiring w;
    BLookAndFeelBig big;

    for (auto* lookAndFeel : { static_cast<juce::LookAndFeel*> (&w.lookAndFeel), static_cast<juce::LookAndFeel*> (&big) })
    {
        AttachedSlider knob;
        initSlider (knob, true, w.parent, w.tree, lookAndFeel, "attack");
        // Placed inside the 850 by 300 parent.
        knob.slider.setBounds (298, 198, 73, 73);

        auto* bubble = pressForBubble (knob.slider, w.parent);
        ASSERT_NE (bubble, nullptr);
        EXPECT_TRUE (bubble->isVisible());
        // The bubble must be a child of the parent, not a desktop window.
        EXPECT_FALSE (bubble->isOnDesktop());
        // The bubble draws with the pressing knob's look-and-feel, for both kinds.
        EXPECT_EQ (&bubble->getLookAndFeel(), lookAndFeel);
        // (36, 36) is near the centre of the 73 square; it ends the press begun in pressForBubble.
        knob.slider.mouseUp (mouseEvent (knob.slider, { 36.0f, 36.0f }));
    }
}

//==============================================================================
TEST (LogoArea, PressesCoalesceIntoOneChangeMessage)
{
    logoButton logo;
    ChangeCounter counter;
    logo.addChangeListener (&counter);
    logo.setSize (515, 43);

    // Any button, any modifier: every press counts, but the pending message takes them all.
    logo.mouseDown (mouseEvent (logo, { 10.0f, 10.0f }));
    // The three presses differ in button and modifiers, yet none is delivered before the pump, and
    // together they arrive as one change.
    logo.mouseDown (mouseEvent (logo, { 10.0f, 10.0f }, juce::ModifierKeys::rightButtonModifier));
    logo.mouseDown (mouseEvent (logo, { 10.0f, 10.0f }, juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier));
    EXPECT_EQ (counter.changes, 0);
    pumpMessages();
    EXPECT_EQ (counter.changes, 1);

    // A press after the pump starts a new pending message, so the count becomes 2.
    logo.mouseDown (mouseEvent (logo, { 10.0f, 10.0f }, juce::ModifierKeys::middleButtonModifier));
    pumpMessages();
    EXPECT_EQ (counter.changes, 2);

    // It draws nothing over the title in the background.
    EXPECT_EQ (countPixels (render (logo), [] (juce::Colour c) { return c.getAlpha() != 0; }), 0);
    // The counter is destroyed before the logo, so it is unregistered first.
    logo.removeChangeListener (&counter);
}

TEST (Readout, BlackBoxWithEdgesAndAGlareAtItsLeftEnd)
{
    DigiDisplay display;
    display.setSize (55, 16);
    const auto image = render (display);
    const juce::Colour black (0xff000000);

    for (int y = 0; y < 16; ++y)
    {
        // Column 0 is the darker edge and column 54 the lighter one, on every row.
        EXPECT_EQ (image.getPixelAt (0, y), juce::Colour (0xff595959)) << y;
        EXPECT_EQ (image.getPixelAt (54, y), juce::Colour (0xffb2b2b2)) << y;
    }

    // The glare: the 14 x 14 square at (2, 1), brightest at its top left, gone from the diagonal
    // x + y = 16 onwards; everything else between the edges is black.
    const auto brightness = [&] (int x, int y) { return (int) image.getPixelAt (x, y).getRed(); };
    for (int y = 0; y < 16; ++y)
        for (int x = 1; x < 54; ++x)
        {
            // Columns 1 to 14 are excluded, along with rows 0 and 15.
            const bool inSquare = x >= 2 && x < 16 && y >= 1 && y < 15;
            EXPECT_EQ (image.getPixelAt (x, y).getAlpha(), 0xff) << x << ", " << y;

            // Pixels outside the square, or in it on or past x + y = 15, must be black; within the
            // square 1 is allowed. Where x + y is 12 or less, each pixel must be brighter than its
            // diagonal neighbour; at (2, 1) that neighbour is (3, 2). Sums 13 and 14 go unchecked.
            if (! inSquare || x + y >= 15)
                EXPECT_LE (brightness (x, y), inSquare ? 1 : 0) << x << ", " << y;
            else if (x + y <= 12)
                EXPECT_GT (brightness (x, y), brightness (x + 1, y + 1)) << x << ", " << y;
        }
    // The corner must be visibly lit, not merely non-black.
    EXPECT_GE (brightness (2, 1), 0x30);

    // Too low for a glare square.
    display.setSize (55, 2);
    const auto flat = render (display);
    for (int x = 1; x < 54; ++x)
        EXPECT_EQ (flat.getPixelAt (x, 1), black) << x;
}

TEST (Readout, TextIsCyanMonospacedOnOneLine)
{
    DigiDisplay display;
    display.setSize (55, 16);
    // Rendered at scale 10 both without and with text, so the changed pixels are the glyphs.
    const auto blank = display.createComponentSnapshot (display.getLocalBounds(), true, 10.0f);

    display.text = "-14.2";
    const auto lettered = display.createComponentSnapshot (display.getLocalBounds(), true, 10.0f);
    // The commonest changed colour must be the translucent cyan over black, within 1 per channel.
    expectColourNear (commonestChangedColour (lettered, blank), juce::Colour (0xff000000).overlaidWith (juce::Colour (0xe633ffff)),
                      1, "text");

    display.text = "-144.2 LUFS short-term";
    // Records glyph draws rather than pixels.
    const auto log = record (display);
    ASSERT_FALSE (log.glyphs.empty());
    for (const auto& glyph : log.glyphs)
    {
        // A shared y for every glyph means the long text stays on one line; the height equals the
        // display's 16 pixels.
        EXPECT_EQ (glyph.y, log.glyphs.front().y) << glyph;
        EXPECT_TRUE (glyph.typefaceName.contains ("Mono")) << glyph;
        EXPECT_EQ (glyph.height, 16.0f) << glyph;
    }
}

//==============================================================================
// No system font is found by this program: whatever text shows comes from the embedded fonts.
TEST (EmbeddedFonts, EveryWidgetTextShowsWithoutSystemFonts)
{
    Wiring w;
    BLookAndFeelBig big;

    // Counts the pixels that differ once the text is added; the thresholds of 30 or 40 require
    // real glyphs, not a blank.
    const auto ink = [] (juce::Component& component, const std::function<void()>& addText)
    {
        const auto before = render (component);
        addText();
        return differingPixels (render (component), before);
    };

    juce::TextButton button;
    button.setLookAndFeel (&w.lookAndFeel);
    button.setSize (90, 20);
    EXPECT_GT (ink (button, [&] { button.setButtonText ("Preserve EQ"); }), 40);

    button.setLookAndFeel (&big);
    // Cleared first, so the baseline under the big look has no text from the step before.
    button.setButtonText ({});
    EXPECT_GT (ink (button, [&] { button.setButtonText ("Bypass"); }), 30);
    button.setLookAndFeel (nullptr);

    juce::ComboBox combo;
    combo.setLookAndFeel (&w.lookAndFeel);
    combo.setSize (261, 21);
    EXPECT_GT (ink (combo, [&] { combo.setTextWhenNothingSelected ("1. Default"); }), 40);
    // Added before inking, so the measured difference is from the "1. Default" placeholder to "2.
    // Gentle".
    combo.addItem ("2. Gentle", 2);
    EXPECT_GT (ink (combo, [&] { combo.setSelectedId (2, juce::dontSendNotification); }), 40);
    combo.setLookAndFeel (nullptr);

    DigiDisplay display;
    display.setSize (55, 16);
    EXPECT_GT (ink (display, [&] { display.text = "-14.2"; }), 40);

    // The bubbles: inside the grey body, or bodiless for the big look-and-feel.
    for (auto* lookAndFeel : { static_cast<juce::LookAndFeel*> (&w.lookAndFeel), static_cast<juce::LookAndFeel*> (&big) })
    {
        AttachedSlider knob;
        initSlider (knob, true, w.parent, w.tree, lookAndFeel, "release");
        knob.slider.setBounds (366, 198, 73, 73);
        auto* bubble = pressForBubble (knob.slider, w.parent);
        ASSERT_NE (bubble, nullptr);

        const auto image = render (*bubble);
        // Under the big look every opaque pixel counts as glyph. Under the small one, pixels of
        // the grey body are excluded.
        const bool bodiless = lookAndFeel == &big;
        const auto body = juce::Colour (0xff616161);
        const auto glyphPixels = countPixels (image, [&] (juce::Colour c)
                                              { return bodiless ? c.getAlpha() != 0 : (c.getAlpha() != 0 && c != body); });
        EXPECT_GT (glyphPixels, 30) << (bodiless ? "big" : "small");
        knob.slider.mouseUp (mouseEvent (knob.slider, { 36.0f, 36.0f }));
    }
}

TEST (EmbeddedFonts, TextJuceLettersThroughTheDefaultLookAndFeelShowsWhileAHolderExists)
{
    // The holder lives for the whole test, covering every render below.
    EmbeddedDefaultFonts fonts;

    // Widgets without a look-and-feel of ours: their fonts are made by height, and their typeface
    // comes from the default look-and-feel.
    juce::TextButton button;
    button.setSize (90, 24);
    juce::Label label;
    label.setSize (90, 24);
    juce::ToggleButton toggle;
    toggle.setSize (90, 24);

    const auto ink = [] (juce::Component& component, const std::function<void()>& addText)
    {
        const auto before = render (component);
        addText();
        return differingPixels (render (component), before);
    };

    EXPECT_GT (ink (button, [&] { button.setButtonText ("Bypass"); }), 30);
    EXPECT_GT (ink (label, [&] { label.setText ("Preset", juce::dontSendNotification); }), 30);
    EXPECT_GT (ink (toggle, [&] { toggle.setButtonText ("Side"); }), 30);
}

//==============================================================================
TEST (WidgetSnapshots, EachWidgetKind)
{
    BLookAndFeel lookAndFeel, midLookAndFeel, sideLookAndFeel;
    BLookAndFeelBig bigLookAndFeel;
    midLookAndFeel.accentColour = juce::Colour (0xcc4c00bf);
    sideLookAndFeel.accentColour = juce::Colour (0xff0a38bf);

    for (auto* strip : { static_cast<juce::LookAndFeel_V4*> (&lookAndFeel), static_cast<juce::LookAndFeel_V4*> (&bigLookAndFeel) })
    {
        const bool big = strip == &bigLookAndFeel;
        // Big knobs are 73 pixels and small ones 86; the name carries its own labels.
        const int size = big ? 73 : 86;

        for (double position : { 0.0, 0.5, 1.0 })
        {
            juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
            knob.setLookAndFeel (strip);
            knob.setRange (0.0, 1.0);
            knob.setValue (position, juce::dontSendNotification);
            knob.setSize (size, size);
            const auto name = juce::String ("knob") + (big ? "65" : "97") + "-" + juce::String (position, 1);
            const auto images = writeSnapshots (knob, name, 3.0f);
            knob.setLookAndFeel (nullptr);

            // The pointer turns clockwise through 270 degrees, from lower left at 0, about the
            // centre of the knob's square (the largest even square in the area, at its top left);
            // enlarged, so that its white has whole pixels.
            const int square = 2 * (int) ((float) size * 0.5f - 0.5f);
            // The measured square is the largest even square: 86 gives 84 and 73 gives 72. At
            // three times, it starts at (12, 12), the 4-pixel margin enlarged, and spans 252 or
            // 216 pixels.
            const auto angle = measuredPointerAngle (images[1], { 12, 12, square * 3, square * 3 }, 20);
            ASSERT_TRUE (angle.has_value()) << name;
            // The expected angle runs from -135 at position 0 through 0 at 0.5 to 135 at 1, within
            // 3 degrees.
            EXPECT_NEAR (*angle, -135.0 + 270.0 * position, 3.0) << name;
        }
    }

    struct ButtonKind
    {
        const char* name;
        const char* text;
        // Held by reference, so its accent is read when the colour check runs.
        BLookAndFeel& lookAndFeel;
        int width;
    };

    for (const auto& kind : { ButtonKind { "mid", "M", midLookAndFeel, 21 }, ButtonKind { "side", "S", sideLookAndFeel, 21 },
                              ButtonKind { "preserveEQ", "Preserve EQ", lookAndFeel, 90 } })
    {
        std::array<juce::Image, 2> enlarged;

        for (bool on : { false, true })
        {
            juce::TextButton button;
            button.setLookAndFeel (&kind.lookAndFeel);
            button.setButtonText (kind.text);
            button.setClickingTogglesState (true);
            button.setToggleState (on, juce::dontSendNotification);
            button.setSize (kind.width, 20);
            // Only the enlarged image of each state is kept, for comparing off with on.
            enlarged[on ? 1 : 0] = writeSnapshots (button, juce::String ("button-") + kind.name + (on ? "-on" : "-off"))[1];
            button.setLookAndFeel (nullptr);
        }

        // Switched on, the letters and outline take the full accent over the grey body.
        const auto body = juce::Colour (0xffc8c8c8).overlaidWith (juce::Colour (0xb2b2b2b2));
        // The colour that changes most between off and on must be the accent over the body. The
        // body is the backdrop grey under a translucent 0xb2 grey. The tolerance is 3 per channel.
        expectColourNear (commonestChangedColour (enlarged[1], enlarged[0]), body.overlaidWith (kind.lookAndFeel.accentColour), 3,
                          juce::String (kind.name) + " on");
    }

    juce::ComboBox combo;
    combo.setLookAndFeel (&lookAndFeel);
    combo.setTextWhenNothingSelected ("1. Default");
    combo.setSize (261, 21);
    writeSnapshots (combo, "combo");
    combo.setLookAndFeel (nullptr);

    DigiDisplay display;
    display.setSize (55, 16);
    display.text = "-14.2";
    // Enlarged six times, which writes the "readout-x6" file checked at the end.
    writeSnapshots (display, "readout", 6.0f);

    // The value bubbles, over the knob they belong to, as a press shows them.
    for (auto* look : { static_cast<juce::LookAndFeel_V4*> (&lookAndFeel), static_cast<juce::LookAndFeel_V4*> (&bigLookAndFeel) })
    {
        Backdrop window;
        window.setSize (220, 170);
        juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        knob.setLookAndFeel (look);
        // A step of 0.1 keeps the 52.4 ms value exact for the bubble's text.
        knob.setRange (10.0, 300.0, 0.1);
        knob.setTextValueSuffix ("ms");
        knob.setValue (52.4, juce::dontSendNotification);
        // The bubble shows on drag and on hover with a 1000 ms hover timeout. Its parent is
        // window, so the window snapshot includes it.
        knob.setPopupDisplayEnabled (true, true, &window, 1000);
        knob.setBounds (74, 70, 73, 73);
        window.addAndMakeVisible (knob);
        ASSERT_NE (pressForBubble (knob, window), nullptr);
        const auto name = juce::String ("bubble-") + (look == &lookAndFeel ? "small" : "big");
        // The same window is written at scale 1 and at 3.
        writeSnapshot (window.createComponentSnapshot (window.getLocalBounds(), true, 1.0f), name);
        writeSnapshot (window.createComponentSnapshot (window.getLocalBounds(), true, 3.0f), name + "-x3");
        knob.mouseUp (mouseEvent (knob, { 36.0f, 36.0f }));
        knob.setLookAndFeel (nullptr);
    }

    // Confirms the snapshots reach the folder, by the name built from the readout's factor of 6.
    EXPECT_TRUE (snapshotFolder().getChildFile ("readout-x6.png").existsAsFile());
}
