#include "Artwork.h"
#include "Shading.h"
#include "WindowLayout.h"

#include <functional>

namespace spindrel::artwork
{
namespace
{
constexpr int samplesPerPixel = 4;
constexpr float pi = juce::MathConstants<float>::pi;

/** Pointer angle of a frame, clockwise from straight up: 270 degrees over the strip. */
float pointerAngle (int frame)
{
    return juce::degreesToRadians (-135.0f + 270.0f * (float) frame / (float) (knobFrames - 1));
}

juce::Point<float> pointerDirection (float angle) { return { std::sin (angle), -std::cos (angle) }; }

// One light for both knobs: up and to the left of the viewer, like the window's own shadows.
const Vec3 light = Vec3 { -0.5f, -0.8f, 1.0f }.normalised();
const Vec3 halfway = (light + Vec3 { 0, 0, 1 }).normalised();

float specular (Vec3 normal, float power) { return std::pow (juce::jmax (0.0f, normal.dot (halfway)), power); }

/** A surface tilted by `tilt` away from the view axis, leaning outward at azimuth `phi`. */
Vec3 outwardNormal (float phi, float tilt)
{
    return { std::cos (phi) * std::sin (tilt), std::sin (phi) * std::sin (tilt), std::cos (tilt) };
}

/** Soft contact shadow a little below the knob, so it sits on any panel. */
Rgba dropShadow (juce::Point<float> p, float radius)
{
    const auto d = p.getDistanceFrom ({ 0.0f, 2.4f });
    return Rgba { 0, 0, 0, 1 }.withCoverage (0.5f * (1.0f - smoothstep (radius - 3.5f, radius + 5.0f, d)));
}

/** White pointer line from `inner` to `outer` along the frame's angle, under a faint dark halo
    that keeps it readable on light metal. */
Rgba pointerOver (Rgba under, juce::Point<float> p, int frame, float inner, float outer, float width, float spacing)
{
    const auto dir = pointerDirection (pointerAngle (frame));
    const auto a = dir * inner, b = dir * outer;
    const auto halo = distanceToSegment (p - juce::Point<float> (0.0f, 0.5f), a, b) - width * 0.5f;
    const auto haloAlpha = 0.35f * (1.0f - smoothstep (-0.3f, 1.6f, halo));
    const auto line = coverage (distanceToSegment (p, a, b) - width * 0.5f, spacing);
    return over (Rgba::opaque (1, 1, 1).withCoverage (line), over (Rgba { 0, 0, 0, 1 }.withCoverage (haloAlpha), under));
}

/** Sample positions relative to the frame centre, in frame pixels. */
struct SamplePoint
{
    juce::Point<float> p;
    float r, phi;
};

std::vector<SamplePoint> samplePoints (const SampleGrid& grid)
{
    const auto centre = (float) grid.pixels * 0.5f;
    std::vector<SamplePoint> points;
    points.reserve (grid.samples.size());

    for (int y = 0; y < grid.side(); ++y)
        for (int x = 0; x < grid.side(); ++x)
        {
            const juce::Point<float> p { grid.coordinate (x) - centre, grid.coordinate (y) - centre };
            points.push_back ({ p, p.getDistanceFromOrigin(), std::atan2 (p.y, p.x) });
        }

    return points;
}

/** What looks the same in every frame: the layers under and over the turning parts. */
struct StillLayers
{
    Rgba under, above;
};

using MovingLayers = std::function<Rgba (const StillLayers&, const SamplePoint&, int frame)>;

/** Renders all frames; only samples within `movingRadius` of the centre are shaded per frame. */
juce::Image renderStrip (int frameSize,
                         const std::function<StillLayers (const SamplePoint&)>& still,
                         const MovingLayers& moving,
                         float movingRadius)
{
    SampleGrid grid (frameSize, samplesPerPixel);
    const auto points = samplePoints (grid);
    std::vector<StillLayers> layers (points.size());
    std::vector<Rgba> base (points.size());
    std::vector<size_t> turning;

    for (size_t i = 0; i < points.size(); ++i)
    {
        layers[i] = still (points[i]);
        base[i] = over (layers[i].above, layers[i].under);
        if (points[i].r < movingRadius)
            turning.push_back (i);
    }

    juce::Image strip (juce::Image::ARGB, frameSize, frameSize * knobFrames, true);

    for (int frame = 0; frame < knobFrames; ++frame)
    {
        grid.samples = base;
        for (auto i : turning)
            grid.samples[i] = moving (layers[i], points[i], frame);

        grid.resolveInto (strip, frame * frameSize);
    }

    return strip;
}

// ---- 97 pixels: black knurled skirt under a brushed-metal cap ------------------------------

struct Knurled
{
    static constexpr float outer = bigKnobFrame * 0.5f * knobBodyShare97;
    static constexpr float cap = 27.0f;
    static constexpr int ridges = 36;
    static constexpr float spacing = 1.0f / samplesPerPixel;

