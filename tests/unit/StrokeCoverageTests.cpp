// The display's own rasteriser and row blends against what juce::Graphics does with the same
// strokes and pixels.
#include "editor/PixelBlend.h"
#include "editor/StrokeCoverage.h"

#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include <cstring>
#include <random>

using namespace spindrel;

namespace
{
// Views row y of a 32-bit ARGB bitmap as pixels, so [x] reaches pixel x whatever the line stride;
// it only suits images whose pixels are four bytes.
std::uint32_t* row (const juce::Image::BitmapData& data, int y)
{
    return reinterpret_cast<std::uint32_t*> (data.getLinePointer (y));
}

/** Premultiplied ARGB with every channel at most alpha. */
std::uint32_t randomPixel (std::mt19937& random)
{
    // Alpha runs 0 … 255 and each colour channel 0 … alpha, so the result is always a valid
    // premultiplied pixel: with alpha 10, every channel lies between 0 and 10.
    const auto alpha = random() % 256u;
    const auto channel = [&] { return alpha == 0 ? 0u : random() % (alpha + 1u); };
    return (alpha << 24) | (channel() << 16) | (channel() << 8) | channel();
}

juce::PixelARGB pixel (std::uint32_t argb)
{
    juce::PixelARGB p;
    // Copies the native 32-bit value byte for byte into JUCE's pixel type, so it can be blended by
    // JUCE's own code and read back with getNativeARGB for comparison.
    std::memcpy (&p, &argb, sizeof (p));
    return p;
}

/** A backdrop with every kind of pixel, so that blends have something to get wrong. */
juce::Image patternedImage (int width, int height)
{
    // The image is not cleared on creation because every pixel is written below; a software image
    // lets BitmapData point straight at its pixels.
    juce::Image image (juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    // A fixed seed gives the same backdrop on each call.
    std::mt19937 random (7);

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            row (data, y)[x] = y < height / 2 ? randomPixel (random) : 0xff000000u | (random() & 0x00ffffffu);

    return image;
}

// The largest difference in any one channel over all pixels, and how many pixels differ in at
// least one channel.
struct Difference
{
    int maximum = 0, pixels = 0;
};

// Compares the two images byte by byte over a's size, so b must be at least as large.
Difference difference (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    Difference d;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = row (da, y)[x], q = row (db, y)[x];
            int most = 0;

            // Shifts 0, 8, 16 and 24 cover all four channels, alpha included, so a wrong alpha
            // counts as much as a wrong colour.
            for (int shift = 0; shift < 32; shift += 8)
                most = std::max (most, std::abs ((int) ((p >> shift) & 0xff) - (int) ((q >> shift) & 0xff)));

            d.maximum = std::max (d.maximum, most);
            d.pixels += most > 0 ? 1 : 0;
        }

    return d;
}

//==================================================================================================
// Paths of the kinds the display strokes, and the corners that stress a stroker.
juce::Path displayCurve (float width, float height, unsigned seed, float sharpness)
{
    // The seed makes each curve repeatable, so JUCE and the display's rasteriser stroke the same
    // path.
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> level (0.0f, 1.0f);
    juce::Path p;
    float x = 2.0f, y = height * 0.5f;
    p.startNewSubPath (x, y);

    for (int i = 0; i < 300; ++i)
    {
        // Log-spaced: dense on the right, as the display's bands are.
        const float next = 2.0f + width * std::pow ((float) (i + 1) / 300.0f, 0.6f);
        // With probability sharpness the level lands anywhere in 0 … height, otherwise in a narrow
        // band between 0.5 and 0.6 of the height; at sharpness 1 every point is a free peak.
        const float ny = (level (random) < sharpness ? level (random) : 0.5f + 0.1f * level (random)) * height;
        const float step = next - x;
        // Both control points sit a quarter step in from each end, the first at the old height and
        // the second at the new one, so each span leaves and arrives level.
        p.cubicTo (x + step / 4.0f, y, next - step / 4.0f, ny, next, ny);
        x = next;
        y = ny;
    }

    return p;
}

juce::Path zigzag (float width, float height)
{
    juce::Path p;
    // Starts 6 units left of the image, so the first end of the stroke is clipped.
    p.startNewSubPath (-6.0f, height * 0.5f);

    // The 39 points alternate between 3 units from the top (even i) and 3 from the bottom (odd i),
    // about 10 units apart across at a width of 400, giving a sharp corner at each.
    for (int i = 1; i < 40; ++i)
        p.lineTo ((float) i * width / 39.0f, i % 2 == 0 ? 3.0f : height - 3.0f);

    return p;
}

juce::Path tinyAndRepeated()
{
    juce::Path p;
    // Repeated points, a 0.005-unit segment, a lone-point sub-path and a quadratic whose control
    // point lies above the top edge.
    p.startNewSubPath (40.0f, 20.0f);
    p.lineTo (40.0f, 20.0f);
    p.lineTo (40.005f, 20.0f);
    p.lineTo (60.0f, 35.5f);
    p.lineTo (60.0f, 35.5f);
    p.startNewSubPath (90.0f, 10.0f); // a second sub-path, and a lone point
    p.lineTo (90.0f, 10.0f);
    p.startNewSubPath (120.0f, 50.0f);
    p.quadraticTo (180.0f, -30.0f, 250.0f, 60.0f);
    return p;
}

juce::Path beyondEveryEdge (float width, float height)
{
    juce::Path p;
    // Starts above and left of the image; the control points pull the curve below the bottom and
    // above the top, and it ends past the bottom right, so every edge clips the stroke.
    p.startNewSubPath (-30.0f, -20.0f);
    p.cubicTo (width * 0.3f, height + 40.0f, width * 0.6f, -40.0f, width + 30.0f, height + 20.0f);
    return p;
}

struct PathCase
{
    // Label printed with any failure.
    const char* what;
    juce::Path path;
};

std::vector<PathCase> pathCases (float w, float h)
{
    // All paths but the tiny one are sized to w and h, so the same set serves canvases of
    // different sizes.
    return {
        { "display curve", displayCurve (w, h, 1, 0.2f) },
        { "display curve, sharp peaks everywhere", displayCurve (w, h, 2, 1.0f) },
        { "zigzag", zigzag (w, h) },
        { "tiny, repeated and lone points, several sub-paths", tinyAndRepeated() },
        { "beyond every edge", beyondEveryEdge (w, h) },
    };
}
} // namespace

