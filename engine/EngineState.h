/*
 * Fixed engine sizes and the state kept per band and per channel. At FFT order 14 a frame holds up
 * to 16384 samples and 8193 bins, and eight overlaps give hops of at most 2048 samples.
 * Per-channel arrays use index 0 for the first (mid) channel. BandState is advanced by
 * computeBandGain each frame and retuned by updateBandTimeConstants and applyAmountToBandState.
 */
#pragma once

#include "engine/FrameDelay.h"
#include "engine/Relaxed.h"

namespace spindrel
{
constexpr int maxChannels = 2;
constexpr int numBands = 300;
constexpr int maxFftOrder = 14;
constexpr int maxFftSize = 1 << maxFftOrder;
constexpr int maxNumBins = maxFftSize / 2 + 1;
constexpr int maxOverlaps = 8;
constexpr int maxHopSize = maxFftSize / maxOverlaps;

/** One of the 300 log-spaced bands. The spectral display reads the relaxed fields while the
    engine writes them. */
struct FrequencyBand
{
    float lowFrequency = 20.0f;
    float highFrequency = 22050.0f;
    float centreFrequency = 20.0f;
    int firstBin = 0;
    int lastBin = 0;
    Relaxed<int> binCount { 0 };
    Relaxed<int> previousActiveBand { 0 };
    Relaxed<int> nextActiveBand { 0 };
    float powerSum[maxChannels] {};
    float targetGainDb[maxChannels] {};
    Relaxed<float> gainDb[maxChannels] {};
    float contrastDb[maxChannels] {};
    float smoothedDetectorDb[maxChannels] {};
    float contrastCoefficient = 0.0f;
    float levelDb[maxChannels] {};
    float detectorLevelDb[maxChannels] {};
    float levelOffsetDb = 0.0f;
    float rangeWeight = 1.0f;
    float edgeWeight = 1.0f;
    Relaxed<float> position { 0.0f };
    float displayLevel[maxChannels] {};
    float curvePoints[maxChannels][4] {};
};

/** One transform bin: its frequency. */
struct BinState
{
    float frequency = 0.0f;
};

/** Compression state of one band of one channel. */
struct BandState
{
    // Holds the detector level minus amountDb, not the level itself, as does envelopeDb.
    float peakDb = -75.0f;
    float envelopeDb = -75.0f;
    float gainReductionDb = 0.0f;
    float amountDb = 7.5f;
    float lookaheadFraction = 0.05f;
    float lookaheadMs = 0.0f;
    float fastReleaseThresholdDb = 5.0f;
    float peakFloorDb = -75.0f;
    float attackCoefficient = 0.1f;
    float eqCompensationDb = 0.0f;
    float bandFrameRate = 10.0f;
    float eqCompensationRate = 0.1f;
    float eqCompensationMaxStep = 0.001f;
    float eqCompensationSlope = 1000.0f;
    FrameDelay<128, 1> detectorDelay;
    float peakReleaseDb = 0.2f;       // 2 / bandFrameRate
    float ratio = 4.0f;
    float kneeHalfWidthDb = 2.0f;
    // Equals 1/(4 × kneeHalfWidthDb), which keeps kneeGain continuous where the quadratic meets
    // the line.
    float kneeFactor = 0.125f;
    // Rounded to whole frames but kept as a float; computeBandGain casts it to int when reading
    // the delay.
    float detectorDelayFrames = 0.0f;
    float attackTimeMs = 55.0f;
    float releaseCoefficient = 1.0f;
    float envelopeCoefficient = 0.1f;
    float stage2OffsetDb = 0.0f;
    float stage3OffsetDb = 0.0f;
    float ceilingDb = (1.0f - 1.0f / 4.2f) * 3.52f; // what the default amount gives the lowest band
    float ceilingFeedback = 220.5f;   // 2205 / bandFrameRate
};
} // namespace spindrel
