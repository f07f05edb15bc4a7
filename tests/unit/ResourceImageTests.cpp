// The window's images as the plug-in embeds them: file formats, film-strip geometry, the pointer
// angle each frame shows, the backdrop's alpha range and where the two backgrounds may differ.

#include "EditorTestSupport.h"

#include "editor/EmbeddedResources.h"
#include "resources/generator/WindowLayout.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace
{
namespace resources = spindrel::resources;
namespace artwork = spindrel::artwork;

using BlobSource = resources::Blob (*)();

// Decodes an embedded blob with whichever JUCE image format recognises its bytes. A blob that no
// format reads gives a null image, whose bounds then fail the size checks in the tests.
juce::Image decode (BlobSource source)
{
    const auto blob = source();
    return juce::ImageFileFormat::loadFrom (blob.data, (size_t) blob.size);
}

// Gives the blob's data as unsigned bytes, so values such as 0x89 or 0xff compare and shift
// without sign extension.
const juce::uint8* bytes (const resources::Blob& blob) { return reinterpret_cast<const juce::uint8*> (blob.data); }

// Reads two bytes, most significant first, which is the byte order of PNG and JPEG header fields.
// For the bytes 0x02 0x58 it returns 600.
int bigEndian16 (const juce::uint8* p) { return (p[0] << 8) | p[1]; }
// Reads four bytes the same way. Each byte is widened to 32 unsigned bits before its shift, so
// moving the top byte up by 24 cannot overflow a signed int.
int bigEndian32 (const juce::uint8* p) { return (int) ((juce::uint32) p[0] << 24 | (juce::uint32) p[1] << 16 | (juce::uint32) p[2] << 8 | p[3]); }

struct PngHeader
{
    // A rejected file yields these values: zero sizes and an interlace of -1. So every header
    // check in the PNG test fails for it, including interlace == 0.
    int width = 0, height = 0, bitDepth = 0, colourType = 0, interlace = -1;
};

/** The IHDR chunk, which PNG requires to come first after the signature. */
PngHeader readPngHeader (const resources::Blob& blob)
{
    // The eight-byte PNG file signature.
    static const juce::uint8 signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    const auto* p = bytes (blob);
    // 33 bytes cover the 8-byte signature, IHDR's 4-byte length and 4-byte type, its 13 data bytes
    // and its 4-byte CRC. The chunk type sits at offset 12, right after the length.
    if (blob.size < 33 || std::memcmp (p, signature, 8) != 0 || std::memcmp (p + 12, "IHDR", 4) != 0)
        return {};
    // IHDR data starts at offset 16 with width, then height at 20, bit depth at 24 and colour type
    // at 25. Compression and filter, at 26 and 27, are skipped, and interlace is read at 28.
    return { bigEndian32 (p + 16), bigEndian32 (p + 20), p[24], p[25], p[28] };
}

struct JpegFrame
{
    int marker = 0, width = 0, height = 0, components = 0;
};

/** The first start-of-frame segment, walking the marker segments from the start of the file. */
JpegFrame readJpegFrame (const resources::Blob& blob)
{
    const auto* p = bytes (blob);
    // A JPEG starts with the start-of-image marker 0xFF 0xD8, which carries no length, so the
    // marker walk begins at offset 2.
    if (blob.size < 4 || p[0] != 0xff || p[1] != 0xd8)
        return {};

    // at always points at a marker's 0xFF byte. The bound keeps every offset up to at + 9, the
    // last byte read for a frame header, inside the blob.
    for (int at = 2; at + 9 < blob.size;)
    {
        // Any byte other than a marker byte here ends the walk with an empty frame, which fails
        // every check.
        if (p[at] != 0xff)
            return {};
        const int marker = p[at + 1];
        // The JPEG start-of-frame markers are 0xC0 to 0xCF, except 0xC4 (Huffman tables), 0xC8
        // (reserved) and 0xCC (arithmetic conditioning). Those three are stepped over like any
        // other segment.
        const bool startOfFrame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (startOfFrame)
            return { marker, bigEndian16 (p + at + 7), bigEndian16 (p + at + 5), p[at + 9] };
        // A segment's length counts its own two length bytes, so the next marker lies 2 + length
        // bytes past this one.
        at += 2 + bigEndian16 (p + at + 2);
    }
    return {};
}

struct PngCase
{
    const char* name;
    BlobSource source;
    int width, height;
};

// Each knob strip stacks 129 square frames vertically, so it is one frame wide and 129 frames
// tall. The backdrop is a single 341 x 341 image.
const PngCase pngImages[] = {
    { "knob-97", resources::knobStrip97, 97, 97 * 129 },
    { "knob-65", resources::knobStrip65, 65, 65 * 129 },
    { "backdrop", resources::backdrop, 341, 341 },
};

struct JpegCase
{
    const char* name;
    BlobSource source;
};

const JpegCase jpegImages[] = {
    { "background", resources::background },
    { "background-sidechain", resources::sidechainBackground },
};

// minimumPointerPixels is passed on to measuredPointerAngle when measuring the frames of that
// strip.
struct StripCase
{
    const char* name;
    BlobSource source;
    int frameSize;
    int minimumPointerPixels;
};

const StripCase strips[] = {
    { "knob-97", resources::knobStrip97, 97, 10 },
    { "knob-65", resources::knobStrip65, 65, 8 },
};

// Spreads 270 degrees evenly over frames 0 to 128: frame 0 is -135, frame 64 is 0 and frame 128 is
// +135. Each step is about 2.11 degrees.
double expectedPointerAngle (int frame) { return -135.0 + 270.0 * frame / 128.0; }

// Returns the average alpha, on the 0 to 255 scale, over every pixel of area. It sums row by row,
// then divides by the width and the height.
double meanAlpha (const juce::Image& image, juce::Rectangle<int> area)
{
    double sum = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            sum += image.getPixelAt (x, y).getAlpha();
    return sum / area.getWidth() / area.getHeight();
}

// Maps a window rectangle onto the larger background image. It scales by backgroundScale and
// rounds outwards to whole pixels, so the result covers at least the scaled window area.
juce::Rectangle<int> toBackground (juce::Rectangle<float> windowArea)
{
    return (windowArea * (float) artwork::backgroundScale).getSmallestIntegerContainer();
}

// Returns the lowest red, green or blue value over all pixels in area. It starts from 255, so an
// empty area reports 255, and dark ink anywhere in the area lowers it.
int darkestLevel (const juce::Image& image, juce::Rectangle<int> area)
{
    int darkest = 255;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            darkest = juce::jmin (darkest, (int) c.getRed(), (int) c.getGreen(), (int) c.getBlue());
        }
    return darkest;
}

