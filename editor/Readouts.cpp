/*
 * Paints the loudness read-out as black with a line of centred cyan text, a glare at its left end
 * and two one-pixel edge strips, and gives the logo area a mouse press that does nothing but
 * broadcast a change message, with no drawing.
 */
#include "editor/Readouts.h"

#include "editor/EmbeddedResources.h"

DigiDisplay::DigiDisplay()
{
    monoTypeface = spindrel::resources::createMonoBold();
}

DigiDisplay::~DigiDisplay() = default;

void DigiDisplay::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();

    g.setColour (juce::Colour (0xff000000));
    g.fillRect (0, 0, w, h);

    g.setFont (juce::Font (monoTypeface));
    // Setting a height keeps the typeface chosen on the line before and changes only its size.
    g.setFont (16.0f);
    g.setColour (juce::Colour (0xe633ffff));
    g.drawFittedText (text, 0, 0, w, h, juce::Justification::centred, 1, 0.0f);

    // The glare runs diagonally and is transparent beyond x + y = h: only the left end shines.
    const float half = (float) h / 2.0f;
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x4cffffff), 0.0f, 0.0f,
                                             juce::Colour (0x00ffffff), half, half, false));
    g.fillRect (2, 1, h - 2, h - 2);

    // The left strip is darker than the right one, and both are drawn last, over the text and the
    // glare.
    g.setColour (juce::Colour (0xff595959));
    g.fillRect (0, 0, 1, h);
    g.setColour (juce::Colour (0xffb2b2b2));
    g.fillRect (w - 1, 0, 1, h);
}

void DigiDisplay::resized() {}

logoButton::~logoButton() = default;

void logoButton::mouseDown (const juce::MouseEvent&)
{
    sendChangeMessage();
}

void logoButton::paint (juce::Graphics&) {}
