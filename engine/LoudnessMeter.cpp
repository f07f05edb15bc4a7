#include "engine/LoudnessMeter.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace
{
/** JUCE's normalisation of a coefficient set by a0 (IIR::Coefficients), a0 left out. */
template <size_t Num>
void normalise (const std::array<float, Num>& values, float* destination)
{
    constexpr size_t a0Index = Num / 2;
    const float a0 = values[a0Index];
    const float a0Inv = a0 != 0.0f ? 1.0f / values[a0Index] : 0.0f;

    for (size_t i = 0; i < Num; ++i)
        if (i != a0Index)
            *destination++ = values[i] * a0Inv;
}

const float silentSample = 0.0f;
} // namespace

LoudnessMeter::LoudnessMeter() = default;
LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::prepare (int newNumChannels, int blockSize, double newSampleRate)
{
    numChannels = std::max (0, newNumChannels);
    sampleRate = newSampleRate;
    numBlocks = 600;
    blockLength = (int) sampleRate / 200;

    blockEnergy.setSize (numChannels, numBlocks);
    blockEnergy.clear();
    samplesInBlock = 0;
    currentBlock = 0;
    states.assign ((size_t) numChannels, ChannelState {});
    chunkLength = std::max (0, blockSize);

    using Design = juce::dsp::IIR::ArrayCoefficients<float>;
    normalise (Design::makeFirstOrderHighPass (sampleRate, 60.0f), weighting.highPass);
    normalise (Design::makeHighShelf (sampleRate, 1500.0f, 0.707f, 1.585f), weighting.shelf);

    prepared = 1;
    reading = computeReading();
}

// The two filters and the sum of squares in one pass, with JUCE's operation order, for up to two
// channels at once: each channel's recurrences are latency-bound, so two side by side overlap.
template <int Channels>
void LoudnessMeter::weightAndSum (const float* const* inputs, const int* steps, ChannelState* const* channelStates,
                                  float* const* energies, int length) const noexcept
{
    const float hb0 = weighting.highPass[0], hb1 = weighting.highPass[1], ha1 = weighting.highPass[2];
    const float b0 = weighting.shelf[0], b1 = weighting.shelf[1], b2 = weighting.shelf[2];
    const float a1 = weighting.shelf[3], a2 = weighting.shelf[4];

    const float* in[Channels];
    float hp[Channels], s1[Channels], s2[Channels], sum[Channels];

    for (int c = 0; c < Channels; ++c)
    {
        in[c] = inputs[c];
        hp[c] = channelStates[c]->highPass;
        s1[c] = channelStates[c]->shelf1;
        s2[c] = channelStates[c]->shelf2;
        sum[c] = *energies[c];
    }

    for (int i = 0; i < length; ++i)
    {
        for (int c = 0; c < Channels; ++c)
        {
            const float input = *in[c];
            in[c] += steps[c];

            const float highPassed = input * hb0 + hp[c];
            hp[c] = (input * hb1) - (highPassed * ha1);

            const float weighted = (highPassed * b0) + s1[c];
            s1[c] = (highPassed * b1) - (weighted * a1) + s2[c];
            s2[c] = (highPassed * b2) - (weighted * a2);

            sum[c] += weighted * weighted;
        }
    }

    for (int c = 0; c < Channels; ++c)
    {
        channelStates[c]->highPass = hp[c];
        channelStates[c]->shelf1 = s1[c];
        channelStates[c]->shelf2 = s2[c];
        *energies[c] = sum[c];
    }
}

void LoudnessMeter::process (const juce::AudioBuffer<float>& block)
{
    if (prepared == 0 || numChannels == 0 || chunkLength == 0)
        return;

    // Meter channels the block lacks are fed silence so their 5 ms blocks keep pace with the others.
    const int channelsIn = block.hasBeenCleared() ? 0 : std::min (numChannels, block.getNumChannels());
    const int totalSamples = block.getNumSamples();
    bool blockCompleted = false;

    for (int start = 0; start < totalSamples; start += chunkLength)
    {
        const int length = std::min (chunkLength, totalSamples - start);

        // Up to the end of the current 5 ms block at a time, so each run adds into one ring entry.
        for (int done = 0; done < length;)
        {
            const int toBlockEnd = blockLength > 0 ? blockLength - samplesInBlock : length - done;
            const int run = std::min (length - done, toBlockEnd);

            for (int c = 0; c < numChannels; c += 2)
            {
                const int group = std::min (2, numChannels - c);
                const float* inputs[2];
                int steps[2];
                ChannelState* channelStates[2];
                float* energies[2];

                for (int g = 0; g < group; ++g)
                {
                    const bool fed = c + g < channelsIn;
                    inputs[g] = fed ? block.getReadPointer (c + g, start + done) : &silentSample;
                    steps[g] = fed ? 1 : 0;
                    channelStates[g] = &states[(size_t) (c + g)];
                    energies[g] = blockEnergy.getWritePointer (c + g) + currentBlock;
                }

                if (group == 2)
                    weightAndSum<2> (inputs, steps, channelStates, energies, run);
                else
                    weightAndSum<1> (inputs, steps, channelStates, energies, run);
            }

            done += run;

            if (blockLength > 0 && (samplesInBlock += run) == blockLength)
            {
                if (++currentBlock == numBlocks)
                    currentBlock = 0;

                for (int c = 0; c < numChannels; ++c)
                    blockEnergy.setSample (c, currentBlock, 0.0f);

                samplesInBlock = 0;
                blockCompleted = true;
            }
        }

        for (auto& state : states)
        {
            juce::dsp::util::snapToZero (state.highPass);
            juce::dsp::util::snapToZero (state.shelf1);
            juce::dsp::util::snapToZero (state.shelf2);
        }
    }

    // The complete blocks, and so the reading, change only when a block completes.
    if (blockCompleted)
        reading = computeReading();
}

float LoudnessMeter::getLoudness() const
{
    return prepared == 0 ? -200.0f : reading;
}

float LoudnessMeter::computeReading() const
{
    const float norm = 1.0f / (float) ((numBlocks - 1) * blockLength);
    float total = 0.0f;

    // Channels are summed side by side (their sums are independent chains), each in ring order.
    for (int first = 0; first < numChannels; first += 4)
    {
        const int group = std::min (4, numChannels - first);
        float sums[4] = {};
        const float* energy[4] = {};

        for (int g = 0; g < group; ++g)
            energy[g] = blockEnergy.getReadPointer (first + g);

        // The block still being filled is left out, so a reading always covers whole blocks.
        for (int j = 0; j < currentBlock; ++j)
            for (int g = 0; g < group; ++g)
                sums[g] += energy[g][j];

        for (int j = currentBlock + 1; j < numBlocks; ++j)
            for (int g = 0; g < group; ++g)
                sums[g] += energy[g][j];

        for (int g = 0; g < group; ++g)
        {
            const int c = first + g;
            const float meanSquare = std::max (sums[g] * norm, 1e-21f);
            const float weight = (c == 4 || c == 5) ? 1.4f : 1.0f;
            total += meanSquare * weight;
        }
    }

    return std::max (10.0f * std::log10 (total) - 0.621f, -200.0f);
}
