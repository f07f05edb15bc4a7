// The spectral display's paint time with JUCE's software renderer, as Linux hosts paint it: into
// an ARGB image, through a scale transform on HiDPI screens.

#include "DisplayBench.h"

#include "BenchSignal.h"
#include "BenchTiming.h"

#include "editor/SpectralMeter.h"
#include "editor/TimerTables.h"
#include "engine/PluginProcessor.h"

#include <cstdio>
#include <memory>
#include <vector>

/** Switches the display to its plain paint, for the comparison row. */
struct SpectralMeterTestAccess
{
    // Sets the display's plainOnly flag, which chooses which of its two paints the measurement
    // runs.
    static void usePlainPaint (SpectralMeter& m, bool plain) { m.plainOnly = plain; }
};

namespace spindrel::bench
{
namespace
{
constexpr double sampleRate = 44100.0;
// 44100 / 60 = 735 samples of audio pass between paints.
constexpr int samplesPerPaint = 735; // 60 paints a second

struct PaintFigures
{
    double medianMs = 0.0, p99Ms = 0.0, emphasis = 0.0;
    float smoothedMs = 0.0f;
};

/** What the editor's timer copies into the display on every tick. */
void feed (SpectralMeter& meter, SpindrelAudioProcessor& processor)
{
    // On each tick the whole band array is copied from the processor, with both channels enabled
    // and fixed markers, frame rate and trail length.
    meter.bands = processor.bands;
    meter.numChannels = 2;
    meter.midEnabled = 1;
    meter.sideEnabled = 1;
    meter.lowFreq = 43.0f;
    meter.highFreq = 14000.0f;
    meter.firstActiveBand = processor.firstActiveBand.load();
    meter.frameRateHz = 60;
    meter.trailLength = 15;
    meter.scaleLabel = "12dB scale (wet)";
}

/** The low-band emphasis the last paint worked out, from the levels it wrote. */
double emphasisOf (const SpindrelAudioProcessor& processor)
{
    float minLevel = processor.bands[0].displayLevel[0];

    // Bands 0 to 65 inclusive, channel 0 only, are scanned for the lowest display level.
    for (int i = 1; i <= 65; ++i)
        minLevel = std::min (minLevel, processor.bands[i].displayLevel[0]);

    // The emphasis falls linearly from 1 at a minimum level of 0.25 to 0 at 0.65 and is clamped
    // outside that range: a minimum of 0.45 gives 1.625 − 1.125 = 0.5.
    return juce::jlimit (0.0f, 1.0f, 1.625f - 2.5f * minLevel);
}

PaintFigures measure (int scale, bool plain, int paints)
{
    auto processor = std::make_unique<SpindrelAudioProcessor>();
    auto* amount = processor->valueTreeState.getParameter ("amount");
    // setValueNotifyingHost takes a normalised value, so 60 in the parameter's own unit is
    // converted first.
    amount->setValueNotifyingHost (amount->convertTo0to1 (60.0f));
    processor->prepareToPlay (sampleRate, samplesPerPaint);

    // The buffer is as wide as the wider of the processor's input and output sides; the programme
    // fills channels 0 and 1.
    juce::AudioBuffer<float> buffer (juce::jmax (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels()),
                                     samplesPerPaint);
    juce::MidiBuffer midi;
    DrumsAndPinkNoise programme (sampleRate, 1);

    const auto process = [&]
    {
        buffer.clear();
        programme.generate (buffer.getWritePointer (0), buffer.getWritePointer (1), samplesPerPaint);
        processor->processBlock (buffer, midi);
    };

    // (int) 44100 / 735 = 60 blocks, one second of audio, are processed before any paint.
    for (int i = 0; i < (int) sampleRate / samplesPerPaint; ++i)
        process();

    SpectralMeter meter;
    meter.setSize (796, 138);
    SpectralMeterTestAccess::usePlainPaint (meter, plain);
    // The image is scale times the component size each way and cleared at creation: scale 2 gives
    // 1592 × 276 pixels, reached through the transform below.
    juce::Image image (juce::Image::ARGB, 796 * scale, 138 * scale, true, juce::SoftwareImageType());
    std::vector<std::int64_t> times;
    times.reserve ((size_t) paints);
    double emphasis = 0.0;

    // The first ringLength iterations have negative i: they process, feed and paint, but are
    // neither timed nor added to the emphasis.
    for (int i = -SpectralMeter::ringLength; i < paints; ++i)
    {
        process();
        feed (meter, *processor);
        // A fresh Graphics per paint starts without a transform, so the scale is applied exactly
        // once each time.
        juce::Graphics g (image);

        if (scale != 1)
            g.addTransform (juce::AffineTransform::scale ((float) scale));

        // Only paint itself is timed; processing, feeding and context setup fall outside.
        const auto start = wallNow();
        meter.paint (g);
        const auto end = wallNow();

        if (i >= 0)
        {
            times.push_back (end - start);
            emphasis += emphasisOf (*processor);
        }
    }

    PaintFigures f;
    f.medianMs = 1e3 * BlockTimes::percentileSeconds (times, 0.5);
    f.p99Ms = 1e3 * BlockTimes::percentileSeconds (times, 0.99);
    f.smoothedMs = meter.paintTimeMs;
    // Mean over the timed paints only.
    f.emphasis = emphasis / paints;
    return f;
}
} // namespace

void runDisplayBench (int paints)
{
    std::printf ("\nspectral display: %d paints of 796 x 138 points into an ARGB software image, fed by a 44.1 kHz processor\n"
                 "(amount 60, the benchmark programme, 735 samples between paints); both channels, trails of 15, markers at\n"
                 "43 Hz and 14 kHz. rate = the editor's timer rate for that paint time; smoothed = the display's own paintTimeMs\n\n",
                 paints);
    std::printf ("%6s %6s | %9s %9s %5s | %11s %5s | %8s\n", "scale", "paint", "median", "p99", "rate", "smoothed", "rate", "emphasis");
    std::printf ("%6s %6s | %9s %9s %5s | %11s %5s | %8s\n", "", "", "ms", "ms", "Hz", "ms", "Hz", "mean");
    std::printf ("%s\n", std::string (78, '-').c_str());

    for (int scale : { 1, 2 })
        for (bool plain : { false, true })
        {
            // Plain rows get a quarter of the paints, so 1000 gives 250.
            const auto f = measure (scale, plain, plain ? paints / 4 : paints);
            std::printf ("%6d %6s | %9.3f %9.3f %5d | %11.3f %5d | %8.2f\n", scale, plain ? "plain" : "fast",
                         f.medianMs, f.p99Ms, frameRateForPaintTime ((float) f.medianMs),
                         f.smoothedMs, frameRateForPaintTime (f.smoothedMs), f.emphasis);
            std::fflush (stdout);
        }

    std::printf ("(plain rows: %d paints, for comparison)\n", paints / 4);
}
} // namespace spindrel::bench
