/*
 * Paints the spectral display through the software renderer at a whole-number scale, keeping
 * pixels between paints. prepare sizes every image for the current scale and renders the fixed
 * layers once, and updateStill rebuilds the still picture whenever its key changes. compose lays
 * the strokes from listCurveStrokes onto the frame, touching only the row spans the curves covered
 * now or last time, and copies those into an opaque RGB output that paint draws back down by the
 * scale. Flattened paths and trail coverage are cached per ring slot and invalidated through
 * slotVersion. The shown and dirty vectors hold the last and current curve spans per row.
 */
#include "editor/SpectralMeterRaster.h"

#include "editor/PixelBlend.h"

#include <algorithm>
#include <cstring>

namespace
{
using BitmapData = juce::Image::BitmapData;

// ARGB rows, as the blends take them: one native 32-bit word per pixel.
std::uint32_t* linePixels (const BitmapData& data, int y)
{
    return reinterpret_cast<std::uint32_t*> (data.getLinePointer (y));
}

void copySpan (const BitmapData& dest, const BitmapData& source, int y, int x0, int x1)
{
    // Spans are half-open, from x0 up to but not including x1.
    std::memcpy (linePixels (dest, y) + x0, linePixels (source, y) + x0, (size_t) (x1 - x0) * sizeof (std::uint32_t));
}

/** The frame's pixels, all opaque, into the RGB image that is handed to the context: copying RGB
    is cheaper for the renderer than blending ARGB, into ARGB and RGB targets alike. */
void copyOpaque (const BitmapData& rgb, const BitmapData& argb, int y, int x0, int x1)
{
    auto* dest = rgb.getPixelPointer (x0, y);
    const auto* source = linePixels (argb, y);

    for (int x = x0; x < x1; ++x, dest += rgb.pixelStride)
    {
        auto* p = reinterpret_cast<juce::PixelRGB*> (dest);
        // Alpha is dropped; frame pixels are opaque, since each row starts from the under layer's
        // black fill.
        p->setARGB (0xff, (juce::uint8) (source[x] >> 16), (juce::uint8) (source[x] >> 8), (juce::uint8) source[x]);
    }
}

juce::Image softwareImage (int width, int height, juce::Image::PixelFormat format = juce::Image::ARGB)
{
    // The images are cleared on creation, and as software images their pixels can be reached
    // through BitmapData.
    return juce::Image (format, width, height, true, juce::SoftwareImageType());
}

// Every trail stroke has exactly this width, and coverage is cached per slot only for strokes of
// this width.
constexpr float trailWidth = 5.0f;
} // namespace

bool SpectralMeter::FastPainter::StillKey::operator== (const StillKey& o) const
{
    // These are all the inputs that change the still picture; any difference triggers a rebuild.
    return lowFreq == o.lowFreq && highFreq == o.highFreq && bypassed == o.bypassed
        && sidechainActive == o.sidechainActive && scaleLabel == o.scaleLabel;
}

SpectralMeter::FastPainter::FastPainter() = default;
SpectralMeter::FastPainter::~FastPainter() = default;

bool SpectralMeter::FastPainter::paint (SpectralMeter& meter, juce::Graphics& g)
{
    if (! prepare (meter, g))
        return false;

    updateStill (meter);
    compose (meter);

    juce::Graphics::ScopedSaveState state (g);
    // At a whole-number scale, 1/s maps output pixels one to one onto device pixels, so no
    // filtering is needed.
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    // The image is drawn with the current colour's opacity, so an opaque colour draws it at full
    // strength.
    g.setColour (juce::Colours::black);
    g.drawImageTransformed (output, juce::AffineTransform::scale (1.0f / (float) scale));
    return true;
}

bool SpectralMeter::FastPainter::prepare (SpectralMeter& meter, juce::Graphics& g)
{
    auto& context = g.getInternalContext();

    // Other renderers, and scales that do not map our pixels one to one onto the target's, get
    // the plain paint.
    if (dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&context) == nullptr)
        return false;

    const float physical = context.getPhysicalPixelScaleFactor();
    const int s = juce::roundToInt (physical);

    // The physical scale must round to 1 … 4 and lie within 1e-4 of that whole number: 2.0 passes,
    // 1.5 does not.
    if (s < 1 || s > 4 || std::abs (physical - (float) s) > 1.0e-4f || meter.getWidth() <= 0 || meter.getHeight() <= 0)
        return false;

    const int w = meter.getWidth() * s, h = meter.getHeight() * s;

    if (w >= (1 << 14)) // beyond what the rasteriser's packed edge points hold
        return false;

    // With an unchanged scale and size, every cached image and coverage is kept.
    if (s == scale && w == pixelWidth && h == pixelHeight)
        return true;

    scale = s;
    pixelWidth = w;
    pixelHeight = h;
    under = softwareImage (w, h);
    still = softwareImage (w, h);
    frame = softwareImage (w, h);
    output = softwareImage (w, h, juce::Image::RGB);
    stillKey = {};
    renderLayer (bypassText, meter, &SpectralMeter::drawBypassText);
    renderLayer (glare, meter, &SpectralMeter::drawGlare);
    renderLayer (backdrop, meter, &SpectralMeter::drawBackdrop);
    renderLayer (border, meter, &SpectralMeter::drawFrame);
    rasteriser.prepare (w, h);
    // An empty span is x0 = w, x1 = 0, so widening it with min and max works from the first row
    // that is covered.
    shown.assign ((size_t) h, Span { w, 0 });
    dirty.assign ((size_t) h, Span { w, 0 });

    // Cached paths and coverage were made at the old scale, so all of them are invalidated.
    for (auto& slot : slots)
        slot.flatValid = slot.trailValid = false;

    return true;
}

