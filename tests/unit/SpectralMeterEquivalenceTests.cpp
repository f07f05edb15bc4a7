// The fast painter against the plain, step-by-step paint: the same picture from the same band
// tables, at the scales hosts use.
#include "SpectralMeterSupport.h"

using namespace spindrel::test;
using Access = SpectralMeterTestAccess;

namespace
{
struct Case
{
    const char* what;
    double rate;
    bool mono;
    int bypassed, sidechainActive, trailLength;
};

const Case cases[] = {
    { "44.1 kHz stereo, full trails", 44100.0, false, 0, 0, 15 },
    { "192 kHz stereo", 192000.0, false, 0, 1, 15 },
    { "48 kHz (first active band 6), one channel", 48000.0, true, 0, 0, 15 },
    { "44.1 kHz bypassed", 44100.0, false, 1, 0, 15 },
    { "44.1 kHz, trail of 2", 44100.0, false, 0, 0, 2 },
};

void paintBoth (SpectralMeter& fast, SpectralMeter& plain, SpindrelAudioProcessor& processor, const Case& c)
{
    for (auto* meter : { &fast, &plain })
    {
        feed (*meter, processor);
        meter->bypassed = c.bypassed;
        meter->sidechainActive = c.sidechainActive;
        meter->trailLength = c.trailLength;
        meter->lowFreq = 43.0f;
        meter->highFreq = 14000.0f;
        meter->scaleLabel = "12dB scale (wet)";
    }
}

void expectSamePicture (const juce::Image& fast, const juce::Image& plain, const std::string& what)
{
    const auto d = compareImages (fast, plain);
    EXPECT_LE (d.maximum, 2) << what;
    EXPECT_LE (d.pixelsAbove1, fast.getWidth() * fast.getHeight() / 1000) << what;
}
} // namespace

TEST (SpectralMeterFastPaint, DrawsThePlainPaintsPicture)
{
    for (const auto& c : cases)
        for (int scale : { 1, 2 })
        {
            const std::string what = std::string (c.what) + ", scale " + std::to_string (scale);
            auto processor = makeProcessor();

            if (c.mono)
                setMonoLayout (*processor);

            processor->prepareToPlay (c.rate, 512);
            processSome (*processor, 0.5, 1);

            auto fast = makeMeter(), plain = makeMeter();
            Access::usePlainPaint (*plain, true);
            juce::Image fastImage, plainImage;

            for (int i = 0; i < 24; ++i)
            {
                processSome (*processor, 0.015, (unsigned) (2 + i));
                paintBoth (*fast, *plain, *processor, c);

                // Bypass switched for a few paints, then a marker moved: what lies under and over
                // the curves changes, and must change back.
                for (auto* meter : { fast.get(), plain.get() })
                {
                    if (i >= 16 && i < 19)
                        meter->bypassed = 1 - c.bypassed;

                    if (i >= 18 && i < 21)
                        meter->lowFreq = 80.0f;
                }

                fastImage = paintAt (*fast, scale);
                plainImage = paintAt (*plain, scale);

                // A second size midway: the cached layers and coverage must follow.
                if (i == 11)
                    for (auto* meter : { fast.get(), plain.get() })
                        meter->setSize (640, 120);
            }

            ASSERT_TRUE (Access::lastPaintWasFast (*fast)) << what;
            ASSERT_FALSE (Access::lastPaintWasFast (*plain)) << what;
            expectSamePicture (fastImage, plainImage, what);
        }
}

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

TEST (SpectralMeterFastPaint, FractionalScalesUseThePlainPaint)
{
    auto meter = makeMeter();
    juce::Image image (juce::Image::ARGB, 1194, 207, true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (1.5f));
    meter->paint (g);
    EXPECT_FALSE (Access::lastPaintWasFast (*meter));
}