/** Frames side by side over a mid grey, so a person sees the pointer sweep and the shading. */
juce::Image contactSheet (const juce::Image& strip, const std::vector<int>& frames)
{
    // Frames are square and as wide as the strip, so frame n starts at y = n * size.
    const auto size = strip.getWidth();
    // The sheet has one frame-sized cell per requested frame: nine frames of the 97 strip make an
    // 873 x 97 sheet.
    juce::Image sheet (juce::Image::RGB, size * (int) frames.size(), size, true);
    juce::Graphics g (sheet);
    g.fillAll (juce::Colour (0xffb8b9bb));
    for (size_t i = 0; i < frames.size(); ++i)
        g.drawImage (strip, (int) i * size, 0, size, size, 0, frames[i] * size, size, size);
    return sheet;
}
/** The background at window size with every knob at its place, for a person to judge. */
void writeWindowPreview (const juce::Image& background)
{
    // Both strips are decoded once here; each knob below picks one by its smallStrip flag.
    const auto big = decode (resources::knobStrip97), small = decode (resources::knobStrip65);
    juce::Image window (juce::Image::RGB, artwork::windowWidth, artwork::windowHeight, true);
    juce::Graphics g (window);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    // The background is scaled down to window size with high-quality resampling, so the preview
    // matches the window at 1:1.
    g.drawImage (background, 0, 0, artwork::windowWidth, artwork::windowHeight, 0, 0, background.getWidth(), background.getHeight());

    int frame = 0;
    for (const auto& knob : artwork::knobs)
    {
        const auto& strip = knob.smallStrip ? small : big;
        // Each knob's frame is drawn into the knob's drawn area, rounded to whole pixels, with the
        // square frame scaled to fit that area.
        const auto area = artwork::drawnKnobArea (knob.bounds).toNearestInt();
        const auto size = strip.getWidth();
        g.drawImage (strip, area.getX(), area.getY(), area.getWidth(), area.getHeight(), 0, frame * size, size, size);
        // Successive knobs show frames 0, 18, 36 and so on, so the preview shows pointers at
        // different angles.
        frame += 18;
    }

    spindrel::test::writeSnapshot (window, "resource-window-preview");
}
} // namespace

