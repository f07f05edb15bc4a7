// The two look-and-feels checked through what they really draw: recorded renderer calls for the
// geometry, rendered pixels for the colours.
#include "DrawingRecorder.h"
#include "EditorTestSupport.h"

#include "editor/EmbeddedResources.h"
#include "editor/LookAndFeels.h"

#include <memory>

using namespace spindrel::test;

namespace
{
// Decodes an embedded image blob. The knob test expects a single column of square frames: one
// frame wide and 129 frames tall, which gives frames 0 to 128.
juce::Image filmStrip (spindrel::resources::Blob blob)
{
    return juce::ImageCache::getFromMemory (blob.data, blob.size);
}

// Inter Bold at the given height, built on the embedded typeface. The reference text drawn with it
// must produce the same glyphs as a widget's own drawing.
juce::Font interBold (float height)
{
    return juce::Font (spindrel::resources::createInterBold()).withHeight (height);
}

/** The glyphs some text drawing produces, for comparing a widget's text with text in a known area. */
std::vector<DrawingLog::Glyph> glyphsOf (int w, int h, const std::function<void (juce::Graphics&)>& draw)
{
    return record (w, h, draw).glyphs;
}

// Runs a polyline through the points and strokes it at the given thickness, so the bounds grow by
// the stroke on every side. The chevron test compares recorded path bounds against this. The first
// point is dereferenced, so the list must not be empty.
juce::Rectangle<float> strokedBounds (std::initializer_list<juce::Point<float>> points, float thickness)
{
    juce::Path path;
    path.startNewSubPath (*points.begin());

    for (auto p = points.begin() + 1; p != points.end(); ++p)
        path.lineTo (*p);

    juce::Path stroke;
    juce::PathStrokeType (thickness).createStrokedPath (stroke, path);
    return stroke.getBounds();
}

// Checks x, y, width and height separately, each within the tolerance, and prints both rectangles
// on failure. The small default absorbs rounding from the affine transforms that the recorder
// reports.
void expectNear (juce::Rectangle<float> actual, juce::Rectangle<float> expected, float tolerance = 1.0e-3f)
{
    EXPECT_NEAR (actual.getX(), expected.getX(), tolerance) << actual.toString() << " vs " << expected.toString();
    EXPECT_NEAR (actual.getY(), expected.getY(), tolerance) << actual.toString() << " vs " << expected.toString();
    EXPECT_NEAR (actual.getWidth(), expected.getWidth(), tolerance) << actual.toString() << " vs " << expected.toString();
    EXPECT_NEAR (actual.getHeight(), expected.getHeight(), tolerance) << actual.toString() << " vs " << expected.toString();
}

// The snapshot is scale times the component's size. At scale 10, a 90 x 20 button renders as 900 x
// 200 pixels, and pixel (x, y) then covers component point (x / 10, y / 10).
juce::Image renderScaled (juce::Component& component, float scale)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, scale);
}

// A rotary slider with no text box and a range of 0 to 1, set without notification. The destructor
// detaches the look-and-feel, so the slider holds no reference to it when the test's look-and-feel
// local is destroyed.
struct Knob
{
    juce::Slider slider { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox };

    Knob (juce::LookAndFeel& lookAndFeel, int width, int height, double position)
    {
        slider.setLookAndFeel (&lookAndFeel);
        slider.setRange (0.0, 1.0);
        slider.setValue (position, juce::dontSendNotification);
        slider.setSize (width, height);
    }

    ~Knob() { slider.setLookAndFeel (nullptr); }
};

// A text button that toggles on click. It starts in the given state without a notification, and
// its connected-edge flags are passed on so the big look-and-feel's indents can be tested.
struct Button
{
    juce::TextButton button;

    Button (juce::LookAndFeel& lookAndFeel, const juce::String& text, int width, int height, bool on,
            int connectedEdges = 0)
    {
        button.setLookAndFeel (&lookAndFeel);
        button.setButtonText (text);
        button.setClickingTogglesState (true);
        button.setToggleState (on, juce::dontSendNotification);
        button.setConnectedEdges (connectedEdges);
        button.setSize (width, height);
    }

    ~Button() { button.setLookAndFeel (nullptr); }
};

// A 261 x 21 combo box on the given look-and-feel. The nothing-selected text is the one the box
// draws itself when no item is chosen.
struct Combo
{
    juce::ComboBox box;

