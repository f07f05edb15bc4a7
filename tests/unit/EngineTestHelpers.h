#pragma once

#include "TestSupport.h"

#include <cmath>
#include <functional>

namespace spindrel::test
{
/** A block of no samples: the processor applies the queued parameter changes (and, the first time,
    its first-block work) without processing audio, so the make-up servo does not move the gain. */
inline void applyQueuedChanges (SpindrelAudioProcessor& processor)
{
    juce::AudioBuffer<float> empty (juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()), 0);
    juce::MidiBuffer midi;
    processor.processBlock (empty, midi);
}

inline std::unique_ptr<SpindrelAudioProcessor> makePrepared (double sampleRate, int blockSize = 512,
                                                             juce::AudioProcessor::WrapperType wrapper = juce::AudioProcessor::wrapperType_Undefined)
{
    auto processor = makeProcessor (wrapper);
    processor->prepareToPlay (sampleRate, blockSize);
    return processor;
}

/** The parameter's current value in its own units, as the engine reads it. */
inline float rawValue (const SpindrelAudioProcessor& processor, const char* id)
{
    return processor.valueTreeState.getRawParameterValue (id)->load();
}

/** What a parameter reads after being set to the given value: JUCE snaps it to the interval. */
inline float snappedValue (const SpindrelAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.valueTreeState.getParameter (id);
    return parameter->convertFrom0to1 (parameter->convertTo0to1 (value));
}

inline void setMonoLayout (SpindrelAudioProcessor& processor)
{
    auto layout = processor.getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();

    if (layout.inputBuses.size() > 1)
        layout.inputBuses.getReference (1) = juce::AudioChannelSet::disabled();

    ASSERT_TRUE (processor.setBusesLayout (layout));
}

/** Runs a signal through the processor in blocks of the prepared size and returns the output. */
inline juce::AudioBuffer<float> run (SpindrelAudioProcessor& processor, const juce::AudioBuffer<float>& input, int blockLength = 512)
{
    return processInBlocks (processor, input, { blockLength });
}

/** Calls the function for every band state of the processed channels. */
inline void forEachBandState (SpindrelAudioProcessor& processor, const std::function<void (int channel, int band, spindrel::BandState&)>& f)
{
    for (int ch = 0; ch < juce::jmin ((int) processor.numChannels, spindrel::maxChannels); ++ch)
        for (int b = 0; b < spindrel::numBands; ++b)
            f (ch, b, processor.bandStates[ch][b]);
}

//==================================================================================================
// Reference values, worked out here from the documented formulas rather than taken from the engine.

/** Position on the log-frequency axis: 0 at 20 Hz, 1 at 22,050 Hz, clamped. */
inline double normalisedLogFrequency (double f)
{
    return juce::jlimit (0.0, 1.0, (std::log (f) - std::log (20.0)) / std::log (1102.5));
}

struct RatioAndAttack
{
    double ratio, attackMs;
};

/** Ratio and attack time of a band: linear between the breakpoints, constant from 0.845 on. */
inline RatioAndAttack tableRatioAndAttack (double x)
{
    static constexpr double points[][3] = { { 0.0, 4.2, 60.0 },   { 0.183, 4.5, 55.0 }, { 0.284, 4.5, 45.0 },
                                            { 0.439, 4.3, 33.0 }, { 0.545, 4.2, 25.0 }, { 0.65, 3.8, 19.0 },
                                            { 0.747, 2.8, 14.0 }, { 0.845, 1.5, 9.0 } };
    constexpr int count = (int) (sizeof (points) / sizeof (points[0]));

    if (x >= points[count - 1][0])
        return { points[count - 1][1], points[count - 1][2] };

    int i = 0;
    while (x >= points[i + 1][0])
        ++i;

    const double t = (x - points[i][0]) / (points[i + 1][0] - points[i][0]);
    return { points[i][1] + t * (points[i + 1][1] - points[i][1]), points[i][2] + t * (points[i + 1][2] - points[i][2]) };
}

/** Make-up estimate in dB for a drive (2.5 x amount + anticlash), contrast factor and tremolo depth. */
inline double makeupEstimate (double drive, double contrast, double tremolo, double lowFreq, double highFreq)
{
    const double c = contrast > 0.0 ? 1.4 * contrast : 0.7 * contrast;
    return 0.14456645 * (std::log (highFreq) - std::log (lowFreq))
           * (2.2 * std::pow (drive / 32.0, 0.7) - 0.11 * tremolo - c);
}

/** Weight of a distance (in ln f) beyond a limit: 1 at the limit, 0 from 0.3 on. */
inline double fadeWeight (double distance)
{
    return distance <= 0.0 ? 1.0 : juce::jmax (0.0, 1.0 - distance / 0.3);
}

/** Second-order Butterworth low-pass, bilinear with pre-warping; cut-off as a fraction of the rate. */
inline std::array<double, 5> butterworthLowPass (double cutoff)
{
    const double k = 1.0 / std::tan (juce::MathConstants<double>::pi * cutoff);
    const double b0 = 1.0 / (1.0 + std::sqrt (2.0) * k + k * k);
    return { b0, 2.0 * b0, b0, 2.0 * (1.0 - k * k) * b0, (1.0 - std::sqrt (2.0) * k + k * k) * b0 };
}
} // namespace spindrel::test
