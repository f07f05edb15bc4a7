/*
 * Draws the faint pastel texture for the spectral display one pixel at a time. Each pixel's
 * position picks a colour from four blended corners, shifted a little by two lookups into a noise
 * table, and then gets random grain in both colour and alpha. Both random sources are seeded with
 * fixed values, so every run draws the same image. Opacity is highest at the top left and falls
 * off towards the opposite corner.
 */
#include "Artwork.h"
#include "Shading.h"

namespace spindrel::artwork
{
namespace
{
constexpr int backdropSize = 341;
constexpr int minimumAlpha = 4, maximumAlpha = 150;

struct Tint
{
    float r, g, b;

    Tint blend (Tint o, float t) const { return { mix (r, o.r, t), mix (g, o.g, t), mix (b, o.b, t) }; }
};

/** Four pastel corners, blended bilinearly with a little bend so the middle is not flat. */
Tint pastel (float u, float v)
{
    const Tint cream { 1.0f, 0.965f, 0.90f }, paleYellow { 1.0f, 0.96f, 0.72f };
    const Tint pink { 0.98f, 0.76f, 0.86f }, violet { 0.78f, 0.70f, 0.96f };
    const auto down = smoothstep (0.0f, 1.0f, v);
    return cream.blend (paleYellow, u).blend (pink.blend (violet, u * u * 0.6f + u * 0.4f), down);
}

/** Strongest at the top left, fading towards the opposite corner. */
float opacity (float u, float v)
{
    // The distance is normalised so that (0, 0) gives 0 and (1, 1) gives 1. Opacity therefore runs
    // from 1 down to 0; the centre gives (1 - 0.707)^1.6 ≈ 0.14.
    const auto distance = std::sqrt (u * u + v * v) / std::sqrt (2.0f);
    return std::pow (1.0f - distance, 1.6f);
}
} // namespace

juce::Image drawDisplayBackdrop()
{
    juce::Image image (juce::Image::ARGB, backdropSize, backdropSize, true);
    juce::Random grain (34101);
    const NoiseTable clouds (34102, 256);
    const auto span = (float) (backdropSize - 1);

    for (int y = 0; y < backdropSize; ++y)
    {
        for (int x = 0; x < backdropSize; ++x)
        {
            // span is size - 1, so u and v both reach exactly 1 on the last row and column.
            const auto u = (float) x / span, v = (float) y / span;
            const auto swirl = 0.04f * clouds.at (u * 7.0f + v * 3.0f) + 0.03f * clouds.at (v * 11.0f - u * 5.0f + 100.0f);
            const auto tint = pastel (clamp01 (u + swirl), clamp01 (v - swirl));
            const auto noise = (grain.nextFloat() - 0.5f) * 0.09f;
            const auto alphaNoise = (grain.nextFloat() - 0.5f) * 22.0f;

            const auto channel = [noise] (float c) { return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt ((c + noise) * 255.0f)); };
            // The opacity term tops out at 4 + 138 = 142, which leaves room under the cap of 150
            // for most of the ±11 alpha noise at the brightest corner before the clamp cuts it.
            const auto alpha = juce::jlimit (minimumAlpha, maximumAlpha,
                                             juce::roundToInt ((float) minimumAlpha + (float) (maximumAlpha - minimumAlpha - 8) * opacity (u, v) + alphaNoise));
            image.setPixelAt (x, y, juce::Colour (channel (tint.r), channel (tint.g), channel (tint.b), (juce::uint8) alpha));
        }
    }

    return image;
}
} // namespace spindrel::artwork