    NoiseTable fineRings { 9701, 4096 }, broadRings { 9702, 512 }, grain { 9703, 2048 };

    /** Spun aluminium: concentric grain, and the bow-tie highlight along the light's azimuth that
        circular brushing shows. */
    Rgba capColour (const SamplePoint& s) const
    {
        const auto bevel = 2.4f;
        const auto edge = clamp01 ((s.r - (cap - bevel)) / bevel);
        const auto normal = outwardNormal (s.phi, 1.1f * edge * edge);
        const auto lightAzimuth = std::atan2 (light.y, light.x);
        const auto alongLight = std::abs (std::cos (s.phi - lightAzimuth));

        const auto albedo = 0.27f + 0.045f * fineRings.at (s.r * 3.2f) + 0.03f * broadRings.at (s.r * 0.6f)
                          + 0.012f * grain.at (s.phi * 120.0f + s.r * 7.0f);
        const auto sheen = 0.16f * std::pow (alongLight, 12.0f) + 0.05f * alongLight * alongLight;
        const auto centreFalloff = 1.0f - 0.12f * (s.r / cap);
        auto linear = albedo * (0.35f + 0.65f * juce::jmax (0.0f, normal.dot (light))) * centreFalloff + sheen * (1.0f - edge);
        linear += 0.45f * specular (normal, 18.0f) * edge;
        linear *= 1.0f - 0.55f * smoothstep (0.55f, 1.0f, edge) * (1.0f - normal.dot (light)); // lower bevel in shade

        // Brightest cap values stay well below the pointer's white, which the tests look for.
        const auto v = juce::jmin (toDisplay (linear), 0.84f);
        return Rgba::opaque (v * 0.985f, v * 0.99f, v).withCoverage (coverage (s.r - cap, spacing));
    }

    /** Black anodised skirt, its ridges turning with the knob while the light stays put. */
    Rgba skirtColour (const SamplePoint& s, float turn) const
    {
        const auto u = clamp01 ((s.r - cap) / (outer - cap));
        const auto tilt = mix (0.3f, 1.25f, std::pow (u, 1.6f));
        const auto ridgePhase = (float) ridges * (s.phi - turn);
        const auto facet = 0.6f * std::tanh (2.4f * std::sin (ridgePhase));
        const Vec3 tangent { -std::sin (s.phi), std::cos (s.phi), 0.0f };
        const auto normal = outwardNormal (s.phi, tilt) * std::cos (facet) + tangent * std::sin (facet);

        const auto groove = 0.45f + 0.55f * smoothstep (-1.0f, 0.4f, std::cos (ridgePhase));
        const auto capGap = 0.25f + 0.75f * smoothstep (cap, cap + 1.6f, s.r);
        const auto linear = (0.006f + 0.03f * juce::jmax (0.0f, normal.dot (light))
                             + 0.3f * specular (normal, 32.0f) + 0.05f * specular (normal, 5.0f))
                          * groove * capGap;
        const auto v = toDisplay (linear);
        return Rgba::opaque (v * 0.96f, v * 0.98f, v).withCoverage (coverage (s.r - outer, spacing));
    }

    StillLayers still (const SamplePoint& s) const { return { dropShadow (s.p, outer), capColour (s) }; }

