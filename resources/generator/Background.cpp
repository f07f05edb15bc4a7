/*
 * Generates the two panel backgrounds. It starts from a seeded brushed-metal texture, then paints
 * the plate bevel, the display recess, the knob wells, the control frame and the mark, and finally
 * the engraved captions. Every caption goes through a CaptionSet, which checks it against earlier
 * captions, the window and every widget, and keeps only the first problem found. The panel is
 * drawn once with the shared captions. Each of the two anti-clash wordings is then drawn onto its
 * own copy, clipped to the side-chain caption area, so the two images differ only inside that
 * area.
 */
#include "Artwork.h"
#include "Shading.h"
#include "WindowLayout.h"

#include <cmath>
#include <vector>

namespace spindrel::artwork
{
namespace
{
const juce::Colour ink { 0xff2f3236 };
const juce::Colour softInk { 0xff55595f };
const juce::Colour engravingLight = juce::Colours::white.withAlpha (0.6f);

// ---- brushed metal ------------------------------------------------------------------------

std::vector<float> boxBlur (const std::vector<float>& in, int reach)
{
    // Uses a running sum of 2 * reach + 1 samples. Indices past either end read the edge value, so
    // the borders are not darkened towards zero.
    const auto width = (int) in.size();
    const auto at = [&] (int i) { return in[(size_t) juce::jlimit (0, width - 1, i)]; };
    std::vector<float> out (in.size());
    float sum = 0;
    for (int i = -reach; i <= reach; ++i)
        sum += at (i);
    for (int x = 0; x < width; ++x)
    {
        out[(size_t) x] = sum / (float) (2 * reach + 1);
        // Slides the window by one: the sample entering at x + reach + 1 is added and the one
        // leaving at x - reach is taken away.
        sum += at (x + reach + 1) - at (x - reach);
    }
    return out;
}

/** One row of horizontal brushing: long streaks from smoothed noise, plus a little fine grain. */
std::vector<float> brushedRow (juce::Random& random, int width)
{
    std::vector<float> noise ((size_t) width);
    for (auto& n : noise)
        n = random.nextFloat() - 0.5f;

    // Two passes of a 61-wide box make a 121-wide triangular kernel, which turns white noise into
    // long, smooth horizontal streaks.
    auto streak = boxBlur (boxBlur (noise, 30), 30);
    const auto depth = 0.4f + random.nextFloat();      // some strokes cut deeper than others
    const auto rowShift = (random.nextFloat() - 0.5f) * 0.014f;
    for (auto& v : streak)
        v = v * 0.55f * depth + rowShift + (random.nextFloat() - 0.5f) * 0.016f;

    return streak;
}

/** Light grey aluminium lit from above: a gentle falloff downwards and a broad sheen. */
juce::Image brushedMetal (int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, false);
    juce::Random random (170060);
    juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < height; ++y)
    {
        const auto row = brushedRow (random, width);
        const auto v = (float) y / (float) height;
        for (int x = 0; x < width; ++x)
        {
            const auto u = (float) x / (float) width;
            // The sheen is a Gaussian in u with a peak of 0.035. Its centre, 0.38 - 0.1 v, drifts
            // left as the rows go down.
            const auto sheen = 0.035f * std::exp (-std::pow ((u - 0.38f + 0.1f * v) / 0.32f, 2.0f));
            // The base level falls from 0.835 at the top to 0.775 at the bottom. Red and green are
            // then scaled slightly below blue, which gives a cool tint.
            const auto level = 0.835f - 0.06f * v + sheen + row[(size_t) x];
            const auto channel = [] (float c) { return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (c * 255.0f)); };
            // The cast to PixelRGB holds only because the image was created in RGB format above.
            auto* pixel = reinterpret_cast<juce::PixelRGB*> (data.getPixelPointer (x, y));
            pixel->setARGB (255, channel (level * 0.985f), channel (level * 0.99f), channel (level));
        }
    }

    return image;
}

// ---- captions -------------------------------------------------------------------------------

struct Caption
{
    juce::Path path; // window coordinates
    juce::Colour colour;
    // When this is null, the caption may not touch any widget. When it names a widget, the caption
    // must lie wholly inside that widget instead.
    const char* allowedUnder = nullptr; // the one widget it may lie under (the title, under the logo)
};

enum class Anchor { left, centre, right };

