/*
 * Tests the spectral meter component directly, without an editor. Synthetic mouse presses and
 * drags are checked through dragMode, dragFrequency and the grabbed marker. Paints over a hand-set
 * or processed band table are checked through the scale and drawn values they work out. Rendered
 * pixels are checked for grid lines, markers, labels, bypass darkening and curves at their levels,
 * and a last test paints while another thread processes audio. In the mouse tests dragMode 1 is
 * the bypass request, 2 the low marker, 3 the high marker, 4 the side-chain label and 0 a drag
 * over nothing.
 */
#include "SpectralMeterSupport.h"

#include <atomic>
#include <thread>

using namespace spindrel::test;
using Access = SpectralMeterTestAccess;

namespace
{
// Records dragMode when the callback runs, so after coalesced messages it holds only the last
// request.
struct MessageCounter : juce::ChangeListener
{
    int count = 0;
    int lastDragMode = -1;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override
    {
        ++count;
        lastDragMode = static_cast<SpectralMeter*> (source)->dragMode;
    }
};

// Position and mouse-down position are given separately, with the meter as both event and original
// component, one click and equal times.
juce::MouseEvent mouseEvent (SpectralMeter& meter, juce::Point<float> position, juce::Point<float> downPosition)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), position, {}, juce::MouseInputSource::defaultPressure,
             0.0f, 0.0f, 0.0f, 0.0f, &meter, &meter, now, downPosition, now, 1, false };
}

// The down position equals the position, so the press is at the pointer itself.
void press (SpectralMeter& meter, float x, float y = 50.0f)
{
    meter.mouseDown (mouseEvent (meter, { x, y }, { x, y }));
}

// Drags always sit at y 50 with a down position of (500, 50); only x varies.
void drag (SpectralMeter& meter, float x)
{
    meter.mouseDrag (mouseEvent (meter, { x, 50.0f }, { 500.0f, 50.0f }));
}

/** A display 1000 x 100 pixels, so that nx is the pixel over 1000; low marker at 100 Hz
    (x 233), high marker at 10 kHz (x 889). */
std::unique_ptr<SpectralMeter> mouseMeter()
{
    auto meter = makeMeter (1000, 100);
    meter->lowFreq = 100.0f;
    meter->highFreq = 10000.0f;
    return meter;
}
} // namespace

//==================================================================================================
// Mouse

TEST (SpectralMeterMouse, PressesRequestWhatLiesUnderThePointer)
{
    // expectedMode is the dragMode that a single press at (x, y) must produce under the given low
    // marker, bypass and side-chain click settings.
    struct Case
    {
        const char* what;
        float x, y;
        float lowFreq;
        int bypassed, clickEnabled;
        int expectedMode;
    };

    // The label rows pin its edges: x 182 and y 78 lie inside, and x 183 and y 77 lie outside.
    // With clicks disabled, a press in the label area falls through to the markers. Bypass wins
    // over both the label and the markers.
    const Case cases[] = {
        { "away from both markers", 500, 50, 100, 0, 0, 1 },
        { "on the low marker", 233, 50, 100, 0, 0, 2 },
        { "on the high marker", 889, 50, 100, 0, 0, 3 },
        { "near both markers: low wins", 880, 50, 8000, 0, 0, 2 },
        { "bypassed, on a marker", 233, 50, 100, 1, 0, 1 },
        { "bypassed, on the side-chain label", 100, 90, 100, 1, 1, 1 },
        { "side-chain label, click enabled", 182, 78, 100, 0, 1, 4 },
        { "label's right edge (nx 0.183) is outside", 183, 78, 100, 0, 1, 1 },
        { "label's top edge (ny 0.77) is outside", 100, 77, 100, 0, 1, 1 },
        { "label area near the low marker, click disabled", 170, 90, 60, 0, 0, 2 },
        { "label area near the low marker, click enabled", 170, 90, 60, 0, 1, 4 },
        { "label area away from markers, click disabled", 20, 90, 100, 0, 0, 1 },
    };

    for (const auto& c : cases)
    {
        auto meter = mouseMeter();
        meter->lowFreq = c.lowFreq;
        meter->bypassed = c.bypassed;
        meter->sidechainClickEnabled = c.clickEnabled;
        // Set to the high marker before each press, so the last check shows that a press neither
        // grabs nor releases a marker.
        Access::grabbedMarker (*meter) = 2;

        press (*meter, c.x, c.y);

        EXPECT_EQ (meter->dragMode, c.expectedMode) << c.what;
        // A press reports 20 · 1102.5^(x / 1000) within 1 %. For example, x 500 gives 20 · √1102.5
        // ≈ 664 Hz, and x 20 gives about 23 Hz.
        EXPECT_NEAR (meter->dragFrequency, 20.0f * std::pow (1102.5f, c.x / 1000.0f), 0.01f * meter->dragFrequency) << c.what;
        EXPECT_EQ (Access::grabbedMarker (*meter), 2) << c.what << ": a press grabs nothing";
    }
}