//==================================================================================================
TEST (PixelBlend, RowsMatchJuceBlendsForEveryWeight)
{
    std::mt19937 random (3);

    // Rows from one pixel to several hundred, odd and even lengths, each tried 40 times.
    for (int count : { 1, 7, 64, 259 })
        for (int trial = 0; trial < 40; ++trial)
        {
            std::vector<std::uint32_t> dest ((size_t) count), source ((size_t) count), weighted, solid, image;
            std::vector<std::uint16_t> weights ((size_t) count);
            const auto colour = randomPixel (random);

            for (int i = 0; i < count; ++i)
            {
                dest[(size_t) i] = randomPixel (random);
                source[(size_t) i] = randomPixel (random);
                // Weights 0 … 256 inclusive, covering empty, partial and full pixels.
                weights[(size_t) i] = (std::uint16_t) (random() % 257u);
            }

            // Each of the three blends starts from the same copy of dest.
            weighted = solid = image = dest;
            blend::colourRow (weighted.data(), weights.data(), count, colour);
            blend::solidRow (solid.data(), count, colour);
            blend::imageRow (image.data(), source.data(), count);

            for (int i = 0; i < count; ++i)
            {
                const auto w = weights[(size_t) i];

                // Weight 256 is the renderer's full pixel, 1 … 255 its partial pixel; a run at
                // level L is the colour multiplied by L before blending, which is weight L + 1.
                auto expected = pixel (dest[(size_t) i]);
                auto byRun = expected;

                // Weight 256 uses JUCE's unweighted blend; weight 0 leaves the pixel as it was, so
                // expected stays dest.
                if (w == 256)
                    expected.blend (pixel (colour));
                else if (w > 0)
                    expected.blend (pixel (colour), w);

                if (w > 0)
                {
                    auto multiplied = pixel (colour);
                    // Weight w becomes a run level of w − 1: weight 129 is level 128.
                    multiplied.multiplyAlpha ((int) w - 1);
                    byRun.blend (multiplied);
                }

                // solidRow must match a full blend of the colour at every pixel, and imageRow a
                // plain source-over blend of each source pixel.
                auto full = pixel (dest[(size_t) i]), over = full;
                full.blend (pixel (colour));
                over.blend (pixel (source[(size_t) i]));

                // ASSERT stops at the first mismatch, so a failing row reports one pixel rather
                // than hundreds.
                ASSERT_EQ (weighted[(size_t) i], expected.getNativeARGB()) << "weight " << w;
                ASSERT_EQ (weighted[(size_t) i], byRun.getNativeARGB()) << "weight " << w << " as a run";
                ASSERT_EQ (solid[(size_t) i], full.getNativeARGB());
                ASSERT_EQ (image[(size_t) i], over.getNativeARGB());
            }
        }
}

