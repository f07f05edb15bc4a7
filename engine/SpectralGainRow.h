#pragma once

#include "engine/FloatQuad.h"

#include <algorithm>

namespace spindrel
{
/** The per-bin loops of the frame engine, four bins at a time. Every lane does the float
    operations of the plain loop in the same order, so the results are bit-identical to it. */
namespace gainrow
{
/** row[m] = lower + m / span * 2 * (g - lower) for m in [0, count): the first half of a band's
    crossfade. May write up to three values past the end, for the caller to overwrite. */
inline void crossfadeLowerHalf (float* row, int count, float span, float lower, float g) noexcept
{
    const auto spans = FloatQuad::broadcast (span), lowers = FloatQuad::broadcast (lower);
    const auto differences = FloatQuad::broadcast (g - lower);
    const auto two = FloatQuad::broadcast (2.0f), four = FloatQuad::broadcast (4.0f);
    auto ms = FloatQuad::of (0.0f, 1.0f, 2.0f, 3.0f); // whole numbers stay exact as floats

    for (int m = 0; m < count; m += 4, ms = ms + four)
        (lowers + ms / spans * two * differences).store (row + m);
}

/** row[m] = g + (2 m / span - 1) * (upper - g) for m in [from, to]: the second half of a band's
    crossfade. May write up to three values past `to`, for the caller to overwrite. */
inline void crossfadeUpperHalf (float* row, int from, int to, float span, float g, float upper) noexcept
{
    const auto spans = FloatQuad::broadcast (span), gs = FloatQuad::broadcast (g);
    const auto differences = FloatQuad::broadcast (upper - g);
    const auto two = FloatQuad::broadcast (2.0f), one = FloatQuad::broadcast (1.0f), four = FloatQuad::broadcast (4.0f);
    const float first = (float) from;
    auto ms = FloatQuad::of (first, first + 1.0f, first + 2.0f, first + 3.0f);

    for (int m = from; m <= to; m += 4, ms = ms + four)
        (gs + (two * (ms / spans) - one) * differences).store (row + m);
}

/** spectrum (interleaved real and imaginary parts) = source * gains, bin by bin. With `store`,
    each bin's values are first copied there, and source may be store itself. */
inline void applyGains (float* spectrum, const float* source, float* store, const float* gains, int numBins) noexcept
{
    int k = 0;

    for (; k + 4 <= numBins; k += 4)
    {
        float* s = spectrum + 2 * k;

        if (store != nullptr)
        {
            FloatQuad::load (s).store (store + 2 * k);
            FloatQuad::load (s + 4).store (store + 2 * k + 4);
        }

        const auto g = FloatQuad::load (gains + k);
        (FloatQuad::load (source + 2 * k) * g.lowPairs()).store (s);
        (FloatQuad::load (source + 2 * k + 4) * g.highPairs()).store (s + 4);
    }

    for (; k < numBins; ++k)
    {
        if (store != nullptr)
        {
            store[2 * k] = spectrum[2 * k];
            store[2 * k + 1] = spectrum[2 * k + 1];
        }

        spectrum[2 * k] = source[2 * k] * gains[k];
        spectrum[2 * k + 1] = source[2 * k + 1] * gains[k];
    }
}
/** What applyGains does with gains of exactly 1: spectrum = source, after the copy to store. */
inline void passOn (float* spectrum, const float* source, float* store, int numBins) noexcept
{
    const int numValues = 2 * numBins;
    int i = 0;

    if (store != nullptr)
    {
        // One pass: each value stored before the source (possibly the same place) is read.
        for (; i + 4 <= numValues; i += 4)
        {
            FloatQuad::load (spectrum + i).store (store + i);
            FloatQuad::load (source + i).store (spectrum + i);
        }

        for (; i < numValues; ++i)
        {
            store[i] = spectrum[i];
            spectrum[i] = source[i];
        }
    }
    else if (source != spectrum)
    {
        std::copy_n (source, std::max (0, numValues), spectrum);
    }
}
} // namespace gainrow
} // namespace spindrel