TEST (SpectralMeterMouse, NearMeansStrictlyCloserThanThreeHundredths)
{
    // Searches a width, a pixel and a low-marker frequency at which nx lies exactly 0.03 (in
    // single precision) left of the marker, so the boundary itself is pressed.
    for (float marker = 30.0f; marker < 33.0f; marker = std::nextafter (marker, 100.0f))
    {
        const float p = meterAxisPosition (marker);
        const float nx = p - 0.03f;

        // Skips markers where float rounding makes the gap differ from 0.03, since the boundary
        // then cannot be hit exactly.
        if (p - nx != 0.03f)
            continue;

        // Looks for a width at which a whole pixel divided by that width gives nx exactly, so the
        // press lands on the boundary and not beside it.
        for (int width = 20000; width < 2000000; ++width)
        {
            const int px = juce::roundToInt (nx * (float) width);

            if ((float) px / (float) width != nx)
                continue;

            auto meter = makeMeter (width, 100);
            meter->lowFreq = marker;
            meter->highFreq = 20000.0f;

            // A gap of exactly 0.03 counts as far, so nearness must be strict.
            press (*meter, (float) px);
            EXPECT_EQ (meter->dragMode, 1) << "0.03 away is not near";

            press (*meter, (float) juce::roundToInt ((p - 0.0299f) * (float) width));
            EXPECT_EQ (meter->dragMode, 2) << "0.0299 away is near";

            // A drag on the same boundary pixel must get mode 0, so drags use the same strict
            // limit.
            drag (*meter, (float) px);
            EXPECT_EQ (meter->dragMode, 0) << "a drag 0.03 away grabs nothing";
            // The first exact arrangement is enough; FAIL below is reached only when the search
            // range holds none.
            return;
        }
    }

    FAIL() << "no exact 0.03 arrangement found";
}

TEST (SpectralMeterMouse, PressesAreClampedAndDragsAreNot)
{
    auto meter = mouseMeter();

    // Presses are held between 21 Hz and 21200 Hz. Unclamped, x 0 would give 20 Hz and x 999 about
    // 21900 Hz; both come back at the limits exactly.
    press (*meter, 0.0f);
    EXPECT_EQ (meter->dragFrequency, 21.0f);
    press (*meter, 999.0f);
    EXPECT_EQ (meter->dragFrequency, 21200.0f);

    // Drags use the unclamped mapping. x 0 gives 20 Hz and x 999 just under 22050 Hz, while
    // positions past either edge go below 20 Hz or above 22050 Hz.
    drag (*meter, 0.0f);
    EXPECT_NEAR (meter->dragFrequency, 20.0f, 0.001f);
    drag (*meter, 999.0f);
    EXPECT_NEAR (meter->dragFrequency, 22050.0f, 0.01f * 22050.0f);
    EXPECT_LT (meter->dragFrequency, 22050.0f);

    drag (*meter, -40.0f);
    EXPECT_LT (meter->dragFrequency, 20.0f);
    drag (*meter, 1040.0f);
    EXPECT_GT (meter->dragFrequency, 22050.0f);
}

