// The editor window: layout, stacking, background, preset name and the wrapper-dependent click.

#include "EditorTestAccess.h"

using namespace spindrel::test;
using Access = EditorTestAccess;

namespace
{
// One row of the layout table: a label for failure messages, a function that reaches the widget in
// whichever editor the loop passes, and the bounds the widget must have in editor coordinates. An
// empty rectangle means the widget must still exist as a child of the editor but stay hidden.
struct Placement
{
    const char* name;
    std::function<juce::Component& (SpindrelAudioProcessorEditor&)> widget;
    juce::Rectangle<int> bounds;
};

// These narrow the access struct's typed getters to juce::Component& so that every table lambda
// returns the same type. An id the struct does not know throws std::invalid_argument, so a
// mistyped id fails the test instead of checking some other widget.
juce::Component& sliderOf (SpindrelAudioProcessorEditor& e, const char* id) { return Access::slider (e, id); }
juce::Component& buttonOf (SpindrelAudioProcessorEditor& e, const char* id) { return Access::button (e, id); }
} // namespace

TEST (EditorShell, LaysEveryWidgetOutAtTheFixedWindowSize)
{
    auto processor = makeProcessor();
    OpenEditor editor (*processor);
    auto& e = *editor;
    // Checked first, because every expected rectangle below is laid out in this 850 by 300 frame.
    ASSERT_EQ (e.getWidth(), 850);
    ASSERT_EQ (e.getHeight(), 300);

    const Placement table[] = {
        { "display", [] (auto& x) -> juce::Component& { return Access::meter (x); }, { 14, 62, 796, 138 } },
        { "presets", [] (auto& x) -> juce::Component& { return Access::presetCombo (x); }, { 572, 13, 261, 21 } },
        { "amount", [] (auto& x) -> juce::Component& { return sliderOf (x, "amount"); }, { 2, 201, 86, 86 } },
        { "anticlash", [] (auto& x) -> juce::Component& { return sliderOf (x, "anticlash"); }, { 215, 215, 86, 86 } },
        { "attack", [] (auto& x) -> juce::Component& { return sliderOf (x, "attack"); }, { 298, 198, 73, 73 } },
        { "release", [] (auto& x) -> juce::Component& { return sliderOf (x, "release"); }, { 366, 198, 73, 73 } },
        { "smoothing", [] (auto& x) -> juce::Component& { return sliderOf (x, "smoothing"); }, { 434, 198, 73, 73 } },
        { "contrast", [] (auto& x) -> juce::Component& { return sliderOf (x, "contrast"); }, { 502, 198, 73, 73 } },
        { "tremolo", [] (auto& x) -> juce::Component& { return sliderOf (x, "tremolo"); }, { 570, 198, 73, 73 } },
        { "mix", [] (auto& x) -> juce::Component& { return sliderOf (x, "mix"); }, { 638, 198, 73, 73 } },
        { "mid", [] (auto& x) -> juce::Component& { return buttonOf (x, "mid"); }, { 813, 79, 21, 20 } },
        { "side", [] (auto& x) -> juce::Component& { return buttonOf (x, "side"); }, { 813, 163, 21, 20 } },
        { "preserveEQ", [] (auto& x) -> juce::Component& { return buttonOf (x, "preserveEQ"); }, { 744, 209, 90, 20 } },
        { "input read-out", [] (auto& x) -> juce::Component& { return Access::inputReadout (x); }, { 721, 237, 55, 16 } },
        { "output read-out", [] (auto& x) -> juce::Component& { return Access::outputReadout (x); }, { 779, 237, 55, 16 } },
        { "logo", [] (auto& x) -> juce::Component& { return Access::logo (x); }, { 4, 3, 515, 43 } },
        // The controls that only carry their parameters are never placed nor shown.
        { "lowfreq", [] (auto& x) -> juce::Component& { return sliderOf (x, "lowfreq"); }, {} },
        { "highfreq", [] (auto& x) -> juce::Component& { return sliderOf (x, "highfreq"); }, {} },
        { "bypass", [] (auto& x) -> juce::Component& { return buttonOf (x, "bypass"); }, {} },
        { "sidechain", [] (auto& x) -> juce::Component& { return buttonOf (x, "sidechain"); }, {} },
    };

    // getBounds is relative to the parent, and the parent is checked to be the editor itself, so
    // the table's rectangles are window coordinates. Visibility is tied to the bounds: a placed
    // widget left hidden fails, and so does an unplaced one left showing.
    for (const auto& row : table)
    {
        auto& widget = row.widget (e);
        EXPECT_EQ (widget.getBounds(), row.bounds) << row.name;
        EXPECT_EQ (widget.getParentComponent(), &e) << row.name;
        EXPECT_EQ (widget.isVisible(), ! row.bounds.isEmpty()) << row.name;
    }
}

TEST (EditorShell, KeepsItsSizeWhenAHostResizesTheWindowAnyway)
{
    // The LV2 and Audio Unit wrappers pass a host's resize on through the editor's constrainer.
    auto processor = makeProcessor();
    OpenEditor editor (*processor);
    auto& e = *editor;
    // Taken before any resize request, so each later check compares against the layout as built.
    const auto displayBounds = Access::meter (e).getBounds();
    EXPECT_FALSE (e.isResizable());

    // The requests are wider, taller, smaller and empty. For example, 1700 by 600 doubles both
    // sides, yet the local bounds must stay 850 by 300.
    for (auto requested : { juce::Rectangle<int> (850, 416), { 1700, 600 }, { 300, 100 }, { 0, 0 } })
    {
        e.setBoundsConstrained (requested);
        EXPECT_EQ (e.getLocalBounds(), juce::Rectangle<int> (850, 300)) << requested.toString();
        EXPECT_EQ (Access::meter (e).getBounds(), displayBounds) << requested.toString();
    }
}

