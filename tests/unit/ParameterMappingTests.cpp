// From parameter values to engine values: the handlers (applied at the next block), the apply-all
// functions, the output-gain corrections of the make-up estimate, the channel switches and the
// side-chain switch under the different wrappers.

#include "EngineTestHelpers.h"

using namespace spindrel::test;

namespace
{
// Sets the parameter and applies the queue the way the next block would, so the engine value can
// be read right away.
void change (SpindrelAudioProcessor& p, const char* id, float value)
{
    setParameter (p, id, value);
    applyQueuedChanges (p);
}
} // namespace

//==================================================================================================
TEST (ParameterMapping, ChangesTakeEffectAtTheNextBlock)
{
    auto p = makePrepared (48000.0);
    setParameter (*p, "mix", 80.0f);
    // setParameter only queues the change, so wetMix still holds its earlier 0.33 until the queue
    // is applied.
    EXPECT_FLOAT_EQ (p->wetMix, 0.33f) << "applied before the audio thread picked it up";
    applyQueuedChanges (*p);
    EXPECT_FLOAT_EQ (p->wetMix, 0.8f);

    setParameter (*p, "mix", 20.0f);
    p->prepareToPlay (48000.0, 512); // a preparation applies what is queued, even when it returns early
    EXPECT_FLOAT_EQ (p->wetMix, 0.2f);
}

TEST (ParameterMapping, EachParameterDrivesItsEngineValue)
{
    struct Case
    {
        const char* id;
        float value;
        std::function<float (const SpindrelAudioProcessor&)> read;
        float expected;
    };

    // amount and anticlash map 0-100 % to 0-16, so 50 gives 8. attack is the percent over 100.
    // contrast is 0.018 per unit, so ±100 gives ±1.8, and contrastGain 10^(-1.8 / 20) is about
    // 0.813. mix is the percent over 100. smoothing is (value / 100)^0.3, so 50 gives about 0.812.
    const Case cases[] = {
        { "amount", 50.0f, [] (auto& p) { return p.amountFactor; }, 8.0f },
        { "amount", 100.0f, [] (auto& p) { return p.amountFactor; }, 16.0f },
        { "anticlash", 25.0f, [] (auto& p) { return p.anticlashFactor; }, 4.0f },
        { "attack", 60.0f, [] (auto& p) { return p.attackFactor; }, 0.6f },
        { "attack", 120.0f, [] (auto& p) { return p.attackFactor; }, 1.2f },
        { "contrast", -100.0f, [] (auto& p) { return p.contrastFactor; }, -1.8f },
        { "contrast", -100.0f, [] (auto& p) { return p.contrastGain; }, (float) std::exp (-1.8 * std::log (10.0) / 20.0) },
        { "contrast", 100.0f, [] (auto& p) { return p.contrastFactor; }, 1.8f },
        { "mix", 54.0f, [] (auto& p) { return p.wetMix; }, 0.54f },
        { "mix", 0.0f, [] (auto& p) { return p.wetMix; }, 0.0f },
        { "bypass", 1.0f, [] (auto& p) { return (float) p.bypassed; }, 1.0f },
        { "lowfreq", 100.0f, [] (auto& p) { return p.lowFreq.load(); }, 100.0f },
        { "highfreq", 5000.6f, [] (auto& p) { return p.highFreq.load(); }, 5000.6f },
        { "smoothing", 50.0f, [] (auto& p) { return p.smoothingFactor; }, (float) std::pow (0.5, 0.3) },
        { "smoothing", 100.0f, [] (auto& p) { return p.smoothingFactor; }, 1.0f },
        { "tremolo", 1.5f, [] (auto& p) { return p.tremoloDepthDb; }, 1.5f },
        { "preserveEQ", 0.0f, [] (auto& p) { return (float) p.preserveEQEnabled; }, 0.0f },
        { "mid", 0.0f, [] (auto& p) { return (float) p.midEnabled; }, 0.0f },
        { "side", 0.0f, [] (auto& p) { return (float) p.sideEnabled; }, 0.0f },
    };

    // Each case is checked three ways: through the change handler, through a full preparation, and
    // through updateAllParameters.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " = " + juce::String (c.value));
        auto p = makePrepared (48000.0);
        change (*p, c.id, c.value);
        // The bound is relative above 1: 1e-5 for mix 0.54 and 1.6e-4 for amount 16.
        const float tolerance = 1e-5f * juce::jmax (1.0f, std::abs (c.expected));
        EXPECT_NEAR (c.read (*p), c.expected, tolerance) << "through the handler";

        // The apply-all function derives the same value from the tree.
        auto q = makePrepared (48000.0);
        setParameter (*q, c.id, c.value);
        q->prepareToPlay (44100.0, 512); // applies the queue, then everything again in full
        EXPECT_NEAR (c.read (*q), c.expected, tolerance) << "through a full preparation";

        // Every engine value is first overwritten with -7 or 7, so the read only matches if
        // updateAllParameters writes each one back from the tree.
        p->amountFactor = p->anticlashFactor = p->attackFactor = p->contrastFactor = p->wetMix = p->smoothingFactor = -7.0f;
        p->contrastGain = p->tremoloDepthDb = -7.0f;
        p->lowFreq = p->highFreq = -7.0f;
        p->bypassed = p->preserveEQEnabled = p->midEnabled = p->sideEnabled = 7;
        p->updateAllParameters();
        EXPECT_NEAR (c.read (*p), c.expected, tolerance) << "through updateAllParameters";
    }
}

