// The fast painter against the plain, step-by-step paint: the same picture from the same band
// tables, at the scales hosts use.
#include "SpectralMeterSupport.h"

using namespace spindrel::test;
using Access = SpectralMeterTestAccess;

namespace
{
// One host setup: the sample rate, whether the processor runs with one channel, and the bypass,
// side-chain and trail values that feedCase forces onto both meters.
struct Case
{
    const char* what;
    double rate;
    bool mono;
    int bypassed, sidechainActive, trailLength;
};

// Each row is run at scales 1 and 2, so the five rows give ten comparisons.
const Case cases[] = {
    { "44.1 kHz stereo, full trails", 44100.0, false, 0, 0, 15 },
    { "192 kHz stereo", 192000.0, false, 0, 1, 15 },
    { "48 kHz (first active band 6), one channel", 48000.0, true, 0, 0, 15 },
    { "44.1 kHz bypassed", 44100.0, false, 1, 0, 15 },
    { "44.1 kHz, trail of 2", 44100.0, false, 0, 0, 2 },
};

// Copies the processor's table and flags through feed, then overwrites what the case fixes;
// markers and label are the same for every case. Called each round, it also undoes any per-meter
// change from the round before, so a change lasts only for the rounds that reapply it.
void feedCase (SpectralMeter& meter, SpindrelAudioProcessor& processor, const Case& c)
{
    feed (meter, processor);
    meter.bypassed = c.bypassed;
    meter.sidechainActive = c.sidechainActive;
    meter.trailLength = c.trailLength;
    meter.lowFreq = 43.0f;
    meter.highFreq = 14000.0f;
    meter.scaleLabel = "12dB scale (wet)";
}

// Only feeds: both meters get identical inputs here, and the caller paints them after its own
// per-round changes.
void paintBoth (SpectralMeter& fast, SpectralMeter& plain, SpindrelAudioProcessor& processor, const Case& c)
{
    for (auto* meter : { &fast, &plain })
        feedCase (*meter, processor, c);
}

// Allows a channel difference of at most 2 anywhere, and more than 1 in at most a thousandth of
// the pixels: 796 × 138 at scale 1 is 109848 pixels, so up to 109 may differ by 2; at scale 2 the
// limit is 439.
void expectSamePicture (const juce::Image& fast, const juce::Image& plain, const std::string& what)
{
    const auto d = compareImages (fast, plain);
    EXPECT_LE (d.maximum, 2) << what;
    EXPECT_LE (d.pixelsAbove1, fast.getWidth() * fast.getHeight() / 1000) << what;
}
} // namespace

// Each case and scale gets a fresh processor and a fresh pair of meters, so no painter state
// carries between combinations.
TEST (SpectralMeterFastPaint, DrawsThePlainPaintsPicture)
{
    for (const auto& c : cases)
        for (int scale : { 1, 2 })
        {
            const std::string what = std::string (c.what) + ", scale " + std::to_string (scale);
            auto processor = makeProcessor();

            if (c.mono)
                setMonoLayout (*processor);

            // Half a second of processing before the meters exist gives them a table that already
            // holds gains.
            processor->prepareToPlay (c.rate, 512);
            processSome (*processor, 0.5, 1);

            auto fast = makeMeter(), plain = makeMeter();
            // This flag is the only difference between the two meters.
            Access::usePlainPaint (*plain, true);

            // Each of the 24 rounds processes 15 ms with a new seed, so the table differs at every
            // paint. Only rounds 16 to 23 are compared. Both meters are resized to 640 × 120 after
            // round 11's paint, so rounds 12 on paint the new size.
            for (int i = 0; i < 24; ++i)
            {
                processSome (*processor, 0.015, (unsigned) (2 + i));
                paintBoth (*fast, *plain, *processor, c);

                // Bypass switched for a few paints, then a marker moved: what lies under and over
                // the curves changes, and must change back.
                for (auto* meter : { fast.get(), plain.get() })
                {
                    // Bypass is flipped in rounds 16–18 and lowFreq moved to 80 Hz in rounds
                    // 18–20, overlapping at 18. Because feedCase restores both each round, round
                    // 19 paints with bypass back and round 21 with the marker back.
                    if (i >= 16 && i < 19)
                        meter->bypassed = 1 - c.bypassed;

                    if (i >= 18 && i < 21)
                        meter->lowFreq = 80.0f;

                    // Then the texts under the curves, one after the other: the other detector,
                    // a renewed scale label.
                    if (i >= 22)
                        meter->sidechainActive = 1 - c.sidechainActive;

                    if (i >= 23)
                        meter->scaleLabel = "37dB scale (wet)";
                }

                // Both are painted at the same scale from the same table, so any difference comes
                // from the painter.
                const auto fastImage = paintAt (*fast, scale);
                const auto plainImage = paintAt (*plain, scale);

                // Each change shows at the paint that first draws it.
                if (i >= 16)
                    expectSamePicture (fastImage, plainImage, what + ", paint " + std::to_string (i));

                // A second size midway: the cached layers and coverage must follow.
                if (i == 11)
                    for (auto* meter : { fast.get(), plain.get() })
                        meter->setSize (640, 120);
            }

            // The fast meter must really have taken the fast path on its last paint and the plain
            // one must not, or the comparison would be one painter against itself.
            ASSERT_TRUE (Access::lastPaintWasFast (*fast)) << what;
            ASSERT_FALSE (Access::lastPaintWasFast (*plain)) << what;
        }
}

