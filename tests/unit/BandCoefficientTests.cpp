// Per-band coefficients: frame-rate terms, the ratio and attack-time table, look-ahead and attack
// coefficients, the amount and ratio rescaling of the band states, the band weights and the
// smoothing filters.

#include "EngineTestHelpers.h"

using namespace spindrel::test;

namespace
{
// Sets a parameter and then applies the queued changes straight away, so the band states read next
// already reflect the new value; the preparation cases below call setParameter alone and let
// prepareToPlay pick the value up.
void change (SpindrelAudioProcessor& p, const char* id, float value)
{
    setParameter (p, id, value);
    applyQueuedChanges (p);
}

// The tolerance is an absolute floor plus a share of the expected value: for an expected 0.18 and
// relative 1e-4 the allowed error is 1e-7 + 1.8e-5. The floor keeps an expected 0 from demanding
// exact equality.
bool isRelativelyNear (double actual, double expected, double relative, double absolute = 1e-7)
{
    return std::abs (actual - expected) <= absolute + relative * std::abs (expected);
}

/** What a band with the given lower edge should hold at a frame rate and attack scale. */
struct ExpectedBand
{
    // The ratio and attack coefficient are per band state; the contrast coefficient is kept per
    // band, since it uses the unscaled table time.
    double ratio, attackMs, lookaheadMs, attackCoefficient, contrastCoefficient;
};

// Rebuilds the band's values independently of the engine from the reference table, so every test
// compares the engine against the same chain of steps.
ExpectedBand expectedBand (double lowFrequency, double frameRate, double attackScale)
{
    const auto [ratio, tableMs] = tableRatioAndAttack (normalisedLogFrequency (lowFrequency));
    ExpectedBand e {};
    e.ratio = ratio;
    e.attackMs = attackScale * tableMs;
    e.lookaheadMs = 0.05 * e.attackMs;
    // The attack runs over the time left after the look-ahead: 95 % of the scaled attack,
    // converted to frames.
    const double attackFrames = frameRate * 0.001 * (e.attackMs - e.lookaheadMs);
    // The left side is the remaining attack in milliseconds. Below 0.0001 ms, which includes
    // attack 0, the coefficient is 1 (instant) instead of dividing by a zero frame count. Worked
    // at 1 kHz and 216.216 frames/s: 24.2323 - 1.21162 = 23.0207 ms = 4.9774 frames, so 1 -
    // exp(-0.2009) = 0.18201.
    e.attackCoefficient = attackFrames * 1000.0 / frameRate < 0.0001 ? 1.0 : 1.0 - std::exp (-1.0 / attackFrames);
    // The contrast term settles in 0.35 of the table time, whatever the attack setting.
    e.contrastCoefficient = 1.0 - std::exp (-1.0 / (tableMs * 0.00035 * frameRate));
    // The contrast value at 1 kHz: 24.2323 ms x 0.00035 x 216.216 = 1.8338 frames, so 1 -
    // exp(-0.5453) = 0.42034.
    return e;
}
} // namespace

//==================================================================================================
TEST (BandCoefficients, FrameRateTermsAt48k)
{
    auto p = makePrepared (48000.0);
    // 48000 / 222 = 216.21622 frames per second.
    ASSERT_FLOAT_EQ (p->frameRate, 216.21622f);

    // Every channel and band state must hold the same frame-rate terms, checked one by one.
    forEachBandState (*p, [] (int ch, int b, auto& s)
    {
        SCOPED_TRACE (std::to_string (ch) + "/" + std::to_string (b));
        ASSERT_FLOAT_EQ (s.bandFrameRate, 216.21622f);
        ASSERT_EQ (s.fastReleaseThresholdDb, 10.0f);
        ASSERT_EQ (s.peakFloorDb, -140.0f);
        // Each term is a constant scaled by the frame rate, as in the random bands of the gain
        // computer tests: 2 / 216.216 = 0.00925, 2205 / 216.216 = 10.198125, 0.4 / 216.216 =
        // 0.00185, 0.5 / 216.216 = 0.0023125 and 2 x 216.216 = 432.43.
        ASSERT_FLOAT_EQ (s.peakReleaseDb, 0.00925f);
        ASSERT_FLOAT_EQ (s.ceilingFeedback, 10.198125f);
        ASSERT_FLOAT_EQ (s.eqCompensationRate, 0.00185f);
        ASSERT_FLOAT_EQ (s.eqCompensationMaxStep, 0.0023125f);
        ASSERT_FLOAT_EQ (s.eqCompensationSlope, 432.43243f);
    });
}