//==================================================================================================
TEST (ParameterMapping, WorkedMakeupValues)
{
    // At the defaults: lowfreq 43, highfreq 13999.6, anticlash 13 (factor 2.08), contrast 0, tremolo 0.
    auto p = makePrepared (48000.0);
    // Anticlash 13 % gives 16 * 13 / 100 = 2.08, and amount 3.52 corresponds to 22 %.
    ASSERT_FLOAT_EQ (p->anticlashFactor, 2.08f);
    ASSERT_FLOAT_EQ (p->amountFactor, 3.52f);
    ASSERT_EQ (p->outputGainDb, 0.0f);

    change (*p, "amount", 100.0f);
    // Raising amount to 100 moves the gain by the change in the make-up estimate, about 1.364 dB.
    EXPECT_NEAR (p->outputGainDb, 1.3641663f, 2e-5f);

    const float before = p->outputGainDb;
    change (*p, "amount", 50.0f);
    // Lowering to 50 scales the gain by the drive ratio (8 + 2.08) / (16 + 2.08) = 10.08 / 18.08,
    // about 0.5575.
    EXPECT_NEAR (p->outputGainDb / before, 0.5575221f, 1e-6f);

    auto q = makePrepared (48000.0);
    change (*q, "contrast", 50.0f);
    // Contrast 50 gives 0.018 * 50 = 0.9 and a gain of 10^(0.9 / 20), about 1.109. The output gain
    // then drops by about 1.054 dB.
    EXPECT_FLOAT_EQ (q->contrastFactor, 0.9f);
    EXPECT_NEAR (q->contrastGain, 1.1091748f, 1e-6f);
    EXPECT_NEAR (q->outputGainDb, -1.0538709f, 2e-5f);
}

TEST (ParameterMapping, OutputGainFollowsTheMakeupEstimate)
{
    struct Case { const char* id; float from, to; };
    // Each parameter is moved both up and down, including to 0 and to the ends of the frequency
    // ranges.
    const Case cases[] = {
        { "amount", 22.0f, 100.0f },   { "amount", 100.0f, 50.0f },  { "amount", 40.0f, 0.0f },
        { "anticlash", 13.0f, 60.0f }, { "anticlash", 60.0f, 20.0f }, { "anticlash", 13.0f, 0.0f },
        { "contrast", 0.0f, 50.0f },   { "contrast", 0.0f, -50.0f },  { "contrast", 50.0f, -100.0f },
        { "tremolo", 0.0f, 1.0f },     { "tremolo", 2.0f, 0.5f },     { "lowfreq", 43.0f, 200.0f },
        { "lowfreq", 43.0f, 21.0f },   { "highfreq", 14000.0f, 5000.0f }, { "highfreq", 14000.0f, 21200.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.from) + " -> " + juce::String (c.to));
        auto p = makePrepared (48000.0);
        change (*p, "amount", 60.0f); // away from 0 dB, so a rescaling shows
        change (*p, c.id, c.from);

        struct Settings { double amount, anticlash, contrast, tremolo, low, high; };
        const auto settings = [&p]
        {
            // These mirror the engine's mappings from raw values: 16 * % / 100 for amount and
            // anticlash, 0.018 per unit for contrast, and the rest raw.
            return Settings { 16.0 * rawValue (*p, "amount") / 100.0, 16.0 * rawValue (*p, "anticlash") / 100.0,
                              0.018 * rawValue (*p, "contrast"), rawValue (*p, "tremolo"), rawValue (*p, "lowfreq"),
                              rawValue (*p, "highfreq") };
        };
        const auto estimate = [] (const Settings& s)
        {
            // The drive given to the estimate weighs amount 2.5 times as much as anticlash.
            return makeupEstimate (2.5 * s.amount + s.anticlash, s.contrast, s.tremolo, s.low, s.high);
        };

        const auto s0 = settings();
        const double g0 = p->outputGainDb;
        change (*p, c.id, c.to);
        const auto s1 = settings();

        // A raise moves the gain by the difference of the two estimates, so whatever offset g0
        // already had is kept.
        double expected = g0 + estimate (s1) - estimate (s0);

        // Lowering the drive scales the gain down with it instead.
        if (s1.amount < s0.amount || s1.anticlash < s0.anticlash)
            expected = g0 * (s1.amount + s1.anticlash) / std::max (s0.amount + s0.anticlash, 0.1);

        EXPECT_NEAR (p->outputGainDb, expected, 1e-4);
    }
}