// The same comparison through render instead of paintAt, checking only the sixteenth round's
// images.
TEST (SpectralMeterFastPaint, ComponentSnapshotsMatchToo)
{
    auto processor = makePrepared (44100.0);
    auto fast = makeMeter(), plain = makeMeter();
    Access::usePlainPaint (*plain, true);
    juce::Image fastImage, plainImage;

    for (int i = 0; i < 16; ++i)
    {
        processSome (*processor, 0.02, (unsigned) (40 + i));
        paintBoth (*fast, *plain, *processor, cases[0]);
        fastImage = render (*fast);
        plainImage = render (*plain);
    }

    ASSERT_TRUE (Access::lastPaintWasFast (*fast));
    expectSamePicture (fastImage, plainImage, "snapshot");
}

// 1194 × 207 is the default 796 × 138 at 1.5. Under this non-integer transform the meter is
// expected to use the plain paint without usePlainPaint being set.
TEST (SpectralMeterFastPaint, FractionalScalesUseThePlainPaint)
{
    auto meter = makeMeter();
    juce::Image image (juce::Image::ARGB, 1194, 207, true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (1.5f));
    meter->paint (g);
    EXPECT_FALSE (Access::lastPaintWasFast (*meter));
}

//==================================================================================================
// A paint may catch the engine halfway through a frame, or a table spoilt by a fault upstream.