TEST (BandCoefficients, WorkedBandWithItsLowerEdgeAt1kHz)
{
    // The reference table reproduces the worked values ...
    const double frameRate = 48000.0 / 222.0;
    EXPECT_NEAR (normalisedLogFrequency (1000.0), 0.55843, 1e-5);
    const auto e = expectedBand (1000.0, frameRate, 1.0);
    EXPECT_NEAR (e.ratio, 4.14882, 1e-5);
    EXPECT_NEAR (e.attackMs, 24.2323, 1e-4);
    EXPECT_NEAR (e.lookaheadMs, 1.21162, 1e-5);
    // A 1.21 ms look-ahead is 0.262 frames, which rounds to 0, so this band has no detector delay.
    EXPECT_EQ (std::nearbyint (frameRate * 0.001 * e.lookaheadMs), 0.0);
    EXPECT_NEAR (e.attackCoefficient, 0.182011, 1e-6);
    EXPECT_NEAR (e.contrastCoefficient, 0.420342, 1e-6);

    // ... and the engine's band nearest to 1 kHz holds what the table gives for its own edge.
    auto p = makePrepared (48000.0);
    // Linear search for the band edge closest to 1 kHz; the strict comparison keeps the lower
    // index on a tie.
    int nearest = 0;
    for (int b = 0; b < spindrel::numBands; ++b)
        if (std::abs (p->bands[b].lowFrequency - 1000.0f) < std::abs (p->bands[nearest].lowFrequency - 1000.0f))
            nearest = b;

    // The engine has no edge at exactly 1 kHz, so the expected values are rebuilt for the edge it
    // does have.
    ASSERT_NEAR (p->bands[nearest].lowFrequency, 1000.0f, 20.0f);
    const auto expected = expectedBand (p->bands[nearest].lowFrequency, frameRate, 1.0);

    // Both channel states of a band must carry identical coefficients.
    for (int ch = 0; ch < 2; ++ch)
    {
        SCOPED_TRACE ("channel " + std::to_string (ch));
        const auto& s = p->bandStates[ch][nearest];
        EXPECT_NEAR (s.ratio, expected.ratio, 1e-4);
        EXPECT_NEAR (s.attackTimeMs, expected.attackMs, 1e-3);
        EXPECT_NEAR (s.lookaheadMs, expected.lookaheadMs, 1e-4);
        EXPECT_EQ (s.detectorDelayFrames, 0.0f);
        EXPECT_NEAR (s.attackCoefficient, expected.attackCoefficient, 1e-5);
    }

    EXPECT_NEAR (p->bands[nearest].contrastCoefficient, expected.contrastCoefficient, 1e-5);
}

//==================================================================================================
struct TableCase
{
    double sampleRate;
    float attack;
};

class BandTimeConstants : public ::testing::TestWithParam<TableCase> {};