TEST (SpectralMeterMouse, DragGrabsAMarkerAndHoldsItUntilReleased)
{
    // down presses, move drags, up releases and leave exits the component; up and leave carry
    // empty positions.
    enum Kind { down, move, up, leave };

    struct Step
    {
        Kind kind;
        float x;
        // expectedGrab is the grabbed marker after the step: 0 none, 1 low, 2 high.
        int expectedMode, expectedGrab;
    };

    struct Sequence
    {
        const char* what;
        int bypassed;
        std::vector<Step> steps;
    };

    // Near means within 0.03 of the 1000-pixel width, which is 30 pixels. In the first sequence, x
    // 240 is 7 pixels from the low marker at 233, so the drag grabs it, and the grab is kept even
    // at x 900 beside the high marker. mouseUp releases the grab but leaves dragMode at 2. In the
    // second sequence a held high grab gives way at x 250, 17 pixels from the low marker.
    const Sequence sequences[] = {
        { "starts away, picks up the low marker and keeps it anywhere", 0,
          { { down, 500, 1, 0 }, { move, 500, 0, 0 }, { move, 240, 2, 1 }, { move, 900, 2, 1 }, { move, -100, 2, 1 }, { up, 0, 2, 0 } } },
        { "the high marker follows until the low marker comes near", 0,
          { { move, 889, 3, 2 }, { move, 500, 3, 2 }, { move, 250, 2, 1 }, { move, 889, 2, 1 } } },
        { "mouseExit lets go", 0,
          { { move, 889, 3, 2 }, { leave, 0, 3, 0 }, { move, 500, 0, 0 } } },
        { "while bypassed, a press on a marker toggles bypass and a drag still moves it", 1,
          { { down, 233, 1, 0 }, { move, 233, 2, 1 } } },
    };

    for (const auto& sequence : sequences)
    {
        // A fresh meter for each sequence, so no grab or mode carries over.
        auto meter = mouseMeter();
        meter->bypassed = sequence.bypassed;

        for (const auto& step : sequence.steps)
        {
            switch (step.kind)
            {
                case down:  press (*meter, step.x); break;
                case move:  drag (*meter, step.x); break;
                case up:    meter->mouseUp (mouseEvent (*meter, {}, {})); break;
                case leave: meter->mouseExit (mouseEvent (*meter, {}, {})); break;
            }

            EXPECT_EQ (meter->dragMode, step.expectedMode) << sequence.what << " at x " << step.x;
            EXPECT_EQ (Access::grabbedMarker (*meter), step.expectedGrab) << sequence.what << " at x " << step.x;
        }
    }
}

TEST (SpectralMeterMouse, MessagesAreSentByPressesAndDragsOnlyAndCoalesce)
{
    auto meter = mouseMeter();
    MessageCounter counter;
    meter->addChangeListener (&counter);

    // The press and the drag both happen before the message loop runs. ChangeBroadcaster delivers
    // pending change messages as one callback, and that callback sees the drag's mode 0.
    press (*meter, 500.0f);
    drag (*meter, 500.0f);
    pumpMessages();
    EXPECT_EQ (counter.count, 1);
    EXPECT_EQ (counter.lastDragMode, 0) << "the press's bypass request is replaced before the editor sees it";

    drag (*meter, 233.0f);
    pumpMessages();
    EXPECT_EQ (counter.count, 2);

    // Releasing and leaving send nothing and keep the last mode, so the count stays at 2.
    meter->mouseUp (mouseEvent (*meter, {}, {}));
    meter->mouseExit (mouseEvent (*meter, {}, {}));
    pumpMessages();
    EXPECT_EQ (counter.count, 2);
    EXPECT_EQ (meter->dragMode, 2);

    // The counter is declared after the meter and is destroyed first, so it leaves the meter's
    // listeners here.
    meter->removeChangeListener (&counter);
}

//==================================================================================================
// Painting: the values a paint works out

namespace
{
// Each table comes from a processor prepared at 44.1 kHz. setAllGains writes both channels of
// every band, so a test starts from uniform gains and then sets single entries.
struct PreparedTable
{
    std::unique_ptr<SpindrelAudioProcessor> processor = makePrepared (44100.0);

    void setAllGains (float gainDb)
    {
        for (auto& band : processor->bands)
            for (auto& g : band.gainDb)
                g = gainDb;
    }
};
} // namespace

