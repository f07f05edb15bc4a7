#include "engine/BandGainComputer.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <random>

using spindrel::BandGainInputs;
using spindrel::BandState;
using spindrel::computeBandGain;
using spindrel::kneeGain;

namespace
{
/** A band with instant attack and release, no EQ tracking and a ceiling out of the way, so each
    test switches on only the stage it looks at. */
BandState plainBand()
{
    BandState s;
    s.amountDb = 6.0f;
    s.peakDb = -100.0f;
    s.envelopeDb = -100.0f;
    s.peakReleaseDb = 0.5f;
    s.fastReleaseThresholdDb = 10.0f;
    s.peakFloorDb = -140.0f;
    s.envelopeCoefficient = 0.1f;
    s.ratio = 4.0f;
    s.kneeHalfWidthDb = 2.0f;
    s.kneeFactor = 0.125f;
    s.stage2OffsetDb = 2.7f;
    s.stage3OffsetDb = 4.725f;
    s.attackCoefficient = 1.0f;
    s.releaseCoefficient = 1.0f;
    s.ceilingDb = 1000.0f;
    s.ceilingFeedback = 1.0f;
    s.eqCompensationRate = 0.0f;
    s.eqCompensationMaxStep = 0.0f;
    s.eqCompensationSlope = 0.0f;
    s.detectorDelayFrames = 0.0f;
    return s;
}

/** A band alone in its frame: it is the loudest in detector and signal. */
BandGainInputs alone (float levelDb, float anticlash = 0.0f, bool preserveEq = false)
{
    return { levelDb, levelDb, levelDb, levelDb, anticlash, preserveEq };
}

/** Random band states and inputs around the values the engine uses, for properties that must hold
    for every state. */
struct RandomBands
{
    std::mt19937 random { 1234 };

    float uniform (float lo, float hi) { return std::uniform_real_distribution<float> (lo, hi) (random); }

    BandState state()
    {
        BandState s = plainBand();
        const float frameRate = uniform (10.0f, 240.0f);
        s.amountDb = uniform (0.0f, 16.0f);
        s.peakDb = uniform (-140.0f, 20.0f);
        s.envelopeDb = uniform (-140.0f, 20.0f);
        s.gainReductionDb = uniform (0.0f, 40.0f);
        s.eqCompensationDb = uniform (-9.0f, 0.0f);
        s.ratio = uniform (1.5f, 24.6f);
        s.stage2OffsetDb = s.amountDb * 0.45f;
        s.stage3OffsetDb = s.amountDb * 0.7875f;
        s.attackCoefficient = uniform (0.01f, 1.0f);
        s.releaseCoefficient = uniform (0.01f, 1.0f);
        s.ceilingDb = s.amountDb * (1.0f - 1.0f / s.ratio);
        s.ceilingFeedback = 2205.0f / frameRate;
        s.eqCompensationRate = 0.4f / frameRate;
        s.eqCompensationMaxStep = 0.5f / frameRate;
        s.eqCompensationSlope = 2.0f * frameRate;
        return s;
    }

    BandGainInputs inputs (bool preserveEq)
    {
        const float maxDetector = uniform (-120.0f, 10.0f), maxLevel = uniform (-120.0f, 10.0f);
        return { maxDetector - uniform (0.0f, 60.0f), maxLevel - uniform (0.0f, 60.0f), maxDetector, maxLevel,
                 uniform (0.0f, 16.0f), preserveEq };
    }
};
} // namespace

//==================================================================================================

TEST (BandGainComputer, PeakFollowerJumpsUpAndReleasesFastAboveTheThresholdDownToTheFloor)
{
    auto s = plainBand();
    s.peakDb = -50.0f;

    computeBandGain (s, alone (-20.0f));
    EXPECT_EQ (s.peakDb, -26.0f) << "a rise is taken in the same frame, lowered by the amount";

    computeBandGain (s, alone (-19.5f));
    EXPECT_EQ (s.peakDb, -25.5f);

    // Above 10 dB the peak falls 5 x 0.5 dB per frame, at or below it 0.5 dB.
    s.peakDb = 20.0f;
    const float fastThenSlow[] = { 17.5f, 15.0f, 12.5f, 10.0f, 9.5f, 9.0f };

    for (auto expected : fastThenSlow)
    {
        computeBandGain (s, alone (-200.0f));
        EXPECT_EQ (s.peakDb, expected);
    }

    s.peakDb = -139.75f;
    computeBandGain (s, alone (-200.0f));
    EXPECT_EQ (s.peakDb, -140.0f) << "never below the floor";
    computeBandGain (s, alone (-200.0f));
    EXPECT_EQ (s.peakDb, -140.0f);
}

