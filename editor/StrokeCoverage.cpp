#include "editor/StrokeCoverage.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace spindrel
{
namespace
{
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
    heads.assign ((size_t) (width * height), -1);
    rowFirst.assign ((size_t) height, INT_MAX);
    rowLast.assign ((size_t) height, -1);
    points.reserve (1 << 16);
    sections.reserve (4096);
}

void StrokeRasteriser::rasterise (const FlatPath& path, float thickness, int s, Coverage& out)
{
    out.clear();
    points.clear();
    sections.clear();

    if (thickness <= 0.0f || width <= 0 || height <= 0)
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
    float lastX1 = first.lx1, lastY1 = first.ly1, lastX2 = first.lx2, lastY2 = first.ly2;

    moveTo (first.rx2, first.ry2);
    roundEnd (first.rx2, first.ry2, lastX1, lastY1);

    for (size_t i = 1; i < sections.size(); ++i)
    {
        const auto& l = sections[i];
        joint (lastX1, lastY1, lastX2, lastY2, l.lx1, l.ly1, l.lx2, l.ly2, l.x1, l.y1);
        lastX1 = l.lx1;
        lastY1 = l.ly1;
        lastX2 = l.lx2;
        lastY2 = l.ly2;
    }

    const auto& last = sections.back();
    lineTo (lastX2, lastY2);
    roundEnd (lastX2, lastY2, last.rx1, last.ry1);

    lastX1 = last.rx1;
    lastY1 = last.ry1;
    lastX2 = last.rx2;
    lastY2 = last.ry2;

    for (size_t i = sections.size() - 1; i-- > 0;)
    {
        const auto& l = sections[i];
        joint (lastX1, lastY1, lastX2, lastY2, l.rx1, l.ry1, l.rx2, l.ry2, l.x2, l.y2);
        lastX1 = l.rx1;
        lastY1 = l.ry1;
        lastX2 = l.rx2;
        lastY2 = l.ry2;
    }

    lineTo (lastX2, lastY2);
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
    const float dx = x * scale, dy = y * scale;
    addEdge (currentX, currentY, dx, dy);
    currentX = dx;
    currentY = dy;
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
    int top = juce::roundToInt (y1 * 256.0f), bottom = juce::roundToInt (y2 * 256.0f);

    if (top == bottom)
        return;

    const int startY = top;
    int direction = -1;

    if (top > bottom)
    {
        std::swap (top, bottom);
        direction = 1;
    }

    top = std::max (top, 0);
    bottom = std::min (bottom, height * 256);

    if (top >= bottom)
        return;

    const double startXFixed = 256.0f * x1;
    const double multiplier = (x2 - x1) / (y2 - y1);
    const double slope = std::abs (multiplier);
    const int stepSize = slope >= 255.0 ? 1 : juce::jlimit (1, 256, 256 / (1 + (int) slope));
    const int rightLimit = width * 256;

    do
    {
        const int step = std::min ({ stepSize, bottom - top, 256 - (top & 255) });
        const int x = juce::roundToInt (startXFixed + multiplier * ((top + (step >> 1)) - startY));
        addEdgePoint (juce::jlimit (0, rightLimit - 1, x), top >> 8, direction * step);
        top += step;
    }
    while (top < bottom);
}

void StrokeRasteriser::addEdgePoint (int x, int row, int winding)
{
    const int px = x >> 8;
    int& head = heads[(size_t) (row * width + px)];
    points.push_back ({ x, winding, head });
    head = (int) points.size() - 1;
    rowFirst[(size_t) row] = std::min (rowFirst[(size_t) row], px);
    rowLast[(size_t) row] = std::max (rowLast[(size_t) row], px);
}

// Each row from left to right: the running winding becomes a level (non-zero rule, saturating at
// a full row), and each pixel takes the level's integral over its width. Pixels holding edge
// points get that integral; the pixels between them are runs of one level, which the renderer
// applies as level + 1. The buckets are emptied on the way, ready for the next stroke.
void StrokeRasteriser::resolve (Coverage& out)
{
    struct Item
    {
        int x, winding;
    };

    Item bucket[256];

    for (int row = 0; row < height; ++row)
    {
        const int first = rowFirst[(size_t) row], last = rowLast[(size_t) row];

        if (last < first)
            continue;

        rowFirst[(size_t) row] = INT_MAX;
        rowLast[(size_t) row] = -1;

        const int offset = (int) out.weights.size();
        out.rows.push_back ({ row, first, last + 1, offset });
        out.weights.resize ((size_t) (offset + last + 1 - first));
        auto* weights = out.weights.data() + offset - first;
        int* rowHeads = heads.data() + (size_t) (row * width);
        int raw = 0, level = 0;

        for (int px = first; px <= last; ++px)
        {
            if (rowHeads[px] < 0)
            {
                weights[px] = (std::uint16_t) (level == 0 ? 0 : (level >= 255 ? 256 : level + 1));
                continue;
            }

            int count = 0;

            for (int i = rowHeads[px]; i >= 0; i = points[(size_t) i].next)
            {
                // A pixel holds a few points; a pathological outline may pile up more, which
                // merge into one point per distinct x without changing the integral.
                const Item item { points[(size_t) i].x, points[(size_t) i].winding };
                int j = count;

                while (j > 0 && bucket[j - 1].x > item.x)
                    --j;

                if (j > 0 && bucket[j - 1].x == item.x)
                {
                    bucket[j - 1].winding += item.winding;
                    continue;
                }

                if (count == (int) std::size (bucket))
                {
                    // Out of room: merge into the nearest neighbour to the left, which only
                    // happens for outlines far denser than a pixel can show.
                    bucket[std::max (j - 1, 0)].winding += item.winding;
                    continue;
                }

                std::move_backward (bucket + j, bucket + count, bucket + count + 1);
                bucket[j] = item;
                ++count;
            }

            rowHeads[px] = -1;

            int position = px << 8, integral = 0;

            for (int i = 0; i < count; ++i)
            {
                integral += (bucket[i].x - position) * level;
                raw += bucket[i].winding;
                const int magnitude = std::abs (raw);
                level = magnitude >= 256 ? 255 : magnitude;
                position = bucket[i].x;
            }

            // The row's last point closes it, whatever the windings summed to.
            if (px == last)
                level = 0;

            integral += (((px + 1) << 8) - position) * level;
            integral >>= 8;
            weights[px] = (std::uint16_t) (integral >= 255 ? 256 : integral);
        }
    }
}
} // namespace spindrel