TEST (SpectralMeterPaint, DeepGainExtendsTheScaleAtOnceAndTheDrawingFollowsSlowly)
{
    PreparedTable table;
    table.setAllGains (0.0f);
    table.processor->bands[150].gainDb[0] = -30.0f;
    auto meter = makeMeter();
    feed (*meter, *table.processor);

    // A single paint is enough for the scale to take in the -30 dB band: scaleBottom is -40 and
    // scaleTop 8.8, which is 0.22 × 40.
    paintAt (*meter);
    EXPECT_FLOAT_EQ (meter->scaleBottom, -40.0f);
    EXPECT_NEAR (meter->scaleTop, 8.8f, 1.0e-5f);

    // The drawn range starts at -8 to 1.76 dB. After 69 paints it must lie halfway to the new
    // scale: (-8 - 40) / 2 = -24 and (1.76 + 8.8) / 2 = 5.28.
    for (int i = 1; i < 69; ++i)
        paintAt (*meter);

    EXPECT_NEAR (Access::displayBottom (*meter), (-8.0f - 40.0f) / 2.0f, 0.1f);
    EXPECT_NEAR (Access::displayTop (*meter), (1.76f + 8.8f) / 2.0f, 0.05f);

    // The reduction gone, the scale shrinks back by 0.5 dB per second of timer ticks.
    table.processor->bands[150].gainDb[0] = 0.0f;
    // At 20 paints per second, 40 paints are two seconds. The bottom rises 0.5 × 2 = 1 dB to -39,
    // and the top follows at 0.22 × 39 = 8.58.
    meter->frameRateHz = 20;

    for (int i = 0; i < 40; ++i)
        paintAt (*meter);

    EXPECT_NEAR (meter->scaleBottom, -39.0f, 1.0e-4f);
    EXPECT_NEAR (meter->scaleTop, 0.22f * 39.0f, 1.0e-4f);
}

TEST (SpectralMeterPaint, MeasuredRateCountsThePaintsOfTheLastClosedSecond)
{
    auto meter = makeMeter();
    paintAt (*meter);
    EXPECT_EQ (meter->measuredFps, 1) << "the first paint closes the window that began at 0";

    const double start = juce::Time::getMillisecondCounterHiRes();

    for (int i = 0; i < 4; ++i)
        paintAt (*meter);

    if (juce::Time::getMillisecondCounterHiRes() - start > 800.0)
        GTEST_SKIP() << "four paints took most of a second: the window's end cannot be placed";

    EXPECT_EQ (meter->measuredFps, 1) << "the window is still open";
    // The window is timed on the real clock. With the earlier paints inside 800 ms, the 1100 ms
    // sleep puts the next paint past the second opened by the first paint.
    juce::Thread::sleep (1100);
    paintAt (*meter);
    EXPECT_EQ (meter->measuredFps, 5) << "four paints, and the one that closes the window";
    paintAt (*meter);
    EXPECT_EQ (meter->measuredFps, 5) << "that paint began the next window";
}

TEST (SpectralMeterPaint, WithoutGainReductionTheScaleSettlesNearMinus10To2Point2)
{
    PreparedTable table;
    table.setAllGains (0.0f);
    auto meter = makeMeter();
    feed (*meter, *table.processor);

    // 1500 paints let the drawn range settle on -10 to 2.2 dB. A 0 dB band is then drawn at (0 +
    // 10) / (2.2 + 10) = 10 / 12.2 ≈ 0.820 of the height.
    for (int i = 0; i < 1500; ++i)
        paintAt (*meter);

    EXPECT_NEAR (Access::displayBottom (*meter), -10.0f, 0.02f);
    EXPECT_NEAR (Access::displayTop (*meter), 2.2f, 0.01f);
    EXPECT_NEAR (table.processor->bands[200].displayLevel[0], 10.0f / 12.2f, 0.002f);
}

TEST (SpectralMeterPaint, PositiveGainsAreDrawnAtHalfSize)
{
    PreparedTable table;
    table.setAllGains (0.0f);
    table.processor->bands[100].gainDb[0] = 4.0f;
    table.processor->bands[101].gainDb[0] = 2.0f;
    table.processor->bands[102].gainDb[1] = -3.0f;
    auto meter = makeMeter();
    feed (*meter, *table.processor);
    // After one paint the range is still -8 to 1.76, a span of 9.76 dB. Positive gains are halved
    // before mapping, so 4 dB lands at (2 + 8) / 9.76 ≈ 1.025, above the top. -3 dB on channel 1
    // maps unhalved to 5 / 9.76 ≈ 0.512.
    paintAt (*meter);

    const auto& bands = table.processor->bands;
    const float range = 1.76f + 8.0f;
    EXPECT_NEAR (bands[100].displayLevel[0], (2.0f + 8.0f) / range, 1.0e-6f);
    EXPECT_NEAR (bands[101].displayLevel[0], (1.0f + 8.0f) / range, 1.0e-6f);
    EXPECT_NEAR (bands[102].displayLevel[1], (-3.0f + 8.0f) / range, 1.0e-6f);
}

