#pragma once

#include <algorithm>
#include <cmath>

namespace spindrel
{
/** The largest magnitude a sample may have inside the engine and its meters (about +280 dBFS):
    far beyond any real signal, yet small enough that the sums of squares over the largest
    transform, and over a loudness meter's three seconds at any rate, stay finite. */
constexpr float largestEngineSample = 1.0e14f;

/** A sample as the engine may take it: non-finite reads as silence, anything larger is held at
    the bound, so no input can poison the engine's state. */
inline float engineSample (float x)
{
    return std::isfinite (x) ? std::clamp (x, -largestEngineSample, largestEngineSample) : 0.0f;
}
} // namespace spindrel