TEST_P (BandTimeConstants, EveryBandFollowsTheRatioAndAttackTable)
{
    const auto [rate, attack] = GetParam();
    auto p = makePrepared (rate);

    // The 100 % cases check the freshly prepared processor; every other attack goes through the
    // parameter change handler.
    if (attack != 100.0f)
        change (*p, "attack", attack);

    const double frameRate = p->frameRate;
    // The scale is read back from the processor's parameter rather than taken from the case, so
    // the expectation uses the value actually held.
    const double attackScale = rawValue (*p, "attack") * 0.01;

    for (int b = 0; b < spindrel::numBands; ++b)
    {
        const auto e = expectedBand (p->bands[b].lowFrequency, frameRate, attackScale);
        EXPECT_TRUE (isRelativelyNear (p->bands[b].contrastCoefficient, e.contrastCoefficient, 1e-4)) << "band " << b;

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& s = p->bandStates[ch][b];
            SCOPED_TRACE ("band " + std::to_string (b) + " channel " + std::to_string (ch));
            ASSERT_TRUE (isRelativelyNear (s.ratio, e.ratio, 1e-4)) << s.ratio << " vs " << e.ratio;
            ASSERT_TRUE (isRelativelyNear (s.attackTimeMs, e.attackMs, 1e-4)) << s.attackTimeMs << " vs " << e.attackMs;
            ASSERT_TRUE (isRelativelyNear (s.lookaheadMs, e.lookaheadMs, 1e-4)) << s.lookaheadMs << " vs " << e.lookaheadMs;
            ASSERT_TRUE (isRelativelyNear (s.attackCoefficient, e.attackCoefficient, 1e-4)) << s.attackCoefficient << " vs " << e.attackCoefficient;
            // The delay is the look-ahead in frames, rounded to the nearest integer: at 48 kHz a
            // 1.21 ms look-ahead gives 0.262 frames, which is 0.
            ASSERT_EQ (s.detectorDelayFrames, std::nearbyint (s.bandFrameRate * (s.lookaheadMs * 0.001f)));
            // The ceiling is amount x (1 - 1/ratio), never below 0: an 8 dB amount at ratio 4
            // gives 6 dB.
            ASSERT_TRUE (isRelativelyNear (s.ceilingDb, std::max (0.0, s.amountDb * (1.0 - 1.0 / e.ratio)), 1e-4));
        }
    }

    // Above about 7.4 kHz the table is flat; the lowest band sits at its start.
    int flatBands = 0;
    for (int b = 0; b < spindrel::numBands; ++b)
    {
        // Bands whose lower edge lies past 0.845 on the normalised log scale must all hold the
        // flat-table ratio of 1.5 and a 9 ms attack.
        if (normalisedLogFrequency (p->bands[b].lowFrequency) >= 0.845 + 1e-6)
        {
            ++flatBands;
            EXPECT_EQ (p->bandStates[0][b].ratio, 1.5f) << "band " << b;
            EXPECT_FLOAT_EQ (p->bandStates[0][b].attackTimeMs, (float) (9.0 * attackScale)) << "band " << b;
        }
    }
    // More than 40 bands fall in the flat region at every tested rate.
    EXPECT_GT (flatBands, 40);
    EXPECT_NEAR (p->bandStates[0][0].ratio, 4.2f, 1e-4f);
    EXPECT_NEAR (p->bandStates[0][0].attackTimeMs, 60.0 * attackScale, 1e-3);
}

// Case names come out as, for example, "22050_attack37".
INSTANTIATE_TEST_SUITE_P (BandCoefficients, BandTimeConstants,
                          ::testing::Values (TableCase { 48000.0, 100.0f }, TableCase { 44100.0, 100.0f },
                                             TableCase { 96000.0, 100.0f }, TableCase { 48000.0, 60.0f },
                                             TableCase { 48000.0, 120.0f }, TableCase { 22050.0, 37.0f }),
                          [] (const auto& info) { return std::to_string ((int) info.param.sampleRate) + "_attack" + std::to_string ((int) info.param.attack); });

TEST (BandCoefficients, AttackZeroRemovesAttackAndLookahead)
{
    // Attack 0 must give the same result whether it is already set when preparation computes the
    // states or arrives later through the change handler.
    for (bool throughPreparation : { false, true })
    {
        SCOPED_TRACE (throughPreparation ? "preparation" : "handler");
        auto p = makeProcessor();

        if (throughPreparation)
        {
            setParameter (*p, "attack", 0.0f);
            p->prepareToPlay (48000.0, 512);
        }
        else
        {
            p->prepareToPlay (48000.0, 512);
            change (*p, "attack", 0.0f);
        }

        forEachBandState (*p, [] (int ch, int b, auto& s)
        {
            SCOPED_TRACE (std::to_string (ch) + "/" + std::to_string (b));
            ASSERT_EQ (s.attackTimeMs, 0.0f);
            ASSERT_EQ (s.lookaheadMs, 0.0f);
            ASSERT_EQ (s.detectorDelayFrames, 0.0f);
            // A coefficient of 1 takes the full step in one frame, matching the branch in
            // expectedBand for zero remaining attack time.
            ASSERT_EQ (s.attackCoefficient, 1.0f);
        });
    }
}

