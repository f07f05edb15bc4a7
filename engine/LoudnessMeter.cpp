#include "engine/LoudnessMeter.h"

#include <algorithm>
#include <cmath>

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
    samplesInBlock.assign ((size_t) numChannels, 0);
    currentBlock.assign ((size_t) numChannels, 0);

    // Sized once here: process() only ever works on views of this storage.
    filtered.setSize (numChannels, std::max (0, blockSize));
    filtered.clear();

    // Written into the sets the per-channel filters already share, so every channel follows.
    using Design = juce::dsp::IIR::ArrayCoefficients<float>;
    *highPass.state = Design::makeFirstOrderHighPass (sampleRate, 60.0f);
    *highShelf.state = Design::makeHighShelf (sampleRate, 1500.0f, 0.707f, 1.585f);

    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) std::max (0, blockSize), (juce::uint32) numChannels };
    highPass.prepare (spec); // also clears each filter's state
    highShelf.prepare (spec);

    prepared = 1;
}

void LoudnessMeter::process (const juce::AudioBuffer<float>& block)
{
    if (prepared == 0)
        return;

    const int capacity = filtered.getNumSamples();

    if (numChannels == 0 || capacity == 0)
        return;

    // Meter channels the block lacks are fed silence so their 5 ms blocks keep pace with the others.
    const int channelsIn = std::min (numChannels, block.getNumChannels());
    const int totalSamples = block.getNumSamples();

    // A block longer than the prepared size is taken in pieces rather than growing the work copy.
    for (int start = 0; start < totalSamples; start += capacity)
    {
        const int length = std::min (capacity, totalSamples - start);

        for (int c = 0; c < numChannels; ++c)
        {
            auto* dest = filtered.getWritePointer (c);

            if (c < channelsIn && ! block.hasBeenCleared())
                juce::FloatVectorOperations::copy (dest, block.getReadPointer (c, start), length);
            else
                juce::FloatVectorOperations::clear (dest, length);
        }

        auto view = juce::dsp::AudioBlock<float> (filtered).getSubBlock (0, (size_t) length);
        const juce::dsp::ProcessContextReplacing<float> context (view);
        highPass.process (context);
        highShelf.process (context);

        for (int c = 0; c < numChannels; ++c)
        {
            const auto* x = filtered.getReadPointer (c);
            auto* energy = blockEnergy.getWritePointer (c);
            int current = currentBlock[(size_t) c];
            int count = samplesInBlock[(size_t) c];

            for (int i = 0; i < length; ++i)
            {
                energy[current] += x[i] * x[i];

                if (++count == blockLength)
                {
                    if (++current == numBlocks)
                        current = 0;

                    energy[current] = 0.0f;
                    count = 0;
                }
            }

            currentBlock[(size_t) c] = current;
            samplesInBlock[(size_t) c] = count;
        }
    }
}

float LoudnessMeter::getLoudness() const
{
    if (prepared == 0)
        return -200.0f;

    const float norm = 1.0f / (float) ((numBlocks - 1) * blockLength);
    float total = 0.0f;

    for (int c = 0; c < numChannels; ++c)
    {
        // The block still being filled is left out, so a reading always covers whole blocks.
        const auto* energy = blockEnergy.getReadPointer (c);
        const int current = currentBlock[(size_t) c];
        float sum = 0.0f;

        for (int j = 0; j < numBlocks; ++j)
            if (j != current)
                sum += energy[j];

        const float meanSquare = std::max (sum * norm, 1e-21f);
        const float weight = (c == 4 || c == 5) ? 1.4f : 1.0f;
        total += meanSquare * weight;
    }

    return std::max (10.0f * std::log10 (total) - 0.621f, -200.0f);
}
