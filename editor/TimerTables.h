#pragma once

/** How the editor's timer follows the spectral display's own measurements: the slower the
    smoothed paint, the lower the tick rate; the fewer paints a second, the shorter the trails. */
namespace spindrel
{
inline int frameRateForPaintTime (float paintTimeMs)
{
    if (paintTimeMs < 0.4f) return 60;
    if (paintTimeMs < 0.5f) return 50;
    if (paintTimeMs < 0.6f) return 45;
    if (paintTimeMs < 0.8f) return 35;
    if (paintTimeMs < 1.2f) return 25;
    if (paintTimeMs < 1.8f) return 20;
    return 15;
}

inline int trailLengthForFps (int measuredFps)
{
    if (measuredFps >= 51) return 15;
    if (measuredFps >= 41) return 10;
    if (measuredFps >= 31) return 8;
    if (measuredFps >= 21) return 4;
    return 2;
}
} // namespace spindrel