//==================================================================================================
namespace
{
/** A processor that has compressed loud noise for a second, with some reduction in many bands. */
std::unique_ptr<SpindrelAudioProcessor> compressingProcessor (float amount)
{
    // Parameters are set before preparation so they are in force from the first frame; one second
    // of loud noise leaves reduction standing in many bands.
    auto p = makeProcessor();
    setParameter (*p, "amount", amount);
    setParameter (*p, "anticlash", 100.0f);
    setParameter (*p, "mix", 100.0f);
    p->prepareToPlay (48000.0, 512);
    run (*p, noise (2, 48000, 0.9f, 3));
    return p;
}

// The copy follows forEachBandState's traversal order, so two copies of the same processor line up
// index by index.
std::vector<spindrel::BandState> copyStates (SpindrelAudioProcessor& p)
{
    std::vector<spindrel::BandState> states;
    forEachBandState (p, [&] (int, int, auto& s) { states.push_back (s); });
    return states;
}
} // namespace

TEST (BandCoefficients, AmountRescalesTheBandStates)
{
    auto p = compressingProcessor (0.0f);
    const auto atZero = copyStates (*p);
    // Without real reduction the scale checks below would pass trivially on zeros.
    const auto reducing = std::count_if (atZero.begin(), atZero.end(), [] (const auto& s) { return s.gainReductionDb > 0.1f; });
    ASSERT_GT (reducing, 20) << "the fixture should compress";

    // shift is the change in amount in dB and scale the expected factor on the stored reduction.
    // From 0 to 16 dB the factor 17 is capped at 1.5; from 16 to 8 dB it is (1 + 8) / (1 + 16) =
    // 9/17.
    struct Step { float amount; double shift; double scale; };
    // 0 -> 16 dB: the reduction would scale by 17 but is capped at 1.5; 16 -> 8 dB scales by 9/17.
    for (const auto& step : { Step { 100.0f, 16.0, 1.5 }, Step { 50.0f, -8.0, 9.0 / 17.0 } })
    {
        SCOPED_TRACE ("amount " + std::to_string (step.amount));
        const auto before = copyStates (*p);
        change (*p, "amount", step.amount);
        // The amount parameter maps linearly onto 0 to 16 dB: 100 gives 16 and 50 gives 8.
        const float a = 16.0f * step.amount / 100.0f;

        size_t i = 0;
        forEachBandState (*p, [&] (int ch, int b, auto& s)
        {
            SCOPED_TRACE (std::to_string (ch) + "/" + std::to_string (b));
            const auto& old = before[i++];
            ASSERT_EQ (s.amountDb, a);
            ASSERT_NEAR (s.peakDb, old.peakDb - step.shift, 1e-4);
            ASSERT_NEAR (s.envelopeDb, old.envelopeDb - step.shift, 1e-4);
            // The tolerance grows with the old reduction to allow float rounding on large values.
            ASSERT_NEAR (s.gainReductionDb, old.gainReductionDb * step.scale, 1e-5 + 1e-6 * old.gainReductionDb);
            // The stage offsets are fixed shares of the amount: 16 dB gives 7.2 and 12.6 dB.
            ASSERT_FLOAT_EQ (s.stage2OffsetDb, a * 0.45f);
            ASSERT_FLOAT_EQ (s.stage3OffsetDb, a * 0.7875f);
            ASSERT_NEAR (s.ceilingDb, std::max (0.0, (1.0 - 1.0 / s.ratio) * a), 1e-5);
            ASSERT_EQ (s.ratio, old.ratio);
        });
    }
}

TEST (BandCoefficients, RepreparationKeepsTheCompressionState)
{
    // The table ratio is reached by the first run after construction; later runs scale by exactly 1.
    auto p = compressingProcessor (60.0f);
    const auto before = copyStates (*p);
    // A different block size is used on purpose; the compression state must come through bit for
    // bit.
    p->prepareToPlay (48000.0, 256);
    const auto after = copyStates (*p);

    ASSERT_EQ (before.size(), after.size());
    for (size_t i = 0; i < before.size(); ++i)
    {
        SCOPED_TRACE (i);
        ASSERT_EQ (after[i].gainReductionDb, before[i].gainReductionDb);
        ASSERT_EQ (after[i].peakDb, before[i].peakDb);
        ASSERT_EQ (after[i].envelopeDb, before[i].envelopeDb);
        ASSERT_EQ (after[i].ratio, before[i].ratio);
    }
}

