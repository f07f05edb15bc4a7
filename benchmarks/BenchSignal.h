#pragma once

#include <cmath>
#include <cstdint>

namespace spindrel::bench
{
/** Deterministic test programme: stereo pink noise with drum-like bursts on top.

    Generated block by block, so a minute of 192 kHz audio needs no storage and the peak memory
    of the benchmark stays the processor's own. The same seed and rate always give the same
    samples on every machine: the random source is a fixed xorshift, not a library distribution.
*/
class DrumsAndPinkNoise
{
public:
    DrumsAndPinkNoise (double sampleRate, std::uint64_t seed, double beatsPerMinute = 120.0)
        : rate (sampleRate), state (seed * 0x9E3779B97F4A7C15ull + 1),
          samplesPerEighth (sampleRate * 30.0 / beatsPerMinute)
    {
        for (int i = 0; i < 16; ++i)
            nextRandom();
    }

    /** Writes the next numSamples samples of both channels. */
    void generate (float* left, float* right, int numSamples)
    {
        for (int i = 0; i < numSamples; ++i, ++position)
        {
            startHitsDueAt (position);

            const float common = pink (commonPink);
            const float l = 0.6f * common + 0.4f * pink (leftPink);
            const float r = 0.6f * common + 0.4f * pink (rightPink);

            const float kick = kickLevel * (float) std::sin (kickPhase);
            kickPhase += 2.0 * 3.14159265358979 * kickFrequency / rate;
            kickFrequency = 45.0 + (kickFrequency - 45.0) * kickSweep;
            kickLevel *= kickDecay;

            const float snare = snareLevel * white();
            snareLevel *= snareDecay;

            // A first difference of white noise: bright, like a closed hi-hat.
            const float noise = white();
            const float hat = hatLevel * (noise - previousHatNoise);
            previousHatNoise = noise;
            hatLevel *= hatDecay;

            left[i] = noiseLevel * l + kick + snare + 0.8f * hat;
            right[i] = noiseLevel * r + kick + 0.9f * snare + 1.2f * hat;
        }
    }

private:
    struct PinkState
    {
        float b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    };

    double rate;
    std::uint64_t state;
    double samplesPerEighth;
    std::int64_t position = 0;
    std::int64_t nextEighth = 0;
    int eighthCount = 0;

    PinkState commonPink, leftPink, rightPink;
    const float noiseLevel = 0.12f;

    double kickPhase = 0.0, kickFrequency = 45.0;
    float kickLevel = 0.0f, snareLevel = 0.0f, hatLevel = 0.0f, previousHatNoise = 0.0f;
    const double kickSweep = std::exp (-1.0 / (0.03 * rate));
    const float kickDecay = (float) std::exp (-1.0 / (0.15 * rate));
    const float snareDecay = (float) std::exp (-1.0 / (0.08 * rate));
    const float hatDecay = (float) std::exp (-1.0 / (0.02 * rate));

    // A kick on beats 1 and 3, a snare on 2 and 4, a hi-hat on every eighth, all at slightly
    // varying strengths.
    void startHitsDueAt (std::int64_t sample)
    {
        if (sample < nextEighth)
            return;

        const int eighth = eighthCount++ % 8;
        nextEighth = (std::int64_t) std::llround ((double) eighthCount * samplesPerEighth);

        if (eighth == 0 || eighth == 4)
        {
            kickLevel = 0.65f + 0.1f * uniform();
            kickFrequency = 150.0;
        }

        if (eighth == 2 || eighth == 6)
            snareLevel = 0.35f + 0.1f * uniform();

        hatLevel = 0.08f + 0.06f * uniform();
    }

    std::uint64_t nextRandom()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }

    float uniform() { return (float) (nextRandom() >> 40) * (1.0f / 16777216.0f); }
    float white() { return 2.0f * uniform() - 1.0f; }

    // Paul Kellet's refined pink filter: within 0.05 dB of -3 dB/octave above 10 Hz at 44.1 kHz.
    float pink (PinkState& p)
    {
        const float w = white();
        p.b0 = 0.99886f * p.b0 + w * 0.0555179f;
        p.b1 = 0.99332f * p.b1 + w * 0.0750759f;
        p.b2 = 0.96900f * p.b2 + w * 0.1538520f;
        p.b3 = 0.86650f * p.b3 + w * 0.3104856f;
        p.b4 = 0.55000f * p.b4 + w * 0.5329522f;
        p.b5 = -0.7616f * p.b5 - w * 0.0168980f;
        const float out = p.b0 + p.b1 + p.b2 + p.b3 + p.b4 + p.b5 + p.b6 + w * 0.5362f;
        p.b6 = w * 0.115926f;
        return out * 0.11f;
    }
};
} // namespace spindrel::bench
