// Parameter changes from another thread while the audio thread processes. Meant to run under
// ThreadSanitizer as well: the changes must reach the engine without data races, and the engine
// must end up finite and consistent with the last values.

#include "EngineTestHelpers.h"

#include <atomic>
#include <thread>

using namespace spindrel::test;

namespace
{
bool bandStateIsFinite (const spindrel::BandState& s)
{
    for (float v : { s.peakDb, s.envelopeDb, s.gainReductionDb, s.amountDb, s.lookaheadMs, s.attackCoefficient,
                     s.eqCompensationDb, s.bandFrameRate, s.peakReleaseDb, s.ratio, s.detectorDelayFrames,
                     s.attackTimeMs, s.releaseCoefficient, s.stage2OffsetDb, s.stage3OffsetDb, s.ceilingDb,
                     s.ceilingFeedback })
        if (! std::isfinite (v))
            return false;

    return true;
}
} // namespace

TEST (Threads, ParameterChangesFromAnotherThreadWhileProcessing)
{
    auto p = makePrepared (48000.0, 256);
    const auto& parameters = p->getParameters();
    const auto input = noise (2, 256, 0.5f, 11);

    std::atomic<bool> stop { false };
    std::atomic<int> changesMade { 0 };
    constexpr int maximumChanges = 200000;
    constexpr int numBlocks = 300;

    // Changes keep coming for as long as the audio thread runs, in bursts faster than it drains
    // them, so the queue also overflows now and then and the whole tree is re-read.
    std::thread automation ([&]
    {
        std::mt19937 random (1234);
        std::uniform_int_distribution<int> pick (0, parameters.size() - 1);
        std::uniform_real_distribution<float> normalised (0.0f, 1.0f);

        for (int i = 0; i < maximumChanges && ! stop.load(); ++i)
        {
            parameters[pick (random)]->setValueNotifyingHost (normalised (random));
            changesMade.fetch_add (1, std::memory_order_relaxed);

            if (i % 8 == 0)
                std::this_thread::yield();
        }
    });

    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi;
    bool outputFinite = true;

    for (int b = 0; b < numBlocks; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, input, ch, 0, 256);

        p->processBlock (block, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                outputFinite = outputFinite && std::isfinite (block.getSample (ch, i));
    }

    stop = true;
    automation.join();
    EXPECT_GT (changesMade.load(), 0);
    EXPECT_TRUE (outputFinite);

    // One more block applies whatever is still queued.
    for (int ch = 0; ch < 2; ++ch)
        block.copyFrom (ch, 0, input, ch, 0, 256);
    p->processBlock (block, midi);

    EXPECT_NEAR (p->wetMix, rawValue (*p, "mix") * 0.01f, 1e-6f);
    EXPECT_NEAR (p->attackFactor, rawValue (*p, "attack") * 0.01f, 1e-6f);
    EXPECT_NEAR (p->amountFactor, rawValue (*p, "amount") * 0.16f, 1e-5f);
    EXPECT_NEAR (p->anticlashFactor, rawValue (*p, "anticlash") * 0.16f, 1e-5f);
    EXPECT_NEAR (p->contrastFactor, rawValue (*p, "contrast") * 0.018f, 1e-5f);
    EXPECT_NEAR (p->smoothingFactor, std::pow (rawValue (*p, "smoothing") * 0.01f, 0.3f), 1e-5f);
    EXPECT_EQ (p->tremoloDepthDb, rawValue (*p, "tremolo"));
    EXPECT_EQ (p->lowFreq, rawValue (*p, "lowfreq"));
    EXPECT_EQ (p->highFreq, rawValue (*p, "highfreq"));
    EXPECT_EQ (p->bypassed, (int) rawValue (*p, "bypass"));
    EXPECT_EQ (p->preserveEQEnabled, (int) rawValue (*p, "preserveEQ"));
    EXPECT_EQ (p->midEnabled, (int) rawValue (*p, "mid"));
    EXPECT_EQ (p->sideEnabled, (int) rawValue (*p, "side"));
    EXPECT_EQ (p->sidechainActive, 0);
    EXPECT_TRUE (std::isfinite (p->outputGainDb));
    EXPECT_TRUE (std::isfinite (p->previousOutputGain));

    const double releaseMs = rawValue (*p, "release");
    const double attackScale = rawValue (*p, "attack") * 0.01;

    // Counted rather than asserted one by one, so a stale value shows once with its first example.
    int notFinite = 0, staleRelease = 0, staleAttack = 0, staleAmount = 0;
    std::string firstStale;

    forEachBandState (*p, [&] (int ch, int b, auto& s)
    {
        const double release = 1.0 - std::exp (-1.0 / (s.bandFrameRate * releaseMs * 0.001));
        const double attackMs = attackScale * tableRatioAndAttack (normalisedLogFrequency (p->bands[b].lowFrequency)).attackMs;
        notFinite += ! bandStateIsFinite (s);
        staleRelease += std::abs (s.releaseCoefficient - release) > 1e-5;
        staleAmount += s.amountDb != p->amountFactor;

        if (std::abs (s.attackTimeMs - attackMs) > 1e-3 * juce::jmax (1.0, attackMs))
        {
            if (staleAttack++ == 0)
                firstStale = "band " + std::to_string (b) + " channel " + std::to_string (ch) + ": attackTimeMs "
                           + std::to_string (s.attackTimeMs) + ", expected " + std::to_string (attackMs)
                           + " for attack " + std::to_string (rawValue (*p, "attack")) + " %";
        }
    });

    EXPECT_EQ (notFinite, 0);
    EXPECT_EQ (staleRelease, 0);
    EXPECT_EQ (staleAmount, 0);
    EXPECT_EQ (staleAttack, 0) << firstStale;

    for (const auto& band : p->bands)
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_TRUE (std::isfinite (band.gainDb[ch]));
}
