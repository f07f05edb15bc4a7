// The display's drawing steps through juce::Graphics: the whole plain paint, and the pieces the
// fast painter renders once into its cached layers.
#include "editor/SpectralMeter.h"

#include <array>
#include <cmath>

namespace
{
/** Axis positions of the grid lines, 30 Hz to 20 kHz, worked out once. */
const std::array<float, 27>& gridPositions()
{
    // Worked out on first use and kept. There are 8 lines from 30 to 100 Hz, 9 from 200 Hz to 1
    // kHz, 9 from 2 to 10 kHz and one at 20 kHz, 27 in all. Each is (ln f − ln 20) / ln 1102.5,
    // which is the scale axisPosition uses.
    static const auto positions = []
    {
        std::array<float, 27> p {};
        int n = 0;
        const auto add = [&] (double from, double to, double step)
        {
            for (double f = from; f <= to; f += step)
                p[(size_t) n++] = (float) ((std::log (f) - std::log (20.0)) / std::log (1102.5));
        };
        add (30.0, 100.0, 10.0);
        add (200.0, 1000.0, 100.0);
        add (2000.0, 10000.0, 1000.0);
        add (20000.0, 20000.0, 1.0);
        return p;
    }();
    return positions;
}

juce::PathStrokeType curveStroke (float width)
{
    // Curved joins and rounded ends, for the open curve paths.
    return { width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
}

void fillGradient (juce::Graphics& g, juce::Colour c1, juce::Point<float> p1, juce::Colour c2, juce::Point<float> p2,
                   juce::Rectangle<float> area)
{
    g.setGradientFill (juce::ColourGradient (c1, p1, c2, p2, false));
    g.fillRect (area);
}
} // namespace

juce::Font SpectralMeter::monoFont (float height) const
{
    return juce::Font (monoTypeface).withHeight (height);
}

void SpectralMeter::paintPlain (juce::Graphics& g)
{
    // This is the layer order that the fast painter's still picture and overlay reproduce, each
    // step painted over the one before.
    drawUnderCurves (g);
    drawCurves (g);

    if (bypassed != 0)
    {
        drawBypassShade (g);
        drawBypassText (g);
    }

    drawGlare (g);
    drawBackdrop (g);
    drawFrame (g);
}

void SpectralMeter::drawUnderCurves (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();

    g.setColour (juce::Colour (0xff000000));
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, w, h));

    g.setColour (juce::Colour (0x2effffff));
    // Each grid line is 1.5 px wide, centred on its position, and leaves 4 px clear at the top and
    // 2 px at the bottom.
    for (float p : gridPositions())
        g.fillRect (juce::Rectangle<float> (p * w - 0.75f, 4.0f, 1.5f, h - 6.0f));

    g.setColour (juce::Colour (0x80ff0000));
    // The band-limit markers are 5 px wide, centred on the limits, and run the full height.
    g.fillRect (juce::Rectangle<float> (axisPosition (lowFreq) * w - 2.5f, 0.0f, 5.0f, h));
    g.fillRect (juce::Rectangle<float> (axisPosition (highFreq) * w - 2.5f, 0.0f, 5.0f, h));

    // The top 9% darkens toward the top edge and the bottom 16% toward the bottom edge, where the
    // labels sit.
    fillGradient (g, juce::Colour (0xcc000000), { 0.0f, 0.0f }, juce::Colour (0x00000000), { 0.0f, 0.09f * h },
                  { 0.0f, 0.0f, w, 0.09f * h });
    fillGradient (g, juce::Colour (0x00000000), { 0.0f, 0.84f * h }, juce::Colour (0xcc000000), { 0.0f, h },
                  { 0.0f, 0.84f * h, w, 0.16f * h });

    if (bypassed == 0)
    {
        // Both labels share a baseline at 96.5% of the height. The scale label is right-aligned at
        // 99.1% of the width and the side-chain label left-aligned at 1.2%.
        const int baseline = (int) (0.965f * h);
        g.setFont (monoFont (17.0f));
        g.setColour (juce::Colour (0x8000ffff));
        g.drawSingleLineText (scaleLabel, (int) (0.991f * w), baseline, juce::Justification::right);

        // When the side-chain is active its label turns yellow; otherwise it keeps the scale
        // label's cyan.
        if (sidechainActive != 0)
            g.setColour (juce::Colour (0xb2ffff00));

        g.drawSingleLineText (sidechainLabel, (int) (0.012f * w), baseline, juce::Justification::left);
    }
}

void SpectralMeter::drawCurves (juce::Graphics& g)
{
    CurveStroke strokes[maxCurveStrokes];
    const int count = listCurveStrokes (strokes);

    for (int i = 0; i < count; ++i)
    {
        g.setColour (strokes[i].colour);
        // This walks the same stroke list as the fast painter, so both ways draw the same curves
        // in the same order.
        g.strokePath (curveHistory[strokes[i].slot], curveStroke (strokes[i].width));
    }
}

void SpectralMeter::drawBypassShade (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xb2000000));
}

void SpectralMeter::drawBypassText (juce::Graphics& g)
{
    g.setFont (monoFont (84.0f));
    g.setColour (juce::Colour (0x3300ffff));
    g.drawSingleLineText ("BYPASSED", (int) (0.5f * (float) getWidth()), (int) (0.665f * (float) getHeight()),
                          juce::Justification::horizontallyCentred);
}

void SpectralMeter::drawGlare (juce::Graphics& g)
{
    const float h = (float) getHeight();
    // The glare is a square of side h − 8 starting at (4, 4), its gradient fading out by (0.3 h,
    // 0.2 h).
    const int side = (int) h - 8;

    g.setGradientFill (juce::ColourGradient (juce::Colour (0x33ffffff), 0.0f, 0.0f,
                                             juce::Colour (0x00ffffff), 0.3f * h, 0.2f * h, false));
    g.fillRect (juce::Rectangle<int> (4, 4, side, side));
}

void SpectralMeter::drawBackdrop (juce::Graphics& g)
{
    if (backdropImage.isValid())
        g.drawImage (backdropImage, 0, 0, getWidth(), getHeight(),
                     0, 0, backdropImage.getWidth(), backdropImage.getHeight());
}

void SpectralMeter::drawFrame (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const int iw = getWidth(), ih = getHeight();

    g.setColour (juce::Colour (0xff000000));
    // The 2 px rectangle lies inside the bounds, and the grey strips then cover its left and right
    // sides.
    g.drawRect (juce::Rectangle<float> (0.0f, 0.0f, w, h), 2.0f);

    g.setColour (juce::Colour (0xff666666));
    g.fillRect (juce::Rectangle<int> (0, 0, 2, ih));
    g.setColour (juce::Colour (0xff999999));
    g.fillRect (juce::Rectangle<int> (iw - 2, 0, 2, ih));

    // The top line fades out from the left and the bottom line fades in toward the right.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xb2808080), 0.0f, 0.0f, juce::Colour (0x00808080), w, 0.0f, false));
    g.fillRect (juce::Rectangle<int> (4, 2, iw - 8, 2));
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x00808080), 0.0f, 0.0f, juce::Colour (0xb2808080), w, 0.0f, false));
    g.fillRect (juce::Rectangle<int> (4, ih - 2, iw - 6, 2));
}
