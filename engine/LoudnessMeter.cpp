/*
 * Measures weighted loudness over a ring of short blocks. prepare() sets the block length from the
 * sample rate, builds the two weighting filters and clears the ring, so process() does nothing
 * until it has run. process() walks a block in prepared-size chunks and splits them at 5 ms
 * boundaries. For each piece, weightAndSum() filters groups of up to four channels side by side
 * and adds the squared output into the current ring entry. The filter state of each group carries
 * over between calls, and completing a block moves on to the next entry and recomputes the
 * reading.
 */
#include "engine/LoudnessMeter.h"

#include "engine/FloatQuad.h"
#include "engine/SampleBound.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace
{
/** JUCE's normalisation of a coefficient set by a0 (IIR::Coefficients), a0 left out. */
template <size_t Num>
void normalise (const std::array<float, Num>& values, float* destination)
{
    // In JUCE's layout a0 sits in the middle: index 2 of {b0, b1, a0, a1} and index 3 of {b0, b1,
    // b2, a0, a1, a2}. So three values are written for the high-pass and five for the shelf.
    constexpr size_t a0Index = Num / 2;
    const float a0 = values[a0Index];
    // If a0 is zero, the copied coefficients all become zero instead of infinite.
    const float a0Inv = a0 != 0.0f ? 1.0f / values[a0Index] : 0.0f;

    for (size_t i = 0; i < Num; ++i)
        if (i != a0Index)
            *destination++ = values[i] * a0Inv;
}

// Channels the block lacks point here with a step of 0, so they read this same zero on every
// sample.
const float silentSample = 0.0f;
} // namespace

LoudnessMeter::LoudnessMeter() = default;
LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::prepare (int newNumChannels, int blockSize, double newSampleRate)
{
    numChannels = std::max (0, newNumChannels);
    // Rounds up: six channels make two groups, and the second has two live lanes.
    numGroups = (numChannels + lanes - 1) / lanes;
    sampleRate = newSampleRate;
    numBlocks = 600;
    // For example, 48000 Hz gives 240 samples per block, so 600 blocks span three seconds. Below
    // 200 Hz this is 0, and no block ever completes.
    blockLength = (int) sampleRate / 200;

    blockEnergy.assign ((size_t) (numGroups * numBlocks * lanes), 0.0f);
    samplesInBlock = 0;
    currentBlock = 0;
    states.assign ((size_t) numGroups, GroupState {});
    chunkLength = std::max (0, blockSize);

    using Design = juce::dsp::IIR::ArrayCoefficients<float>;
    normalise (Design::makeFirstOrderHighPass (sampleRate, 60.0f), weighting.highPass);
    normalise (Design::makeHighShelf (sampleRate, 1500.0f, 0.707f, 1.585f), weighting.shelf);

    prepared = 1;
    // With the ring zeroed, each channel's mean square falls to the 1e-21 floor. One channel gives
    // 10 log10(1e-21) - 0.621 = -210.6 dB, so the first reading clamps to -200.
    reading = computeReading();
}