    Combo (juce::LookAndFeel& lookAndFeel, const juce::String& nothingSelected)
    {
        box.setLookAndFeel (&lookAndFeel);
        box.setTextWhenNothingSelected (nothingSelected);
        box.setSize (261, 21);
    }

    ~Combo() { box.setLookAndFeel (nullptr); }

    // The box's first child, taken as its text label. Its bounds and glyphs are checked separately
    // from the box's own drawing.
    juce::Label& label() { return *dynamic_cast<juce::Label*> (box.getChildComponent (0)); }
};

// Too long for any widget width used here, so it exercises how each look-and-feel fits or
// truncates text.
constexpr const char* longText = "Compress clashing frequencies, all of them, everywhere and always";
} // namespace

//==============================================================================
TEST (LookAndFeel, KnobShowsTheFilmStripFrameOfItsPositionAndNeverReadsOutsideTheStrip)
{
    BLookAndFeel small;
    BLookAndFeelBig big;

    struct Strip
    {
        juce::LookAndFeel& lookAndFeel;
        spindrel::resources::Blob blob;
        int frameSize;
    };

    // The last four rows are a rounding step (or more) outside 0..1: they stay on the first or last frame.
    const std::pair<float, int> positionsAndFrames[] = { { 0.0f, 0 },         { 0.001f, 1 },    { 0.5f, 64 },
                                                         { 1.0f, 128 },       { -1.0e-6f, 0 },  { -0.01f, 0 },
                                                         { 1.0000001f, 128 }, { 1.01f, 128 } };

    // Each look-and-feel is paired with its own strip: 97-pixel frames for the small one and
    // 65-pixel frames for the big one.
    for (const auto& strip : { Strip { small, spindrel::resources::knobStrip97(), 97 },
                               Strip { big, spindrel::resources::knobStrip65(), 65 } })
    {
        const auto full = filmStrip (strip.blob);
        ASSERT_TRUE (full.isValid());
        ASSERT_EQ (full.getWidth(), strip.frameSize);
        ASSERT_EQ (full.getHeight(), strip.frameSize * 129);

        for (const auto& [position, frame] : positionsAndFrames)
        {
            juce::Slider slider;
            // drawRotarySlider is called directly, so positions outside 0 to 1 can be passed in. A
            // slider's own value would be clamped to its range.
            const auto log = record (86, 86, [&] (juce::Graphics& g)
                                     { strip.lookAndFeel.drawRotarySlider (g, 0, 0, 86, 86, position, 0.0f, 1.0f, slider); });

            SCOPED_TRACE (testing::Message() << "strip " << strip.frameSize << ", position " << position);
            ASSERT_EQ (log.images.size(), 1u);
            const auto& source = log.images.front().image;
            // sourceRowIn locates the drawn image inside the full strip. For position 0.5 on the
            // 97-pixel strip, the expected row is 64 x 97 = 6208. Position 0.001 already lands on
            // frame 1, so only an exact 0 stays on the first frame.
            EXPECT_EQ (sourceRowIn (full, source), frame * strip.frameSize);
            // Only a single frame-sized piece of the strip is drawn, never a larger slice.
            EXPECT_EQ (source.getBounds(), juce::Rectangle<int> (strip.frameSize, strip.frameSize));
        }
    }
}