juce::Path textPath (const juce::Font& font, const juce::String& text, float x, float baseline, Anchor anchor)
{
    const auto width = font.getStringWidthFloat (text);
    // For example, with a width of 20 at x = 100: left anchoring starts the text at 100, centre at
    // 90 and right at 80.
    const auto left = anchor == Anchor::left ? x : (anchor == Anchor::centre ? x - width * 0.5f : x - width);
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, left, baseline);
    juce::Path path;
    glyphs.createPath (path);
    return path;
}

/** Engraved look: a light edge below each letter, as light from above catches the cut. */
void drawCaption (juce::Graphics& g, const Caption& caption)
{
    g.setColour (engravingLight);
    g.fillPath (caption.path, juce::AffineTransform::translation (0.0f, 0.5f));
    g.setColour (caption.colour);
    g.fillPath (caption.path);
}

/** Space a caption takes, engraving and anti-aliasing included. */
juce::Rectangle<float> inkBounds (const juce::Path& path)
{
    // The bounds grow 0.5 downwards for the offset light copy that drawCaption adds, and 0.5 all
    // round for anti-aliasing.
    return path.getBounds().withBottom (path.getBounds().getBottom() + 0.5f).expanded (0.5f);
}

juce::String checkPlacement (const Caption& caption, const juce::String& text)
{
    const auto ink = inkBounds (caption.path);
    const juce::Rectangle<float> window { 0.0f, 0.0f, (float) windowWidth, (float) windowHeight };
    if (! window.contains (ink))
        return "\"" + text + "\" leaves the window";

    const auto clash = [&] (const char* name, juce::Rectangle<int> bounds)
    {
        const auto allowed = caption.allowedUnder != nullptr && juce::String (caption.allowedUnder) == name;
        // For the one allowed widget, a clash means the ink is not wholly inside it; for every
        // other widget, any overlap is a clash.
        return allowed ? ! bounds.toFloat().contains (ink) : bounds.toFloat().intersects (ink);
    };

    // Only the first problem is returned, and panel widgets are checked before knobs.
    for (const auto& w : panelWidgets)
        if (clash (w.name, w.bounds))
            return "\"" + text + "\" meets the " + w.name;

    for (const auto& k : knobs)
        if (clash (k.name, k.bounds))
            return "\"" + text + "\" meets the " + k.name + " knob";

    return {};
}

struct CaptionSet
{
    std::vector<Caption> captions;
    juce::String problem;

    // The caption is always kept, even when a problem is found, so the panel still draws. The
    // problem text keeps only the earliest fault, whether an overlap with an earlier caption or a
    // bad placement.
    void add (const juce::String& text, juce::Path path, juce::Colour colour, const char* allowedUnder = nullptr)
    {
        const auto ink = inkBounds (path);
        for (const auto& other : captions)
            if (problem.isEmpty() && inkBounds (other.path).intersects (ink))
                problem = "\"" + text + "\" overlaps another caption";

        captions.push_back ({ std::move (path), colour, allowedUnder });
        if (problem.isEmpty())
            problem = checkPlacement (captions.back(), text);
    }
};

float axisX (float frequency)
{
    const auto display = widgetBounds ("display").toFloat();
    // This is a log axis running from 20 Hz at the display's left edge to 20 × 1102.5 = 22050 Hz
    // at its right. For example, 1 kHz lands at ln 50 / ln 1102.5 ≈ 0.558 of the width.
    return display.getX() + display.getWidth() * std::log (frequency / 20.0f) / std::log (1102.5f);
}

void addFrequencyLabels (CaptionSet& set, const juce::Font& font)
{
    struct Label { const char* text; float frequency; };
    const Label labels[] = { { "20Hz", 20 }, { "30", 30 }, { "40", 40 }, { "50", 50 }, { "60", 60 }, { "80", 80 },
                             { "100", 100 }, { "200", 200 }, { "300", 300 }, { "400", 400 }, { "500", 500 },
                             { "700", 700 }, { "1kHz", 1000 }, { "2k", 2000 }, { "3k", 3000 }, { "4k", 4000 },
                             { "5k", 5000 }, { "6k", 6000 }, { "8k", 8000 }, { "10k", 10000 }, { "20k", 20000 } };
    const auto baseline = 57.5f;

    for (const auto& label : labels)
    {
        // 20 Hz is the display's left edge: its label starts there instead of hanging over.
        const auto anchor = label.frequency == 20 ? Anchor::left : Anchor::centre;
        set.add (label.text, textPath (font, label.text, axisX (label.frequency), baseline, anchor), softInk);
    }
}

