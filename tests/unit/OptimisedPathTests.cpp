// The engine's fast building blocks against the JUCE and libm pieces they stand in for: the
// results must agree bit for bit, or within one rounding step where a libm call is replaced.

#include "engine/BandAxisPass.h"
#include "engine/FrameDelay.h"
#include "engine/RealFft.h"
#include "engine/SampleDelay.h"
#include "engine/VectorExp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace
{
using JuceDelay = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None>;

int ulpDistance (float a, float b)
{
    std::int32_t ia, ib;
    std::memcpy (&ia, &a, sizeof (a));
    std::memcpy (&ib, &b, sizeof (b));
    return std::abs (ia - ib);
}
} // namespace

TEST (OptimisedPath, VectorExpWithinOneUlpOfStdExp)
{
    EXPECT_EQ (spindrel::vectorExp (0.0f), 1.0f);

    int worst = 0;

    for (float x = -87.0f; x <= 88.0f; x += 0.000731f)
        worst = std::max (worst, ulpDistance (spindrel::vectorExp (x), std::exp (x)));

    EXPECT_LE (worst, 1);
}

TEST (OptimisedPath, SampleDelayMatchesJuceDelayLineForAnyBlocking)
{
    std::mt19937 random (7);

    for (const int delay : { 0, 1, 17, 431, 1775, 2204 })
    {
        SCOPED_TRACE (delay);
        spindrel::SampleDelay fast (9000);
        JuceDelay reference (9000);
        const juce::dsp::ProcessSpec spec { 48000.0, 4096, 2 };

        fast.prepare (spec);
        fast.setMaximumDelayInSamples (2205);
        fast.setDelay ((float) delay);

        reference.prepare (spec);
        reference.setMaximumDelayInSamples (2205);
        reference.setDelay ((float) delay);

        std::uniform_int_distribution<int> length (0, 3000);
        std::uniform_real_distribution<float> sample (-1.0f, 1.0f);

        for (int block = 0; block < 40; ++block)
        {
            const int n = length (random);
            juce::AudioBuffer<float> a (2, juce::jmax (1, n));

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    a.setSample (ch, i, sample (random));

            juce::AudioBuffer<float> b (a);
            fast.process (a, n);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    reference.pushSample (ch, b.getSample (ch, i));
                    b.setSample (ch, i, reference.popSample (ch));
                }

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << "block " << block << " sample " << i;
        }
    }
}

TEST (OptimisedPath, FrameDelayMatchesJuceDelayLine)
{
    std::mt19937 random (3);
    std::uniform_real_distribution<float> sample (-1.0f, 1.0f);

    for (const int delay : { 0, 1, 2, 3 })
    {
        spindrel::FrameDelay<4, 2> fast;
        fast.reset();
        JuceDelay reference (4);
        reference.prepare ({ 216.0, 16, 2 });

        for (int step = 0; step < 50; ++step)
            for (int ch = 0; ch < 2; ++ch)
            {
                const float x = sample (random);
                fast.pushSample (ch, x);
                reference.pushSample (ch, x);
                ASSERT_EQ (fast.popSample (ch, delay), reference.popSample (ch, (float) delay)) << delay << " " << step;
            }
    }
}

TEST (OptimisedPath, BandAxisPassMatchesJuceFilterBitForBit)
{
    std::mt19937 random (11);
    std::uniform_real_distribution<float> level (-200.0f, 0.0f);

    for (const float cutoff : { 0.495f, 0.13f, 0.015f })
    {
        SCOPED_TRACE (cutoff);
        juce::dsp::IIR::Filter<float> filter;
        const float k = 1.0f / std::tan (juce::MathConstants<float>::pi * cutoff);
        const float b0 = 1.0f / ((1.0f + k * k) + 1.4142135f * k);
        filter.coefficients = new juce::dsp::IIR::Coefficients<float> (b0, 2.0f * b0, b0, 1.0f, (1.0f - k * k) * (2.0f * b0),
                                                                       ((1.0f - 1.4142135f * k) + k * k) * b0);
        filter.reset();
        spindrel::BandAxisPass pass (filter);

        for (int band = 0; band < 300; ++band)
        {
            const float x = level (random);
            ASSERT_EQ (pass.process (x), filter.processSample (x)) << band;
        }
    }
}

TEST (OptimisedPath, RealFftMatchesJuceFftWithinRounding)
{
    std::mt19937 random (5);
    std::uniform_real_distribution<float> sample (-1.0f, 1.0f);

    for (int order = 11; order <= 14; ++order)
    {
        SCOPED_TRACE (order);
        const int size = 1 << order;
        spindrel::RealFft fast (order);
        juce::dsp::FFT reference (order);
        std::vector<float> a ((size_t) (2 * size), 0.0f), b;

        for (int i = 0; i < size; ++i)
            a[(size_t) i] = sample (random);

        b = a;
        fast.performRealOnlyForwardTransform (a.data(), true);
        reference.performRealOnlyForwardTransform (b.data(), true);

        // Errors of a float FFT grow with log2(size) times the signal's overall magnitude.
        const float spectrumTolerance = 1e-6f * (float) order * std::sqrt ((float) size);

        for (int i = 0; i < size + 2; ++i)
            ASSERT_NEAR (a[(size_t) i], b[(size_t) i], spectrumTolerance) << i;

        fast.performRealOnlyInverseTransform (a.data());
        reference.performRealOnlyInverseTransform (b.data());

        for (int i = 0; i < size; ++i)
            ASSERT_NEAR (a[(size_t) i], b[(size_t) i], 1e-6f * (float) order) << i;
    }
}