TEST (SpectralMeterPaint, OneChannelLeavesTheSideLevelsAndCurveAlone)
{
    PreparedTable table;
    table.setAllGains (-6.0f);
    auto meter = makeMeter();
    feed (*meter, *table.processor);
    // Overridden after feed, so the table still holds two channels of gains but only channel 0 may
    // be drawn or written.
    meter->numChannels = 1;

    for (auto& band : table.processor->bands)
        band.displayLevel[1] = 0.123f;

    paintAt (*meter);

    for (const auto& band : table.processor->bands)
        ASSERT_EQ (band.displayLevel[1], 0.123f);

    // curveHistory holds channel 0's ring slots first and channel 1's from ringLength on, so slot
    // and ringLength + slot are the two channels' curves from this paint.
    const int slot = Access::historyIndex (*meter);
    EXPECT_TRUE (Access::curve (*meter, SpectralMeter::ringLength + slot).isEmpty());
    EXPECT_FALSE (Access::curve (*meter, slot).isEmpty());

    for (const auto& stroke : Access::curveStrokes (*meter))
        EXPECT_LT (stroke.slot, SpectralMeter::ringLength) << "only channel 0 is drawn";
}

TEST (SpectralMeterPaint, MidDisabledStillClearsAndStartsItsRingSlot)
{
    PreparedTable table;
    table.setAllGains (-6.0f);
    auto meter = makeMeter();
    feed (*meter, *table.processor);

    // One paint per ring slot: the ring has wrapped, and the next paint reuses a slot that already
    // holds a curve.
    for (int i = 0; i < SpectralMeter::ringLength; ++i)
        paintAt (*meter);

    meter->midEnabled = 0;
    paintAt (*meter);

    const auto& slot = Access::curve (*meter, Access::historyIndex (*meter));
    const auto& band0 = table.processor->bands[0];
    EXPECT_TRUE (slot.isEmpty()) << "only a start point";
    // Band 0's position and level in pixels on the default 796 × 138 meter, offset by 2 on each
    // axis.
    EXPECT_EQ (slot.getCurrentPosition(), juce::Point<float> (band0.position.load() * 796.0f + 2.0f,
                                                              (1.0f - band0.displayLevel[0]) * 138.0f + 2.0f));

    for (const auto& stroke : Access::curveStrokes (*meter))
        EXPECT_GE (stroke.slot, SpectralMeter::ringLength) << "channel 0 has neither curve nor trail";
}

TEST (SpectralMeterPaint, TrailsFadeWithTheirAge)
{
    PreparedTable table;
    auto meter = makeMeter();
    feed (*meter, *table.processor);
    paintAt (*meter);

    // Changed after the paint; curveStrokes lists from the current setting without painting again.
    meter->trailLength = 2;
    auto strokes = Access::curveStrokes (*meter);
    // One trail per channel for a length of 2, plus six further strokes.
    ASSERT_EQ (strokes.size(), 2u + 6u);
    // Mid trails are coloured (0.6t, 0.2t, 1). Alpha is 0.125 at t = 0.5 and 0 at the oldest t =
    // 1/15, and 0.125 × 255 rounds to 32.
    EXPECT_EQ (strokes[0].colour, juce::Colour::fromFloatRGBA (0.2f, 0.3f, 1.0f, 0.125f)) << "side, t = 0.5";
    EXPECT_EQ (strokes[1].colour, juce::Colour::fromFloatRGBA (0.3f, 0.1f, 1.0f, 0.125f)) << "mid, t = 0.5";
    EXPECT_EQ (strokes[1].colour.getAlpha(), 32);
    // +14 mod 15 is one slot behind the current index in the 15-slot ring, and +1 further down is
    // the oldest slot.
    EXPECT_EQ (strokes[1].slot, (Access::historyIndex (*meter) + 14) % 15) << "the previous paint's curve";

    meter->trailLength = 15;
    strokes = Access::curveStrokes (*meter);
    // 28 strokes are 14 trails per channel times two channels.
    ASSERT_EQ (strokes.size(), 28u + 6u);
    EXPECT_EQ (strokes[1].colour, juce::Colour::fromFloatRGBA (0.6f / 15.0f, 0.2f / 15.0f, 1.0f, 0.0f)) << "oldest, t = 1/15";
    EXPECT_EQ (strokes[1].slot, (Access::historyIndex (*meter) + 1) % 15);

    // Strokes alternate side and mid by age, so i and i - 2 are the same channel one age apart.
    for (size_t i = 2; i < 28; ++i)
        EXPECT_GE (strokes[i].colour.getAlpha(), strokes[i - 2].colour.getAlpha()) << "newer trails lie on top, more opaque";
}