void addKnobCaptions (CaptionSet& set, const juce::Font& font)
{
    const char* names[] = { "Attack", "Release", "Smoothing", "Contrast", "Tremolo", "Mix" };
    for (size_t i = 0; i < 6; ++i)
    {
        // The names pair by position with knobs 2 to 7, so both orders must agree. Each caption's
        // baseline sits 10.5 below its knob's bounds.
        const auto& knob = knobs[i + 2];
        set.add (names[i], textPath (font, names[i], knob.bounds.toFloat().getCentreX(), (float) knob.bounds.getBottom() + 10.5f, Anchor::centre), ink);
    }
}

/** Both two-line captions share the gap between the amount and anti-clash knobs: the amount
    caption high beside its knob, the anti-clash caption low beside its own. */
constexpr float amountCaptionX = 93.0f, amountCaptionBaseline = 221.0f;
constexpr float anticlashCaptionX = 210.0f, anticlashCaptionBaseline = 263.0f;
constexpr float captionLeading = 11.5f;

juce::Path anticlashFirstLine (const juce::Font& font, bool sidechain)
{
    const auto text = sidechain ? "Compress clashing" : "Compress loudest";
    return textPath (font, text, anticlashCaptionX, anticlashCaptionBaseline, Anchor::right);
}

void addControlCaptions (CaptionSet& set, const juce::Font& font, const juce::Font& small)
{
    set.add ("Compress all", textPath (font, "Compress all", amountCaptionX, amountCaptionBaseline, Anchor::left), ink);
    set.add ("frequencies", textPath (font, "frequencies", amountCaptionX, amountCaptionBaseline + captionLeading, Anchor::left), ink);
    // Both wordings share this second line. Their differing first lines are added later, one per
    // background.
    set.add ("frequencies", textPath (font, "frequencies", anticlashCaptionX, anticlashCaptionBaseline + captionLeading, Anchor::right), ink);

    const auto readouts = widgetBounds ("input loudness").getUnion (widgetBounds ("output loudness")).toFloat();
    // Centred under the union of both read-outs, so it labels the pair as one.
    set.add ("LUFS in/out", textPath (small, "LUFS in/out", readouts.getCentreX(), readouts.getBottom() + 11.0f, Anchor::centre), softInk);

    const auto preset = widgetBounds ("preset menu").toFloat();
    // Right-aligned 7 px left of the menu; adding 4 to the centre puts the baseline so the text
    // sits roughly level with the menu.
    set.add ("Preset", textPath (font, "Preset", preset.getX() - 7.0f, preset.getCentreY() + 4.0f, Anchor::right), ink);
}

void addTitle (CaptionSet& set, const Fonts& fonts)
{
    const juce::Font title = juce::Font (fonts.inter).withHeight (36.0f).withExtraKerningFactor (-0.02f);
    const juce::Font subLine = juce::Font (fonts.inter).withHeight (9.5f).withExtraKerningFactor (0.16f);
    const auto x = 50.0f, baseline = 35.0f;
    // The title and its sub-line share a baseline and may both lie only under the logo; the
    // sub-line starts 10 px after the title's measured width.
    set.add ("Spindrel", textPath (title, "Spindrel", x, baseline, Anchor::left), ink, "logo");
    const auto subLineX = x + title.getStringWidthFloat ("Spindrel") + 10.0f;
    set.add ("SPECTRAL COMPRESSOR", textPath (subLine, "SPECTRAL COMPRESSOR", subLineX, baseline, Anchor::left), softInk, "logo");

    const juce::Font maker = juce::Font (fonts.inter).withHeight (11.0f).withExtraKerningFactor (0.12f);
    // Placed right-aligned at a fixed point, and with no allowed widget it must clear all of them.
    set.add ("Tolvanik", textPath (maker, "Tolvanik", 836.0f, 292.0f, Anchor::right), softInk);
}

// ---- panel furniture --------------------------------------------------------------------------

