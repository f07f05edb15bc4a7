/*
 * Helpers shared by the meter tests. An access struct reaches the meter's private state, and
 * makeMeter builds a meter of the editor's size. feed copies a processor's band table and flags
 * into a meter, and paintAt paints it at an integer scale into a software image. A music-like
 * signal can be run through the processor, and two images can be compared pixel by pixel. Tests
 * feed and paint meters by hand, so each test decides exactly when a paint happens.
 */
#pragma once

#include "EditorTestSupport.h"
#include "EngineTestHelpers.h"
#include "editor/SpectralMeter.h"

#include <cmath>

/** Reaches the display's private state, for the tests only. */
struct SpectralMeterTestAccess
{
    static int& grabbedMarker (SpectralMeter& m)            { return m.grabbedMarker; }
    static float displayTop (const SpectralMeter& m)        { return m.displayTop; }
    static float displayBottom (const SpectralMeter& m)     { return m.displayBottom; }
    static float lowBandEmphasis (const SpectralMeter& m)   { return m.lowBandEmphasis; }
    static int historyIndex (const SpectralMeter& m)        { return m.historyIndex; }
    static const juce::Path& curve (const SpectralMeter& m, int slot) { return m.curveHistory[slot]; }
    static void usePlainPaint (SpectralMeter& m, bool plain) { m.plainOnly = plain; }
    static bool lastPaintWasFast (const SpectralMeter& m)   { return m.lastPaintWasFast; }

    struct Stroke
    {
        int slot;
        float width;
        juce::Colour colour;
    };

    // listCurveStrokes fills a fixed array of maxCurveStrokes and returns how many entries it
    // used; only those are copied into the vector.
    static std::vector<Stroke> curveStrokes (const SpectralMeter& m)
    {
        SpectralMeter::CurveStroke strokes[SpectralMeter::maxCurveStrokes];
        const int count = m.listCurveStrokes (strokes);
        std::vector<Stroke> result;

        for (int i = 0; i < count; ++i)
            result.push_back ({ strokes[i].slot, strokes[i].width, strokes[i].colour });

        return result;
    }
};

namespace spindrel::test
{
/** The display's axis position of a frequency, in the single-precision form the mouse uses. */
inline float meterAxisPosition (float frequency)
{
    // Maps log frequency linearly to a fraction of the display's width; tests multiply it by a
    // pixel width to find where a frequency is drawn, as with 100 Hz at x 233 of 1000 in
    // mouseMeter.
    return std::log (frequency) * 0.142748326f - 0.427635759f;
}

/** A display of the editor's size, fed the way the editor's timer feeds it. */
inline std::unique_ptr<SpectralMeter> makeMeter (int width = 796, int height = 138)
{
    auto meter = std::make_unique<SpectralMeter>();
    meter->setSize (width, height);
    return meter;
}

inline void feed (SpectralMeter& meter, SpindrelAudioProcessor& processor)
{
    // bands is the processor's own table, not a copy, so paints write displayLevel into it and
    // later processing shows without feeding again; the other fields are loaded once from the
    // atomics and stay as they were until the next feed.
    meter.bands = processor.bands;
    meter.numChannels = processor.numChannels.load();
    meter.midEnabled = processor.midEnabled.load();
    meter.sideEnabled = processor.sideEnabled.load();
    meter.bypassed = processor.bypassed.load();
    meter.firstActiveBand = processor.firstActiveBand.load();
    meter.sidechainActive = processor.sidechainActive.load();
}

/** The display painted as a software-rendering host paints it at the given scale. */
inline juce::Image paintAt (SpectralMeter& meter, int scale = 1)
{
    // The image is the component size times scale, and the transform scales the paint up to match.
    // The meter therefore draws in its own coordinates at scale times the resolution.
    juce::Image image (juce::Image::ARGB, meter.getWidth() * scale, meter.getHeight() * scale, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale ((float) scale));
    meter.paint (g);
    return image;
}

/** Music-like input: noise over a loud low tone, so that the low bands are compressed hard. */
inline juce::AudioBuffer<float> programme (int channels, double rate, double seconds, unsigned seed)
{
    // The tone is added at full level on channel 0 and at half level on the others, so the
    // channels carry different content.
    const int samples = (int) (rate * seconds);
    auto buffer = noise (channels, samples, 0.3f, seed);
    const auto tone = sine (channels, samples, rate, 55.0, 0.6f);

    for (int ch = 0; ch < channels; ++ch)
        buffer.addFrom (ch, 0, tone, ch, 0, samples, ch == 0 ? 1.0f : 0.5f);

    return buffer;
}

inline void processSome (SpindrelAudioProcessor& processor, double seconds, unsigned seed)
{
    // The signal is built for the processor's current input channel count and sampleRate.
    run (processor, programme (processor.getTotalNumInputChannels(), processor.sampleRate, seconds, seed));
}

struct PixelDifference
{
    int maximum = 0;
    int pixelsAbove1 = 0;
};

// Iterates a's size, so b must be at least as large. The difference is the largest of the red,
// green and blue gaps, with alpha ignored, and pixelsAbove1 counts pixels that differ by 2 or
// more.
inline PixelDifference compareImages (const juce::Image& a, const juce::Image& b)
{
    PixelDifference d;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            const int diff = juce::jmax (std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                         std::abs (p.getBlue() - q.getBlue()));
            d.maximum = juce::jmax (d.maximum, diff);
            d.pixelsAbove1 += diff > 1 ? 1 : 0;
        }

    return d;
}
} // namespace spindrel::test