TEST (StrokeCoverage, FillsWhatGraphicsStrokePathFills)
{
    constexpr int width = 400, height = 90;
    // A translucent colour, so an error in blending partial alpha shows against the backdrop.
    const auto colour = juce::Colour (0xc86699ff);

    // Five paths, five thicknesses (whole and fractional) and two scales: fifty strokes, each
    // compared pixel for pixel.
    for (const auto& c : pathCases ((float) width, (float) height))
        for (float thickness : { 2.0f, 2.6f, 5.0f, 5.7f, 10.0f })
            for (int scale : { 1, 2 })
            {
                const auto what = std::string (c.what) + ", thickness " + std::to_string (thickness) + ", scale "
                                + std::to_string (scale);
                auto expected = patternedImage (width * scale, height * scale);
                // Both images start from the same backdrop, so only the stroke can make them
                // differ.
                auto ours = expected.createCopy();
                {
                    // The braces end the Graphics context before ours is drawn and the images
                    // compared.
                    juce::Graphics g (expected);
                    // JUCE scales the path through the transform, while ours passes the scale to
                    // flatten and rasterise; thickness stays in unscaled units for both.
                    g.addTransform (juce::AffineTransform::scale ((float) scale));
                    g.setColour (colour);
                    g.strokePath (c.path, { thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded });
                }

                // The display's pipeline: flatten at the scale, prepare the rasteriser for the
                // pixel size, then rasterise into row coverage.
                FlatPath flat;
                flat.flatten (c.path, scale);
                StrokeRasteriser rasteriser;
                rasteriser.prepare (width * scale, height * scale);
                Coverage coverage;
                rasteriser.rasterise (flat, thickness, scale, coverage);
                {
                    const juce::Image::BitmapData data (ours, juce::Image::BitmapData::readWrite);

                    // Each row covers pixels x0 up to x1 on line y, its weights starting at offset
                    // in the shared weights array, and is blended with the same colourRow checked
                    // above.
                    for (const auto& r : coverage.rows)
                        blend::colourRow (row (data, r.y) + r.x0, coverage.weights.data() + r.offset, r.x1 - r.x0,
                                          colour.getPixelARGB().getNativeARGB());
                }

                const auto d = difference (ours, expected);
                // Only an exact match passes; the pixel count shows how widespread any mismatch
                // is.
                EXPECT_EQ (d.maximum, 0) << what << " (" << d.pixels << " pixels differ)";
            }
}

TEST (StrokeCoverage, ARasteriserReusedForManyStrokesGivesEachItsOwnCoverage)
{
    const auto curves = pathCases (300.0f, 80.0f);
    StrokeRasteriser shared;
    shared.prepare (300, 80);

    // Two passes, so in the second pass every path, the first included, follows strokes already
    // drawn on the shared rasteriser.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& c : curves)
        {
            FlatPath flat;
            flat.flatten (c.path, 1);
            StrokeRasteriser fresh;
            fresh.prepare (300, 80);
            Coverage a, b;
            // The shared rasteriser has drawn other strokes before, the fresh one none, so equal
            // weights and row counts show that nothing from an earlier stroke carries over.
            shared.rasterise (flat, 5.0f, 1, a);
            fresh.rasterise (flat, 5.0f, 1, b);
            ASSERT_EQ (a.weights, b.weights) << c.what;
            ASSERT_EQ (a.rows.size(), b.rows.size()) << c.what;
        }
}

//==================================================================================================
// Points that are not numbers, or far out of any display, are refused: nothing is drawn, and the
// rasteriser serves the next path as if it had never seen them.

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

/** A display-like curve whose last point is the given one, as a paint that catches the last band
    spoilt draws it. */
juce::Path curveEndingAt (float x, float y)
{
    // The given point ends a final span whose second control point also sits on it.
    auto p = displayCurve (300.0f, 80.0f, 4, 0.2f);
    p.cubicTo (290.0f, 40.0f, x, y, x, y);
    return p;
}