void SpectralMeter::FastPainter::renderLayer (Layer& layer, SpectralMeter& meter, void (SpectralMeter::*draw) (juce::Graphics&))
{
    layer.image = softwareImage (pixelWidth, pixelHeight);
    {
        juce::Graphics g (layer.image);
        // Each layer is drawn s times larger, matching what the display shows on the device.
        g.addTransform (juce::AffineTransform::scale ((float) scale));
        (meter.*draw) (g);
    }

    // Runs of non-empty pixels; short gaps are bridged, since laying an empty pixel over another
    // changes nothing.
    constexpr int bridgedGap = 8;
    const BitmapData data (layer.image, BitmapData::readOnly);
    layer.runs.clear();
    // Row y's runs are firstRun[y] up to firstRun[y + 1], so firstRun ends with height + 1
    // entries.
    layer.firstRun.assign (1, 0);

    for (int y = 0; y < data.height; ++y)
    {
        const auto* row = linePixels (data, y);

        for (int x = 0; x < data.width;)
        {
            while (x < data.width && row[x] == 0)
                ++x;

            if (x == data.width)
                break;

            const int start = x;
            int end = x + 1;

            // A run keeps growing while a non-empty pixel appears within 8 pixels of its end.
            // Non-empty pixels at 0, 5 and 20 give the runs [0, 6) and [20, 21).
            for (; x < data.width && x - end < bridgedGap; ++x)
                if (row[x] != 0)
                    end = x + 1;

            layer.runs.push_back ({ start, end });
            x = end;
        }

        layer.firstRun.push_back ((int) layer.runs.size());
    }
}

// The still picture (every layer, no curves) is rebuilt when anything drawn below or above the
// curves changes; the frame then starts over from it.
void SpectralMeter::FastPainter::updateStill (SpectralMeter& meter)
{
    StillKey key { meter.lowFreq, meter.highFreq, meter.bypassed, meter.sidechainActive, meter.scaleLabel };

    if (key == stillKey)
        return;

    stillKey = key;
    // Stored for overlay, so the bypass shade matches the key that built the still picture.
    bypassed = meter.bypassed != 0;
    {
        juce::Graphics g (under);
        g.addTransform (juce::AffineTransform::scale ((float) scale));
        meter.drawUnderCurves (g);
    }

    const BitmapData underData (under, BitmapData::readOnly), stillData (still, BitmapData::readWrite),
        frameData (frame, BitmapData::readWrite), outputData (output, BitmapData::writeOnly);

    for (int y = 0; y < pixelHeight; ++y)
    {
        // Every row is rebuilt in full: still is under plus the upper layers, and frame and output
        // start as copies of it.
        copySpan (stillData, underData, y, 0, pixelWidth);
        overlay (stillData, y, { 0, pixelWidth });
        copySpan (frameData, stillData, y, 0, pixelWidth);
        copyOpaque (outputData, frameData, y, 0, pixelWidth);
    }

    // The output now shows no curves, so no row has an old curve span left to erase.
    std::fill (shown.begin(), shown.end(), Span { pixelWidth, 0 });
}

// Everything above the curves, in paint order, over one span of one row.
void SpectralMeter::FastPainter::overlay (const BitmapData& dest, int y, Span span) const
{
    auto* line = linePixels (dest, y);

    if (bypassed)
        spindrel::blend::solidRow (line + span.x0, span.x1 - span.x0, juce::Colour (0xb2000000).getPixelARGB().getNativeARGB());

    for (auto* layer : { &bypassText, &glare, &backdrop, &border })
    {
        if (layer == &bypassText && ! bypassed)
            continue;

        const BitmapData data (layer->image, BitmapData::readOnly);
        const auto* source = linePixels (data, y);

        for (int r = layer->firstRun[(size_t) y]; r < layer->firstRun[(size_t) y + 1]; ++r)
        {
            // Only the part of each run inside the span is blended, so compose can redo just a
            // row's changed span.
            const int x0 = std::max (layer->runs[(size_t) r].x0, span.x0), x1 = std::min (layer->runs[(size_t) r].x1, span.x1);

            if (x0 < x1)
                spindrel::blend::imageRow (line + x0, source + x0, x1 - x0);
        }
    }
}

