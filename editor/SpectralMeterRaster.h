#pragma once

#include "editor/SpectralMeter.h"
#include "editor/StrokeCoverage.h"

#include <array>
#include <cstdint>
#include <vector>

/** The display's fast painter, for JUCE's software renderer at whole-number scales.

    It draws the same picture as the plain paint, pixel for pixel, but only redraws what moves.
    What does not change between paints is rendered once per pixel size: the layer below the
    curves, the layers above them, and the still picture of both with no curves. The curves'
    coverage comes from a rasteriser that gives JUCE's own result without its outline paths and
    edge tables, and a stored trail curve's coverage is kept until its ring slot is rewritten.
    A paint puts the still picture back where the last paint's curves were, redraws, row by row,
    the span the curves cover now (lower layer, every stroke, upper layers) and hands the frame to
    the context in one copy. */
class SpectralMeter::FastPainter
{
public:
    FastPainter();
    ~FastPainter();

    /** Paints the display, or returns false when the context is not one this painter serves. */
    bool paint (SpectralMeter&, juce::Graphics&);

private:
    struct Span
    {
        int x0, x1;

        bool isEmpty() const { return x1 <= x0; }
    };

    /** A premultiplied layer and, per row, the runs that hold anything, so that blending it skips
        the empty parts. */
    struct Layer
    {
        juce::Image image;
        std::vector<Span> runs;
        std::vector<int> firstRun; // runs of row y: [firstRun[y], firstRun[y + 1])
    };

    struct StillKey
    {
        float lowFreq = 0.0f, highFreq = 0.0f;
        int bypassed = -1, sidechainActive = -1;
        juce::String scaleLabel;

        bool operator== (const StillKey&) const;
    };

    /** What one ring slot's curve costs to draw once: its flattened path, and its coverage as a
        trail, both kept until the slot is rewritten. */
    struct SlotCache
    {
        spindrel::FlatPath flat;
        spindrel::Coverage trail;
        std::uint32_t flatVersion = 0, trailVersion = 0;
        bool flatValid = false, trailValid = false;
    };

    bool prepare (SpectralMeter&, juce::Graphics&);
    void renderLayer (Layer&, SpectralMeter&, void (SpectralMeter::*draw) (juce::Graphics&));
    void updateStill (SpectralMeter&);
    const spindrel::FlatPath& flatPath (SpectralMeter&, int slot);
    const spindrel::Coverage& coverage (SpectralMeter&, int slot, float width, int& scratchUsed);
    void compose (SpectralMeter&);
    void overlay (const juce::Image::BitmapData&, int y, Span) const;

    int scale = 0, pixelWidth = 0, pixelHeight = 0;
    bool bypassed = false;
    juce::Image under, still, frame, output;
    StillKey stillKey;
    Layer bypassText, glare, backdrop, border;
    std::array<SlotCache, 30> slots;
    std::array<spindrel::Coverage, maxCurveStrokes> scratch;
    spindrel::StrokeRasteriser rasteriser;
    std::vector<Span> shown, dirty; // per row: where the curves were drawn last paint, and now (empty: { width, 0 })
};
