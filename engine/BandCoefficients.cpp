/*
 * Derives each band's compression settings, weights and band-axis smoothing from its frequency and
 * the user controls. updateBandTimeConstants places a band's lower edge on a 0-to-1 log-frequency
 * axis, reads ratio and attack from a piecewise-linear table and turns them into per-frame
 * coefficients for every channel. updateBandWeights fades bands outside the user range or the 40
 * Hz to 12.5 kHz edges, and the smoothing functions overwrite existing coefficient sets.
 */
#include "engine/PluginProcessor.h"

using namespace spindrel;

namespace
{
// The upper bound is applied first, so when lo exceeds hi the result is lo.
float clampUpperFirst (float x, float lo, float hi) { return juce::jmax (lo, juce::jmin (x, hi)); }

/** Ratio and attack time of a band, from its place on the normalised log-frequency axis. */
struct RatioAndAttack
{
    float ratio;
    float attackMs;
};

RatioAndAttack lookUpRatioAndAttack (float x)
{
    if (x < 0.183f)
    {
        const float u = 1.0f - 5.464481f * x;
        return { 4.2f * u + 24.590164f * x, 60.0f * u + 300.54645f * x };
    }

    if (x < 0.284f)
        return { 4.5f, 73.11881f - 99.00989f * x };

    // In each segment t runs from 0 at the previous x1 to 1 at this x1, and u = 1 - t. For
    // example, x = 0.5 gives t ≈ 0.575, ratio ≈ 4.24 and attack ≈ 28.4 ms.
    struct Segment { float x1, k, c, cPrime, r0, t0, r1, t1; };
    static constexpr Segment segments[] = {
        { 0.439f, 6.451613f,   -1.8322581f, 2.8322582f, 4.5f, 45.0f, 4.3f, 33.0f },
        { 0.545f, 9.433962f,   -4.1415095f, 5.1415095f, 4.3f, 33.0f, 4.2f, 25.0f },
        { 0.65f,  9.523813f,   -5.1904783f, 6.1904783f, 4.2f, 25.0f, 3.8f, 19.0f },
        { 0.747f, 10.3092785f, -6.7010307f, 7.7010307f, 3.8f, 19.0f, 2.8f, 14.0f },
        { 0.845f, 10.204077f,  -7.622445f,  8.622445f,  2.8f, 14.0f, 1.5f, 9.0f },
    };

    for (const auto& s : segments)
    {
        if (x < s.x1)
        {
            const float t = s.k * x + s.c;
            const float u = s.cPrime - s.k * x;
            return { u * s.r0 + t * s.r1, u * s.t0 + t * s.t1 };
        }
    }

    return { 1.5f, 9.0f };
}

float normalisedLogFrequency (float f)
{
    // ln 20 ≈ 3.0 maps to about 0 and ln 22050 ≈ 10.0 to about 1.
    return clampUpperFirst (std::log (f) * 0.14274833f - 0.42763576f, 0.0f, 1.0f);
}

/** 1 inside, falling linearly to 0 at 0.3 in ln f beyond the limit. */
float weightForDistance (float distance)
{
    return distance > 0.3f ? 0.0f : 1.0f - 3.3333333f * distance;
}
} // namespace

void SpindrelAudioProcessor::applyAmountToBandState (BandState& s, float amount)
{
    // peakDb and envelopeDb are stored as levels minus the amount, so they move by the opposite of
    // its change. The reduction is scaled by the ratio of the (amount + 1) values: 7.5 to 15 dB
    // gives 16 / 8.5 ≈ 1.88, held at 1.5.
    const float difference = amount - s.amountDb;
    const float scale = juce::jmin ((amount + 1.0f) / juce::jmax (s.amountDb + 1.0f, 1.0f), 1.5f);
    s.amountDb = amount;
    s.peakDb -= difference;
    s.envelopeDb -= difference;
    s.gainReductionDb *= scale;
    s.stage2OffsetDb = amount * 0.45f;
    s.stage3OffsetDb = amount * 0.7875f;
    s.ceilingDb = juce::jmax (0.0f, (1.0f - 1.0f / s.ratio) * amount);
}