namespace
{
// Which entries setPoisonedGains overwrites.
enum class Poisoned { lastActiveBand, firstActiveBand, everyBand };

// gainDb is written into the table before the fast and plain paints. drawnAsDb is written before
// the reference paint and is what both painters must draw instead. The table pairs NaN and
// infinities with 0 dB, and finite values beyond ±1000 with ±1000 dB.
struct PoisonCase
{
    const char* what;
    float gainDb, drawnAsDb;
    Poisoned where;
    int channel;
};

constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float floatMax = std::numeric_limits<float>::max();

const PoisonCase poisonCases[] = {
    { "last active band NaN", notANumber, 0.0f, Poisoned::lastActiveBand, 0 },
    { "last active band NaN, side channel", notANumber, 0.0f, Poisoned::lastActiveBand, 1 },
    { "first active band NaN (band 0 takes its level)", notANumber, 0.0f, Poisoned::firstActiveBand, 0 },
    { "last active band +inf", infinity, 0.0f, Poisoned::lastActiveBand, 0 },
    { "last active band -inf", -infinity, 0.0f, Poisoned::lastActiveBand, 0 },
    { "last active band +1e30", 1.0e30f, 1000.0f, Poisoned::lastActiveBand, 0 },
    { "last active band -1e30", -1.0e30f, -1000.0f, Poisoned::lastActiveBand, 0 },
    { "last active band, lowest float", -floatMax, -1000.0f, Poisoned::lastActiveBand, 1 },
    { "every band NaN", notANumber, 0.0f, Poisoned::everyBand, 0 },
    { "every band -inf", -infinity, 0.0f, Poisoned::everyBand, 1 },
    { "every band +1e30", 1.0e30f, 1000.0f, Poisoned::everyBand, 0 },
    { "every band, largest float", floatMax, 1000.0f, Poisoned::everyBand, 1 },
};

// Overwrites gainDb on one channel only. The last active band is found by scanning down from the
// top while binCount is zero, stopping at band 0, so a table with no counted bins poisons band 0.
void setPoisonedGains (SpindrelAudioProcessor& processor, const PoisonCase& c, float gainDb)
{
    auto* bands = processor.bands;
    int last = spindrel::numBands - 1;

    while (last > 0 && bands[last].binCount.load() == 0)
        --last;

    switch (c.where)
    {
        case Poisoned::lastActiveBand:  bands[last].gainDb[c.channel] = gainDb; break;
        case Poisoned::firstActiveBand: bands[processor.firstActiveBand.load()].gainDb[c.channel] = gainDb; break;
        case Poisoned::everyBand:
            for (int i = 0; i < spindrel::numBands; ++i)
                bands[i].gainDb[c.channel] = gainDb;
            break;
    }
}

// Checks that no non-finite value reached the meter's scale, its drawn range, its emphasis, or any
// band's displayLevel on either channel, which the paint writes back into the shared table.
void expectFiniteDrawingState (const SpectralMeter& meter, const SpindrelAudioProcessor& processor, const std::string& what)
{
    EXPECT_TRUE (std::isfinite (meter.scaleTop) && std::isfinite (meter.scaleBottom)) << what;
    EXPECT_TRUE (std::isfinite (Access::displayTop (meter)) && std::isfinite (Access::displayBottom (meter))) << what;
    EXPECT_TRUE (std::isfinite (Access::lowBandEmphasis (meter))) << what;

    for (const auto& band : processor.bands)
        ASSERT_TRUE (std::isfinite (band.displayLevel[0]) && std::isfinite (band.displayLevel[1])) << what;
}
} // namespace

// Twelve rounds per case and scale; only the last round's images are compared.
TEST (SpectralMeterFastPaint, PoisonedBandTablesPaintAsTheirDrawnGainsInBothPainters)
{
    for (const auto& c : poisonCases)
        for (int scale : { 1, 2 })
        {
            const std::string what = std::string (c.what) + ", scale " + std::to_string (scale);
            auto processor = makePrepared (44100.0);
            processSome (*processor, 0.5, 3);

            // The reference display paints the same table with the gains as they are drawn.
            auto fast = makeMeter(), plain = makeMeter(), reference = makeMeter();
            Access::usePlainPaint (*plain, true);
            juce::Image fastImage, plainImage, referenceImage;

            for (int i = 0; i < 12; ++i)
            {
                // All three meters point at the processor's band table. The poison reaches fast
                // and plain, and the reference sees the drawn values that replace it before its
                // paint. The next round poisons again, and drawnAsDb is what remains after the
                // loop.
                for (auto* meter : { fast.get(), plain.get(), reference.get() })
                    feedCase (*meter, *processor, cases[0]);

                setPoisonedGains (*processor, c, c.gainDb);
                fastImage = paintAt (*fast, scale);
                plainImage = paintAt (*plain, scale);
                setPoisonedGains (*processor, c, c.drawnAsDb);
                referenceImage = paintAt (*reference, scale);
            }

            expectFiniteDrawingState (*fast, *processor, what);
            expectFiniteDrawingState (*plain, *processor, what);
            // The fast painter must match the reference exactly, in scaleBottom and in every
            // pixel; the plain painter only has to be close.
            EXPECT_EQ (fast->scaleBottom, reference->scaleBottom) << what;
            EXPECT_EQ (compareImages (fastImage, referenceImage).maximum, 0) << what;
            expectSamePicture (fastImage, plainImage, what);
        }
}