TEST (SpectralMeterPaint, LowBandEmphasisFollowsTheLowestBands)
{
    PreparedTable table;
    table.setAllGains (0.0f);
    auto meter = makeMeter();
    feed (*meter, *table.processor);

    paintAt (*meter);
    EXPECT_EQ (Access::lowBandEmphasis (*meter), 0.0f) << "0 dB sits high on the scale";

    // With band 40 at -8 dB, the emphasis must reach 1 and the last stroke's width must be 2.75.
    table.processor->bands[40].gainDb[0] = -8.0f;
    paintAt (*meter);
    EXPECT_EQ (Access::lowBandEmphasis (*meter), 1.0f);
    EXPECT_EQ (Access::curveStrokes (*meter).back().width, 2.75f);
}

//==================================================================================================
// Painting: pixels

namespace
{
// The sum of red, green and blue, from 0 to 765.
int brightness (juce::Colour c) { return c.getRed() + c.getGreen() + c.getBlue(); }

/** Columns whose middle pixel is much brighter than both of its neighbours three pixels away. */
bool standsOut (const juce::Image& image, int x, int y, int (*channel) (juce::Colour))
{
    // There is no bounds check, so x must lie at least 3 pixels inside both edges.
    const int here = channel (image.getPixelAt (x, y));
    return here > channel (image.getPixelAt (x - 3, y)) + 20 && here > channel (image.getPixelAt (x + 3, y)) + 20;
}

bool anyPixel (const juce::Image& image, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& test)
{
    // Scans the area row by row and stops at the first pixel that passes.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (test (image.getPixelAt (x, y)))
                return true;

    return false;
}
} // namespace

TEST (SpectralMeterPixels, GridLinesAndMarkersSitAtTheirFrequencies)
{
    auto meter = makeMeter();
    meter->lowFreq = 43.0f;
    meter->highFreq = 14000.0f;
    const auto image = render (*meter);
    // xOf truncates the position times the 796-pixel width; row 69 is half of the 138-pixel
    // height.
    const auto xOf = [] (float f) { return (int) (meterAxisPosition (f) * 796.0f); };
    // Markers are judged on red minus green rather than on brightness.
    const auto red = [] (juce::Colour c) { return c.getRed() - c.getGreen(); };

    EXPECT_TRUE (standsOut (image, xOf (1000.0f), 69, brightness)) << "grid line at 1 kHz";
    EXPECT_TRUE (standsOut (image, xOf (43.0f), 69, red)) << "low marker";
    EXPECT_TRUE (standsOut (image, xOf (14000.0f), 69, red)) << "high marker";
    // Six pixels right of the 1 kHz line must not stand out, which shows the check does not pass
    // on any column.
    EXPECT_FALSE (standsOut (image, xOf (1000.0f) + 6, 69, brightness));
}