TEST (LookAndFeel, KnobIsTheLargestWholeSquareInItsArea)
{
    BLookAndFeel small;
    BLookAndFeelBig big;

    struct Case
    {
        juce::LookAndFeel& lookAndFeel;
        int frameSize;
        juce::Rectangle<int> area;
        juce::Rectangle<float> drawn;
    };

    // Each row gives the rectangle the frame should cover. For example, in a 100 x 60 area the
    // 97-pixel frame shrinks to 58 pixels, placed at x 19.
    const Case cases[] = {
        { small, 97, { 0, 0, 86, 86 }, { 0.0f, 0.0f, 84.0f, 84.0f } },
        { small, 97, { 0, 0, 100, 60 }, { 19.0f, 0.0f, 58.0f, 58.0f } },
        { small, 97, { 0, 0, 60, 100 }, { 0.0f, 19.0f, 58.0f, 58.0f } },
        { big, 65, { 0, 0, 73, 73 }, { 0.0f, 0.0f, 72.0f, 72.0f } },
        { big, 65, { 0, 0, 86, 86 }, { 0.0f, 0.0f, 84.0f, 84.0f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.frameSize << " in " << c.area.toString());
        Knob knob (c.lookAndFeel, c.area.getWidth(), c.area.getHeight(), 0.5);
        const auto log = record (knob.slider);

        ASSERT_EQ (log.images.size(), 1u);
        const auto frame = juce::Rectangle<float> ((float) c.frameSize, (float) c.frameSize);
        // Mapping the source frame's square through the recorded image transform gives where it
        // lands on screen. For the first row that is a scale of 84 / 97 with no offset.
        expectNear (frame.transformedBy (log.images.front().transform), c.drawn);
    }

    // Outside the origin the square keeps the area's one-pixel shift to the upper left.
    juce::Slider slider;
    // The same 86 x 86 area, drawn at (10, 20) instead of the origin, lands at (9, 19) with the
    // same 84-pixel side.
    const auto log = record (120, 120, [&] (juce::Graphics& g) { small.drawRotarySlider (g, 10, 20, 86, 86, 0.5f, 0.0f, 1.0f, slider); });
    ASSERT_EQ (log.images.size(), 1u);
    expectNear (juce::Rectangle<float> (97.0f, 97.0f).transformedBy (log.images.front().transform), { 9.0f, 19.0f, 84.0f, 84.0f });
}

TEST (LookAndFeel, BigButtonTextSitsBetweenIndentsThatFollowTheConnectedEdges)
{
    BLookAndFeelBig big;

    struct Case
    {
        int width, height, connectedEdges;
        juce::Rectangle<int> textArea; // empty: no text at all
    };

    // Without connections, a 90 x 20 button places its text at x 1 with width 78, which is 12
    // pixels narrower than the button. Each connected edge takes 2 pixels off the indent on its
    // side, so a left connection moves x to -1. The height loses 8 pixels: 20 gives 12, 30 gives
    // 22. A width of 8 leaves no text at all.
    const Case cases[] = {
        { 90, 20, 0, { 1, 4, 78, 12 } },
        { 90, 20, juce::Button::ConnectedOnLeft, { -1, 4, 80, 12 } },
        { 90, 20, juce::Button::ConnectedOnRight, { 1, 4, 80, 12 } },
        { 90, 20, juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight, { -1, 4, 82, 12 } },
        { 40, 30, 0, { 1, 4, 28, 22 } },
        { 8, 20, 0, {} },
    };

    for (const auto& c : cases)
        for (const juce::String text : { "On", longText })
        {
            SCOPED_TRACE (testing::Message() << c.width << " x " << c.height << ", edges " << c.connectedEdges << ", " << text);
            Button button (big, text, c.width, c.height, true, c.connectedEdges);
            const auto drawn = record (button.button).glyphs;

            if (c.textArea.isEmpty())
            {
                EXPECT_TRUE (drawn.empty());
                continue;
            }

            // The reference is the button's text drawn in the red on-colour, at Inter Bold 10, on
            // one line inside the expected area. A minimum horizontal scale of 0 lets the long
            // text be squeezed rather than truncated.
            const auto expected = glyphsOf (c.width, c.height, [&] (juce::Graphics& g)
            {
                g.setFont (interBold (10.0f));
                g.setColour (juce::Colour (0xffff6666));
                g.drawFittedText (text, c.textArea, juce::Justification::centred, 1, 0.0f);
            });
            ASSERT_FALSE (expected.empty());
            // Comparing glyph lists checks position, font and colour together, so a shifted area
            // or a wrong colour both fail here.
            EXPECT_EQ (drawn, expected);
        }
}

TEST (LookAndFeel, ButtonTextFillsTheWholeButtonCentred)
{
    BLookAndFeel small;
    small.accentColour = juce::Colour (0xcc4c00bf);

    // The small look-and-feel uses the whole 90 x 20 button for text at Inter Bold 15. When off,
    // the alpha becomes 0x66, which is half of this accent's 0xcc, in line with the half-alpha
    // rule checked in the colour test below.
    for (const juce::String text : { "M", "Preserve EQ", longText })
        for (bool on : { false, true })
        {
            SCOPED_TRACE (text);
            Button button (small, text, 90, 20, on);
            const auto expected = glyphsOf (90, 20, [&] (juce::Graphics& g)
            {
                g.setFont (interBold (15.0f));
                g.setColour (on ? small.accentColour : small.accentColour.withAlpha ((juce::uint8) 0x66));
                g.drawFittedText (text, 0, 0, 90, 20, juce::Justification::centred, 1);
            });
            EXPECT_EQ (record (button.button).glyphs, expected);
        }
}

TEST (LookAndFeel, ComboBoxChevronAndTextAreas)
{
    BLookAndFeel small;
    BLookAndFeelBig big;

    struct Case
    {
        juce::LookAndFeel& lookAndFeel;
        std::initializer_list<juce::Point<float>> chevron;
        juce::Colour chevronColour;
        juce::Rectangle<int> label;
    };

    // LookAndFeel_V4's default arrow colour. The big look-and-feel's chevron is this colour at
    // alpha 0xe6.
    const auto v4Arrow = juce::LookAndFeel_V4().findColour (juce::ComboBox::arrowColourId);
    // The small box keeps a 5-pixel text indent, with its label at (5, 1, 251, 19). The big box's
    // label starts at x 1 and spans the full 261-pixel width. Each chevron is a three-point
    // polyline, 5 pixels tall.
    const Case cases[] = {
        { small, { { 243, 8 }, { 248, 13 }, { 254, 8 } }, juce::Colour (0xffcccccc), { 5, 1, 251, 19 } },
        { big, { { 234, 8 }, { 241, 13 }, { 248, 8 } }, v4Arrow.withAlpha ((juce::uint8) 0xe6), { 1, 1, 261, 19 } },
    };

    for (const auto& c : cases)
    {
        Combo combo (c.lookAndFeel, "1. Default");
        EXPECT_EQ (combo.label().getBounds(), c.label);

        const auto log = record (combo.box);
        // The chevron is identified among the recorded paths by its colour alone, so no other path
        // may share that colour.
        const auto chevron = std::find_if (log.paths.begin(), log.paths.end(),
                                           [&] (const auto& p) { return p.colour == c.chevronColour; });
        ASSERT_NE (chevron, log.paths.end());
        // A 2-pixel stroke of the three points must reproduce the recorded chevron's bounds. This
        // fixes both the chevron's position and its line width.
        expectNear (chevron->bounds, strokedBounds (c.chevron, 2.0f));
    }

    // The big look-and-feel's chevron fades with the box.
    {
        juce::Component parent;
        Combo combo (big, {});
        parent.addAndMakeVisible (combo.box);
        // Disabling the parent disables the box through the hierarchy. The chevron's alpha then
        // drops from 0xe6 to 0x33.
        parent.setEnabled (false);
        const auto log = record (combo.box);
        EXPECT_TRUE (std::any_of (log.paths.begin(), log.paths.end(),
                                  [&] (const auto& p) { return p.colour == v4Arrow.withAlpha ((juce::uint8) 0x33); }));
    }

    // Text with nothing selected lies in (5, 1, 246, 18) of the box; the chosen item's text in
    // (0, 0, 239, 19) of the label. Long texts show the right ends through the ellipsis.
    for (const juce::String text : { "1. Default", longText })
    {
        SCOPED_TRACE (text);
        // Reference text in the box's 261 x 21 frame at Inter Bold 12.5, in 0xffcccccc,
        // left-justified with an ellipsis when too long.
        const auto expectedText = [&] (juce::Rectangle<int> area)
        {
            return glyphsOf (261, 21, [&] (juce::Graphics& g)
            {
                g.setFont (interBold (12.5f));
                g.setColour (juce::Colour (0xffcccccc));
                g.drawText (text, area, juce::Justification::left, true);
            });
        };

        Combo nothingSelected (small, text);
        // With nothing selected, the box draws this text itself, in box coordinates.
        EXPECT_EQ (record (nothingSelected.box).glyphs, expectedText ({ 5, 1, 246, 18 }));

        Combo chosen (small, {});
        chosen.box.addItem (text, 1);
        chosen.box.setSelectedId (1, juce::dontSendNotification);
        // A chosen item's text is drawn by the label instead, so it is recorded in the label's own
        // coordinates.
        EXPECT_EQ (record (chosen.label()).glyphs, expectedText ({ 0, 0, 239, 19 }));
    }
}

TEST (LookAndFeel, LabelTwelvePixelsWideShowsNoText)
{
    BLookAndFeel small;

    // A 19-pixel-high label is drawn at widths 12 and 40. Only the narrower one must come out
    // empty.
    for (int width : { 12, 40 })
    {
        juce::Label label ({}, "1. Default");
        label.setLookAndFeel (&small);
        label.setSize (width, 19);
        EXPECT_EQ (record (label).glyphs.empty(), width <= 12) << width;
        label.setLookAndFeel (nullptr);
    }
}

TEST (LookAndFeel, PopupMenuItemsAndSeparator)
{
    BLookAndFeel small;
    const auto grey = juce::Colour (0xffb2b2b2);

    const auto separator = record (200, 10, [&] (juce::Graphics& g)
    {
        // The flags mark a separator as active. The only expected output is a single grey line.
        small.drawPopupMenuItem (g, { 0, 0, 200, 10 }, true, true, false, false, false, {}, {}, nullptr, nullptr);
    });
    ASSERT_EQ (separator.paths.size(), 1u);
    EXPECT_EQ (separator.paths.front().colour, grey);
    juce::Path line;
    // A 0.7-pixel line from x 4 to x 192 at y 8 of the 10-pixel row: 4 pixels in from the left and
    // 8 from the right of the 200-pixel item.
    line.addLineSegment ({ 4.0f, 8.0f, 192.0f, 8.0f }, 0.7f);
    expectNear (separator.paths.front().bounds, line.getBounds());

    // An item is its text only, 5 pixels in: highlight, tick, sub-menu and its own colour ignored.
    const auto item = [&] (bool highlighted, bool ticked, const juce::Colour* colour)
    {
        // Draws an active item with a sub-menu and a shortcut key. The only things that vary are
        // the highlight, the tick and the item's own colour pointer.
        return record (200, 24, [&] (juce::Graphics& g)
        {
            small.drawPopupMenuItem (g, { 0, 0, 200, 24 }, false, false, highlighted, ticked, true, "2. Gentle", "Ctrl+G",
                                     nullptr, colour);
        });
    };

    const auto expected = glyphsOf (200, 24, [&] (juce::Graphics& g)
    {
        g.setFont (interBold (12.5f));
        g.setColour (grey);
        g.drawText ("2. Gentle", juce::Rectangle<float> (5.0f, 0.0f, 195.0f, 24.0f), juce::Justification::left, true);
    });

    const auto red = juce::Colours::red;
    // Red must be a named local, because the item lambda takes a pointer to the colour. A plain
    // item and a highlighted, ticked, red one must both produce no paths and exactly the reference
    // glyphs.
    for (const auto& drawn : { item (false, false, nullptr), item (true, true, &red) })
    {
        EXPECT_TRUE (drawn.paths.empty());
        EXPECT_EQ (drawn.glyphs, expected);
    }
}

TEST (LookAndFeel, ComboBoxInsideAChoicePropertyHasSquareCorners)
{
    BLookAndFeel small;
    juce::Value value;
    // A 300 x 25 choice property acts as the parent whose presence squares off the box's corners.
    juce::ChoicePropertyComponent property (value, "Preset", { "a" }, { 1 });
    property.setSize (300, 25);

    Combo inside (small, "x");
    property.addAndMakeVisible (inside.box);
    Combo alone (small, "x");

    const auto dark = juce::Colour (0xff212121);
    // At scale 1, pixel coordinates equal component coordinates. Pixel (0, 0) is dark only inside
    // the property. On its own, the box leaves that corner uncovered but is dark one pixel in, at
    // (1, 1), and along its top edge at (200, 3).
    EXPECT_EQ (renderScaled (inside.box, 1.0f).getPixelAt (0, 0), dark);
    EXPECT_NE (renderScaled (alone.box, 1.0f).getPixelAt (0, 0), dark);
    EXPECT_EQ (renderScaled (alone.box, 1.0f).getPixelAt (200, 3), dark);
    EXPECT_EQ (renderScaled (alone.box, 1.0f).getPixelAt (1, 1), dark);
}

//==============================================================================
TEST (LookAndFeel, TogglesAreOutlinedAndLetteredInTheirAccentAtHalfAlphaWhenOff)
{
    // The body is grey with alpha 0xb2. It is identical whether the button is on or off and
    // whatever the accent.
    const juce::Colour body (0xb2b2b2b2);

    struct Case
    {
        juce::uint32 accent, on, off;
    };

    // Each row lists an accent, its on colour and its off colour. Off halves the accent's alpha:
    // 0xff becomes 0x80 and 0xcc becomes 0x66, while the colour bytes stay the same.
    const Case cases[] = { { 0xff333333, 0xff333333, 0x80333333 },
                           { 0xcc4c00bf, 0xcc4c00bf, 0x664c00bf },
                           { 0xff0a38bf, 0xff0a38bf, 0x800a38bf } };

    // At ten times the size the 1.6-pixel outline has pixels it alone covers, and the glyphs have
    // whole pixels inside.
    constexpr float scale = 10.0f;

    // A new look-and-feel is made for each case, so one case's accent cannot leak into the next.
    for (const auto& c : cases)
        for (bool on : { false, true })
        {
            SCOPED_TRACE (testing::Message() << juce::Colour (c.accent).toDisplayString (true) << (on ? " on" : " off"));
            BLookAndFeel lookAndFeel;
            lookAndFeel.accentColour = juce::Colour (c.accent);
            const juce::Colour toggle (on ? c.on : c.off);

            Button lettered (lookAndFeel, "Preserve EQ", 90, 20, on);
            Button blank (lookAndFeel, {}, 90, 20, on);
            const auto withText = renderScaled (lettered.button, scale);
            const auto withoutText = renderScaled (blank.button, scale);

            // Half alpha costs the colour bytes some precision in the premultiplied image.
            expectColourNear (withText.getPixelAt (5, 100), toggle, 3, "left outline");
            // At scale 10, pixel (5, 100) is component point (0.5, 10) and pixel (450, 5) is (45,
            // 0.5). Both lie within the 1.6-pixel outline. Pixel (450, 25) is at y 2.5, past the
            // outline, so it shows only the body.
            expectColourNear (withText.getPixelAt (450, 5), toggle, 3, "top outline");
            expectColourNear (withText.getPixelAt (450, 25), body, 1, "body");
            // The glyph interiors are the colour found most often among the pixels that the
            // lettering changes: the toggle colour laid over the body.
            expectColourNear (commonestChangedColour (withText, withoutText), body.overlaidWith (toggle), 3, "text");
        }
}

TEST (LookAndFeel, BigButtonsAreRedTextWhenOnGreyWhenOffWithoutBody)
{
    BLookAndFeelBig big;

    for (bool on : { false, true })
    {
        Button lettered (big, "Bypass", 90, 20, on);
        Button blank (big, {}, 90, 20, on);
        const auto withText = renderScaled (lettered.button, 10.0f);

        // Big buttons draw only their text, red 0xffff6666 when on and grey 0xffb2b2b2 when off.
        // The blank button must leave every pixel fully transparent, so there is neither a body
        // nor an outline.
        EXPECT_EQ (commonestChangedColour (withText, renderScaled (blank.button, 10.0f)),
                   juce::Colour (on ? 0xffff6666 : 0xffb2b2b2));

        const auto nothing = renderScaled (blank.button, 1.0f);
        for (int y = 0; y < nothing.getHeight(); ++y)
            for (int x = 0; x < nothing.getWidth(); ++x)
                ASSERT_EQ (nothing.getPixelAt (x, y).getAlpha(), 0) << x << ", " << y;
    }
}

TEST (LookAndFeel, BubblesAndMenuBackgrounds)
{
    BLookAndFeel small;
    BLookAndFeelBig big;
    const juce::Rectangle<float> body (4.0f, 4.0f, 40.0f, 20.0f);

    struct Plain : public juce::BubbleComponent
    {
        // Zero content size and an empty paintContent mean that only the look-and-feel's own
        // bubble drawing reaches the image.
        void getContentSize (int& w, int& h) override { w = h = 0; }
        void paintContent (juce::Graphics&, int, int) override {}
    };

    const auto bubble = [&] (juce::LookAndFeel& lookAndFeel)
    {
        juce::Image image (juce::Image::ARGB, 48, 28, true);
        juce::Graphics g (image);
        Plain plain;
        // The body covers x 4 to 44 and y 4 to 24 of the 48 x 28 image, so (20, 14) lies inside it
        // and (2, 14) lies to its left.
        lookAndFeel.drawBubble (g, plain, { 0.0f, 0.0f }, body);
        return image;
    };

    const auto smallBubble = bubble (small);
    EXPECT_EQ (smallBubble.getPixelAt (20, 14), juce::Colour (0xff616161));
    EXPECT_EQ (smallBubble.getPixelAt (2, 14).getAlpha(), 0); // no pointer towards the tip, no outline
    EXPECT_EQ (bubble (big).getPixelAt (20, 14).getAlpha(), 0);

    const auto menu = [&] (juce::LookAndFeel& lookAndFeel)
    {
        auto image = juce::Image (juce::Image::ARGB, 30, 30, true);
        juce::Graphics g (image);
        lookAndFeel.drawPopupMenuBackground (g, 30, 30);
        return image;
    };

    // The small menu fills even the corner pixel (0, 29) in 0xff333333, so the background has
    // square corners. The big look-and-feel paints no background at all.
    EXPECT_EQ (menu (small).getPixelAt (15, 15), juce::Colour (0xff333333));
    EXPECT_EQ (menu (small).getPixelAt (0, 29), juce::Colour (0xff333333));
    EXPECT_EQ (menu (big).getPixelAt (15, 15).getAlpha(), 0);
}

//==============================================================================
TEST (LookAndFeel, FontsAreMadeOnTheEmbeddedTypefaces)
{
    BLookAndFeel small;
    BLookAndFeelBig big;
    juce::Label label;
    juce::ComboBox box;
    juce::Slider slider;
    juce::TextButton button;

    // Checks the typeface's name and style as well as the height, so a font that merely asks for
    // Inter but resolves elsewhere fails.
    const auto isInter = [] (const juce::Font& f, float height)
    {
        return f.getTypefacePtr()->getName() == "Inter" && f.getTypefacePtr()->getStyle() == "Bold" && f.getHeight() == height;
    };
    const auto isMono = [] (const juce::Font& f)
    {
        return f.getTypefacePtr()->getName().contains ("Mono") && f.getTypefacePtr()->getStyle() == "Bold" && f.getHeight() == 14.0f;
    };

    // Both are cast to their common LookAndFeel_V4 base, so the same checks run on each. Any
    // requested font, even a serif one at 20, resolves to Inter.
    for (juce::LookAndFeel_V4* lookAndFeel : { static_cast<juce::LookAndFeel_V4*> (&small), static_cast<juce::LookAndFeel_V4*> (&big) })
    {
        EXPECT_TRUE (isInter (lookAndFeel->getAlertWindowMessageFont(), 14.0f));
        EXPECT_TRUE (isInter (lookAndFeel->getPopupMenuFont(), 14.0f));
        EXPECT_TRUE (isInter (lookAndFeel->getComboBoxFont (box), 14.0f));
        EXPECT_TRUE (isInter (lookAndFeel->getSliderPopupFont (slider), 14.0f));
        EXPECT_TRUE (isMono (lookAndFeel->getLabelFont (label)));
        EXPECT_EQ (lookAndFeel->getTypefaceForFont (juce::Font ("Serif", 20.0f, 0))->getName(), "Inter");
    }

    // On the big look-and-feel, a 40-pixel-high text button still gets a 10-pixel font.
    EXPECT_TRUE (isInter (big.getTextButtonFont (button, 40), 10.0f));
}

TEST (LookAndFeel, TypefacesAreRenewedOnlyByTheirGetters)
{
    BLookAndFeel small;
    BLookAndFeelBig big;
    juce::Label label;
    juce::ComboBox box;
    juce::Slider slider;
    // Before any getter runs, neither look-and-feel holds a mono typeface, and the big one's
    // colours are empty. The small accent defaults to 0xff333333.
    EXPECT_EQ (small.monoTypeface, nullptr);
    EXPECT_EQ (big.monoTypeface, nullptr);
    EXPECT_EQ (big.comboBoxColour, juce::Colour());
    EXPECT_EQ (big.accentColour, juce::Colour());
    EXPECT_EQ (small.accentColour, juce::Colour (0xff333333));

    // A font keeps the typeface it was made on alive after the member moves on.
    const auto before = small.getLabelFont (label);
    // A second label-font call replaces the small look-and-feel's mono member. The first font
    // still holds its own, now different, typeface.
    const auto renewedMono = small.getLabelFont (label);
    EXPECT_NE (before.getTypefacePtr(), renewedMono.getTypefacePtr());
    EXPECT_EQ (small.monoTypeface, renewedMono.getTypefacePtr());

    struct Getter
    {
        const char* name;
        std::function<void()> call;
        juce::Typeface::Ptr& member;
        bool renews;
    };

    // Each entry records whether a call replaces the member. The small look-and-feel renews Inter
    // only through getTypefaceForFont and getSliderPopupFont. The big one also renews it through
    // the popup, combo box and combo-text getters. Neither renews it through the alert-window
    // message font.
    const Getter getters[] = {
        { "small getTypefaceForFont", [&] { small.getTypefaceForFont ({}); }, small.interTypeface, true },
        { "small getSliderPopupFont", [&] { small.getSliderPopupFont (slider); }, small.interTypeface, true },
        { "small getPopupMenuFont", [&] { small.getPopupMenuFont(); }, small.interTypeface, false },
        { "small getComboBoxFont", [&] { small.getComboBoxFont (box); }, small.interTypeface, false },
        { "small positionComboBoxText", [&] { small.positionComboBoxText (box, label); }, small.interTypeface, false },
        { "small getAlertWindowMessageFont", [&] { small.getAlertWindowMessageFont(); }, small.interTypeface, false },
        { "big getTypefaceForFont", [&] { big.getTypefaceForFont ({}); }, big.interTypeface, true },
        { "big getSliderPopupFont", [&] { big.getSliderPopupFont (slider); }, big.interTypeface, true },
        { "big getPopupMenuFont", [&] { big.getPopupMenuFont(); }, big.interTypeface, true },
        { "big getComboBoxFont", [&] { big.getComboBoxFont (box); }, big.interTypeface, true },
        { "big positionComboBoxText", [&] { big.positionComboBoxText (box, label); }, big.interTypeface, true },
        { "big getAlertWindowMessageFont", [&] { big.getAlertWindowMessageFont(); }, big.interTypeface, false },
        { "big getLabelFont", [&] { big.getLabelFont (label); }, big.monoTypeface, true },
    };

    for (const auto& getter : getters)
    {
        // The old pointer is copied first. The copy keeps the old typeface alive, so a renewed
        // member cannot reuse its address and make the comparison pass wrongly.
        const auto old = getter.member;
        getter.call();
        EXPECT_EQ (old != getter.member, getter.renews) << getter.name;
    }

    // Painting makes no typeface.
    Button button (small, "M", 21, 20, true);
    Combo combo (small, "1. Default");
    const auto inter = small.interTypeface;
    const auto mono = small.monoTypeface;
    // Recording a paint of the button and the box must leave both typeface members exactly as they
    // were.
    record (button.button);
    record (combo.box);
    EXPECT_EQ (small.interTypeface, inter);
    EXPECT_EQ (small.monoTypeface, mono);
}

//==============================================================================
TEST (EmbeddedDefaultFonts, LettersEveryDefaultFontWithInterWhileAHolderExists)
{
    auto* const previous = &juce::LookAndFeel::getDefaultLookAndFeel();
    const auto drawsSomething = []
    {
        juce::Image image (juce::Image::ARGB, 60, 20, true);
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font (14.0f)); // by height: the typeface comes from the default look-and-feel
        g.drawText ("Mix", 0, 0, 60, 20, juce::Justification::centred);
        // Comparison against an empty transparent image: any changed pixel means some glyph was
        // actually drawn.
        return differingPixels (image, juce::Image (juce::Image::ARGB, 60, 20, true)) > 0;
    };

    // The test program finds no system font at all.
    ASSERT_FALSE (drawsSomething());

    {
        // While a holder exists, the default look-and-feel is a different object. Every default
        // font resolves to Inter, whatever name or style is requested, and fonts at heights 10 and
        // 20 share one typeface.
        auto first = std::make_unique<EmbeddedDefaultFonts>();
        auto& installed = juce::LookAndFeel::getDefaultLookAndFeel();
        EXPECT_NE (&installed, previous);
        EXPECT_EQ (juce::Font (12.0f).getTypefacePtr()->getName(), "Inter");
        EXPECT_EQ (juce::Font ("Serif", 12.0f, juce::Font::italic).getTypefacePtr()->getName(), "Inter");
        EXPECT_EQ (installed.getTypefaceForFont (juce::Font (10.0f)), installed.getTypefaceForFont (juce::Font (20.0f)));
        EXPECT_TRUE (drawsSomething());

        {
            // A second holder, made while one already exists, does not replace the installed
            // default.
            EmbeddedDefaultFonts second;
            EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &installed);
        }

        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &installed);
    }

    // Destroying the last holder restores the previous default, and text drawing fails again.
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), previous);
    EXPECT_FALSE (drawsSomething());
}

TEST (EmbeddedDefaultFonts, LeavesADefaultInstalledByOthersInPlace)
{
    auto* const previous = &juce::LookAndFeel::getDefaultLookAndFeel();
    juce::LookAndFeel_V4 other;

    {
        EmbeddedDefaultFonts holder;
        // Another default is installed while a holder is alive. When the holder is destroyed, that
        // default is not replaced.
        juce::LookAndFeel::setDefaultLookAndFeel (&other);
    }

    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &other);
    // The previous default must be restored before `other` goes out of scope. Otherwise the
    // default would refer to a destroyed object.
    juce::LookAndFeel::setDefaultLookAndFeel (previous);
}
