#include "editor/SpectralMeterRaster.h"

#include <cstring>

namespace
{
using juce::PixelARGB;

PixelARGB* linePixels (const juce::Image::BitmapData& data, int y)
{
    return reinterpret_cast<PixelARGB*> (data.getLinePointer (y));
}

/** Fills edge-table coverage with one colour, with the same pixel arithmetic as the software
    renderer's solid-colour fill, so both painters give the same pixels. */
struct ColourFill
{
    const juce::Image::BitmapData& data;
    PixelARGB colour;
    PixelARGB* line = nullptr;

    void setEdgeTableYPos (int y) noexcept                      { line = linePixels (data, y); }
    void handleEdgeTablePixel (int x, int alpha) const noexcept { line[x].blend (colour, (juce::uint32) alpha); }
    void handleEdgeTablePixelFull (int x) const noexcept        { line[x].blend (colour); }
    void handleEdgeTableLineFull (int x, int width) const noexcept { fillRun (line + x, colour, width); }

    void handleEdgeTableLine (int x, int width, int alpha) const noexcept
    {
        auto c = colour;
        c.multiplyAlpha (alpha);
        fillRun (line + x, c, width);
    }

    static void fillRun (PixelARGB* dest, PixelARGB c, int width) noexcept
    {
        if (c.getAlpha() >= 0xff)
            std::fill (dest, dest + width, c);
        else
            for (int i = 0; i < width; ++i)
                dest[i].blend (c);
    }
};

void blendLayer (const juce::Image::BitmapData& dest, const juce::Image::BitmapData& layer, const std::vector<int>& runs)
{
    for (size_t r = 0; r < runs.size(); r += 3)
    {
        const int y = runs[r], x0 = runs[r + 1], x1 = runs[r + 2];
        auto* d = linePixels (dest, y);
        const auto* s = linePixels (layer, y);

        for (int x = x0; x < x1; ++x)
            d[x].blend (s[x]);
    }
}

/** Runs of non-empty pixels per row; short gaps are bridged, since blending an empty pixel
    changes nothing. */
std::vector<int> findRuns (const juce::Image& image)
{
    constexpr int bridgedGap = 8;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    std::vector<int> runs;

    for (int y = 0; y < data.height; ++y)
    {
        const auto* row = linePixels (data, y);
        int x = 0;

        while (x < data.width)
        {
            while (x < data.width && row[x].getNativeARGB() == 0)
                ++x;

            if (x == data.width)
                break;

            const int start = x;
            int end = x + 1;

            for (; x < data.width && x - end < bridgedGap; ++x)
                if (row[x].getNativeARGB() != 0)
                    end = x + 1;

            runs.insert (runs.end(), { y, start, end });
            x = end;
        }
    }

    return runs;
}

juce::Image softwareImage (int width, int height)
{
    return juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
}
} // namespace

bool SpectralMeter::FastPainter::UnderKey::operator== (const UnderKey& o) const
{
    return lowFreq == o.lowFreq && highFreq == o.highFreq && bypassed == o.bypassed
        && sidechainActive == o.sidechainActive && scaleLabel == o.scaleLabel;
}

SpectralMeter::FastPainter::FastPainter() = default;
SpectralMeter::FastPainter::~FastPainter() = default;