TEST (BandCoefficients, AttackChangeKeepsTheDetectorDelay)
{
    // A steady low tone, compressed with a frame of detector delay in its band at both attack settings.
    const auto tone = sine (2, 96000, 48000.0, 62.0, 0.9f);
    // The first 256 samples of the tone, fed to all three processors after the change so only the
    // change itself separates them.
    juce::AudioBuffer<float> lastBlock (2, 256);
    for (int ch = 0; ch < 2; ++ch)
        lastBlock.copyFrom (ch, 0, tone, ch, 0, 256);

    // Three processors built and run identically hold identical states until the attack change.
    // Mix 0 still runs the engine, whose gains are what is compared.
    const auto compressed = []
    {
        auto p = makeProcessor();
        setParameter (*p, "attack", 120.0f);
        setParameter (*p, "mix", 0.0f);
        p->prepareToPlay (48000.0, 256);
        return p;
    };

    auto reference = compressed();
    auto changed = compressed();
    auto emptied = compressed();
    run (*reference, tone, 256);
    run (*changed, tone, 256);
    run (*emptied, tone, 256);

    // Takes the band with at least one frame of delay and the deepest reduction on channel 0.
    int band = -1;
    for (int b = 0; b < spindrel::numBands; ++b)
        if (reference->bandStates[0][b].detectorDelayFrames >= 1.0f
            && (band < 0 || reference->bandStates[0][b].gainReductionDb > reference->bandStates[0][band].gainReductionDb))
            band = b;

    ASSERT_GE (band, 0);
    ASSERT_GT (reference->bandStates[0][band].gainReductionDb, 1.0f) << "the tone should be compressed";

    change (*changed, "attack", 100.0f);
    ASSERT_GE (changed->bandStates[0][band].detectorDelayFrames, 1.0f) << "the delay must still matter after the change";

    // What emptying the delays on the change would do.
    change (*emptied, "attack", 100.0f);
    // Clears every detector delay, modelling what emptying them on the change would do.
    for (auto& channelStates : emptied->bandStates)
        for (auto& s : channelStates)
            s.detectorDelay.reset();

    run (*reference, lastBlock, 256);
    run (*changed, lastBlock, 256);
    run (*emptied, lastBlock, 256);

    const float expected = reference->bandStates[0][band].gainReductionDb;
    const float kept = changed->bandStates[0][band].gainReductionDb;
    const float lost = emptied->bandStates[0][band].gainReductionDb;

    // The new attack time itself changes the trajectory a little; an emptied delay changes it a lot.
    EXPECT_NEAR (kept, expected, 0.1f * expected) << "band " << band;
    // The check is meaningful only if the emptied delay moves the result over four times as far as
    // the kept one.
    EXPECT_GT (std::abs (lost - expected), std::abs (kept - expected) * 4.0f) << "the check cannot tell an emptied delay";
}