/** The product mark: a ring of bars like a spectrum wound around a spindle. */
void drawMark (juce::Graphics& g, juce::Point<float> centre)
{
    // There are 28 bars starting 6 px from the centre, with angle 0 pointing straight up. Each
    // length is 4 plus up to 6.5 from a three-lobed wave and up to 2 from a seven-lobed ripple,
    // and the colours alternate between the two inks.
    const int bars = 28;
    for (int i = 0; i < bars; ++i)
    {
        const auto angle = juce::MathConstants<float>::twoPi * (float) i / (float) bars;
        const auto length = 4.0f + 6.5f * std::pow (0.5f + 0.5f * std::sin (angle * 3.0f + 0.6f), 1.5f)
                          + 2.0f * (0.5f + 0.5f * std::sin (angle * 7.0f));
        const juce::Point<float> dir { std::sin (angle), -std::cos (angle) };
        juce::Path bar;
        bar.addLineSegment ({ centre + dir * 6.0f, centre + dir * (6.0f + length) }, 1.6f);
        g.setColour (engravingLight);
        g.fillPath (bar, juce::AffineTransform::translation (0.0f, 0.5f));
        g.setColour (i % 2 == 0 ? ink : softInk);
        g.fillPath (bar);
    }
}

/** An engraved line: a dark cut with a lit lower edge. */
void engraveRoundedRect (juce::Graphics& g, juce::Rectangle<float> area, float corner)
{
    g.setColour (engravingLight);
    // The light line is offset half a pixel down and right, and the dark line drawn over it leaves
    // only the lower-right edge lit.
    g.drawRoundedRectangle (area.translated (0.5f, 0.5f), corner, 0.75f);
    g.setColour (juce::Colours::black.withAlpha (0.28f));
    g.drawRoundedRectangle (area, corner, 0.75f);
}

/** The display sits in a recess: shadowed above and left, lit below and right. */
void drawDisplayRecess (juce::Graphics& g)
{
    const auto display = widgetBounds ("display").toFloat();
    // The gradient fills a rounded rect 2.5 px beyond the display. The near-black fill 1 px beyond
    // it then leaves a 1.5 px ring that reads as a bevel.
    const auto outer = display.expanded (2.5f);
    juce::ColourGradient shade (juce::Colours::black.withAlpha (0.45f), outer.getTopLeft(),
                                juce::Colours::white.withAlpha (0.7f), outer.getBottomRight(), false);
    g.setGradientFill (shade);
    g.fillRoundedRectangle (outer, 3.0f);
    g.setColour (juce::Colour (0xff1b1c1e));
    g.fillRect (display.expanded (1.0f));
}

/** A soft well under each knob and a mark at each end of its travel. */
void drawKnobWell (juce::Graphics& g, const Knob& knob)
{
    const auto area = drawnKnobArea (knob.bounds);
    const auto centre = area.getCentre();
    // The well reaches 5 px past the knob body and is centred 1.5 px low. The colour stop at body
    // / reach keeps it dark under the body, so it fades to clear only over the last 5 px; for a
    // body of 30, the stop sits at 30 / 35 ≈ 0.86.
    const auto body = area.getWidth() * 0.5f * (knob.smallStrip ? knobBodyShare65 : knobBodyShare97);
    const auto reach = body + 5.0f;

    juce::ColourGradient well (juce::Colours::black.withAlpha (0.3f), centre.translated (0.0f, 1.5f),
                               juce::Colours::transparentBlack, centre.translated (reach, 1.5f), true);
    well.addColour (body / reach, juce::Colours::black.withAlpha (0.26f));
    g.setGradientFill (well);
    g.fillEllipse (juce::Rectangle<float> (2.0f * reach, 2.0f * reach).withCentre (centre.translated (0.0f, 1.5f)));

    // Marks sit at -135 and +135 degrees from straight up and run from 3 to 7 px outside the body.
    for (const auto degrees : { -135.0f, 135.0f })
    {
        const auto angle = juce::degreesToRadians (degrees);
        const juce::Point<float> dir { std::sin (angle), -std::cos (angle) };
        juce::Path mark;
        mark.addLineSegment ({ centre + dir * (body + 3.0f), centre + dir * (body + 7.0f) }, 1.4f);
        g.setColour (engravingLight);
        g.fillPath (mark, juce::AffineTransform::translation (0.0f, 0.5f));
        g.setColour (softInk);
        g.fillPath (mark);
    }
}

