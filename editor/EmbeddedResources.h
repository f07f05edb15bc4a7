#pragma once

#include <juce_graphics/juce_graphics.h>

/** The window's fonts and images, compiled into the plug-in (see resources/). */
namespace spindrel::resources
{
struct Blob
{
    const char* data;
    int size;
};

Blob interBold();           ///< Inter Bold (OpenType, CFF outlines)
Blob monoBold();            ///< Noto Sans Mono Bold (TrueType)
Blob knobStrip97();         ///< 97 x 12,513 PNG: 129 knob frames, frame 0 at the top
Blob knobStrip65();         ///< 65 x 8,385 PNG: 129 knob frames, frame 0 at the top
Blob backdrop();            ///< 341 x 341 PNG laid faintly over the spectral display
Blob background();          ///< 1700 x 600 JPEG window background
Blob sidechainBackground(); ///< the same with the side-chain caption of the anti-clash knob

/** A new typeface made from the embedded font bytes. */
juce::Typeface::Ptr createInterBold();
juce::Typeface::Ptr createMonoBold();
} // namespace spindrel::resources