//==================================================================================================
TEST (BandCoefficients, BandWeightsFollowTheLimits)
{
    struct Case { const char* name; float low, high; };

    for (const auto& c : { Case { "defaults", 43.0f, 14000.0f }, Case { "narrow", 200.0f, 5000.0f }, Case { "wide", 21.0f, 21200.0f } })
    {
        SCOPED_TRACE (c.name);
        auto p = makePrepared (48000.0);
        change (*p, "lowfreq", c.low);
        change (*p, "highfreq", c.high);
        // The limits are read back from the parameters, so the expected weights use the values the
        // processor holds.
        const double low = rawValue (*p, "lowfreq");
        const double high = rawValue (*p, "highfreq");
        ASSERT_EQ (p->lowFreq, (float) low);
        ASSERT_EQ (p->highFreq, (float) high);

        int fading = 0;
        int outside = 0;

        for (int b = 0; b < spindrel::numBands; ++b)
        {
            const auto& band = p->bands[b];
            const double centre = std::sqrt ((double) band.lowFrequency * band.highFrequency);
            // Weights fade with the log distance of the band's geometric centre outside the limit:
            // a 37 Hz centre under a 43 Hz low limit is ln(43/37) = 0.150 out, about half weight.
            const double range = centre < low ? fadeWeight (std::log (low / centre))
                               : centre > high ? fadeWeight (std::log (centre / high)) : 1.0;
            const double edge = centre < 40.0 ? fadeWeight (std::log (40.0 / centre))
                              : centre > 12500.0 ? fadeWeight (std::log (centre / 12500.0)) : 1.0;

            EXPECT_NEAR (band.rangeWeight, range, 2e-5) << "band " << b << " at " << centre << " Hz";
            EXPECT_NEAR (band.edgeWeight, edge, 2e-5) << "band " << b << " at " << centre << " Hz";
            fading += range > 0.0 && range < 1.0;
            outside += range == 0.0;
        }

        EXPECT_GT (fading, 0);

        // Only a low limit above the fixed 40 Hz edge is asserted to leave bands fully outside the
        // range.
        if (c.low > 40.0f)
            EXPECT_GT (outside, 0);
    }

    // The fade: half way at 0.15 in ln f below the low limit, nothing from 0.3 on.
    EXPECT_DOUBLE_EQ (fadeWeight (0.15), 0.5);
    EXPECT_DOUBLE_EQ (fadeWeight (0.31), 0.0);
}

TEST (BandCoefficients, SmoothingFilterCutOffFollowsTheSmoothing)
{
    struct Case { float smoothing; double cutoff; };
    // The cutoff is 0.495 - 0.48 x (smoothing/100)^0.3 of the sample rate: 50 % gives 0.495 - 0.48
    // x 0.812 = 0.105, and 5 % gives 0.495 - 0.48 x 0.407 = 0.300.
    const Case cases[] = { { 0.0f, 0.495 }, { 100.0f, 0.015 }, { 50.0f, 0.495 - 0.48 * std::pow (0.5, 0.3) }, { 5.0f, 0.495 - 0.48 * std::pow (0.05, 0.3) } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("smoothing " + std::to_string (c.smoothing));
        auto p = makePrepared (48000.0);
        // Going through 40 first makes the second call a real change for each case.
        change (*p, "smoothing", 40.0f);
        change (*p, "smoothing", c.smoothing);
        const auto expected = butterworthLowPass (c.cutoff);

        for (int index : { 0, 1, 2, 3 }) // forward and backward pass of both channels
        {
            SCOPED_TRACE ("filter " + std::to_string (index));
            const auto& coefficients = *p->smoothingFilters[index].coefficients;
            // JUCE stores a second-order filter as five normalised coefficients: b0, b1, b2, a1
            // and a2.
            ASSERT_EQ (coefficients.coefficients.size(), 5);

            for (int i = 0; i < 5; ++i)
                EXPECT_NEAR (coefficients.coefficients[i], expected[(size_t) i], 1e-5) << "coefficient " << i;

            // A Butterworth low-pass has unit gain at DC and 1/sqrt(2) at its cutoff, given here
            // as a fraction of a unit sample rate.
            EXPECT_NEAR (coefficients.getMagnitudeForFrequency (0.0, 1.0), 1.0, 1e-4);
            EXPECT_NEAR (coefficients.getMagnitudeForFrequency (c.cutoff, 1.0), std::sqrt (0.5), 1e-3);
        }
    }

    // The detector levels are smoothed by the set a smoothing factor of 0.4^0.3 gives.
    auto p = makePrepared (48000.0);
    // 0.4^0.3 = 0.760, giving a cutoff of 0.495 - 0.365 = 0.130. A fresh processor is used, so no
    // smoothing change has touched filters 4 to 7.
    const auto detector = butterworthLowPass (0.495 - 0.48 * std::pow (0.4, 0.3));

    for (int index : { 4, 5, 6, 7 })
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR (p->smoothingFilters[index].coefficients->coefficients[i], detector[(size_t) i], 1e-5) << index << "/" << i;
}
