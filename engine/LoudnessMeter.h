#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <vector>

/** Weighted loudness of a multichannel signal over the last three seconds, in dB.

    A 60 Hz first-order high-pass and a +4 dB high shelf at 1.5 kHz weight the signal; squared
    samples are summed in 5 ms blocks kept in a ring of 600, and the reading is the mean square of
    the complete blocks as 10 log10 - 0.621. Everything is sized in prepare(), so process() never
    allocates for blocks up to the prepared size.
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
    using Stage = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;

    int numChannels = 0;
    double sampleRate = 0.0;
    int prepared = 0;
    Stage highPass;
    Stage highShelf;
    juce::AudioBuffer<float> filtered;
    int blockLength = 0;
    int numBlocks = 600;
    std::vector<int> samplesInBlock;
    std::vector<int> currentBlock;
    juce::AudioBuffer<float> blockEnergy;
};
