#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <vector>

namespace spindrel::test
{
/** What a piece of drawing asked the renderer for, in the target image's pixel coordinates. */
struct DrawingLog
{
    struct DrawnImage
    {
        juce::Image image; ///< the source as handed over: a clipped image shares its parent's pixels
        juce::AffineTransform transform;
    };

    struct FilledPath
    {
        juce::Rectangle<float> bounds;
        juce::Colour colour;
    };

    struct Glyph
    {
        int number;
        float x, y;                   ///< the glyph's origin on the baseline
        float height, horizontalScale;
        juce::String typefaceName, typefaceStyle;
        juce::Colour colour;

        bool operator== (const Glyph& o) const
        {
            return number == o.number && x == o.x && y == o.y && height == o.height
                   && horizontalScale == o.horizontalScale && typefaceName == o.typefaceName
                   && typefaceStyle == o.typefaceStyle && colour == o.colour;
        }
    };

    friend std::ostream& operator<< (std::ostream& out, const Glyph& g)
    {
        return out << "glyph " << g.number << " at (" << g.x << ", " << g.y << ") height " << g.height << " scale "
                   << g.horizontalScale << " " << g.typefaceName << " " << g.typefaceStyle << " "
                   << g.colour.toDisplayString (true);
    }

    std::vector<DrawnImage> images;
    std::vector<FilledPath> paths;
    std::vector<Glyph> glyphs;
    juce::Image pixels; ///< the drawing itself, rendered as usual
};

/** JUCE's software renderer that also notes the images, paths and glyphs it is given. */
class RecordingRenderer : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    RecordingRenderer (const juce::Image& target, DrawingLog& logToFill)
        : juce::LowLevelGraphicsSoftwareRenderer (target), log (logToFill) {}

    void drawImage (const juce::Image& image, const juce::AffineTransform& t) override
    {
        log.images.push_back ({ image, stack->transform.getTransformWith (t) });
        juce::LowLevelGraphicsSoftwareRenderer::drawImage (image, t);
    }

    void fillPath (const juce::Path& path, const juce::AffineTransform& t) override
    {
        log.paths.push_back ({ path.getBoundsTransformed (stack->transform.getTransformWith (t)), stack->fillType.colour });
        juce::LowLevelGraphicsSoftwareRenderer::fillPath (path, t);
    }

    void drawGlyph (int number, const juce::AffineTransform& t) override
    {
        const auto& font = stack->font;
        const auto origin = juce::Point<float>().transformedBy (stack->transform.getTransformWith (t));
        log.glyphs.push_back ({ number, origin.x, origin.y, font.getHeight(), font.getHorizontalScale(),
                                font.getTypefacePtr()->getName(), font.getTypefacePtr()->getStyle(),
                                stack->fillType.colour });
        juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (number, t);
    }

private:
    DrawingLog& log;
};

/** Runs some drawing on a transparent ARGB image of the given size and logs it. */
inline DrawingLog record (int width, int height, const std::function<void (juce::Graphics&)>& draw)
{
    DrawingLog log;
    log.pixels = juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    {
        RecordingRenderer renderer (log.pixels, log);
        juce::Graphics g (renderer);
        draw (g);
    }
    return log;
}

/** A component painted with its children, as the screen would show it. */
inline DrawingLog record (juce::Component& component)
{
    return record (component.getWidth(), component.getHeight(),
                   [&] (juce::Graphics& g) { component.paintEntireComponent (g, true); });
}

/** How many pixels two images of one size differ in: the ink a text adds, when one has it and the other not. */
inline int differingPixels (const juce::Image& a, const juce::Image& b)
{
    int count = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;

    return count;
}

inline void expectColourNear (juce::Colour actual, juce::Colour expected, int tolerance, const juce::String& what)
{
    const auto near = [tolerance] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b) <= tolerance; };
    EXPECT_TRUE (near (actual.getAlpha(), expected.getAlpha()) && near (actual.getRed(), expected.getRed())
                 && near (actual.getGreen(), expected.getGreen()) && near (actual.getBlue(), expected.getBlue()))
        << what << ": " << actual.toDisplayString (true) << " instead of " << expected.toDisplayString (true);
}

/** The commonest colour among the pixels where two renderings differ: the inside of the glyphs
    when the two differ only by their text. */
inline juce::Colour commonestChangedColour (const juce::Image& withText, const juce::Image& withoutText)
{
    std::map<juce::uint32, int> counts;

    for (int y = 0; y < withText.getHeight(); ++y)
        for (int x = 0; x < withText.getWidth(); ++x)
            if (withText.getPixelAt (x, y) != withoutText.getPixelAt (x, y))
                ++counts[withText.getPixelAt (x, y).getARGB()];

    auto best = std::max_element (counts.begin(), counts.end(),
                                  [] (const auto& a, const auto& b) { return a.second < b.second; });
    return best == counts.end() ? juce::Colour() : juce::Colour (best->first);
}

/** The row of the full image at which a clipped image starts (clipped images share its pixels). */
inline int sourceRowIn (const juce::Image& full, const juce::Image& clipped)
{
    const juce::Image::BitmapData whole (full, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData part (clipped, juce::Image::BitmapData::readOnly);
    return (int) ((part.data - whole.data) / whole.lineStride);
}
} // namespace spindrel::test