TEST (EditorShell, TheLaterKnobTakesTheMouseWhereNeighboursOverlap)
{
    auto processor = makeProcessor();
    OpenEditor editor (*processor);
    auto& e = *editor;
    // Component::getComponentAt answers nullptr for an invisible component, so the editor is shown
    // before hit-testing.
    e.setVisible (true);

    // Each point lies inside two knobs' bounds, except the last. For example, x 368 is inside
    // attack (298 + 73 = 371, exclusive) and inside release (from 366), and release wins. x 364 is
    // left of 366, so only attack holds it. y 234 and y 250 are inside the knobs' vertical spans.
    const struct { juce::Point<int> point; const char* owner; } cases[] = {
        { { 368, 234 }, "release" },   // attack 298..370 overlaps release 366..438
        { { 437, 234 }, "smoothing" }, // release overlaps smoothing 434..506
        { { 640, 234 }, "mix" },       // tremolo overlaps mix
        { { 299, 250 }, "attack" },    // anti-clash 215..300 overlaps attack 298..
        { { 364, 234 }, "attack" },    // left of the overlap
    };

    for (const auto& c : cases)
        EXPECT_EQ (e.getComponentAt (c.point), &Access::slider (e, c.owner)) << c.owner << " at " << c.point.toString();
}

TEST (EditorShell, BackgroundFollowsTheSidechainState)
{
    auto processor = makeProcessor();
    OpenEditor editor (*processor);

    // editor->paint draws only the editor's own background, not its children, so the two images
    // differ only where the background reacts to the sidechain state.
    auto paintBackground = [&] (int sidechainActive)
    {
        processor->sidechainActive = sidechainActive;
        // The image starts fully transparent, so the opaque count below measures exactly what
        // paint covered.
        juce::Image image (juce::Image::ARGB, 850, 300, true);
        juce::Graphics g (image);
        editor->paint (g);
        return image;
    };

    const auto plain = paintBackground (0);
    const auto sidechain = paintBackground (1);
    // The snapshots are written for a person to inspect; nothing here compares them with a stored
    // file.
    writeSnapshot (plain, "editor-background");
    writeSnapshot (sidechain, "editor-background-sidechain");

    int differing = 0, opaque = 0;

    // The outermost column and row may be partly covered where the half-size image is resampled.
    for (int y = 0; y < 299; ++y)
        for (int x = 0; x < 849; ++x)
        {
            differing += plain.getPixelAt (x, y) != sidechain.getPixelAt (x, y) ? 1 : 0;
            opaque += plain.getPixelAt (x, y).getAlpha() == 255 ? 1 : 0;
        }

    // The scanned area is 849 × 299 = 253,851 pixels, every one of which must be fully opaque.
    EXPECT_EQ (opaque, 849 * 299) << "the background covers the whole window";
    EXPECT_GT (differing, 0);
    // With integer division, 253,851 / 20 is 12,692, so fewer than about 5% of the pixels may
    // change.
    EXPECT_LT (differing, 849 * 299 / 20) << "only the anti-clash caption differs";
}

TEST (EditorShell, ComboShowsTheProcessorsPresetName)
{
    auto processor = makeProcessor();
    {
        OpenEditor editor (*processor);
        EXPECT_EQ (Access::presetCombo (*editor).getTextWhenNothingSelected(), "1. Default");
        // Selected id 0 means no item is chosen, so the combo shows its nothing-selected text,
        // which carries the preset name.
        EXPECT_EQ (Access::presetCombo (*editor).getSelectedId(), 0);
    }

    processor->currentPresetName = "Mellow";
    OpenEditor editor (*processor);
    EXPECT_EQ (Access::presetCombo (*editor).getTextWhenNothingSelected(), "Mellow");
}

TEST (EditorShell, SidechainClickOnlyUnderTheAudioUnitWrapper)
{
    const struct { juce::AudioProcessor::WrapperType wrapper; int enabled; } cases[] = {
        { juce::AudioProcessor::wrapperType_AudioUnit, 1 },
        { juce::AudioProcessor::wrapperType_VST3, 0 },
        { juce::AudioProcessor::wrapperType_LV2, 0 },
        { juce::AudioProcessor::wrapperType_Standalone, 0 },
        { juce::AudioProcessor::wrapperType_Undefined, 0 },
    };

    for (const auto& c : cases)
    {
        // Each wrapper gets its own processor and editor. The flag is checked right after
        // construction, with no tick, so it is fixed when the editor is built.
        auto processor = makeProcessor (c.wrapper);
        OpenEditor editor (*processor);
        EXPECT_EQ (Access::meter (*editor).sidechainClickEnabled, c.enabled) << (int) c.wrapper;
    }
}

TEST (EditorShell, StartsTheDisplayWithTheInputChannelsAndNoBandTable)
{
    auto processor = makeProcessor();
    // The layout is set before the editor opens, so its construction sees one input channel.
    setMonoLayout (*processor);
    OpenEditor editor (*processor);

    EXPECT_EQ (Access::numChannels (*editor), 1);
    EXPECT_EQ (Access::meter (*editor).numChannels, 1);
    // The display holds no band table until a tick copies the processor's pointer, as the
    // first-tick test shows.
    EXPECT_EQ (Access::meter (*editor).bands, nullptr);
    EXPECT_EQ (Access::meter (*editor).frameRateHz, 60);
}
