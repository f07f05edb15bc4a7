#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** Weighted loudness of a multichannel signal over the last three seconds, in dB.

    A 60 Hz first-order high-pass and a +4 dB high shelf at 1.5 kHz weight the signal; squared
    samples are summed in 5 ms blocks kept in a ring of 600, and the reading is the mean square of
    the complete blocks as 10 log10 - 0.621. Everything is sized in prepare(), so process() never
    allocates for blocks of any length.
*/
class LoudnessMeter
{
public:
    LoudnessMeter();
    ~LoudnessMeter();

    void prepare (int numChannels, int blockSize, double sampleRate);
    void process (const juce::AudioBuffer<float>& block);
    float getLoudness() const;

private:
    /** Up to four channels weighted side by side, one per vector lane. */
    static constexpr int lanes = 4;

    /** Filter state of one group of channels: the high-pass, then the shelf (JUCE's transposed
        direct form), a lane per channel. */
    struct GroupState
    {
        float highPass[lanes] {};
        float shelf1[lanes] {};
        float shelf2[lanes] {};
    };

    struct Weighting
    {
        float highPass[3] {}; // b0, b1, a1 over a0
        float shelf[5] {};    // b0, b1, b2, a1, a2 over a0
    };

    template <int LiveLanes>
    void weightAndSum (const float* const* inputs, const int* steps, GroupState& state, float* energy, int length) const noexcept;
    float* energyOf (int group, int block) noexcept { return blockEnergy.data() + ((size_t) group * (size_t) numBlocks + (size_t) block) * lanes; }
    float computeReading() const;

    int numChannels = 0;
    int numGroups = 0;
    double sampleRate = 0.0;
    int prepared = 0;
    Weighting weighting;
    std::vector<GroupState> states;
    int chunkLength = 0;  // JUCE's filters settle denormals once per prepared-size piece; so do these
    int blockLength = 0;
    int numBlocks = 600;
    int samplesInBlock = 0; // every channel is fed the same samples, so they share the block position
    int currentBlock = 0;
    float reading = -200.0f; // changes only when a block completes, so it is kept between blocks
    std::vector<float> blockEnergy; // [group][block][lane]
};
