#include "editor/StrokeCoverage.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

namespace spindrel
{
namespace
{
/** Sub-rows per step along an edge of this slope (pixels per row): flatter edges take smaller
    steps, so that each step moves about a pixel. */
int stepSizeFor (double slope)
{
    static const auto table = []
    {
        std::array<int, 256> t {};

        for (int n = 0; n < 256; ++n)
            t[(size_t) n] = juce::jlimit (1, 256, 256 / (1 + n));

        return t;
    }();

    // Not a number takes the smallest step, like the steepest slopes.
    return slope < 255.0 ? table[(size_t) slope] : 1;
}

/** Device coordinates beyond this are garbage, not drawing: refusing them keeps positions in
    1/256 pixel well inside int, and the flattening of a curve short. */
constexpr float maxDeviceCoordinate = 1 << 20;

bool inReach (float value, int scale) { return std::abs (value * (float) scale) <= maxDeviceCoordinate; }

bool inReach (const FlatPath::Segment& s, int scale)
{
    return inReach (s.x1, scale) && inReach (s.y1, scale) && inReach (s.x2, scale) && inReach (s.y2, scale);
}

bool inUnitRange (float along) { return along >= 0.0f && along <= 1.0f; }

/** Where the offset line 1→2 meets the next one 3→4, if it does within both. Degenerate
    (parallel) pairs are resolved as JUCE's stroker resolves them. */
bool intersection (float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, float& jx, float& jy)
{
    if (x2 == x3 && y2 == y3)
    {
        jx = x2;
        jy = y2;
        return true;
    }

    const float dx1 = x2 - x1, dy1 = y2 - y1, dx2 = x4 - x3, dy2 = y4 - y3;
    const float divisor = dx1 * dy2 - dx2 * dy1;

    if (divisor == 0.0f)
    {
        if ((dx1 == 0.0f && dy1 == 0.0f) || (dx2 == 0.0f && dy2 == 0.0f))
            return false;

        if (dy1 == 0.0f && dy2 != 0.0f)
        {
            const float along = (y1 - y3) / dy2;
            jx = x3 + along * dx2;
            jy = y1;
            return inUnitRange (along);
        }

        if (dy2 == 0.0f && dy1 != 0.0f)
        {
            const float along = (y3 - y1) / dy1;
            jx = x1 + along * dx1;
            jy = y3;
            return inUnitRange (along);
        }

        if (dx1 == 0.0f && dx2 != 0.0f)
        {
            const float along = (x1 - x3) / dx2;
            jx = x1;
            jy = y3 + along * dy2;
            return inUnitRange (along);
        }

        if (dx2 == 0.0f && dx1 != 0.0f)
        {
            const float along = (x3 - x1) / dx1;
            jx = x3;
            jy = y1 + along * dy1;
            return inUnitRange (along);
        }

        return false;
    }

    const float along1 = ((y1 - y3) * dx2 - (x1 - x3) * dy2) / divisor;
    jx = x1 + along1 * dx1;
    jy = y1 + along1 * dy1;

    return inUnitRange (along1) && inUnitRange (((y1 - y3) * dx1 - (x1 - x3) * dy1) / divisor);
}
} // namespace

void FlatPath::flatten (const juce::Path& path, int scale)
{
    segments.clear();
    hasClosedSubPaths = false;

    // A path out of reach stays empty (its bounds hold every point but those not a number, which
    // the rasteriser refuses).
    const auto bounds = path.getBounds();

    if (! (inReach (bounds.getX(), scale) && inReach (bounds.getRight(), scale)
           && inReach (bounds.getY(), scale) && inReach (bounds.getBottom(), scale)))
        return;

    // The stroker flattens with the physical scale as extra accuracy.
    juce::PathFlatteningIterator it (path, {}, juce::Path::defaultToleranceForMeasurement / (float) scale);

    while (it.next())
    {
        segments.push_back ({ it.x1, it.y1, it.x2, it.y2, it.subPathIndex == 0, it.isLastInSubpath() });
        hasClosedSubPaths = hasClosedSubPaths || it.closesSubPath;
    }
}

//==================================================================================================
void StrokeRasteriser::prepare (int pixelWidth, int pixelHeight)
{
    width = pixelWidth;
    height = pixelHeight;
    jassert (width < (1 << 14)); // the packed points' x has 22 bits
    rowPoints.resize ((size_t) height);

    for (auto& list : rowPoints)
    {
        list.clear();
        list.reserve (256);
    }

    rowFirst.assign ((size_t) height, INT_MAX);
    rowLast.assign ((size_t) height, -1);
    bucketStarts.resize ((size_t) width + 2);
    sorted.reserve (4096);
    sections.reserve (4096);
}

void StrokeRasteriser::rasterise (const FlatPath& path, float thickness, int s, Coverage& out)
{
    out.clear();
    sections.clear();

    const auto inReachAtThisScale = [s] (const FlatPath::Segment& segment) { return inReach (segment, s); };

    if (! (thickness > 0.0f && inReach (thickness, s)) || width <= 0 || height <= 0
        || ! std::all_of (path.segments.begin(), path.segments.end(), inReachAtThisScale))
        return;

    scale = (float) s;
    transform = s == 1 ? juce::AffineTransform() : juce::AffineTransform::scale (scale);
    halfWidth = 0.5f * thickness;

    // The left and right offset lines of every segment long enough to count, as the stroker lists
    // them; each open sub-path is then outlined and scanned.
    Section l {};

    for (const auto& segment : path.segments)
    {
        if (segment.startsSubPath)
        {
            if (! sections.empty())
            {
                strokeSubPath();
                sections.clear();
            }

            l.x1 = segment.x1;
            l.y1 = segment.y1;
        }

        l.x2 = segment.x2;
        l.y2 = segment.y2;
        float dx = l.x2 - l.x1, dy = l.y2 - l.y1;
        const float hypotSquared = dx * dx + dy * dy;

        if (hypotSquared > 0.0001f || segment.lastInSubPath)
        {
            const float len = std::sqrt (hypotSquared);

            if (len == 0.0f)
            {
                l.rx1 = l.rx2 = l.lx1 = l.lx2 = l.x1;
                l.ry1 = l.ry2 = l.ly1 = l.ly2 = l.y1;
            }
            else
            {
                const float offset = halfWidth / len;
                dx *= offset;
                dy *= offset;
                l.rx2 = l.x1 - dy;
                l.ry2 = l.y1 + dx;
                l.lx1 = l.x1 + dy;
                l.ly1 = l.y1 - dx;
                l.lx2 = l.x2 + dy;
                l.ly2 = l.y2 - dx;
                l.rx1 = l.x2 - dy;
                l.ry1 = l.y2 + dx;
            }

            sections.push_back (l);
            l.x1 = segment.x2;
            l.y1 = segment.y2;
        }
    }

    if (! sections.empty())
        strokeSubPath();

    resolve (out);
}

//==================================================================================================
// The outline: out along the left-hand lines, round the end, back along the right-hand lines.
void StrokeRasteriser::strokeSubPath()
{
    const auto& first = sections.front();
    const auto& last = sections.back();

    moveTo (first.rx2, first.ry2);
    roundEnd (first.rx2, first.ry2, first.lx1, first.ly1);

    for (size_t i = 1; i < sections.size(); ++i)
    {
        const auto &from = sections[i - 1], &to = sections[i];
        joint (from.lx1, from.ly1, from.lx2, from.ly2, to.lx1, to.ly1, to.lx2, to.ly2, to.x1, to.y1);
    }

    lineTo (last.lx2, last.ly2);
    roundEnd (last.lx2, last.ly2, last.rx1, last.ry1);

    for (size_t i = sections.size() - 1; i-- > 0;)
    {
        const auto &from = sections[i + 1], &to = sections[i];
        joint (from.rx1, from.ry1, from.rx2, from.ry2, to.rx1, to.ry1, to.rx2, to.ry2, to.x2, to.y2);
    }

    lineTo (first.rx2, first.ry2);
    closeOutline();
}

void StrokeRasteriser::joint (float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                              float midX, float midY)
{
    if ((x3 == x4 && y3 == y4) || (x1 == x2 && y1 == y2))
    {
        lineTo (x2, y2);
        lineTo (x3, y3);
        return;
    }

    float jx = 0.0f, jy = 0.0f;

    if (intersection (x1, y1, x2, y2, x3, y3, x4, y4, jx, jy))
    {
        lineTo (jx, jy);
        return;
    }

    // A bend of less than a step draws no arc. When neither offset points within 45 degrees of
    // the angles' wrap-around (straight up, -y), a true angle clearly below the step says so
    // without the two arctangents.
    const float ax = x2 - midX, ay = y2 - midY, bx = x3 - midX, by = y3 - midY;

    if ((ay > 0.0f || std::abs (ax) > -ay) && (by > 0.0f || std::abs (bx) > -by))
    {
        const float cross = ax * by - ay * bx, dot = ax * bx + ay * by;

        if (dot > 0.0f && cross * cross < 0.0081f * (ax * ax + ay * ay) * (bx * bx + by * by))
        {
            lineTo (x2, y2);
            lineTo (x3, y3);
            return;
        }
    }

    // The outer side of a bend: an arc round the path's point, in steps of a tenth of a radian.
    constexpr float increment = 0.1f;
    constexpr float pi = juce::MathConstants<float>::pi, twoPi = juce::MathConstants<float>::twoPi;
    float angle1 = std::atan2 (x2 - midX, y2 - midY);
    float angle2 = std::atan2 (x3 - midX, y3 - midY);

    lineTo (x2, y2);

    if (std::abs (angle1 - angle2) > increment)
    {
        if (angle2 > angle1 + pi || (angle2 < angle1 && angle2 >= angle1 - pi))
        {
            if (angle2 > angle1)
                angle2 -= twoPi;

            for (angle1 -= increment; angle1 > angle2; angle1 -= increment)
                lineTo (midX + halfWidth * std::sin (angle1), midY + halfWidth * std::cos (angle1));
        }
        else
        {
            if (angle1 > angle2)
                angle1 -= twoPi;

            for (angle1 += increment; angle1 < angle2; angle1 += increment)
                lineTo (midX + halfWidth * std::sin (angle1), midY + halfWidth * std::cos (angle1));
        }
    }

    lineTo (x3, y3);
}

void StrokeRasteriser::roundEnd (float x1, float y1, float x2, float y2)
{
    float dx = x2 - x1, dy = y2 - y1;
    const float len = juce::juce_hypot (dx, dy);
    float offx1 = x1, offy1 = y1, offx2 = x1, offy2 = y1;

    if (len != 0.0f)
    {
        const float offset = halfWidth / len;
        dx *= offset;
        dy *= offset;
        offx1 = x1 + dy;
        offy1 = y1 - dx;
        offx2 = x2 + dy;
        offy2 = y2 - dx;
    }

    const float midx = (offx1 + offx2) * 0.5f, midy = (offy1 + offy2) * 0.5f;

    // Two cubic quarter-circles, flattened as the edge table flattens them in device pixels.
    cap.clear();
    cap.startNewSubPath (x1, y1);
    cap.cubicTo (x1 + (offx1 - x1) * 0.55f, y1 + (offy1 - y1) * 0.55f,
                 offx1 + (midx - offx1) * 0.45f, offy1 + (midy - offy1) * 0.45f, midx, midy);
    cap.cubicTo (midx + (offx2 - midx) * 0.55f, midy + (offy2 - midy) * 0.55f,
                 offx2 + (x2 - offx2) * 0.45f, offy2 + (y2 - offy2) * 0.45f, x2, y2);

    juce::PathFlatteningIterator it (cap, transform);

    while (it.next())
    {
        addEdge (currentX, currentY, it.x2, it.y2);
        currentX = it.x2;
        currentY = it.y2;
    }
}

void StrokeRasteriser::moveTo (float x, float y)
{
    startX = currentX = x * scale;
    startY = currentY = y * scale;
}

void StrokeRasteriser::lineTo (float x, float y)
{
    const float deviceX = x * scale, deviceY = y * scale;
    addEdge (currentX, currentY, deviceX, deviceY);
    currentX = deviceX;
    currentY = deviceY;
}

void StrokeRasteriser::closeOutline()
{
    addEdge (currentX, currentY, startX, startY);
    currentX = startX;
    currentY = startY;
}

//==================================================================================================
// Scan conversion: each edge leaves points on the rows it crosses, x in 1/256 pixel, winding in
// 1/256 of a row, evaluated at the middle of each step; flat edges take smaller steps.
void StrokeRasteriser::addEdge (float x1, float y1, float x2, float y2)
{
    const int startY = juce::roundToInt (y1 * 256.0f), endY = juce::roundToInt (y2 * 256.0f);

    if (startY == endY)
        return;

    const int direction = startY > endY ? 1 : -1;
    int top = std::max (std::min (startY, endY), 0);
    const int bottom = std::min (std::max (startY, endY), height * 256);

    if (top >= bottom)
        return;

    const double startXFixed = 256.0f * x1;
    const double multiplier = (x2 - x1) / (y2 - y1);
    const int stepSize = stepSizeFor (std::abs (multiplier));
    const int rightLimit = width * 256;

    int row = top >> 8, first = INT_MAX, last = -1;
    auto* list = &rowPoints[(size_t) row];

    do
    {
        const int step = std::min ({ stepSize, bottom - top, 256 - (top & 255) });
        const int x = juce::jlimit (0, rightLimit - 1,
                                    juce::roundToInt (startXFixed + multiplier * ((top + (step >> 1)) - startY)));

        if ((top >> 8) != row)
        {
            noteRowExtent (row, first, last);
            row = top >> 8;
            list = &rowPoints[(size_t) row];
            first = INT_MAX;
            last = -1;
        }

        list->push_back (pack (x, direction * step));
        first = std::min (first, x >> 8);
        last = std::max (last, x >> 8);
        top += step;
    }
    while (top < bottom);

    noteRowExtent (row, first, last);
}

void StrokeRasteriser::noteRowExtent (int row, int first, int last)
{
    rowFirst[(size_t) row] = std::min (rowFirst[(size_t) row], first);
    rowLast[(size_t) row] = std::max (rowLast[(size_t) row], last);
}

// Each row from left to right: the running winding becomes a level (non-zero rule, saturating at
// a full row), and each pixel takes the level's integral over its width. Pixels holding edge
// points get that integral; the pixels between them are runs of one level, which the renderer
// applies as level + 1. A row's points are put in pixel order by a counting sort, and sorted
// within a pixel (a few, rarely a few dozen) as they are used.
void StrokeRasteriser::resolve (Coverage& out)
{
    for (int row = 0; row < height; ++row)
    {
        auto& list = rowPoints[(size_t) row];

        if (list.empty())
            continue;

        const int first = rowFirst[(size_t) row], last = rowLast[(size_t) row];
        rowFirst[(size_t) row] = INT_MAX;
        rowLast[(size_t) row] = -1;
        sortByPixel (list, first, last);
        list.clear();

        const int offset = (int) out.weights.size() - first;
        out.weights.resize ((size_t) (offset + last + 1));
        auto* weights = out.weights.data() + offset;
        RowRuns runs { out, row, offset, first };
        int raw = 0, level = 0;
        auto* p = sorted.data();
        auto* const end = p + sorted.size();

        for (;;)
        {
            const int px = pixelOf (*p);
            auto* groupEnd = p + 1;

            while (groupEnd != end && pixelOf (*groupEnd) == px)
                ++groupEnd;

            const int integral = integrate (p, groupEnd, raw, level, groupEnd == end);
            weights[px] = (std::uint16_t) (integral >= 255 ? 256 : integral);
            runs.add (px, px + 1, weights[px]);

            if (groupEnd == end)
                break;

            const int next = pixelOf (*groupEnd);
            const int runWeight = level == 0 ? 0 : (level >= 255 ? 256 : level + 1);
            std::fill (weights + px + 1, weights + next, (std::uint16_t) runWeight);
            runs.add (px + 1, next, runWeight);
            p = groupEnd;
        }

        runs.finish();
    }
}

// Covered pixels become the coverage's rows, split where long gaps of nothing lie between the
// curve's pieces, so that blending skips them; a row's trailing nothing is dropped.
void StrokeRasteriser::RowRuns::add (int x0, int x1, int weight)
{
    constexpr int splitGap = 16;

    if (weight == 0 || x0 >= x1)
        return;

    if (start < 0)
        start = x0;
    else if (x0 - end > splitGap)
    {
        out.rows.push_back ({ row, start, end, offset + start });
        start = x0;
    }

    end = x1;
}

void StrokeRasteriser::RowRuns::finish()
{
    if (start >= 0)
        out.rows.push_back ({ row, start, end, offset + start });

    out.weights.resize ((size_t) (offset + (start >= 0 ? end : first)));
}

void StrokeRasteriser::sortByPixel (const std::vector<std::uint32_t>& list, int first, int last)
{
    const int span = last + 1 - first;
    std::fill (bucketStarts.begin(), bucketStarts.begin() + span + 1, 0);

    for (auto p : list)
        ++bucketStarts[(size_t) (pixelOf (p) - first + 1)];

    for (int i = 1; i <= span; ++i)
        bucketStarts[(size_t) i] += bucketStarts[(size_t) i - 1];

    sorted.resize (list.size());

    for (auto p : list)
        sorted[(size_t) bucketStarts[(size_t) (pixelOf (p) - first)]++] = p;
}

// One pixel's edge points in order of x, and the level's integral across the pixel, in 1/256 of
// full coverage. Points at the same x need not be merged: the segment between them is empty, and
// the raw winding runs on unsanitised.
int StrokeRasteriser::integrate (std::uint32_t* begin, std::uint32_t* end, int& raw, int& level, bool lastInRow)
{
    for (auto* i = begin + 1; i < end; ++i)
    {
        const auto p = *i;
        auto* j = i;

        for (; j > begin && *(j - 1) > p; --j)
            *j = *(j - 1);

        *j = p;
    }

    int position = 0, integral = 0;

    for (auto* i = begin; i < end; ++i)
    {
        const int offset = xOf (*i) & 255;
        integral += (offset - position) * level;
        raw += windingOf (*i);
        const int magnitude = std::abs (raw);
        level = magnitude >= 256 ? 255 : magnitude;
        position = offset;
    }

    // The row's last point closes it, whatever the windings summed to.
    if (lastInRow)
        level = 0;

    integral += (256 - position) * level;
    return integral >> 8;
}
} // namespace spindrel
