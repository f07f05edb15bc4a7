#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

namespace spindrel
{
/** What a solid-colour fill does to each pixel of one shape, in runs along its rows (a row may
    hold several): the multiplier (0 … 256) that JUCE's software renderer applies to the colour
    before blending it there. 256 is a fully covered pixel; 0 leaves the pixel as it was. */
struct Coverage
{
    struct Row
    {
        int y, x0, x1, offset; // weights[offset + i] is pixel x0 + i
    };

    std::vector<Row> rows;
    std::vector<std::uint16_t> weights;

    void clear()
    {
        rows.clear();
        weights.clear();
    }
};

/** A path flattened into the line segments JUCE's stroker reads, with the flags it looks at. */
struct FlatPath
{
    struct Segment
    {
        float x1, y1, x2, y2;
        bool startsSubPath, lastInSubPath;
    };

    std::vector<Segment> segments;
    bool hasClosedSubPaths = false;

    /** Flattens as a stroke at this physical scale does. */
    void flatten (const juce::Path&, int scale);
};

/** The coverage JUCE's software renderer gives a path stroked with curved joints and rounded ends
    at a whole-number scale, found without building the outline path or its edge table.

    The outline is walked in the same order with the same single-precision arithmetic, and its
    edges are scanned by the same rules, so the coverage is the one juce::Graphics::strokePath
    fills. What differs is the bookkeeping: edge points are kept per row and put in pixel order by
    a counting sort, so no scanline is ever sorted by comparison, and only the rows and columns the
    outline touches are visited.

    Open sub-paths only (the display's curves); a path that closes a sub-path is not served. A
    path with a point or thickness that is not a number, or lies beyond a million device pixels,
    draws nothing. */
class StrokeRasteriser
{
public:
    /** Sizes the per-row lists for a target of this many device pixels. */
    void prepare (int pixelWidth, int pixelHeight);

    void rasterise (const FlatPath&, float thickness, int scale, Coverage&);

private:
    struct Section
    {
        float x1, y1, x2, y2;     // the path's segment
        float lx1, ly1, lx2, ly2; // its left-hand offset line
        float rx1, ry1, rx2, ry2; // its right-hand offset line
    };

    // An edge point packed so that sorting the words sorts by x: x (24.8 fixed point, 22 bits)
    // above the winding (-256 … 256, offset to be positive, 10 bits).
    static std::uint32_t pack (int x, int winding) { return ((std::uint32_t) x << 10) | (std::uint32_t) (winding + 256); }
    static int xOf (std::uint32_t p)                { return (int) (p >> 10); }
    static int pixelOf (std::uint32_t p)            { return (int) (p >> 18); }
    static int windingOf (std::uint32_t p)          { return (int) (p & 0x3ff) - 256; }

    /** Turns one row's covered pixels into the coverage's rows. */
    struct RowRuns
    {
        Coverage& out;
        int row, offset, first, start = -1, end = -1;

        void add (int x0, int x1, int weight);
        void finish();
    };

    void strokeSubPath();
    void joint (float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, float midX, float midY);
    void roundEnd (float x1, float y1, float x2, float y2);
    void moveTo (float x, float y);
    void lineTo (float x, float y);
    void closeOutline();
    void addEdge (float x1, float y1, float x2, float y2);
    void noteRowExtent (int row, int first, int last);
    void resolve (Coverage&);
    void sortByPixel (const std::vector<std::uint32_t>&, int first, int last);
    static int integrate (std::uint32_t* begin, std::uint32_t* end, int& raw, int& level, bool lastInRow);

    int width = 0, height = 0;
    float scale = 1.0f, halfWidth = 0.0f;
    juce::AffineTransform transform;
    std::vector<Section> sections;
    std::vector<std::vector<std::uint32_t>> rowPoints;
    std::vector<std::uint32_t> sorted;
    std::vector<int> rowFirst, rowLast, bucketStarts;
    juce::Path cap;
    float startX = 0.0f, startY = 0.0f, currentX = 0.0f, currentY = 0.0f; // device pixels
};
} // namespace spindrel
