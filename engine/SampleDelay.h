#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace spindrel
{
/** A whole-sample delay for a few channels, moved a block at a time.

    Same result as a non-interpolating delay line fed sample by sample (out[i] = in[i - delay],
    silence before the first input), but copies contiguous runs instead of stepping per sample.
    Storage is sized by setMaximumDelayInSamples, never while processing. */
class SampleDelay
{
public:
    explicit SampleDelay (int maximumDelay) { setMaximumDelayInSamples (maximumDelay); }

    void prepare (const juce::dsp::ProcessSpec& spec)
    {
        channels = (int) spec.numChannels;
        storage.setSize (channels, capacity, false, true, true);
        reset();
    }

    void setMaximumDelayInSamples (int maximumDelay)
    {
        maximum = juce::jmax (0, maximumDelay);
        capacity = maximum + 1;
        storage.setSize (channels, capacity, false, true, true);
        reset();
    }

    void reset()
    {
        storage.clear();
        writePosition = 0;
    }

    /** Limited to 0 ... the maximum delay. */
    void setDelay (float newDelay) { delay = juce::jlimit (0, maximum, (int) newDelay); }
    int getDelay() const { return delay; }
    int getMaximumDelayInSamples() const { return maximum; }

    /** Delays the first numSamples of every channel of the buffer in place. */
    void process (juce::AudioBuffer<float>& buffer, int numSamples)
    {
        const int count = juce::jmin (channels, buffer.getNumChannels());

        for (int done = 0; done < numSamples;)
        {
            // A run never overwrites a sample it still has to read.
            const int run = juce::jmin (numSamples - done, capacity - writePosition, capacity - delay);
            const int readPosition = (writePosition - delay + capacity) % capacity;

            for (int ch = 0; ch < count; ++ch)
            {
                float* samples = buffer.getWritePointer (ch, done);
                float* ring = storage.getWritePointer (ch);
                std::copy_n (samples, run, ring + writePosition);
                copyFromRing (ring, readPosition, samples, run);
            }

            writePosition = (writePosition + run) % capacity;
            done += run;
        }
    }

private:
    void copyFromRing (const float* ring, int from, float* destination, int count) const
    {
        const int first = juce::jmin (count, capacity - from);
        std::copy_n (ring + from, first, destination);
        std::copy_n (ring, count - first, destination + first);
    }

    juce::AudioBuffer<float> storage;
    int channels = 1;
    int maximum = 0;
    int capacity = 1;
    int writePosition = 0;
    int delay = 0;
};
} // namespace spindrel