TEST (BandGainComputer, KneeIsZeroBelowLinearAboveAndContinuousInBetween)
{
    for (const float ratio : { 1.5f, 4.0f, 24.6f })
    {
        const float rt = 1.0f - 1.0f / ratio, h = 2.0f, kf = 0.125f;
        SCOPED_TRACE (ratio);

        EXPECT_EQ (kneeGain (-h, rt, h, kf), 0.0f);
        EXPECT_FLOAT_EQ (kneeGain (h, rt, h, kf), h * rt);
        EXPECT_EQ (kneeGain (-5.0f, rt, h, kf), 0.0f);
        EXPECT_FLOAT_EQ (kneeGain (5.0f, rt, h, kf), 5.0f * rt);

        // Continuous and monotonic, never steeper than the ratio term (the quadratic's slope reaches
        // rt exactly at u = h).
        const float step = 1.0e-3f;
        float previous = kneeGain (-6.0f, rt, h, kf);

        for (int i = 1; i <= 12000; ++i)
        {
            const float u = -6.0f + (float) i * step, g = kneeGain (u, rt, h, kf);
            ASSERT_GE (g, previous) << "u " << u;
            ASSERT_LE (g - previous, rt * step * 1.01f + 1.0e-6f) << "u " << u;
            previous = g;
        }
    }
}

// The three stages together: with instant attack the reduction is their sum, which must be 0 up to
// the knee, monotonic in the overshoot and free of jumps where any stage enters its knee.
TEST (BandGainComputer, ThreeKneeStagesGiveAContinuousMonotonicReduction)
{
    const float threshold = -40.0f, step = 0.01f;
    float previous = 0.0f;

    for (int i = 0; i <= 3000; ++i)
    {
        const float over = -5.0f + (float) i * step;
        auto s = plainBand();
        s.envelopeCoefficient = 0.0f; // the threshold stays put
        s.envelopeDb = threshold;
        s.peakDb = 100.0f;
        computeBandGain (s, alone (threshold + over));
        const float reduction = s.gainReductionDb;

        if (over < -s.kneeHalfWidthDb)
            ASSERT_EQ (reduction, 0.0f) << "over " << over;

        ASSERT_GE (reduction, previous - 1.0e-5f) << "over " << over;
        ASSERT_LE (reduction - previous, 3.0f * 0.75f * step * 1.01f) << "over " << over;
        previous = reduction;
    }

    EXPECT_GT (previous, 25.0f * 0.75f) << "well above the knee all three stages reduce";
}

TEST (BandGainComputer, ReductionStartsExactlyTheDetectorDelayAfterALevelJump)
{
    auto s = plainBand();
    s.detectorDelayFrames = 3.0f;
    s.envelopeCoefficient = 0.0f; // a fixed threshold at -60 dB
    s.envelopeDb = -60.0f;

    for (int frame = 0; frame < 20; ++frame)
        computeBandGain (s, alone (-100.0f));

    ASSERT_EQ (s.gainReductionDb, 0.0f);

    for (int frame = 0; frame < 4; ++frame)
    {
        computeBandGain (s, alone (-20.0f));

        if (frame < 3)
            EXPECT_EQ (s.gainReductionDb, 0.0f) << "frame " << frame << ": the compared level is still the old one";
        else
            EXPECT_GT (s.gainReductionDb, 10.0f) << "frame " << frame;
    }
}

struct CeilingCase
{
    const char* name;
    float anticlash;
    float belowLoudestDb; // the band's distance from the frame's loudest detector band
    float expectedClash;  // k in the ceiling k * rt + ceilingDb
};

class Ceiling : public ::testing::TestWithParam<CeilingCase> {};

// With a feedback of 1 the excess over the ceiling is taken out exactly once, so the reduction
// lands on the ceiling itself.
TEST_P (Ceiling, HoldsTheReductionAtClashTimesRatioTermPlusCeiling)
{
    const auto c = GetParam();
    auto s = plainBand();
    s.ceilingDb = 3.0f;
    s.envelopeDb = -60.0f;
    const float rt = 1.0f - 1.0f / s.ratio;
    const float level = -10.0f;

    computeBandGain (s, { level - c.belowLoudestDb, level, level, level, c.anticlash, false });

    EXPECT_NEAR (s.gainReductionDb, c.expectedClash * rt + 3.0f, 1.0e-4f);
    EXPECT_GT (s.envelopeDb, -60.0f + 10.0f) << "the excess lifts the threshold";
}

INSTANTIATE_TEST_SUITE_P (Cases, Ceiling,
                          ::testing::Values (CeilingCase { "NoAnticlashAtTheLoudestBand", 0.0f, 0.0f, 0.0f },
                                             CeilingCase { "NoAnticlashBelowTheLoudestBand", 0.0f, 9.0f, 0.0f },
                                             CeilingCase { "FullAnticlashAtTheLoudestBand", 16.0f, 0.0f, 16.0f },
                                             CeilingCase { "FullAnticlashHalfwayDown", 16.0f, 9.0f, 8.0f },
                                             CeilingCase { "FullAnticlashEighteenDecibelsDown", 16.0f, 18.0f, 0.0f }),
                          [] (const ::testing::TestParamInfo<CeilingCase>& info) { return std::string (info.param.name); });