TEST (ResourceImageTests, PngsAreEightBitRgbaNotInterlacedAndDecodeToTheirSize)
{
    for (const auto& image : pngImages)
    {
        SCOPED_TRACE (image.name);
        // The header is read from the raw bytes, independent of JUCE's decoder, so bit depth,
        // colour type and interlacing are checked as stored in the file.
        const auto header = readPngHeader (image.source());
        EXPECT_EQ (header.width, image.width);
        EXPECT_EQ (header.height, image.height);
        EXPECT_EQ (header.bitDepth, 8);
        EXPECT_EQ (header.colourType, 6); // truecolour with alpha
        EXPECT_EQ (header.interlace, 0);

        // Decoding is checked as well, to confirm that JUCE reads each file at the same size and
        // keeps its alpha channel.
        const auto decoded = decode (image.source);
        EXPECT_EQ (decoded.getBounds(), juce::Rectangle<int> (image.width, image.height));
        EXPECT_TRUE (decoded.hasAlphaChannel());
    }
}

TEST (ResourceImageTests, BackgroundsAreBaselineThreeComponentJpegsOfTwiceTheWindow)
{
    for (const auto& image : jpegImages)
    {
        SCOPED_TRACE (image.name);
        // The frame fields come straight from the file; the decoded bounds then confirm that JUCE
        // agrees with them.
        const auto frame = readJpegFrame (image.source());
        EXPECT_EQ (frame.marker, 0xc0); // SOF0: baseline DCT
        EXPECT_EQ (frame.components, 3);
        EXPECT_EQ (frame.width, 1700);
        EXPECT_EQ (frame.height, 600);
        EXPECT_EQ (decode (image.source).getBounds(), juce::Rectangle<int> (1700, 600));
    }
}

TEST (ResourceImageTests, EveryFrameIsAnOpaqueKnobWithTransparentCorners)
{
    for (const auto& strip : strips)
    {
        SCOPED_TRACE (strip.name);
        const auto image = decode (strip.source);
        // Both asserts stop this strip at once unless the image is a whole stack of 129 square
        // frames, since every per-frame offset below depends on that.
        ASSERT_EQ (image.getHeight() % image.getWidth(), 0);
        ASSERT_EQ (image.getHeight() / image.getWidth(), 129);

        // Integer division sets these values: for the 97 strip, last is 96 and middle is 48; for
        // the 65 strip, they are 64 and 32.
        const auto last = strip.frameSize - 1, middle = strip.frameSize / 2;
        for (int frame = 0; frame < 129; ++frame)
        {
            // The frame's y offset in the strip: frame 2 of the 97 strip starts at 194.
            const auto top = frame * strip.frameSize;
            for (const auto& corner : { juce::Point<int> (0, 0), { last, 0 }, { 0, last }, { last, last } })
                EXPECT_EQ (image.getPixelAt (corner.x, top + corner.y).getAlpha(), 0) << "frame " << frame;
            EXPECT_EQ (image.getPixelAt (middle, top + middle).getAlpha(), 255) << "frame " << frame;
        }
    }
}

TEST (ResourceImageTests, PointerTurnsClockwiseFromLowerLeftToLowerRight)
{
    for (const auto& strip : strips)
    {
        SCOPED_TRACE (strip.name);
        const auto image = decode (strip.source);
        ASSERT_EQ (image.getWidth(), strip.frameSize);

        for (int frame = 0; frame < 129; ++frame)
        {
            const auto size = strip.frameSize;
            // Each frame is measured within its own square of the strip. The tolerance below is
            // 2.5 degrees, while the step between frames is about 2.11 degrees.
            const auto angle = spindrel::test::measuredPointerAngle (image, { 0, frame * size, size, size }, strip.minimumPointerPixels);
            ASSERT_TRUE (angle.has_value()) << "no pointer in frame " << frame;
            EXPECT_NEAR (*angle, expectedPointerAngle (frame), 2.5) << "frame " << frame;
        }

        std::vector<int> shown;
        // Shows frames 0, 16, ..., 128: nine frames covering the whole sweep, with both ends
        // included.
        for (int frame = 0; frame < 129; frame += 16)
            shown.push_back (frame);
        spindrel::test::writeSnapshot (contactSheet (image, shown), juce::String ("resource-") + strip.name + "-frames");
    }
}

TEST (ResourceImageTests, BackdropIsTranslucentPastelStrongestAtTopLeft)
{
    const auto image = decode (resources::backdrop);
    ASSERT_EQ (image.getWidth(), 341);

    int lowest = 255, highest = 0;
    // Scans every pixel for the lowest and highest alpha. No pixel may be fully clear (alpha at
    // least 4), and none may be stronger than 150.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto alpha = (int) image.getPixelAt (x, y).getAlpha();
            lowest = juce::jmin (lowest, alpha);
            highest = juce::jmax (highest, alpha);
        }
    EXPECT_GE (lowest, 4);
    EXPECT_LE (highest, 150);

    // Uses 48 x 48 squares at each corner; 293 is 341 - 48, so the far squares end exactly at the
    // image edges.
    const auto corner = [&] (int x, int y) { return meanAlpha (image, { x, y, 48, 48 }); };
    const auto topLeft = corner (0, 0);
    EXPECT_GT (topLeft, 100.0);
    // The top-left mean alpha must exceed each other corner's mean by more than 20.
    for (const auto other : { corner (293, 0), corner (0, 293), corner (293, 293) })
        EXPECT_GT (topLeft, other + 20.0);

    // Cream top left: warm and light. Towards the bottom the blue of pink and violet comes up.
    const auto cream = image.getPixelAt (10, 10);
    EXPECT_GT (cream.getRed(), 220);
    EXPECT_GT (cream.getRed(), cream.getBlue());
    const auto bottom = image.getPixelAt (300, 240);
    EXPECT_GT (bottom.getBlue(), bottom.getGreen());
}