TEST (ParameterMapping, LoweringTheAmountScalesTheEqCompensation)
{
    auto p = makePrepared (48000.0);
    change (*p, "amount", 100.0f);
    // One second of stereo noise at amount 100 lets the compensation build up.
    run (*p, noise (2, 48000, 0.5f));

    std::vector<float> before;
    int nonZero = 0;
    // Records each band state's compensation in visiting order, and counts the non-zero ones.
    forEachBandState (*p, [&] (int, int, auto& s) { before.push_back (s.eqCompensationDb); nonZero += s.eqCompensationDb != 0.0f; });
    ASSERT_GT (nonZero, 50) << "the compensation should have built up";
    const float gainBefore = p->outputGainDb;

    change (*p, "amount", 50.0f);

    const float r = 0.5575221f; // (8 + 2.08) / (16 + 2.08)
    EXPECT_NEAR (p->outputGainDb, gainBefore * r, 1e-5f + 1e-6f * std::abs (gainBefore));
    size_t i = 0;
    // The second walk visits the states in the same order, so i picks the matching recorded value.
    forEachBandState (*p, [&] (int ch, int b, auto& s)
    {
        // Every band's compensation must scale by the same ratio as the output gain.
        EXPECT_NEAR (s.eqCompensationDb, before[i] * r, 1e-6f + 1e-6f * std::abs (before[i])) << ch << "/" << b;
        ++i;
    });
}

// With the low and high limits equal, changes to amount, anticlash, contrast and tremolo must
// leave the output gain exactly unchanged.
TEST (ParameterMapping, EqualBandLimitsMakeTheEstimateZero)
{
    auto p = makePrepared (48000.0);

    // A frequency both parameters can hold exactly: highfreq's grid is 33.600002 + k, lowfreq's 21 + 0.1 k.
    float common = 0.0f;
    // Tries up to 200 candidates snapped to highfreq's grid and keeps the first one that lowfreq's
    // snapping leaves unchanged.
    for (int k = 0; k < 200 && common == 0.0f; ++k)
    {
        const float candidate = snappedValue (*p, "highfreq", 1000.0f + (float) k);
        if (snappedValue (*p, "lowfreq", candidate) == candidate)
            common = candidate;
    }
    ASSERT_NE (common, 0.0f);

    change (*p, "lowfreq", common);
    change (*p, "highfreq", common);
    ASSERT_EQ (p->lowFreq, p->highFreq);
    const float gain = p->outputGainDb;

    change (*p, "amount", 80.0f);
    change (*p, "anticlash", 50.0f);
    change (*p, "contrast", 70.0f);
    change (*p, "contrast", -70.0f);
    change (*p, "tremolo", 2.0f);
    // None of the changes lowers amount or anticlash, so each moves the gain by a difference of
    // two estimates, both of which must be zero here.
    EXPECT_EQ (p->outputGainDb, gain);
}