const spindrel::FlatPath& SpectralMeter::FastPainter::flatPath (SpectralMeter& meter, int slot)
{
    auto& cache = slots[(size_t) slot];

    // The path is re-flattened only when buildCurves has rebuilt the slot since the last
    // flattening.
    if (! cache.flatValid || cache.flatVersion != meter.slotVersion[slot])
    {
        cache.flat.flatten (meter.curveHistory[slot], scale);
        jassert (! cache.flat.hasClosedSubPaths); // the curves are open; closed outlines are not served
        cache.flatVersion = meter.slotVersion[slot];
        cache.flatValid = true;
    }

    return cache.flat;
}

const spindrel::Coverage& SpectralMeter::FastPainter::coverage (SpectralMeter& meter, int slot, float width, int& scratchUsed)
{
    const auto& flat = flatPath (meter, slot);

    // Strokes of any other width, such as the current curves' shadow and highlight, are rasterised
    // anew into scratch buffers on every paint. Strokes exactly 5 px wide, which include every
    // trail stroke, keep their coverage per slot.
    if (width != trailWidth)
    {
        auto& result = scratch[(size_t) scratchUsed++];
        rasteriser.rasterise (flat, width, scale, result);
        return result;
    }

    auto& cache = slots[(size_t) slot];

    if (! cache.trailValid || cache.trailVersion != meter.slotVersion[slot])
    {
        rasteriser.rasterise (flat, width, scale, cache.trail);
        cache.trailVersion = meter.slotVersion[slot];
        cache.trailValid = true;
    }

    return cache.trail;
}

void SpectralMeter::FastPainter::compose (SpectralMeter& meter)
{
    CurveStroke strokes[maxCurveStrokes];
    const spindrel::Coverage* covered[maxCurveStrokes] {};
    const int count = meter.listCurveStrokes (strokes);
    int scratchUsed = 0;

    // Per row, dirty collects the union of the x extents that this paint's visible strokes cover.
    std::fill (dirty.begin(), dirty.end(), Span { pixelWidth, 0 });

    for (int i = 0; i < count; ++i)
    {
        // A transparent stroke leaves every pixel as it was.
        if (strokes[i].colour.getAlpha() == 0)
            continue;

        covered[i] = &coverage (meter, strokes[i].slot, strokes[i].width, scratchUsed);

        for (const auto& row : covered[i]->rows)
        {
            auto& span = dirty[(size_t) row.y];
            span = { std::min (span.x0, row.x0), std::max (span.x1, row.x1) };
        }
    }

    const BitmapData frameData (frame, BitmapData::readWrite), underData (under, BitmapData::readOnly),
        stillData (still, BitmapData::readOnly), outputData (output, BitmapData::readWrite);
    // next[i] is stroke i's read position in its coverage rows, which are consumed in ascending y,
    // so no search is needed for each row.
    size_t next[maxCurveStrokes] {};
    std::uint32_t colours[maxCurveStrokes] {};

    for (int i = 0; i < count; ++i)
        colours[i] = strokes[i].colour.getPixelARGB().getNativeARGB();

    // Row by row, so that a row stays in the cache while every stroke and layer is laid on it.
    for (int y = 0; y < pixelHeight; ++y)
    {
        const auto was = shown[(size_t) y], now = dirty[(size_t) y];

        // First the last paint's curve span is restored from still, which erases the old curves.
        if (! was.isEmpty())
            copySpan (frameData, stillData, y, was.x0, was.x1);

        if (now.isEmpty())
        {
            // With no curve here now, the only work is to copy the restored pixels to the output.
            if (! was.isEmpty())
                copyOpaque (outputData, frameData, y, was.x0, was.x1);

            continue;
        }

        // The new span restarts from the under layer; the strokes are laid on in list order, and
        // overlay then covers the same span.
        copySpan (frameData, underData, y, now.x0, now.x1);
        auto* line = linePixels (frameData, y);

        for (int i = 0; i < count; ++i)
        {
            if (covered[i] == nullptr)
                continue;

            const auto& rows = covered[i]->rows;

            for (auto& r = next[i]; r < rows.size() && rows[r].y == y; ++r)
                spindrel::blend::colourRow (line + rows[r].x0, covered[i]->weights.data() + rows[r].offset,
                                            rows[r].x1 - rows[r].x0, colours[i]);
        }

        overlay (frameData, y, now);
        // The copy spans both the old and the new extent, so pixels that only the last paint
        // touched are refreshed as well.
        copyOpaque (outputData, frameData, y, std::min (was.x0, now.x0), std::max (was.x1, now.x1));
    }

    // This paint's spans become the ones to erase next time, and the old vector is refilled as
    // dirty at the start of the next compose.
    std::swap (shown, dirty);
}
