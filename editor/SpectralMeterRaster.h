#pragma once

#include "editor/SpectralMeter.h"

#include <cstdint>
#include <vector>

/** The display's fast painter, for JUCE's software renderer at whole-number scales.

    It draws the same picture as the plain paint, with JUCE's own rasteriser and pixel arithmetic,
    but keeps what does not change between paints: the layers below and above the curves, each
    rendered once per pixel size into an image of its own, and the coverage of every stored trail
    curve, which is fixed once its ring slot is written. A paint then copies the lower layer,
    rasterises only the newest curves, blends the coverage of every stroke with its colour of this
    paint, lays the upper layers over it and hands the result to the context in one copy. */
class SpectralMeter::FastPainter
{
public:
    FastPainter();
    ~FastPainter();

    /** Paints the display, or returns false when the context is not one this painter serves. */
    bool paint (SpectralMeter&, juce::Graphics&);

private:
    /** A premultiplied layer and the runs of its rows that hold anything, so that blending it
        skips the empty parts. */
    struct Layer
    {
        juce::Image image;
        std::vector<int> runs; // y, x0, x1 triples
    };

    struct UnderKey
    {
        float lowFreq = 0.0f, highFreq = 0.0f;
        int bypassed = -1, sidechainActive = -1;
        juce::String scaleLabel;

        bool operator== (const UnderKey&) const;
    };

    struct SlotCoverage
    {
        std::unique_ptr<juce::EdgeTable> table;
        juce::uint32 version = 0;
        bool valid = false;
    };

    bool prepare (SpectralMeter&, juce::Graphics&);
    void renderLayer (Layer&, SpectralMeter&, void (SpectralMeter::*draw) (juce::Graphics&));
    void updateUnderLayer (SpectralMeter&);
    const juce::EdgeTable& coverage (SpectralMeter&, int slot, float width);
    std::unique_ptr<juce::EdgeTable> rasterise (const juce::Path&, float width);
    void compose (SpectralMeter&);

    int scale = 0, pixelWidth = 0, pixelHeight = 0;
    juce::Image under, frame;
    UnderKey underKey;
    Layer bypassText, glare, backdrop, border;
    SlotCoverage slots[30];
    std::unique_ptr<juce::EdgeTable> scratch;
    juce::Path outline;
};
