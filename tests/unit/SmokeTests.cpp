/*
 * Runs the whole processor end to end at 48 kHz in 512-sample blocks. With mix at 0 the output
 * must equal the input delayed by exactly the reported latency. With a fully wet mix and amount
 * and anticlash at 0, a unit impulse at sample 10000 must peak on channel 0 at that same delay,
 * within 0.2 of its level.
 */
#include "TestSupport.h"

using namespace spindrel::test;

TEST (Smoke, MixZeroDelaysInputByLatency)
{
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 512);
    EXPECT_EQ (p->getLatencySamples(), 1775);
    setParameter (*p, "mix", 0.0f);
    auto in = noise (2, 48000);
    auto out = processInBlocks (*p, in, { 512 });
    const int latency = p->getLatencySamples();

    // Comparison starts at index latency because earlier output has no input sample to be delayed
    // from; ASSERT stops at the first mismatch and prints its channel and index.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = latency; i < in.getNumSamples(); ++i)
            ASSERT_EQ (out.getSample (ch, i), in.getSample (ch, i - latency)) << ch << " " << i;
}

TEST (Smoke, WetImpulseReturnsAtLatency)
{
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 512);
    setParameter (*p, "amount", 0.0f);
    setParameter (*p, "anticlash", 0.0f);
    setParameter (*p, "mix", 100.0f);
    juce::AudioBuffer<float> in (2, 48000);
    in.clear();
    in.setSample (0, 10000, 1.0f);
    in.setSample (1, 10000, 1.0f);
    auto out = processInBlocks (*p, in, { 512 });
    int peak = 0;
    for (int i = 0; i < out.getNumSamples(); ++i)
        if (std::abs (out.getSample (0, i)) > std::abs (out.getSample (0, peak))) peak = i;
    EXPECT_EQ (peak - 10000, p->getLatencySamples());
    EXPECT_NEAR (out.getSample (0, peak), 1.0f, 0.2f);
}