TEST (SpectralMeterPixels, SidechainLabelColourShowsWhichDetectorListens)
{
    // Covers x 9–158 and y 115–134, where the side-chain label is drawn; each colour must appear
    // there without the other.
    const juce::Rectangle<int> labelArea (9, 115, 150, 20);
    const auto yellow = [] (juce::Colour c) { return c.getRed() > 140 && c.getGreen() > 140 && c.getBlue() < 70; };
    const auto cyan = [] (juce::Colour c) { return c.getRed() < 70 && c.getGreen() > 90 && c.getBlue() > 90; };

    auto meter = makeMeter();
    meter->sidechainActive = 1;
    auto image = render (*meter);
    EXPECT_TRUE (anyPixel (image, labelArea, yellow));
    EXPECT_FALSE (anyPixel (image, labelArea, cyan));

    meter->sidechainActive = 0;
    image = render (*meter);
    EXPECT_TRUE (anyPixel (image, labelArea, cyan));
    EXPECT_FALSE (anyPixel (image, labelArea, yellow));
}

TEST (SpectralMeterPixels, BypassDarkensEverythingAndHidesTheLabels)
{
    auto processor = makePrepared (44100.0);
    processSome (*processor, 1.0, 3);
    auto meter = makeMeter();
    feed (*meter, *processor);
    meter->scaleLabel = "10dB scale (wet)";

    const auto active = render (*meter);
    meter->bypassed = 1;
    const auto bypassed = render (*meter);

    // Inside the frame and away from the text, every pixel is darkened to about 30 %.
    int brightestActive = 0, brightestBypassed = 0;

    // Only columns 140–189 and 621–789 of the framed area are sampled, away from the texts. Bypass
    // must bring the brightest pixel below 40 % of the active one.
    for (int y = 6; y < 132; ++y)
        for (int x = 6; x < 790; ++x)
            if ((x >= 140 && x < 190) || x > 620)
            {
                brightestActive = juce::jmax (brightestActive, brightness (active.getPixelAt (x, y)));
                brightestBypassed = juce::jmax (brightestBypassed, brightness (bypassed.getPixelAt (x, y)));
            }

    EXPECT_GT (brightestActive, 400) << "the curves' highlights";
    EXPECT_LT (brightestBypassed, brightestActive * 4 / 10);

    const auto cyanText = [] (juce::Colour c) { return c.getGreen() - c.getRed() > 25; };
    // The rectangle covers x 250–549 and y 40–99. The scale label's area below must hold no cyan
    // text once bypassed.
    EXPECT_TRUE (anyPixel (bypassed, { 250, 40, 300, 60 }, cyanText)) << "\"BYPASSED\"";
    EXPECT_FALSE (anyPixel (bypassed, { 600, 118, 190, 16 }, cyanText)) << "no scale label";
}

namespace
{
/** A current curve's highlight, over that channel's own stroke: lavender over violet for mid, pale
    blue over blue for side. Trails, texts, grid and markers have nothing this bright in blue and
    green together. */
bool midHighlight (juce::Colour c)  { return c.getBlue() > 230 && c.getGreen() > 90 && c.getRed() > c.getGreen() + 15; }
bool sideHighlight (juce::Colour c) { return c.getBlue() > 230 && c.getGreen() > 120 && c.getGreen() > c.getRed() + 5; }

/** The share of drawn bands whose channel's highlight passes within a pixel or two of the level
    the band table holds for it, where the display's curve coordinates put it. */
float shareOfBandsOnTheirCurve (const juce::Image& image, const SpectralMeter& meter, int channel, int scale)
{
    const float w = (float) meter.getWidth(), h = (float) meter.getHeight();
    const auto* bands = meter.bands;
    const auto highlight = channel == 0 ? midHighlight : sideHighlight;
    int drawn = 0, found = 0;

    // Starts at band 1 at the earliest and skips bands that have no bins.
    for (int i = juce::jmax (1, meter.firstActiveBand); i < spindrel::numBands; ++i)
    {
        if (bands[i].binCount.load() <= 0)
            continue;

        const float level = bands[i].displayLevel[channel];
        // Mid rises with its level and side falls with it: a level of 1 puts mid at y 2 and side
        // at h - 2.
        const float y = channel == 0 ? (1.0f - level) * h + 2.0f : level * h - 2.0f;
        const auto point = juce::Point<float> (bands[i].position.load() * w + 2.0f, y) * (float) scale;
        ++drawn;

        // The probe is 3 pixels wide and 4 × scale + 1 tall around the scaled point: 3 × 5 at
        // scale 1, 3 × 9 at scale 2.
        if (anyPixel (image, juce::Rectangle<int> (3, 4 * scale + 1).withCentre (point.roundToInt()), highlight))
            ++found;
    }

    // With no drawn band the share is 0.
    return drawn > 0 ? (float) found / (float) drawn : 0.0f;
}

/** The share of rows in which a marker's column is clearly redder than the display four pixels
    either side (curves crossing it take the rest). */
float shareOfRowsWithRedMarker (const juce::Image& image, float frequency, int width, int scale)
{
    // The column is truncated from the axis position at the scaled width. Rows within 8 × scale of
    // the top and bottom are skipped. A row counts when the column is more than 40 redder than the
    // pixels 4 × scale to either side.
    const int x = (int) (meterAxisPosition (frequency) * (float) (width * scale));
    const auto red = [&] (int px, int y) { const auto c = image.getPixelAt (px, y); return c.getRed() - c.getGreen(); };
    int rows = 0, redder = 0;

    for (int y = 8 * scale; y < image.getHeight() - 8 * scale; ++y, ++rows)
        if (red (x, y) > red (x - 4 * scale, y) + 40 && red (x, y) > red (x + 4 * scale, y) + 40)
            ++redder;

    return (float) redder / (float) rows;
}
} // namespace

