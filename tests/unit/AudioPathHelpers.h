#pragma once

#include "TestSupport.h"

#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace spindrel::test
{
/** How the side-chain bus is set up before preparation. */
enum class Key
{
    none,   // side-chain bus disabled: the detector listens to the main signal
    stereo, // stereo key on input channels 2 and 3
    mono    // mono key on input channel 2
};

inline const char* keyName (Key key)
{
    switch (key)
    {
        case Key::none:   return "NoKey";
        case Key::stereo: return "StereoKey";
        case Key::mono:   return "MonoKey";
    }

    return "";
}

using ParameterList = std::initializer_list<std::pair<const char*, float>>;

/** A processor on the heap, parameters set as a host would, then prepared. */
inline std::unique_ptr<SpindrelAudioProcessor> preparedProcessor (double rate, int blockSize, Key key = Key::none,
                                                                   ParameterList parameters = {},
                                                                   juce::AudioProcessor::WrapperType wrapper
                                                                   = juce::AudioProcessor::wrapperType_Undefined)
{
    auto p = makeProcessor (wrapper);

    if (key != Key::none)
        enableSidechain (*p, key == Key::stereo);

    for (const auto& [id, value] : parameters)
        setParameter (*p, id, value);

    p->prepareToPlay (rate, blockSize);
    return p;
}

/** The reported latency the engine must have, from the frame geometry of each rate. */
inline int expectedLatency (double rate, bool withLookahead)
{
    if (rate == 44100.0)  return withLookahead ? 2029 : 1623;
    if (rate == 48000.0)  return withLookahead ? 2219 : 1775;
    if (rate == 96000.0)  return withLookahead ? 4439 : 3551;
    if (rate == 192000.0) return withLookahead ? 8879 : 7103;
    ADD_FAILURE() << "no expected latency for " << rate;
    return -1;
}

using BlockHook = std::function<void (SpindrelAudioProcessor&, int position, int length)>;

/** The make-up gain is a slow servo that moves once per block by a step that depends on the
    block's length. Holding it at unity between blocks takes it out of the comparison, so what
    remains is the signal path itself. */
inline void holdUnityGain (SpindrelAudioProcessor& p, int, int)
{
    p.outputGainDb = 0.0f;
    p.previousOutputGain = 1.0f;
}

/** Runs a signal through the processor in blocks of the given lengths (repeated; 0 is a real
    0-sample call). Input channels beyond the main bus feed the side-chain bus. Returns all
    channels of the processed buffers. */
inline juce::AudioBuffer<float> run (SpindrelAudioProcessor& p, const juce::AudioBuffer<float>& input,
                                     const std::vector<int>& blockLengths, const BlockHook& before = {},
                                     const BlockHook& after = {}, bool hostBypass = false)
{
    int patternLength = 0;

    for (auto length : blockLengths)
        patternLength += length;

    if (patternLength <= 0)
    {
        ADD_FAILURE() << "block pattern without samples";
        return input;
    }

    const int channels = juce::jmax (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
    juce::AudioBuffer<float> output (input.getNumChannels(), input.getNumSamples());
    output.clear();
    juce::AudioBuffer<float> block (channels, juce::jmax (1, patternLength));
    juce::MidiBuffer midi;
    int position = 0;

    for (size_t b = 0; position < input.getNumSamples(); ++b)
    {
        const int length = juce::jmin (blockLengths[b % blockLengths.size()], input.getNumSamples() - position);
        block.setSize (channels, length, false, false, true);
        block.clear();

        for (int ch = 0; ch < juce::jmin (channels, input.getNumChannels()); ++ch)
            block.copyFrom (ch, 0, input, ch, position, length);

        if (before)
            before (p, position, length);

        if (hostBypass)
            p.processBlockBypassed (block, midi);
        else
            p.processBlock (block, midi);

        if (after)
            after (p, position, length);

        for (int ch = 0; ch < juce::jmin (channels, output.getNumChannels()); ++ch)
            output.copyFrom (ch, position, block, ch, 0, length);

        position += length;
    }

    return output;
}

/** The input moved later by `latency` samples, silence before it. */
inline juce::AudioBuffer<float> delayedBy (const juce::AudioBuffer<float>& input, int latency, int channels = 2)
{
    juce::AudioBuffer<float> out (channels, input.getNumSamples());
    out.clear();

    for (int ch = 0; ch < channels; ++ch)
        for (int i = latency; i < input.getNumSamples(); ++i)
            out.setSample (ch, i, input.getSample (ch, i - latency));

    return out;
}

/** Index of the first sample whose bits differ, or -1. Compares values, so 0 equals -0. */
inline int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel,
                            int from = 0, int to = -1)
{
    const int end = to < 0 ? juce::jmin (a.getNumSamples(), b.getNumSamples()) : to;

    for (int i = from; i < end; ++i)
    {
        const float x = a.getSample (channel, i), y = b.getSample (channel, i);

        if (! (x == y || (std::isnan (x) && std::isnan (y))))
            return i;
    }

    return -1;
}

inline float maxAbsDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel,
                               int from = 0, int to = -1)
{
    const int end = to < 0 ? juce::jmin (a.getNumSamples(), b.getNumSamples()) : to;
    float worst = 0.0f;

    for (int i = from; i < end; ++i)
    {
        const float d = std::abs (a.getSample (channel, i) - b.getSample (channel, i));
        worst = std::isnan (d) ? std::numeric_limits<float>::infinity() : juce::jmax (worst, d);
    }

    return worst;
}