// The detector delay lines keep their contents here: emptying them on every attack change would
// let the reduction of the low bands go for several frames.
void SpindrelAudioProcessor::updateBandTimeConstants()
{
    const int channels = juce::jmin ((int) numChannels, maxChannels);
    const float fr = frameRate;
    const float m = juce::jmax (fr, 1.0f);

    for (int b = 0; b < numBands; ++b)
    {
        for (int ch = 0; ch < channels; ++ch)
        {
            auto& s = bandStates[ch][b];
            s.bandFrameRate = fr;
            s.fastReleaseThresholdDb = 10.0f;
            s.peakFloorDb = -140.0f;
            // Per-second rates become per-frame steps: at 100 frames per second the peak falls
            // 0.02 dB per frame, 2 dB per second.
            s.peakReleaseDb = 2.0f * (1.0f / fr);
            s.ceilingFeedback = (1.0f / fr) * 2205.0f;
            s.eqCompensationRate = (1.0f / m) * 0.4f;
            s.eqCompensationMaxStep = (1.0f / m) * 0.5f;
            s.eqCompensationSlope = 2.0f * m;
            applyAmountToBandState (s, amountFactor);
        }

        const auto [ratio, tableAttackMs] = lookUpRatioAndAttack (normalisedLogFrequency (bands[b].lowFrequency));

        for (int ch = 0; ch < channels; ++ch)
        {
            auto& s = bandStates[ch][b];
            s.attackTimeMs = attackFactor * tableAttackMs;
            s.lookaheadMs = s.lookaheadFraction * s.attackTimeMs;
            // q is frames per millisecond. At 100 frames per second, a 40 ms attack with fraction
            // 0.05 gives 2 ms of look-ahead, round (0.2) = 0 frames of delay, and a coefficient of
            // 1 - exp (-1 / 3.8) ≈ 0.23 for the remaining 38 ms.
            const float q = s.bandFrameRate * 0.001f;
            s.detectorDelayFrames = std::nearbyint (q * s.lookaheadMs);
            const float dd = s.attackTimeMs - s.lookaheadMs;
            s.attackCoefficient = dd >= 0.0001f ? clampUpperFirst (1.0f - std::exp (-1.0f / (q * dd)), 0.0f, 1.0f) : 1.0f;

            const float previousRatio = s.ratio;

            // Rescales the held reduction by the change in 1 - 1/ratio, the slope kneeGain uses
            // above the knee; 4.5 to 4.2 gives 14.4 / 14.7 ≈ 0.98. Old ratios near 1 are skipped,
            // since their slope is almost zero.
            if (previousRatio >= 1.001f)
                s.gainReductionDb *= juce::jmin (previousRatio * (ratio - 1.0f) / (ratio * (previousRatio - 1.0f)), 1.5f);

            s.ratio = ratio;
            s.ceilingDb = juce::jmax (0.0f, s.amountDb * (1.0f - 1.0f / ratio));
        }

        // Uses the table attack without attackFactor: 45 ms at 100 frames per second gives 1 - exp
        // (-1 / 1.575) ≈ 0.47.
        bands[b].contrastCoefficient = clampUpperFirst (1.0f - std::exp (-1.0f / juce::jmax (tableAttackMs * 0.00035f * frameRate, 0.000001f)), 0.0f, 1.0f);
    }
}

float SpindrelAudioProcessor::estimateMakeupGain (float drive, float contrast, float tremolo) const
{
    const float c = contrast > 0.0f ? (float) ((double) contrast * 1.4)
                                    : (float) ((double) contrast * (double) 0.699999988f);
    const float d = std::log ((float) lowFreq) - std::log ((float) highFreq);
    // d is negative when lowFreq is below highFreq. With drive 32, contrast and tremolo 0, and 20
    // Hz to 20 kHz, this gives -2.2 × 0.14457 × -6.91 ≈ 2.2.
    return (std::pow (drive * 0.03125f, 0.7f) * -2.2f + (tremolo * 0.11f + c)) * 0.14456645f * d;
}

void SpindrelAudioProcessor::updateBandWeights()
{
    const float low = lowFreq;
    const float high = highFreq;
    const float lnLow = std::log (low);

    for (auto& band : bands)
    {
        const float c = std::sqrt (band.lowFrequency * band.highFrequency);

        if (c < low)
            band.rangeWeight = weightForDistance (lnLow - std::log (c));
        else if (c > high)
            band.rangeWeight = weightForDistance (std::log (c) - std::log (high));
        else
            band.rangeWeight = 1.0f;

        if (c < 40.0f)
            band.edgeWeight = weightForDistance (3.6888795f - std::log (c));
        else if (c > 12500.0f)
            band.edgeWeight = weightForDistance (std::log (c) - 9.433484f);
        else
            band.edgeWeight = 1.0f;
    }

    frameScratch.takeRangeWeights (bands);
}

// A second-order Butterworth low-pass along the band axis, written into the filters' own
// coefficient sets so nothing is allocated or released while the audio thread may use them.
void SpindrelAudioProcessor::updateSmoothingFilters (float s)
{
    if (numChannels <= 0)
        return;

    // s = 0 gives a ≈ 1.555 and k ≈ 0.016, barely any smoothing; s = 1 gives a ≈ 0.047 and k ≈ 21,
    // heavy smoothing along the band axis.
    const float a = s * -1.5079645f + 1.5550884f;

    for (int ch = 0; ch < juce::jmin ((int) numChannels, maxChannels); ++ch)
    {
        const float k = 1.0f / std::tan (a);
        const float b0 = 1.0f / ((1.0f + k * k) + 1.4142135f * k);
        const std::array<float, 6> set { b0, 2.0f * b0, b0, 1.0f, (1.0f - k * k) * (2.0f * b0),
                                         ((1.0f - 1.4142135f * k) + k * k) * b0 };
        *smoothingFilters[ch].coefficients = set;
        *smoothingFilters[2 + ch].coefficients = set;
    }
}

void SpindrelAudioProcessor::setDetectorSmoothing()
{
    if (numChannels <= 0)
        return;

    // The three feed-forward terms sum to 0.4182, as does 1 + a1 + a2, so the gain at DC is 1.
    static constexpr std::array<float, 6> set { 0.10455308f, 0.20910616f, 0.10455308f, 1.0f, -0.90055716f, 0.31876954f };

    for (int ch = 0; ch < juce::jmin ((int) numChannels, maxChannels); ++ch)
    {
        *smoothingFilters[4 + ch].coefficients = set;
        *smoothingFilters[6 + ch].coefficients = set;
    }
}