TEST (BandGainComputer, CeilingNeverLeavesANegativeReduction)
{
    RandomBands random;

    for (int i = 0; i < 20000; ++i)
    {
        auto s = random.state();
        s.ceilingFeedback = random.uniform (1.0f, 2205.0f / 10.0f);
        const auto in = random.inputs (true);
        computeBandGain (s, in);
        ASSERT_GE (s.gainReductionDb, 0.0f) << "case " << i;
        ASSERT_TRUE (std::isfinite (s.envelopeDb)) << "case " << i;
    }
}

TEST (BandGainComputer, SilentDetectorDecaysTheEqCompensationGeometrically)
{
    auto s = plainBand();
    s.eqCompensationDb = -5.0f;
    s.eqCompensationRate = 0.1f;
    s.eqCompensationMaxStep = 0.001f;
    s.eqCompensationSlope = 10.0f;

    float expected = -5.0f;

    for (int frame = 0; frame < 10; ++frame)
    {
        computeBandGain (s, alone (frame % 2 == 0 ? -140.0f : -200.0f));
        expected = expected * (1.0f - 0.1f);
        ASSERT_EQ (s.eqCompensationDb, expected) << "frame " << frame;
    }

    // Just above -140 dB the compensation tracks the reduction instead, in steps of about the
    // maximum step rather than a tenth of its value.
    const float before = s.eqCompensationDb;
    computeBandGain (s, alone (-139.99f));
    EXPECT_GT (s.eqCompensationDb, before);
    EXPECT_LT (s.eqCompensationDb - before, 0.0011f);
}

TEST (BandGainComputer, ResultIsTheReductionAloneOrWithTheEqCompensation)
{
    RandomBands random;

    for (int i = 0; i < 20000; ++i)
    {
        const bool preserveEq = i % 2 == 0;
        auto s = random.state();
        const float result = computeBandGain (s, random.inputs (preserveEq));

        if (preserveEq)
            ASSERT_EQ (result, -(s.gainReductionDb + s.eqCompensationDb)) << "case " << i;
        else
            ASSERT_EQ (result, -s.gainReductionDb) << "case " << i;
    }
}

// With the engine's own constants (maxStep x slope = 1) a step never carries the compensation past
// the point it moves towards, and it stays within -9 .. 0 dB.
TEST (BandGainComputer, EqCompensationStaysBetweenMinusNineAndZero)
{
    RandomBands random;

    for (int i = 0; i < 2000; ++i)
    {
        auto s = random.state();

        for (int frame = 0; frame < 50; ++frame)
        {
            computeBandGain (s, random.inputs (true));
            ASSERT_LE (s.eqCompensationDb, 1.0e-6f) << "case " << i << " frame " << frame;
            ASSERT_GE (s.eqCompensationDb, -9.0f - 1.0e-5f) << "case " << i << " frame " << frame;
        }
    }
}

// The EQ step is m + maxStep * tanh(z) with JUCE's Pade approximation of tanh, which exceeds 1 for
// large z: m = -1 moving towards -0.5 with slope 2, 20, 200 gives z = 1, 10, 100.
TEST (BandGainComputer, EqStepUsesThePadeTanh)
{
    using juce::dsp::FastMathApproximations;
    EXPECT_FLOAT_EQ (FastMathApproximations::tanh (1.0f), 0.76159416f);
    EXPECT_FLOAT_EQ (FastMathApproximations::tanh (10.0f), 1.0091725f);
    EXPECT_FLOAT_EQ (FastMathApproximations::tanh (100.0f), 3.6657267f);

    const std::pair<float, float> slopeAndTanh[] = { { 2.0f, 0.76159416f }, { 20.0f, 1.0091725f }, { 200.0f, 3.6657267f } };

    for (const auto& [slope, tanhOfZ] : slopeAndTanh)
    {
        auto s = plainBand();
        s.amountDb = 0.0f;
        s.peakDb = s.envelopeDb = -50.0f;
        s.gainReductionDb = 0.0f;
        s.eqCompensationDb = -1.0f;
        s.eqCompensationRate = 0.5f;
        s.eqCompensationMaxStep = 1.0f;
        s.eqCompensationSlope = slope;

        computeBandGain (s, alone (-100.0f));
        ASSERT_EQ (s.gainReductionDb, 0.0f);
        EXPECT_NEAR (s.eqCompensationDb, -1.0f + tanhOfZ, 1.0e-6f) << "slope " << slope;
    }
}