/** Frames the right-hand controls under the display as one group. */
void drawControlPanel (juce::Graphics& g)
{
    const auto group = widgetBounds ("preserve EQ button").getUnion (widgetBounds ("input loudness")).getUnion (widgetBounds ("output loudness")).toFloat();
    // The frame reaches 6 px beyond the group on each side, 5 px above it and 15 px below it.
    engraveRoundedRect (g, { group.getX() - 6.0f, group.getY() - 5.0f, group.getWidth() + 12.0f, group.getHeight() + 20.0f }, 5.0f);
}

/** A faint bevel round the window so the panel reads as a plate. */
void drawPlateEdge (juce::Graphics& g)
{
    const juce::Rectangle<float> plate { 0.0f, 0.0f, (float) windowWidth, (float) windowHeight };
    g.setColour (juce::Colours::white.withAlpha (0.5f));
    // A light line inset half a pixel, and a dark one on the outer edge.
    g.drawRect (plate.reduced (0.5f), 0.5f);
    g.setColour (juce::Colours::black.withAlpha (0.25f));
    g.drawRect (plate, 0.5f);
}

juce::Image drawPanel (const CaptionSet& captions)
{
    // The image is made at backgroundScale and the context is scaled to match, so all drawing
    // below uses window coordinates. Captions come last so they sit over the furniture.
    auto image = brushedMetal (windowWidth * backgroundScale, windowHeight * backgroundScale);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale ((float) backgroundScale));

    drawPlateEdge (g);
    drawDisplayRecess (g);
    for (const auto& knob : knobs)
        drawKnobWell (g, knob);
    drawControlPanel (g);
    drawMark (g, { 27.0f, 24.0f });
    for (const auto& caption : captions.captions)
        drawCaption (g, caption);

    return image;
}

/** Draws the side-chain-dependent line, strictly inside its area less one JPEG block all round. */
juce::Image withAnticlashLine (const juce::Image& panel, const juce::Path& line)
{
    // A copy, so the shared panel stays free of either wording. The clip is set before the scale
    // because sidechainCaptionArea is in image pixels.
    auto image = panel.createCopy();
    juce::Graphics g (image);
    g.reduceClipRegion (sidechainCaptionArea.reduced (jpegBlock));
    g.addTransform (juce::AffineTransform::scale ((float) backgroundScale));
    drawCaption (g, { line, ink });
    return image;
}

juce::String checkSidechainArea (const juce::Path& line)
{
    // Divided back into window coordinates so it can be compared with the caption's ink bounds.
    const auto inner = sidechainCaptionArea.reduced (jpegBlock).toFloat() / (float) backgroundScale;
    return inner.contains (inkBounds (line)) ? juce::String() : "the anti-clash caption leaves its JPEG area";
}
} // namespace

Backgrounds drawBackgrounds (const Fonts& fonts)
{
    const juce::Font caption = juce::Font (fonts.inter).withHeight (11.5f);
    // The loudness caption takes the read-outs' own monospaced face.
    const juce::Font small = juce::Font (fonts.mono).withHeight (10.5f);
    const juce::Font labels = juce::Font (fonts.inter).withHeight (10.5f);

    CaptionSet captions;
    addTitle (captions, fonts);
    addFrequencyLabels (captions, labels);
    addKnobCaptions (captions, caption);
    addControlCaptions (captions, caption, small);

    // Drawn once, without the first anti-clash line, and shared by both backgrounds.
    const auto panel = drawPanel (captions);
    Backgrounds result;
    for (const auto sidechain : { false, true })
    {
        const auto line = anticlashFirstLine (caption, sidechain);
        // Each wording is checked against a copy of the shared captions, never against the other
        // wording, since both occupy the same place.
        auto probe = captions;
        probe.add (sidechain ? "Compress clashing" : "Compress loudest", line, ink);
        if (result.problem.isEmpty())
            result.problem = probe.problem.isNotEmpty() ? probe.problem : checkSidechainArea (line);
        (sidechain ? result.sidechain : result.plain) = withAnticlashLine (panel, line);
    }

    // A problem among the shared captions takes precedence over any problem found for the two
    // wordings.
    if (captions.problem.isNotEmpty())
        result.problem = captions.problem;
    return result;
}
} // namespace spindrel::artwork
