#pragma once

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define SPINDREL_FLOAT_QUAD_SSE2 1
#else
 #define SPINDREL_FLOAT_QUAD_SSE2 0
#endif

namespace spindrel
{
/** Four floats worked on lane by lane: one SSE register where there is SSE2, else four plain
    floats. Each lane gets exactly the single-precision operation a scalar loop would do (no
    fused multiply-add, no reassociation), so code on quads is bit-identical to its scalar form
    and can run four independent recurrences or four values in one go. */
struct FloatQuad
{
   #if SPINDREL_FLOAT_QUAD_SSE2
    __m128 v;

    static FloatQuad load (const float* p) noexcept              { return { _mm_loadu_ps (p) }; }
    static FloatQuad broadcast (float x) noexcept                { return { _mm_set1_ps (x) }; }
    static FloatQuad of (float a, float b, float c, float d) noexcept { return { _mm_setr_ps (a, b, c, d) }; }
    void store (float* p) const noexcept                         { _mm_storeu_ps (p, v); }

    friend FloatQuad operator+ (FloatQuad a, FloatQuad b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
    friend FloatQuad operator- (FloatQuad a, FloatQuad b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
    friend FloatQuad operator* (FloatQuad a, FloatQuad b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }
    friend FloatQuad operator/ (FloatQuad a, FloatQuad b) noexcept { return { _mm_div_ps (a.v, b.v) }; }

    /** Lane by lane a > b ? a : b and a < b ? a : b, so b where either is NaN. */
    static FloatQuad max (FloatQuad a, FloatQuad b) noexcept     { return { _mm_max_ps (a.v, b.v) }; }
    static FloatQuad min (FloatQuad a, FloatQuad b) noexcept     { return { _mm_min_ps (a.v, b.v) }; }

    /** { a0, a0, a1, a1 } and { a2, a2, a3, a3 }. */
    FloatQuad lowPairs() const noexcept                          { return { _mm_unpacklo_ps (v, v) }; }
    FloatQuad highPairs() const noexcept                         { return { _mm_unpackhi_ps (v, v) }; }
   #else
    float v[4];

    static FloatQuad load (const float* p) noexcept              { return { { p[0], p[1], p[2], p[3] } }; }
    static FloatQuad broadcast (float x) noexcept                { return { { x, x, x, x } }; }
    static FloatQuad of (float a, float b, float c, float d) noexcept { return { { a, b, c, d } }; }
    void store (float* p) const noexcept                         { for (int i = 0; i < 4; ++i) p[i] = v[i]; }

    template <typename Op>
    static FloatQuad lanes (FloatQuad a, FloatQuad b, Op op) noexcept
    {
        return { { op (a.v[0], b.v[0]), op (a.v[1], b.v[1]), op (a.v[2], b.v[2]), op (a.v[3], b.v[3]) } };
    }

    friend FloatQuad operator+ (FloatQuad a, FloatQuad b) noexcept { return lanes (a, b, [] (float x, float y) { return x + y; }); }
    friend FloatQuad operator- (FloatQuad a, FloatQuad b) noexcept { return lanes (a, b, [] (float x, float y) { return x - y; }); }
    friend FloatQuad operator* (FloatQuad a, FloatQuad b) noexcept { return lanes (a, b, [] (float x, float y) { return x * y; }); }
    friend FloatQuad operator/ (FloatQuad a, FloatQuad b) noexcept { return lanes (a, b, [] (float x, float y) { return x / y; }); }

    static FloatQuad max (FloatQuad a, FloatQuad b) noexcept     { return lanes (a, b, [] (float x, float y) { return x > y ? x : y; }); }
    static FloatQuad min (FloatQuad a, FloatQuad b) noexcept     { return lanes (a, b, [] (float x, float y) { return x < y ? x : y; }); }

    FloatQuad lowPairs() const noexcept                          { return { { v[0], v[0], v[1], v[1] } }; }
    FloatQuad highPairs() const noexcept                         { return { { v[2], v[2], v[3], v[3] } }; }
   #endif
};
} // namespace spindrel
