#pragma once

#include <cstdint>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

/** Row blends with the pixel arithmetic of JUCE's software renderer, bit for bit, four pixels at
    a time where SSE2 is there: "source over" for premultiplied ARGB in its native 32-bit layout,
    each channel min (255, src + (dest * (256 - srcAlpha) >> 8)). */
namespace spindrel::blend
{
/** One pixel: the colour scaled by a coverage weight (0 … 256, as in Coverage) laid over dest. */
inline std::uint32_t weighted (std::uint32_t dest, std::uint32_t colour, std::uint32_t weight) noexcept
{
    const std::uint32_t even = ((weight * (colour & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
    const std::uint32_t odd = ((weight * ((colour >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
    const std::uint32_t inverse = 0x100u - (odd >> 16);
    const auto clamp = [] (std::uint32_t v) { return (v | (0x01000100u - ((v >> 8) & 0x00ff00ffu))) & 0x00ff00ffu; };
    const std::uint32_t rb = even + (((dest & 0x00ff00ffu) * inverse >> 8) & 0x00ff00ffu);
    const std::uint32_t ag = odd + ((((dest >> 8) & 0x00ff00ffu) * inverse >> 8) & 0x00ff00ffu);
    return clamp (rb) | (clamp (ag) << 8);
}

#if defined(__SSE2__)
namespace detail
{
    /** Two pixels (as 16-bit channels) of a premultiplied source laid over two of dest. */
    inline __m128i over (__m128i dest16, __m128i source16) noexcept
    {
        const __m128i alpha = _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (source16, 0xff), 0xff);
        const __m128i inverse = _mm_sub_epi16 (_mm_set1_epi16 (256), alpha);
        return _mm_add_epi16 (source16, _mm_srli_epi16 (_mm_mullo_epi16 (dest16, inverse), 8));
    }

    inline __m128i load4 (const void* p) noexcept { return _mm_loadu_si128 (static_cast<const __m128i*> (p)); }
}
#endif

/** A colour over a row, scaled per pixel by coverage weights. */
inline void colourRow (std::uint32_t* d, const std::uint16_t* weights, int count, std::uint32_t c) noexcept
{
    int i = 0;

   #if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i c16 = _mm_unpacklo_epi8 (_mm_set1_epi32 ((int) c), zero);

    for (; i + 4 <= count; i += 4)
    {
        const __m128i w = _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (weights + i));
        const __m128i w2 = _mm_unpacklo_epi16 (w, w);
        const __m128i s0 = _mm_srli_epi16 (_mm_mullo_epi16 (c16, _mm_unpacklo_epi32 (w2, w2)), 8);
        const __m128i s1 = _mm_srli_epi16 (_mm_mullo_epi16 (c16, _mm_unpackhi_epi32 (w2, w2)), 8);
        const __m128i px = detail::load4 (d + i);
        const __m128i lo = detail::over (_mm_unpacklo_epi8 (px, zero), s0);
        const __m128i hi = detail::over (_mm_unpackhi_epi8 (px, zero), s1);
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (d + i), _mm_packus_epi16 (lo, hi));
    }
   #endif

    for (; i < count; ++i)
        d[i] = weighted (d[i], c, weights[i]);
}

/** One colour over a whole row. */
inline void solidRow (std::uint32_t* d, int count, std::uint32_t c) noexcept
{
    int i = 0;

   #if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i c16 = _mm_unpacklo_epi8 (_mm_set1_epi32 ((int) c), zero);

    for (; i + 4 <= count; i += 4)
    {
        const __m128i px = detail::load4 (d + i);
        const __m128i lo = detail::over (_mm_unpacklo_epi8 (px, zero), c16);
        const __m128i hi = detail::over (_mm_unpackhi_epi8 (px, zero), c16);
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (d + i), _mm_packus_epi16 (lo, hi));
    }
   #endif

    for (; i < count; ++i)
        d[i] = weighted (d[i], c, 256);
}

/** A premultiplied row over another. */
inline void imageRow (std::uint32_t* d, const std::uint32_t* s, int count) noexcept
{
    int i = 0;

   #if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();

    for (; i + 4 <= count; i += 4)
    {
        const __m128i px = detail::load4 (d + i), src = detail::load4 (s + i);
        const __m128i lo = detail::over (_mm_unpacklo_epi8 (px, zero), _mm_unpacklo_epi8 (src, zero));
        const __m128i hi = detail::over (_mm_unpackhi_epi8 (px, zero), _mm_unpackhi_epi8 (src, zero));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (d + i), _mm_packus_epi16 (lo, hi));
    }
   #endif

    for (; i < count; ++i)
        d[i] = weighted (d[i], s[i], 256);
}
} // namespace spindrel::blend
