#pragma once

#include <juce_graphics/juce_graphics.h>

namespace spindrel::artwork
{
/** 97 x (97 x 129): black knurled knob, brushed-metal cap, white pointer; frame 0 at the top. */
juce::Image drawKnurledKnobStrip();

/** 65 x (65 x 129): black knob, chrome rim, white pointer from the centre. */
juce::Image drawChromeKnobStrip();

/** 341 x 341 grainy pastel texture laid faintly over the spectral display. */
juce::Image drawDisplayBackdrop();

struct Fonts
{
    juce::Typeface::Ptr inter, mono;
};

struct Backgrounds
{
    juce::Image plain, sidechain; // 1700 x 600 RGB
    juce::String problem;         // non-empty when a caption would sit under a widget
};

Backgrounds drawBackgrounds (const Fonts& fonts);
} // namespace spindrel::artwork