bool SpectralMeter::FastPainter::paint (SpectralMeter& meter, juce::Graphics& g)
{
    if (! prepare (meter, g))
        return false;

    updateUnderLayer (meter);
    compose (meter);

    juce::Graphics::ScopedSaveState state (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.setColour (juce::Colours::black);
    g.drawImageTransformed (frame, juce::AffineTransform::scale (1.0f / (float) scale));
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

    if (s < 1 || s > 4 || std::abs (physical - (float) s) > 1.0e-4f || meter.getWidth() <= 0 || meter.getHeight() <= 0)
        return false;

    const int w = meter.getWidth() * s, h = meter.getHeight() * s;

    if (s == scale && w == pixelWidth && h == pixelHeight)
        return true;

    scale = s;
    pixelWidth = w;
    pixelHeight = h;
    under = softwareImage (w, h);
    frame = softwareImage (w, h);
    underKey = {};
    renderLayer (bypassText, meter, &SpectralMeter::drawBypassText);
    renderLayer (glare, meter, &SpectralMeter::drawGlare);
    renderLayer (backdrop, meter, &SpectralMeter::drawBackdrop);
    renderLayer (border, meter, &SpectralMeter::drawFrame);

    for (auto& slot : slots)
        slot.valid = false;

    return true;
}

void SpectralMeter::FastPainter::renderLayer (Layer& layer, SpectralMeter& meter, void (SpectralMeter::*draw) (juce::Graphics&))
{
    layer.image = softwareImage (pixelWidth, pixelHeight);
    {
        juce::Graphics g (layer.image);
        g.addTransform (juce::AffineTransform::scale ((float) scale));
        (meter.*draw) (g);
    }
    layer.runs = findRuns (layer.image);
}

void SpectralMeter::FastPainter::updateUnderLayer (SpectralMeter& meter)
{
    UnderKey key { meter.lowFreq, meter.highFreq, meter.bypassed, meter.sidechainActive, meter.scaleLabel };

    if (key == underKey)
        return;

    underKey = key;
    juce::Graphics g (under);
    g.addTransform (juce::AffineTransform::scale ((float) scale));
    meter.drawUnderCurves (g);
}

std::unique_ptr<juce::EdgeTable> SpectralMeter::FastPainter::rasterise (const juce::Path& path, float width)
{
    // As juce::Graphics::strokePath does: the outline is made with the physical scale as extra
    // accuracy, then scanned in device pixels.
    juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createStrokedPath (outline, path, {}, (float) scale);

    return std::make_unique<juce::EdgeTable> (juce::Rectangle<int> (pixelWidth, pixelHeight), outline,
                                              juce::AffineTransform::scale ((float) scale));
}

const juce::EdgeTable& SpectralMeter::FastPainter::coverage (SpectralMeter& meter, int slot, float width)
{
    constexpr float trailWidth = 5.0f;
    const auto& path = meter.curveHistory[slot];

    if (width != trailWidth)
    {
        scratch = rasterise (path, width);
        return *scratch;
    }

    auto& cached = slots[slot];

    if (! cached.valid || cached.version != meter.slotVersion[slot])
    {
        cached.table = rasterise (path, width);
        cached.version = meter.slotVersion[slot];
        cached.valid = true;
    }

    return *cached.table;
}

void SpectralMeter::FastPainter::compose (SpectralMeter& meter)
{
    const juce::Image::BitmapData dest (frame, juce::Image::BitmapData::readWrite);
    {
        const juce::Image::BitmapData source (under, juce::Image::BitmapData::readOnly);
        std::memcpy (dest.data, source.data, (size_t) dest.lineStride * (size_t) dest.height);
    }

    CurveStroke strokes[maxCurveStrokes];
    const int count = meter.listCurveStrokes (strokes);

    for (int i = 0; i < count; ++i)
    {
        // A transparent stroke leaves every pixel as it was.
        if (strokes[i].colour.getAlpha() == 0)
            continue;

        ColourFill fill { dest, strokes[i].colour.getPixelARGB() };
        coverage (meter, strokes[i].slot, strokes[i].width).iterate (fill);
    }

    if (meter.bypassed != 0)
    {
        const auto shade = juce::Colour (0xb2000000).getPixelARGB();

        for (int y = 0; y < dest.height; ++y)
            ColourFill::fillRun (linePixels (dest, y), shade, dest.width);

        blendLayer (dest, juce::Image::BitmapData (bypassText.image, juce::Image::BitmapData::readOnly), bypassText.runs);
    }

    for (auto* layer : { &glare, &backdrop, &border })
        blendLayer (dest, juce::Image::BitmapData (layer->image, juce::Image::BitmapData::readOnly), layer->runs);
}
