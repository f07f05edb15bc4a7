#pragma once

// Per-pixel shading helpers: the knobs and textures are shaded sample by sample on a fine grid and
// box-filtered down, which gives smoother gradients and edges than stroking paths at final size.

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <vector>

namespace spindrel::artwork
{
/** Premultiplied colour, 0..1 per channel, in display (sRGB-like) space. */
struct Rgba
{
    float r = 0, g = 0, b = 0, a = 0;

    static Rgba opaque (float r, float g, float b) { return { r, g, b, 1.0f }; }
    Rgba withCoverage (float c) const { return { r * c, g * c, b * c, a * c }; }
};

inline Rgba over (Rgba top, Rgba under)
{
    const auto k = 1.0f - top.a;
    return { top.r + under.r * k, top.g + under.g * k, top.b + under.b * k, top.a + under.a * k };
}

inline float clamp01 (float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

inline float smoothstep (float edge0, float edge1, float x)
{
    const auto t = clamp01 ((x - edge0) / (edge1 - edge0));
    return t * t * (3.0f - 2.0f * t);
}

inline float mix (float a, float b, float t) { return a + (b - a) * t; }

/** Light is worked out linearly; people judge the result in gamma-encoded values. */
inline float toDisplay (float linear) { return std::pow (clamp01 (linear), 1.0f / 2.2f); }

struct Vec3
{
    float x, y, z;

    Vec3 operator+ (Vec3 o) const { return { x + o.x, y + o.y, z + o.z }; }
    Vec3 operator* (float k) const { return { x * k, y * k, z * k }; }
    float dot (Vec3 o) const { return x * o.x + y * o.y + z * o.z; }
    Vec3 normalised() const { return *this * (1.0f / std::sqrt (dot (*this))); }
};

/** Coverage of a sample by a shape whose signed distance (negative inside) is d, in the units of
    the sample spacing: a one-sample ramp, so the box filter afterwards sees a true edge. */
inline float coverage (float signedDistance, float sampleSpacing)
{
    return clamp01 (0.5f - signedDistance / sampleSpacing);
}

/** Distance from p to the segment a-b. */
inline float distanceToSegment (juce::Point<float> p, juce::Point<float> a, juce::Point<float> b)
{
    const auto ab = b - a;
    const auto t = juce::jlimit (0.0f, 1.0f, (p - a).getDotProduct (ab) / ab.getDotProduct (ab));
    return p.getDistanceFrom (a + ab * t);
}

/** Smooth 1-D value noise from a seeded table, periodic over its length; values in -1..1. */
class NoiseTable
{
public:
    NoiseTable (juce::int64 seed, int length) : values ((size_t) length)
    {
        juce::Random random (seed);
        for (auto& v : values)
            v = random.nextFloat() * 2.0f - 1.0f;
    }

    float at (float position) const
    {
        const auto n = (int) values.size();
        const auto floorPos = std::floor (position);
        const auto i = ((int) floorPos % n + n) % n;
        const auto t = position - floorPos;
        const auto s = t * t * (3.0f - 2.0f * t);
        return mix (values[(size_t) i], values[(size_t) ((i + 1) % n)], s);
    }

private:
    std::vector<float> values;
};

/** A square of samples, `factor` per output pixel in each direction. */
struct SampleGrid
{
    int pixels, factor;
    std::vector<Rgba> samples;

    SampleGrid (int pixelSize, int samplesPerPixel)
        : pixels (pixelSize), factor (samplesPerPixel),
          samples ((size_t) (pixelSize * samplesPerPixel * pixelSize * samplesPerPixel))
    {
    }

    int side() const { return pixels * factor; }

    /** Sample centre in output-pixel units. */
    float coordinate (int sampleIndex) const { return ((float) sampleIndex + 0.5f) / (float) factor; }

    /** Box-filters the grid into `image` with its top left corner at `top`. */
    void resolveInto (juce::Image& image, int top) const;
};

inline void SampleGrid::resolveInto (juce::Image& image, int top) const
{
    juce::Image::BitmapData data (image, 0, top, pixels, pixels, juce::Image::BitmapData::writeOnly);
    const auto n = side();
    const auto weight = 255.0f / (float) (factor * factor);

    for (int py = 0; py < pixels; ++py)
    {
        for (int px = 0; px < pixels; ++px)
        {
            Rgba sum;
            for (int sy = py * factor; sy < (py + 1) * factor; ++sy)
                for (int sx = px * factor; sx < (px + 1) * factor; ++sx)
                {
                    const auto& s = samples[(size_t) (sy * n + sx)];
                    sum = { sum.r + s.r, sum.g + s.g, sum.b + s.b, sum.a + s.a };
                }

            const auto channel = [weight] (float v) { return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (v * weight)); };
            const auto alpha = channel (sum.a);
            // Premultiplied channels can never exceed alpha, whatever rounding did.
            const auto limit = [alpha] (juce::uint8 v) { return juce::jmin (v, alpha); };
            auto* pixel = reinterpret_cast<juce::PixelARGB*> (data.getPixelPointer (px, py));
            pixel->setARGB (alpha, limit (channel (sum.r)), limit (channel (sum.g)), limit (channel (sum.b)));
        }
    }
}
} // namespace spindrel::artwork