    Rgba frame (const StillLayers& still, const SamplePoint& s, int frame) const
    {
        if (s.r > cap)
            return over (skirtColour (s, pointerAngle (frame)), still.under);

        const auto skirt = s.r > cap - 1.0f ? over (skirtColour (s, pointerAngle (frame)), still.under) : still.under;
        return pointerOver (over (still.above, skirt), s.p, frame, 7.5f, cap - 3.6f, 2.7f, spacing);
    }
};

// ---- 65 pixels: black face in a chrome rim ---------------------------------------------------

struct Chrome
{
    static constexpr float outer = smallKnobFrame * 0.5f * knobBodyShare65;
    static constexpr float face = 19.0f;
    static constexpr float spacing = 1.0f / samplesPerPixel;

    /** A photo studio seen in the metal: bright above, a dark floor, a softbox up left and a
        smaller fill to the right. */
    static float studio (Vec3 reflected)
    {
        const Vec3 softbox = Vec3 { -0.55f, -0.7f, 0.45f }.normalised();
        const Vec3 fill = Vec3 { 0.75f, 0.55f, 0.35f }.normalised();
        const auto horizon = std::exp (-std::pow ((reflected.y - 0.05f) / 0.16f, 2.0f));
        const auto sky = 0.03f + 0.75f * smoothstep (0.25f, -0.8f, reflected.y);
        return sky * (1.0f - 0.9f * horizon)
             + 1.6f * std::pow (juce::jmax (0.0f, reflected.dot (softbox)), 10.0f)
             + 0.6f * std::pow (juce::jmax (0.0f, reflected.dot (fill)), 8.0f);
    }

    static Vec3 reflect (Vec3 n) { return { 2.0f * n.z * n.x, 2.0f * n.z * n.y, 2.0f * n.z * n.z - 1.0f }; }

    Rgba rimColour (const SamplePoint& s) const
    {
        const auto across = clamp01 ((s.r - face) / (outer - face));
        const auto normal = outwardNormal (s.phi, (across * 2.0f - 1.0f) * 1.3f);
        const auto edges = 0.55f + 0.45f * std::sin (across * pi); // the roll-off at both edges
        const auto v = juce::jmin (toDisplay (0.85f * studio (reflect (normal)) * edges), 0.88f);
        return Rgba::opaque (v * 0.98f, v * 0.99f, v).withCoverage (coverage (s.r - outer, spacing));
    }

    /** Glossy black, faintly domed, mirroring the studio at a few percent. */
    Rgba faceColour (const SamplePoint& s) const
    {
        const auto normal = outwardNormal (s.phi, 0.3f * (s.r / face) * (s.r / face));
        const auto rimShade = 0.45f + 0.55f * smoothstep (face, face - 3.0f, s.r);
        const auto linear = (0.008f + 0.045f * studio (reflect (normal)) + 0.12f * specular (normal, 90.0f)) * rimShade;
        const auto v = toDisplay (linear);
        return Rgba::opaque (v, v, v * 1.02f).withCoverage (coverage (s.r - face, spacing));
    }

    StillLayers still (const SamplePoint& s) const
    {
        return { over (faceColour (s), over (rimColour (s), dropShadow (s.p, outer))), {} };
    }

    Rgba frame (const StillLayers& still, const SamplePoint& s, int frame) const
    {
        return pointerOver (still.under, s.p, frame, 0.0f, face - 3.2f, 2.5f, spacing);
    }
};
} // namespace

juce::Image drawKnurledKnobStrip()
{
    const Knurled knob;
    return renderStrip (
        bigKnobFrame, [&] (const SamplePoint& s) { return knob.still (s); },
        [&] (const StillLayers& still, const SamplePoint& s, int frame) { return knob.frame (still, s, frame); },
        Knurled::outer + 1.0f);
}

juce::Image drawChromeKnobStrip()
{
    const Chrome knob;
    return renderStrip (
        smallKnobFrame, [&] (const SamplePoint& s) { return knob.still (s); },
        [&] (const StillLayers& still, const SamplePoint& s, int frame) { return knob.frame (still, s, frame); },
        Chrome::face);
}
} // namespace spindrel::artwork