// The two filters and the sum of squares in one pass, with JUCE's operation order, a channel per
// lane: each channel's recurrences are latency-bound, so side by side they cost about one.
template <int LiveLanes>
void LoudnessMeter::weightAndSum (const float* const* inputs, const int* steps, GroupState& state, float* energy,
                                  int length) const noexcept
{
    using spindrel::FloatQuad;
    const auto hb0 = FloatQuad::broadcast (weighting.highPass[0]);
    const auto hb1 = FloatQuad::broadcast (weighting.highPass[1]);
    const auto ha1 = FloatQuad::broadcast (weighting.highPass[2]);
    const auto b0 = FloatQuad::broadcast (weighting.shelf[0]);
    const auto b1 = FloatQuad::broadcast (weighting.shelf[1]);
    const auto b2 = FloatQuad::broadcast (weighting.shelf[2]);
    const auto a1 = FloatQuad::broadcast (weighting.shelf[3]);
    const auto a2 = FloatQuad::broadcast (weighting.shelf[4]);

    // Input held at the engine's bound keeps the filters and the ring finite for any input.
    const auto lowest = FloatQuad::broadcast (-spindrel::largestEngineSample);
    const auto highest = FloatQuad::broadcast (spindrel::largestEngineSample);

    auto hp = FloatQuad::load (state.highPass);
    auto s1 = FloatQuad::load (state.shelf1);
    auto s2 = FloatQuad::load (state.shelf2);
    auto sum = FloatQuad::load (energy);

    // Lanes at or above LiveLanes stay null. The load never dereferences them and feeds them 0.
    const float* in[lanes] {};
    int step[lanes] {};

    for (int c = 0; c < LiveLanes; ++c)
    {
        in[c] = inputs[c];
        step[c] = steps[c];
    }

    for (int i = 0; i < length; ++i)
    {
        const auto input = FloatQuad::min (FloatQuad::max (FloatQuad::of (*in[0], LiveLanes > 1 ? *in[1] : 0.0f,
                                                                           LiveLanes > 2 ? *in[2] : 0.0f,
                                                                           LiveLanes > 3 ? *in[3] : 0.0f),
                                                           lowest),
                                           highest);

        for (int c = 0; c < LiveLanes; ++c)
            in[c] += step[c];

        // The high-pass in transposed form: output is b0·x plus the stored state, and the new
        // state is b1·x - a1·y.
        const auto highPassed = input * hb0 + hp;
        hp = (input * hb1) - (highPassed * ha1);

        // The second-order shelf, with two states updated in this order so that s1 still reads the
        // old s2.
        const auto weighted = (highPassed * b0) + s1;
        s1 = (highPassed * b1) - (weighted * a1) + s2;
        s2 = (highPassed * b2) - (weighted * a2);

        // Adds onto whatever earlier runs put into the same ring entry, so one 5 ms block can be
        // filled across several calls.
        sum = sum + weighted * weighted;
    }

    hp.store (state.highPass);
    s1.store (state.shelf1);
    s2.store (state.shelf2);
    sum.store (energy);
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
            // For example, with blockLength 240, 200 samples already in the block and a 512-sample
            // chunk, the runs are 40 (completing the block), then 240, then 232. With blockLength
            // 0 the whole remainder is one run.
            const int toBlockEnd = blockLength > 0 ? blockLength - samplesInBlock : length - done;
            const int run = std::min (length - done, toBlockEnd);

            for (int g = 0; g < numGroups; ++g)
            {
                const int live = std::min (lanes, numChannels - g * lanes);
                const float* inputs[lanes] {};
                int steps[lanes] {};

                for (int lane = 0; lane < live; ++lane)
                {
                    const int c = g * lanes + lane;
                    const bool fed = c < channelsIn;
                    inputs[lane] = fed ? block.getReadPointer (c, start + done) : &silentSample;
                    steps[lane] = fed ? 1 : 0;
                }

                float* energy = energyOf (g, currentBlock);

                switch (live)
                {
                    case 1:  weightAndSum<1> (inputs, steps, states[(size_t) g], energy, run); break;
                    case 2:  weightAndSum<2> (inputs, steps, states[(size_t) g], energy, run); break;
                    case 3:  weightAndSum<3> (inputs, steps, states[(size_t) g], energy, run); break;
                    default: weightAndSum<4> (inputs, steps, states[(size_t) g], energy, run); break;
                }
            }

            done += run;

            // The next entry is zeroed before anything is added into it. It is also the entry
            // computeReading() leaves out.
            if (blockLength > 0 && (samplesInBlock += run) == blockLength)
            {
                if (++currentBlock == numBlocks)
                    currentBlock = 0;

                for (int g = 0; g < numGroups; ++g)
                    std::fill_n (energyOf (g, currentBlock), lanes, 0.0f);

                samplesInBlock = 0;
                blockCompleted = true;
            }
        }

        // Denormals are flushed once per chunk, not once per sample.
        for (auto& state : states)
            for (int lane = 0; lane < lanes; ++lane)
            {
                juce::dsp::util::snapToZero (state.highPass[lane]);
                juce::dsp::util::snapToZero (state.shelf1[lane]);
                juce::dsp::util::snapToZero (state.shelf2[lane]);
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
    using spindrel::FloatQuad;
    // Divides by the samples in the numBlocks - 1 complete blocks, e.g. 599 × 240 = 143760 at 48
    // kHz.
    const float norm = 1.0f / (float) ((numBlocks - 1) * blockLength);
    float total = 0.0f;

    for (int g = 0; g < numGroups; ++g)
    {
        // Each lane sums its channel in ring order, leaving out the block still being filled, so
        // a reading always covers whole blocks.
        const float* energy = blockEnergy.data() + (size_t) g * (size_t) numBlocks * lanes;
        auto sums = FloatQuad::broadcast (0.0f);

        for (int j = 0; j < currentBlock; ++j)
            sums = sums + FloatQuad::load (energy + j * lanes);

        for (int j = currentBlock + 1; j < numBlocks; ++j)
            sums = sums + FloatQuad::load (energy + j * lanes);

        float laneSums[lanes];
        sums.store (laneSums);

        for (int lane = 0; lane < std::min (lanes, numChannels - g * lanes); ++lane)
        {
            const int c = g * lanes + lane;
            const float meanSquare = std::max (laneSums[lane] * norm, 1e-21f);
            // Channels at index 4 and 5 count 1.4 times as much as the others.
            const float weight = (c == 4 || c == 5) ? 1.4f : 1.0f;
            total += meanSquare * weight;
        }
    }

    // A total of zero (no channels) gives -infinity from log10, which the floor turns into -200.
    return std::max (10.0f * std::log10 (total) - 0.621f, -200.0f);
}