TEST (ParameterMapping, PreserveEqSwitchMovesTheGainByTheAverageCompensation)
{
    struct Case { const char* name; float compensationDb; };

    for (const auto& c : { Case { "typical", -2.0f }, Case { "capped", 10.0f } })
    {
        SCOPED_TRACE (c.name);
        auto p = makePrepared (48000.0);

        // Only channel 0's states get the tested value. Channel 1 gets 100 dB, which would show at
        // once if it were counted.
        for (auto& s : p->bandStates[0])
            s.eqCompensationDb = c.compensationDb;
        for (auto& s : p->bandStates[1])
            s.eqCompensationDb = 100.0f; // only the mid channel counts

        // The expected average weights each band that holds bins by its rangeWeight and divides by
        // numActiveBandsForEQ. It is capped at 6 dB, so the gain step is at most 15 dB.
        double sum = 0.0;
        for (const auto& band : p->bands)
            if (band.binCount > 0)
                sum += band.rangeWeight * c.compensationDb;
        const double average = std::min (sum / p->numActiveBandsForEQ, 6.0);

        const float g0 = p->outputGainDb;
        change (*p, "preserveEQ", 0.0f);
        // Switching preserveEQ off moves the gain by -2.5 times the average, so an average of -2
        // dB raises it by 5 dB.
        EXPECT_NEAR (p->outputGainDb, g0 - 2.5 * average, 1e-4);
        EXPECT_EQ (p->preserveEQEnabled, 0);

        const float g1 = p->outputGainDb;
        change (*p, "preserveEQ", 1.0f);
        // Switching back on reverses the step from wherever the gain now is.
        EXPECT_NEAR (p->outputGainDb, g1 + 2.5 * average, 1e-4);
        EXPECT_EQ (p->preserveEQEnabled, 1);
    }
}

