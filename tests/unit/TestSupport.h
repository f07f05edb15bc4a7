/*
 * Helpers for the processor tests: makeProcessor builds the processor on the heap with a chosen
 * wrapper type, setParameter and enableSidechain change it as a host would, and processInBlocks
 * pushes a whole buffer through processBlock in blocks of host-like lengths. noise and sine make
 * repeatable test signals. processInBlocks reads its channel counts from the current bus layout,
 * so a layout change from enableSidechain has to come before it. processInBlocks does not call
 * prepareToPlay itself.
 */
#pragma once

#include "engine/PluginProcessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace spindrel::test
{
/** The processor holds megabytes of fixed arrays: always on the heap. */
inline std::unique_ptr<SpindrelAudioProcessor> makeProcessor (juce::AudioProcessor::WrapperType wrapper = juce::AudioProcessor::wrapperType_Undefined)
{
    // JUCE reads the wrapper type when the processor is constructed; resetting it afterwards keeps
    // processors made later, anywhere, from inheriting it.
    juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
    auto processor = std::make_unique<SpindrelAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

/** Sets a parameter as a host would, in its own units. */
inline void setParameter (SpindrelAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.valueTreeState.getParameter (id);
    // convertTo0to1 maps a value in the parameter's own range to the normalised 0 … 1 a host
    // sends, and setValueNotifyingHost informs listeners as a host edit would.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

inline void enableSidechain (SpindrelAudioProcessor& processor, bool stereoKey = true)
{
    auto layout = processor.getBusesLayout();
    // Input bus 1 becomes a stereo or mono key; ASSERT_TRUE fails the test and returns from this
    // helper if the processor refuses the layout.
    layout.inputBuses.getReference (1) = stereoKey ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono();
    ASSERT_TRUE (processor.setBusesLayout (layout));
}

/** Runs a whole signal through the processor in blocks of the given lengths (repeated). */
inline juce::AudioBuffer<float> processInBlocks (SpindrelAudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                                 const std::vector<int>& blockLengths)
{
    // Starts as a copy of input, so it has the input's channel count and length.
    juce::AudioBuffer<float> output (input);
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
    const int channels = processor.getTotalNumInputChannels();
    int position = 0;

    for (size_t b = 0; position < input.getNumSamples(); ++b)
    {
        // Lengths repeat in order and the last block is cut short: lengths {64, 100} over 300
        // samples give 64, 100, 64 and 72.
        const int length = juce::jmin (blockLengths[b % blockLengths.size()], input.getNumSamples() - position);
        // The block holds the larger of the input and output channel counts, and clear silences
        // every channel the input does not fill.
        block.setSize (juce::jmax (channels, processor.getTotalNumOutputChannels()), length, false, true, true);
        block.clear();

        for (int ch = 0; ch < juce::jmin (channels, input.getNumChannels()); ++ch)
            block.copyFrom (ch, 0, input, ch, position, length);

        processor.processBlock (block, midi);

        // Every channel of the output buffer is copied back from the processed block.
        for (int ch = 0; ch < output.getNumChannels(); ++ch)
            output.copyFrom (ch, position, block, ch, 0, length);

        position += length;
    }

    return output;
}

inline juce::AudioBuffer<float> noise (int channels, int samples, float level = 0.5f, unsigned seed = 1)
{
    // The seed makes the noise repeatable; channels draw in turn from one generator, so they
    // differ from each other.
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-level, level);
    juce::AudioBuffer<float> buffer (channels, samples);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (ch, i, uniform (random));

    return buffer;
}

inline juce::AudioBuffer<float> sine (int channels, int samples, double rate, double frequency, float level)
{
    juce::AudioBuffer<float> buffer (channels, samples);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (ch, i, level * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate));

    return buffer;
}
} // namespace spindrel::test