TEST (SpectralMeterPixels, SnapshotFromRealProcessing)
{
    auto processor = makeProcessor();
    // amount is set before prepareToPlay and before a second of processing, so the band table
    // already holds reduced gains when the 20 paint rounds begin.
    setParameter (*processor, "amount", 60.0f);
    processor->prepareToPlay (44100.0, 512);
    auto meter = makeMeter();
    meter->lowFreq = 43.0f;
    meter->highFreq = 14000.0f;
    meter->scaleLabel = "10dB scale (wet)";
    processSome (*processor, 1.0, 5);
    // Fed once: the shared band table follows later processing, while the copied flags stay as
    // they were.
    feed (*meter, *processor);

    for (int i = 0; i < 20; ++i)
    {
        processSome (*processor, 0.02, (unsigned) (10 + i));
        render (*meter);
    }

    for (int scale : { 1, 2 })
    {
        // Scale 1 goes through render and scale 2 through paintAt; each image is written out as a
        // snapshot before it is checked.
        const auto image = scale == 1 ? render (*meter) : paintAt (*meter, 2);
        writeSnapshot (image, scale == 1 ? "spectral-meter" : "spectral-meter-scale2");
        const auto what = "scale " + std::to_string (scale);

        // Mid is drawn over side, so side shows a little less of itself; a curve in the wrong place
        // or the wrong channel's colours leaves well under a fifth.
        EXPECT_GE (shareOfBandsOnTheirCurve (image, *meter, 0, scale), 0.9f) << what << ", mid";
        EXPECT_GE (shareOfBandsOnTheirCurve (image, *meter, 1, scale), 0.7f) << what << ", side";

        // Columns without a marker have about a tenth of their rows redder than beside them.
        EXPECT_GE (shareOfRowsWithRedMarker (image, meter->lowFreq, meter->getWidth(), scale), 0.4f) << what << ", low marker";
        EXPECT_GE (shareOfRowsWithRedMarker (image, meter->highFreq, meter->getWidth(), scale), 0.4f) << what << ", high marker";
    }
}

//==================================================================================================
// Threads

TEST (SpectralMeterThreads, PaintsWhileTheAudioThreadProcesses)
{
    auto processor = makePrepared (48000.0, 256);
    const auto input = programme (2, 48000.0, 0.5, 7);
    std::atomic<bool> stop { false };

    // Loops over the same half second of input in 256-sample blocks until stop is set.
    std::thread audio ([&]
    {
        while (! stop.load())
            processInBlocks (*processor, input, { 256 });
    });

    auto meter = makeMeter();

    for (int i = 0; i < 60; ++i)
    {
        // Each round refeeds from the live processor, paints at scale 1 or 2, then sets the
        // channel count to 1 or 2 for render. Both paint routes and both channel counts thus read
        // a table the audio thread is writing.
        feed (*meter, *processor);
        paintAt (*meter, 1 + i % 2);
        meter->numChannels = 1 + i % 2;
        render (*meter);
    }

    stop = true;
    // Joined before the check, so the processor is no longer in use by the audio thread when the
    // test ends.
    audio.join();
    EXPECT_GT (meter->measuredFps, 0);
}