juce::Path lineThrough (float x, float y)
{
    // The given point sits between two ordinary points, so the bad part lies mid-path.
    juce::Path p;
    p.startNewSubPath (10.0f, 10.0f);
    p.lineTo (x, y);
    p.lineTo (200.0f, 60.0f);
    return p;
}

struct RefusedCase
{
    const char* what;
    juce::Path path;
    // Thickness in unscaled units, itself one of the values that can be refused.
    float thickness;
};

std::vector<RefusedCase> refusedCases()
{
    // huge is finite but far outside any display; largest is the greatest finite float.
    const float huge = 1.0e30f, largest = std::numeric_limits<float>::max();
    const auto curve = displayCurve (300.0f, 80.0f, 5, 0.5f);

    return {
        { "last point NaN", curveEndingAt (296.0f, notANumber), 5.0f },
        { "last point x NaN", curveEndingAt (notANumber, 40.0f), 2.0f },
        { "a middle point NaN", lineThrough (notANumber, notANumber), 5.0f },
        { "a point at +inf", lineThrough (100.0f, infinity), 5.0f },
        { "a point at -inf", curveEndingAt (-infinity, 40.0f), 10.0f },
        { "a point at 1e30", lineThrough (100.0f, huge), 5.0f },
        { "a point at -1e30", curveEndingAt (296.0f, -huge), 5.0f },
        { "a bend at 1e12", curveEndingAt (1.0e12f, 1.0e12f), 5.0f },
        { "a point at the largest float", lineThrough (largest, -largest), 5.0f },
        { "thickness NaN", curve, notANumber },
        { "thickness inf", curve, infinity },
        { "thickness 1e30", curve, huge },
    };
}

// Flattens at the given scale and rasterises into new coverage with the rasteriser passed in,
// which may carry state from earlier calls.
Coverage rasterised (StrokeRasteriser& rasteriser, const juce::Path& path, float thickness, int scale)
{
    FlatPath flat;
    flat.flatten (path, scale);
    Coverage coverage;
    rasteriser.rasterise (flat, thickness, scale, coverage);
    return coverage;
}
} // namespace

TEST (StrokeCoverage, PointsOutOfReachDrawNothingAndLeaveNoTrace)
{
    // An ordinary stroke drawn after each refused one.
    const auto ordinary = displayCurve (300.0f, 80.0f, 6, 0.3f);

    for (int scale : { 1, 2 })
    {
        // One rasteriser per scale serves every refused case in turn, so a trace left by one case
        // would show in the check that follows it.
        StrokeRasteriser shared;
        shared.prepare (300 * scale, 80 * scale);

        for (const auto& c : refusedCases())
        {
            const auto what = std::string (c.what) + ", scale " + std::to_string (scale);
            const auto coverage = rasterised (shared, c.path, c.thickness, scale);
            // A refused path yields no rows and no weights at all.
            EXPECT_TRUE (coverage.rows.empty()) << what;
            EXPECT_TRUE (coverage.weights.empty()) << what;

            // A fresh rasteriser gives the reference for what the ordinary stroke should cover.
            StrokeRasteriser fresh;
            fresh.prepare (300 * scale, 80 * scale);
            const auto after = rasterised (shared, ordinary, 5.0f, scale);
            // Stops here if the ordinary stroke came out empty, since two empty coverages would
            // compare equal and prove nothing.
            ASSERT_FALSE (after.rows.empty()) << what;
            EXPECT_EQ (after.weights, rasterised (fresh, ordinary, 5.0f, scale).weights) << what;
        }
    }
}

TEST (StrokeCoverage, FlattenedSegmentsOutOfReachAreRefusedToo)
{
    // Segments made by hand, past the flattener's own check.
    for (float bad : { notANumber, infinity, -infinity, 1.0e30f, 5.0e6f })
    {
        FlatPath flat;
        // The first segment is ordinary; the second ends at y = bad, with its two flags set as
        // given and not varied.
        flat.segments = { { 10.0f, 10.0f, 100.0f, 40.0f, true, false }, { 100.0f, 40.0f, 200.0f, bad, false, true } };
        StrokeRasteriser rasteriser;
        rasteriser.prepare (300, 80);
        Coverage coverage;
        rasteriser.rasterise (flat, 5.0f, 1, coverage);
        // Even 5e6, finite and well within float range, must give no rows on an 80-pixel canvas.
        EXPECT_TRUE (coverage.rows.empty()) << bad;
    }
}
