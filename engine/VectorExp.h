#pragma once

#include <cstdint>
#include <cstring>

namespace spindrel
{
/** e^x in single precision, within one unit in the last place of std::exp, written so that
    loops over it vectorise (no calls, no branches). x must lie in [-87, 88]; callers bound it.

    Cody-Waite reduction x = n ln 2 + r (n rounded by the 1.5 * 2^23 trick), a polynomial for e^r,
    and 2^n from the exponent bits; e^0 is exactly 1, so 0 dB stays an exact identity. */
inline float vectorExp (float x) noexcept
{
    const float fn = (x * 1.44269504f + 12582912.0f) - 12582912.0f;
    const int n = (int) fn;
    float r = x - fn * 0.693359375f;
    r = r + fn * 2.12194440e-4f;

    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    const float er = p * r * r + r + 1.0f;

    const std::int32_t bits = (n + 127) << 23;
    float twoToN;
    std::memcpy (&twoToN, &bits, sizeof (twoToN));
    return er * twoToN;
}
} // namespace spindrel