TEST (ResourceImageTests, BackgroundsDifferOnlyInsideTheAnticlashCaptionArea)
{
    const auto area = artwork::sidechainCaptionArea;
    // Aligned to whole 16 x 16 JPEG blocks, so no block straddles its border.
    ASSERT_EQ (area.getX() % artwork::jpegBlock, 0);
    ASSERT_EQ (area.getY() % artwork::jpegBlock, 0);
    ASSERT_EQ (area.getWidth() % artwork::jpegBlock, 0);
    ASSERT_EQ (area.getHeight() % artwork::jpegBlock, 0);

    const auto plain = decode (resources::background);
    const auto sidechain = decode (resources::sidechainBackground);
    // The pixel-by-pixel comparison below needs both images to have the same size.
    ASSERT_EQ (plain.getBounds(), sidechain.getBounds());

    int differentOutside = 0, differentInside = 0;
    // Every pixel of both decoded images is compared, and each difference is counted as inside or
    // outside the caption area.
    for (int y = 0; y < plain.getHeight(); ++y)
        for (int x = 0; x < plain.getWidth(); ++x)
            if (plain.getPixelAt (x, y) != sidechain.getPixelAt (x, y))
                ++(area.contains (x, y) ? differentInside : differentOutside);

    EXPECT_EQ (differentOutside, 0);
    EXPECT_GT (differentInside, 500); // a whole line of different words, not JPEG noise

    spindrel::test::writeSnapshot (plain, "resource-background");
    spindrel::test::writeSnapshot (sidechain, "resource-background-sidechain");
    // The plain background is the one drawn under the knobs in the preview.
    writeWindowPreview (plain);
}

TEST (ResourceImageTests, CaptionsStayOffTheControlsThatShowTheBackgroundThrough)
{
    // The combo box, the buttons and the read-outs are filled translucently or not at all: no ink
    // may sit under them. Their outer pixel is left out, since the display's frame and the JPEG's
    // ringing may reach it.
    const auto plain = decode (resources::background);
    for (const auto& widget : artwork::panelWidgets)
    {
        // The display and the logo are exempt from this check.
        if (juce::String (widget.name) == "display" || juce::String (widget.name) == "logo")
            continue;
        SCOPED_TRACE (widget.name);
        // Each widget's bounds are shrunk by one window pixel on every side and mapped to
        // background pixels. No colour channel anywhere in that region may be at or below 140.
        EXPECT_GT (darkestLevel (plain, toBackground (widget.bounds.toFloat().reduced (1.0f))), 140);
    }
}

TEST (ResourceImageTests, FrequencyLabelsStandOverTheirGridLines)
{
    // Ink in the strip between the logo area and the display, around each label's axis position
    // (20 Hz is left out: its label starts at the display's edge instead of centring on it).
    const auto plain = decode (resources::background);
    const auto display = artwork::widgetBounds ("display").toFloat();
    const double frequencies[] = { 30, 40, 50, 60, 80, 100, 200, 300, 400, 500, 700, 1000,
                                   2000, 3000, 4000, 5000, 6000, 8000, 10000, 20000 };

    for (const auto f : frequencies)
    {
        SCOPED_TRACE (f);
        // The axis is logarithmic, from 20 Hz at the display's left edge to 20 * 1102.5 = 22050 Hz
        // at its right edge. For example, 1000 Hz lands at ln 50 / ln 1102.5, about 0.558 of the
        // width.
        const auto x = display.getX() + display.getWidth() * (float) (std::log (f / 20.0) / std::log (1102.5));
        // A 6-pixel-wide column centred on x, from y 47 to 61 in window coordinates, must hold at
        // least one pixel darker than 110.
        EXPECT_LT (darkestLevel (plain, toBackground ({ x - 3.0f, 47.0f, 6.0f, 14.0f })), 110);
    }

    // Between the labels of 200 and 300 Hz there is only metal.
    EXPECT_GT (darkestLevel (plain, toBackground ({ 290.0f, 47.0f, 14.0f, 14.0f })), 140);
}
