/*
 * Computes one band's gain for one frame from the BandState passed in. A peak follower and
 * envelope set a threshold, and the look-ahead-delayed detector level is compared with it. Three
 * chained soft-knee stages plus clash pressure then give a reduction, which is smoothed, held
 * under a ceiling and optionally offset by a slow EQ compensation.
 */
#include "engine/BandGainComputer.h"

#include <juce_dsp/juce_dsp.h>

namespace spindrel
{
namespace
{
float clampUpperFirst (float x, float lo, float hi) { return juce::jmax (lo, juce::jmin (x, hi)); }

/** 0 at 18 dB below the frame's loudest band, 1 at the loudest. */
float closenessToLoudest (float levelDb, float maxDb)
{
    // 0.055555556 is 1/18, so a band 9 dB below the loudest gives 0.5.
    return clampUpperFirst ((levelDb - maxDb + 18.0f) * 0.055555556f, 0.0f, 1.0f);
}
} // namespace

float kneeGain (float u, float ratioTerm, float halfWidthDb, float kneeFactor) noexcept
{
    if (u < -halfWidthDb)
        return 0.0f;

    if (u > halfWidthDb)
        return u * ratioTerm;

    // With the defaults h = 2 and kneeFactor 0.125 = 1/(4h), the curve is continuous: at u = 2
    // both sides give 2 × ratioTerm.
    return (u + halfWidthDb) * (u + halfWidthDb) * ratioTerm * kneeFactor;
}

float computeBandGain (BandState& s, const BandGainInputs& in) noexcept
{
    const float x = in.detectorDb;

    const float peak = x - s.amountDb;

    if (peak > s.peakDb)
        s.peakDb = peak;
    else
        s.peakDb = juce::jmax (s.peakDb - (s.peakDb > s.fastReleaseThresholdDb ? 5.0f * s.peakReleaseDb : s.peakReleaseDb),
                               s.peakFloorDb);

    const float detectorClash = in.anticlashFactor * closenessToLoudest (x, in.maxDetectorDb);
    const float rt = 1.0f - 1.0f / s.ratio;

    s.envelopeDb += (s.peakDb - s.envelopeDb) * s.envelopeCoefficient;

    // The threshold follows the undelayed detector; the level compared with it is the delayed one.
    s.detectorDelay.pushSample (0, x);
    const float delayed = s.detectorDelay.popSample (0, (int) s.detectorDelayFrames);

    const float clash = detectorClash * closenessToLoudest (in.levelDb, in.maxLevelDb);
    const float over = delayed + clash - s.envelopeDb;

    const float g1 = kneeGain (over, rt, s.kneeHalfWidthDb, s.kneeFactor);
    // Later stages see the overshoot lowered by their offset and by 0.3 of the earlier gains. For
    // over = 10 dB, ratio 4 and zero offsets: 7.5 + 5.81 + 4.50 ≈ 17.8 dB.
    const float g2 = kneeGain (over - 0.3f * g1 - s.stage2OffsetDb, rt, s.kneeHalfWidthDb, s.kneeFactor);
    const float g3 = kneeGain (over - s.stage3OffsetDb - 0.3f * (g1 + g2), rt, s.kneeHalfWidthDb, s.kneeFactor);
    const float total = g1 + g2 + g3;

    s.gainReductionDb += (total - s.gainReductionDb) * (total > s.gainReductionDb ? s.attackCoefficient : s.releaseCoefficient);

    // Excess over the ceiling leaves the reduction and lifts the threshold, so later frames
    // overshoot less.
    const float limit = clash * rt + s.ceilingDb;

    if (s.gainReductionDb > limit)
    {
        const float excess = (s.gainReductionDb - limit) * s.ceilingFeedback;
        s.envelopeDb += excess / juce::jmax (rt, 0.1f);
        s.gainReductionDb = juce::jmax (s.gainReductionDb - excess, 0.0f);
    }

    float m = s.eqCompensationDb;

    if (x > -140.0f)
    {
        // y lies a fraction of the way towards -gainReductionDb, clamped to -9..0 dB, and tanh
        // limits each step to eqCompensationMaxStep.
        const float y = clampUpperFirst (m - (s.gainReductionDb + m) * s.eqCompensationRate, -9.0f, 0.0f);
        const float z = (y - m) * s.eqCompensationSlope;
        m = m + s.eqCompensationMaxStep * juce::dsp::FastMathApproximations::tanh (z);
    }
    else
    {
        m = m * (1.0f - s.eqCompensationRate);
    }

    s.eqCompensationDb = m;
    return in.preserveEq ? -(s.gainReductionDb + m) : -s.gainReductionDb;
}
} // namespace spindrel
