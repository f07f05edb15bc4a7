#pragma once

#include "engine/EngineState.h"

namespace spindrel
{
/** What one band of one channel is measured with in the current frame. */
struct BandGainInputs
{
    float detectorDb;     // the band's detector level (side-chain or own)
    float levelDb;        // the band's level in the main signal
    float maxDetectorDb;  // loudest detector band of the frame, at least -120
    float maxLevelDb;     // loudest main band of the frame, at least -120
    float anticlashFactor;
    bool preserveEq;
};

/** Advances the band's compression state by one frame and returns its target gain in dB:
    minus the smoothed reduction, plus the slowly tracked EQ compensation when that is on.

    The threshold follows the band's own recent peaks lowered by the amount; three soft-knee
    stages shape the overshoot, attack and release smooth it, a ceiling holds it, and bands that
    clash with the loudest band are pushed down further. */
float computeBandGain (BandState& state, const BandGainInputs& inputs) noexcept;

/** The soft knee: 0 below -h, linear above h, quadratic in between. */
float kneeGain (float overshootDb, float ratioTerm, float halfWidthDb, float kneeFactor) noexcept;
} // namespace spindrel
