#pragma once

// Where the editor puts its widgets in the 850 x 300 window, as far as the window's background
// must know it: captions keep clear of these rectangles and the knob wells sit under the knobs.
// Header-only so the image tests can check the pictures against the same numbers.

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cmath>

namespace spindrel::artwork
{
constexpr int windowWidth = 850;
constexpr int windowHeight = 300;
constexpr int backgroundScale = 2; // the backgrounds are drawn at twice the window's pixel density

constexpr int knobFrames = 129;
constexpr int bigKnobFrame = 97;
constexpr int smallKnobFrame = 65;

struct Widget
{
    const char* name;
    juce::Rectangle<int> bounds; // window coordinates
};

struct Knob
{
    const char* name;
    juce::Rectangle<int> bounds; // window coordinates
    bool smallStrip;             // drawn from the 65-pixel strip
};

inline const std::array<Knob, 8> knobs { {
    { "amount", { 2, 201, 86, 86 }, false },
    { "anticlash", { 215, 215, 86, 86 }, false },
    { "attack", { 298, 198, 73, 73 }, true },
    { "release", { 366, 198, 73, 73 }, true },
    { "smoothing", { 434, 198, 73, 73 }, true },
    { "contrast", { 502, 198, 73, 73 }, false },
    { "tremolo", { 570, 198, 73, 73 }, false },
    { "mix", { 638, 198, 73, 73 }, false },
} };

inline const std::array<Widget, 8> panelWidgets { {
    { "display", { 14, 62, 796, 138 } },
    { "preset menu", { 572, 13, 261, 21 } },
    { "mid button", { 813, 79, 21, 20 } },
    { "side button", { 813, 163, 21, 20 } },
    { "preserve EQ button", { 744, 209, 90, 20 } },
    { "input loudness", { 721, 237, 55, 16 } },
    { "output loudness", { 779, 237, 55, 16 } },
    { "logo", { 4, 3, 515, 43 } },
} };

inline juce::Rectangle<int> widgetBounds (const juce::String& name)
{
    for (const auto& widget : panelWidgets)
        if (name == widget.name)
            return widget.bounds;
    jassertfalse;
    return {};
}

/** The film-strip knob as the look-and-feel draws it: a square of 2 x floor(r) pixels whose corner
    is truncated from (x - 1 + w / 2 - r), r = w / 2 - 0.5; its centre lies up and left of the
    widget's own centre. */
inline juce::Rectangle<float> drawnKnobArea (juce::Rectangle<int> bounds)
{
    const auto half = (float) bounds.getWidth() * 0.5f;
    const auto r = half - 0.5f;
    const auto size = 2.0f * std::floor (r);
    const auto x = std::trunc ((float) (bounds.getX() - 1) + half - r);
    const auto y = std::trunc ((float) (bounds.getY() - 1) + half - r);
    return { x, y, size, size };
}

/** Knob body radius as a share of half the film-strip frame, the same in both strips so that the
    six small knobs line up although two look-and-feels draw them. */
constexpr float knobBodyShare97 = 39.5f / 48.5f;
constexpr float knobBodyShare65 = 26.5f / 32.5f;

/** The one area, in background pixels, where the side-chain background differs from the other:
    the first line of the anti-clash caption, with a ring of at least one 16-pixel JPEG block
    around it that is the same in both images, so chroma upsampling at its border reads equal
    blocks and both JPEGs decode to the same pixels outside it. */
inline const juce::Rectangle<int> sidechainCaptionArea { 192, 480, 256, 80 };
constexpr int jpegBlock = 16;
} // namespace spindrel::artwork