//==================================================================================================
TEST (ParameterMapping, MixSetsTheShareOfTheAttackUsedAsLookahead)
{
    struct Case { float mix; double share; };
    // The share is 1 up to mix 33, 0 from mix 75, and (0.75 - mix) / 0.42 in between. Mix 33 gives
    // exactly 1, 54 gives 0.5, and 74 about 0.024.
    const Case cases[] = { { 0.0f, 1.0 }, { 33.0f, 1.0 }, { 40.0f, (0.75 - 0.40) / 0.42 }, { 54.0f, 0.5 },
                           { 74.0f, (0.75 - 0.74) / 0.42 }, { 75.0f, 0.0 }, { 100.0f, 0.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("mix " + std::to_string (c.mix));
        auto p = makePrepared (48000.0);
        change (*p, "attack", 120.0f); // long enough for a frame of detector delay in the low bands
        change (*p, "mix", c.mix);

        int delayedStates = 0;
        forEachBandState (*p, [&] (int ch, int b, auto& s)
        {
            SCOPED_TRACE (std::to_string (ch) + "/" + std::to_string (b));
            // The look-ahead is 5 % of each band's attack time times the share, so 100 ms attack
            // at full share gives 5 ms.
            const double expectedMs = s.attackTimeMs * 0.05 * c.share;
            ASSERT_NEAR (s.lookaheadMs, expectedMs, 1e-5 + 1e-5 * expectedMs);
            // The detector delay is the look-ahead in frames, rounded to the nearest. At a band
            // frame rate of 216, a 6 ms look-ahead gives 1.296, so 1 frame.
            ASSERT_EQ (s.detectorDelayFrames, std::nearbyint (s.bandFrameRate * (s.lookaheadMs * 0.001f)));
            delayedStates += s.detectorDelayFrames > 0.0f;
        });

        // A full share must delay at least one state, and a zero share must delay none.
        if (c.share == 1.0)
            EXPECT_GT (delayedStates, 0);

        if (c.share == 0.0)
            EXPECT_EQ (delayedStates, 0);
    }
}

TEST (ParameterMapping, ReleaseSetsTheReleaseCoefficientOfEveryBand)
{
    for (const float releaseMs : { 10.0f, 52.4f, 300.0f })
    {
        SCOPED_TRACE ("release " + std::to_string (releaseMs));
        auto p = makePrepared (48000.0);
        change (*p, "release", releaseMs);
        // rawValue reads the value the parameter actually holds, which may be snapped from the
        // requested one.
        const double ms = rawValue (*p, "release");
        // At 48000 / 222, about 216.2 frames per second, 10 ms is about 2.16 frames, and 1 -
        // exp(-1 / 2.16) is about 0.3703.
        const double expected = 1.0 - std::exp (-1.0 / (48000.0 / 222.0 * ms * 0.001));

        if (releaseMs == 10.0f)
            EXPECT_NEAR (expected, 0.3703, 1e-4);

        forEachBandState (*p, [&] (int ch, int b, auto& s) { ASSERT_NEAR (s.releaseCoefficient, expected, 1e-5) << ch << "/" << b; });
    }
}

//==================================================================================================
TEST (ParameterMapping, ReenableRequestsWhenBothChannelsEndUpOff)
{
    auto p = makePrepared (48000.0);

    struct Step { const char* id; float value; int mid, side, request; };
    // Request 2 follows mid being switched off while side is off, and request 1 follows side being
    // switched off while mid is off. Both channels then stay off as set, and switching one back on
    // returns the request to 0.
    const Step steps[] = {
        { "side", 0.0f, 1, 0, 0 }, // mid still on
        { "mid", 0.0f, 0, 0, 2 },  // mid switched off while side is off
        { "side", 1.0f, 0, 1, 0 },
        { "side", 0.0f, 0, 0, 1 }, // side switched off while mid is off
        { "mid", 1.0f, 1, 0, 0 },
        { "mid", 0.0f, 0, 0, 2 },
        { "mid", 1.0f, 1, 0, 0 },
    };

    for (const auto& s : steps)
    {
        SCOPED_TRACE (juce::String (s.id) + " -> " + juce::String (s.value));
        change (*p, s.id, s.value);
        EXPECT_EQ (p->midEnabled, s.mid);
        EXPECT_EQ (p->sideEnabled, s.side);
        EXPECT_EQ (p->reenableRequest, s.request);
    }
}

TEST (ParameterMapping, MonoKeepsMidOnAndSideOff)
{
    auto p = makeProcessor();
    setMonoLayout (*p);
    p->prepareToPlay (48000.0, 512);
    applyQueuedChanges (*p); // the first block applies everything from the tree once more
    // A mono layout prepares a single channel, which mid must occupy.
    ASSERT_EQ (p->numChannels, 1);
    EXPECT_EQ (p->midEnabled, 1);
    EXPECT_EQ (p->sideEnabled, 0);

    change (*p, "mid", 0.0f);
    EXPECT_EQ (p->midEnabled, 1) << "the only channel cannot be switched off";
    EXPECT_EQ (p->reenableRequest, 0);

    change (*p, "side", 1.0f); // the tree already says on: toggle through off
    change (*p, "side", 0.0f);
    EXPECT_EQ (p->sideEnabled, 0);
    change (*p, "side", 1.0f);
    EXPECT_EQ (p->sideEnabled, 0) << "there is no side channel to switch on";

    // Applying everything from the tree follows the tree, where the handler would force mid on.
    ASSERT_EQ (rawValue (*p, "mid"), 0.0f);
    p->prepareToPlay (48000.0, 256);
    EXPECT_EQ (p->midEnabled, 0);
    EXPECT_EQ (p->sideEnabled, 0);
}

//==================================================================================================
TEST (ParameterMapping, SidechainParameterIsIgnoredOutsideTheAudioUnitWrapper)
{
    // Four wrapper types other than the Audio Unit one.
    for (auto wrapper : { juce::AudioProcessor::wrapperType_Undefined, juce::AudioProcessor::wrapperType_VST3,
                          juce::AudioProcessor::wrapperType_LV2, juce::AudioProcessor::wrapperType_Standalone })
    {
        SCOPED_TRACE ((int) wrapper);
        auto p = makePrepared (48000.0, 512, wrapper);
        change (*p, "sidechain", 1.0f);
        run (*p, noise (2, 1024));

        EXPECT_EQ (p->sidechainActive, 0);
        EXPECT_EQ (p->sidechainChanged, 0);
        EXPECT_EQ (p->sidechainRequested, 0);
        EXPECT_EQ (p->lookaheadFrames, 0.0f);
        // 1775 is the latency without a key. The Audio Unit test expects 2219 with the key, 444
        // more, which is lookaheadFrames 2 times 222.
        EXPECT_EQ (p->getLatencySamples(), 1775);

        // A full preparation re-reads the tree, where the switch is still on, and must still
        // ignore it.
        p->prepareToPlay (48000.0, 256);
        EXPECT_EQ (p->sidechainActive, 0);
        EXPECT_EQ (p->getLatencySamples(), 1775);
    }
}

TEST (ParameterMapping, SidechainParameterSwitchesTheKeyUnderTheAudioUnitWrapper)
{
    auto p = makePrepared (48000.0, 512, juce::AudioProcessor::wrapperType_AudioUnit);
    ASSERT_EQ (p->wrapperType, juce::AudioProcessor::wrapperType_AudioUnit);
    EXPECT_EQ (p->sidechainActive, 0);
    EXPECT_EQ (p->getLatencySamples(), 1775);

    // This only queues the switch, so the key stays off until the queue is applied.
    setParameter (*p, "sidechain", 1.0f);
    EXPECT_EQ (p->sidechainActive, 0) << "switched before the next block";
    applyQueuedChanges (*p);
    EXPECT_EQ (p->sidechainActive, 1);
    EXPECT_EQ (p->sidechainChanged, 0);
    EXPECT_EQ (p->lookaheadFrames, 2.0f);
    // 2219 = 1775 + 2 * 222, for the two look-ahead frames.
    EXPECT_EQ (p->getLatencySamples(), 2219);

    // Processing 4096 samples with the key on must give finite output and keep the latency.
    const auto out = run (*p, noise (2, 4096));
    for (int i = 0; i < out.getNumSamples(); ++i)
        ASSERT_TRUE (std::isfinite (out.getSample (0, i)));
    EXPECT_EQ (p->getLatencySamples(), 2219);

    change (*p, "sidechain", 0.0f);
    // Once applied, switching off returns the latency to 1775 at once.
    EXPECT_EQ (p->sidechainActive, 0);
    EXPECT_EQ (p->getLatencySamples(), 1775);

    // Applying everything reads the switch from the tree.
    auto q = makeProcessor (juce::AudioProcessor::wrapperType_AudioUnit);
    // The switch is set before the first preparation, and the preparation reads it from the tree.
    setParameter (*q, "sidechain", 1.0f);
    q->prepareToPlay (48000.0, 512);
    EXPECT_EQ (q->sidechainActive, 1);
    EXPECT_EQ (q->getLatencySamples(), 2219);
}

//==================================================================================================
namespace
{
/** More changes than the queue between two blocks holds: the later ones are dropped, and the
    processor has to catch up by re-reading the tree. */
void floodTheQueue (SpindrelAudioProcessor& p)
{
    // 1100 changes to mix, alternating between 20 and 30 so consecutive values differ.
    for (int i = 0; i < 1100; ++i)
        setParameter (p, "mix", (float) (i % 2) * 10.0f + 20.0f);
}
} // namespace

TEST (ParameterMapping, ChangesLostToAFullQueueStillReachTheEngine)
{
    auto p = makePrepared (48000.0);
    applyQueuedChanges (*p);

    floodTheQueue (*p);
    // These four come after the flood and may never reach the queue.
    setParameter (*p, "attack", 50.0f);
    setParameter (*p, "release", 200.0f);
    setParameter (*p, "amount", 80.0f);
    setParameter (*p, "mix", 60.0f);
    applyQueuedChanges (*p);

    // The final settings must show despite the lost changes, e.g. amount 80 % as 16 * 80 / 100 =
    // 12.8.
    EXPECT_FLOAT_EQ (p->wetMix, 0.6f);
    EXPECT_FLOAT_EQ (p->attackFactor, 0.5f);
    EXPECT_FLOAT_EQ (p->amountFactor, 12.8f);

    // The derived per-band values follow the final settings too.
    const double releaseCoefficient = 1.0 - std::exp (-1.0 / (p->frameRate * 0.2));
    int staleAttack = 0;

    forEachBandState (*p, [&] (int ch, int b, auto& s)
    {
        SCOPED_TRACE (std::to_string (ch) + "/" + std::to_string (b));
        ASSERT_NEAR (s.releaseCoefficient, releaseCoefficient, 1e-5);
        ASSERT_FLOAT_EQ (s.amountDb, 12.8f);
        // Each band's expected attack is half the table attack for its low frequency, matching
        // attack 50 %.
        const double attackMs = 0.5 * tableRatioAndAttack (normalisedLogFrequency (p->bands[b].lowFrequency)).attackMs;
        staleAttack += std::abs (s.attackTimeMs - attackMs) > 1e-3;
    });

    EXPECT_EQ (staleAttack, 0) << "the band attack times still belong to attack "
                               << p->bandStates[0][0].attackTimeMs / 0.6f << " %, not 50 %";
}

TEST (ParameterMapping, SidechainSwitchLostToAFullQueueStillSetsTheLatency)
{
    // The Audio Unit wrapper makes the sidechain parameter count.
    auto p = makePrepared (48000.0, 512, juce::AudioProcessor::wrapperType_AudioUnit);
    applyQueuedChanges (*p);

    floodTheQueue (*p);
    setParameter (*p, "sidechain", 1.0f);
    // The switch arrives only after the queue has been flooded.
    applyQueuedChanges (*p);

    EXPECT_EQ (p->sidechainActive, 1);
    EXPECT_EQ (p->lookaheadFrames, 2.0f) << "the key is used without its look-ahead";
    // The latency must be 2219, as when the switch comes through the queue.
    EXPECT_EQ (p->getLatencySamples(), 2219);
}