inline bool allFinite (const juce::AudioBuffer<float>& buffer, int channels = -1)
{
    for (int ch = 0; ch < (channels < 0 ? buffer.getNumChannels() : channels); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;

    return true;
}

/** The most negative final band gain of a channel, over the bands that hold bins. */
inline float deepestGainDb (const SpindrelAudioProcessor& p, int channel)
{
    float deepest = 0.0f;

    for (const auto& band : p.bands)
        if (band.binCount > 0)
            deepest = juce::jmin (deepest, (float) band.gainDb[channel]);

    return deepest;
}

/** The band that holds the given bin. */
inline int bandOfBin (const SpindrelAudioProcessor& p, int bin)
{
    for (int b = 0; b < spindrel::numBands; ++b)
        if (p.bands[b].binCount > 0 && p.bands[b].firstBin <= bin && bin <= p.bands[b].lastBin)
            return b;

    return -1;
}

/** Every value the engine publishes or carries from frame to frame that a bad sample could reach. */
inline ::testing::AssertionResult engineStateFinite (const SpindrelAudioProcessor& p)
{
    const float scalars[] = { p.outputGainDb, p.previousOutputGain, p.inputLoudness, p.outputLoudness,
                              p.displayLoudness, p.tremoloPhase };

    for (auto value : scalars)
        if (! std::isfinite (value))
            return ::testing::AssertionFailure() << "a gain or loudness is " << value;

    for (int b = 0; b < spindrel::numBands; ++b)
    {
        const auto& band = p.bands[b];

        for (int ch = 0; ch < 2; ++ch)
        {
            const float values[] = { band.gainDb[ch], band.targetGainDb[ch], band.levelDb[ch], band.detectorLevelDb[ch],
                                     band.smoothedDetectorDb[ch], band.contrastDb[ch], band.powerSum[ch] };

            for (auto value : values)
                if (! std::isfinite (value))
                    return ::testing::AssertionFailure() << "band " << b << " channel " << ch << " holds " << value;

            const auto& s = p.bandStates[ch][b];
            const float state[] = { s.peakDb, s.envelopeDb, s.gainReductionDb, s.eqCompensationDb };

            for (auto value : state)
                if (! std::isfinite (value))
                    return ::testing::AssertionFailure() << "band state " << b << " channel " << ch << " holds " << value;
        }
    }

    return ::testing::AssertionSuccess();
}

/** Stereo noise with independent channels and a level that changes every 50 ms, so the
    compressor has something to do. */
inline juce::AudioBuffer<float> varyingNoise (int samples, double rate, unsigned seed = 7)
{
    auto buffer = noise (2, samples, 0.5f, seed);
    const int segment = juce::jmax (1, (int) (rate * 0.05));
    const float levels[] = { 1.0f, 0.1f, 0.5f, 0.02f, 0.8f, 0.3f };

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (ch, i, buffer.getSample (ch, i) * levels[(i / segment) % 6]);

    return buffer;
}

/** Adds `extra` channels of silence after the main channels. */
inline juce::AudioBuffer<float> withKeyChannels (const juce::AudioBuffer<float>& main, int extra)
{
    juce::AudioBuffer<float> out (main.getNumChannels() + extra, main.getNumSamples());
    out.clear();

    for (int ch = 0; ch < main.getNumChannels(); ++ch)
        out.copyFrom (ch, 0, main, ch, 0, main.getNumSamples());

    return out;
}

inline juce::AudioBuffer<float> slice (const juce::AudioBuffer<float>& buffer, int start, int length)
{
    juce::AudioBuffer<float> out (buffer.getNumChannels(), length);

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        out.copyFrom (ch, 0, buffer, ch, start, length);

    return out;
}

inline int keyChannelCount (Key key) { return key == Key::stereo ? 2 : key == Key::mono ? 1 : 0; }

inline std::string rateName (double rate) { return std::to_string ((int) rate) + "Hz"; }
} // namespace spindrel::test
