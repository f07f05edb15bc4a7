#include "editor/PluginEditor.h"

#include "editor/EmbeddedResources.h"

namespace
{
juce::Image decode (spindrel::resources::Blob blob)
{
    return juce::ImageFileFormat::loadFrom (blob.data, (size_t) blob.size);
}

int trunc (float value) { return (int) value; }

/** A square knob placed by its centre: left at (centre - half) x W, top at centreY x H - half x W. */
juce::Rectangle<int> knobBounds (float leftFraction, float centreYFraction, float halfSize, float sizeFraction, float W, float H)
{
    const int size = trunc (sizeFraction * W);
    return { trunc (leftFraction * W), trunc (centreYFraction * H - halfSize * W), size, size };
}

/** A button placed by an integer centre and an integer size, the edge truncated in single precision. */
juce::Rectangle<int> buttonBounds (float centreXFraction, float centreYFraction, float widthFraction, float heightFraction,
                                   float W, float H)
{
    const int width = trunc (widthFraction * W);
    const int height = trunc (heightFraction * H);
    return { trunc ((float) trunc (centreXFraction * W) - (float) width * 0.5f),
             trunc ((float) trunc (centreYFraction * H) - (float) height * 0.5f), width, height };
}
} // namespace

SpindrelAudioProcessorEditor::SpindrelAudioProcessorEditor (SpindrelAudioProcessor& p, juce::AudioProcessorValueTreeState& vts)
    : juce::AudioProcessorEditor (p), audioProcessor (p), valueTreeState (vts)
{
    numChannels = p.getMainBusNumInputChannels();
    spectralMeter.numChannels = numChannels;

    backgroundImage = decode (spindrel::resources::background());
    sidechainBackgroundImage = decode (spindrel::resources::sidechainBackground());

    // The first size change already lays every widget out, before any is added as a child.
    setSize (850, 300);
    // Some hosts resize a plug-in's window even when it is not resizable (Ardour does with an
    // LV2); the wrappers then size the editor through its constrainer, which keeps it at 850 x 300.
    setResizeLimits (850, 300, 850, 300);
    presetFolder = choosePresetFolder();

    setLookAndFeel (&lookAndFeel);
    midLookAndFeel.accentColour = juce::Colour (0xcc4c00bf);
    sideLookAndFeel.accentColour = juce::Colour (0xff0a38bf);

    initWidgets();
}

SpindrelAudioProcessorEditor::~SpindrelAudioProcessorEditor()
{
    stopTimer();
    setLookAndFeel (nullptr);
}

void SpindrelAudioProcessorEditor::initWidgets()
{
    auto& tree = valueTreeState;

    initSlider (amountSlider, true, *this, tree, &lookAndFeel, "amount");
    initSlider (anticlashSlider, true, *this, tree, &lookAndFeel, "anticlash");
    initSlider (attackSlider, true, *this, tree, &bigLookAndFeel, "attack");
    initSlider (releaseSlider, true, *this, tree, &bigLookAndFeel, "release");
    initSlider (smoothingSlider, true, *this, tree, &bigLookAndFeel, "smoothing");
    initSlider (contrastSlider, true, *this, tree, &lookAndFeel, "contrast");
    initSlider (tremoloSlider, true, *this, tree, &lookAndFeel, "tremolo");
    initSlider (lowFreqSlider, false, *this, tree, &lookAndFeel, "lowfreq");
    initSlider (highFreqSlider, false, *this, tree, &lookAndFeel, "highfreq");
    initSlider (mixSlider, true, *this, tree, &lookAndFeel, "mix");

    initButton (midButton, true, *this, this, tree, &midLookAndFeel, "M", "mid");
    initButton (sideButton, true, *this, this, tree, &sideLookAndFeel, "S", "side");
    initButton (preserveEQButton, true, *this, this, tree, &lookAndFeel, "Preserve EQ", "preserveEQ");
    initButton (bypassButton, false, *this, this, tree, &lookAndFeel, "Bypass", "bypass");
    initButton (sidechainButton, false, *this, this, tree, &lookAndFeel, "SIDECHAIN", "sidechain");

    addAndMakeVisible (presetCombo);
    presetCombo.setWantsKeyboardFocus (false);
    presetCombo.onChange = [this] { PresetComboChanged(); };
    presetCombo.setTextWhenNothingSelected (audioProcessor.currentPresetName);
    presetCombo.setTextWhenNoChoicesAvailable ("No presets found");
    updatePresetList();

    addAndMakeVisible (spectralMeter);
    spectralMeter.addChangeListener (this);

    // Only the Audio Unit wrapper switches the side-chain by parameter; elsewhere the host's
    // routing of the side-chain bus decides.
    if (audioProcessor.wrapperType == juce::AudioProcessor::wrapperType_AudioUnit)
        spectralMeter.sidechainClickEnabled = 1;

    addAndMakeVisible (logo);
    logo.addChangeListener (this);

    addAndMakeVisible (inputLoudnessDisplay);
    addAndMakeVisible (outputLoudnessDisplay);

    startTimerHz (spectralMeter.frameRateHz);
}

void SpindrelAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    const auto& image = shownSidechainActive() != 0 ? sidechainBackgroundImage : backgroundImage;

    // The images hold twice the window's pixels, so they stay sharp on a HiDPI screen.
    if (image.isValid())
        g.drawImage (image, 0, 0, 850, 300, 0, 0, image.getWidth(), image.getHeight());
}

void SpindrelAudioProcessorEditor::resized()
{
    // Single precision and truncation throughout, so every host and scale gets the same pixels.
    const float W = (float) getWidth();
    const float H = (float) getHeight();

    spectralMeter.setBounds (trunc (0.017f * W), trunc (0.21f * H), trunc (0.937f * W), trunc (0.463f * H));
    presetCombo.setBounds (trunc (0.673f * W), trunc (0.044f * H), trunc (0.308f * W), trunc (0.07f * H));

    amountSlider.slider.setBounds (knobBounds (0.054f - 0.051f, 0.817f, 0.051f, 0.102f, W, H));
    anticlashSlider.slider.setBounds (knobBounds (0.305f - 0.051f, 0.862f, 0.051f, 0.102f, W, H));

    AttachedSlider* smallKnobs[] = { &attackSlider, &releaseSlider, &smoothingSlider, &contrastSlider, &tremoloSlider, &mixSlider };
    const float smallKnobCentres[] = { 0.395f, 0.475f, 0.555f, 0.635f, 0.715f, 0.795f };

    for (int i = 0; i < 6; ++i)
        smallKnobs[i]->slider.setBounds (knobBounds (smallKnobCentres[i] - 0.0435f, 0.786f, 0.0435f, 0.087f, W, H));

    midButton.button.setBounds (buttonBounds (0.97f, 0.299f, 0.025f, 0.068f, W, H));
    sideButton.button.setBounds (buttonBounds (0.97f, 0.579f, 0.025f, 0.068f, W, H));
    preserveEQButton.button.setBounds (buttonBounds (0.929f, 0.732f, 0.106f, 0.068f, W, H));

    inputLoudnessDisplay.setBounds (trunc (0.849f * W), trunc (0.791f * H), trunc (0.065f * W), trunc (0.055f * H));
    outputLoudnessDisplay.setBounds (trunc (0.917f * W), trunc (0.791f * H), trunc (0.065f * W), trunc (0.055f * H));
    logo.setBounds (trunc (0.005f * W), trunc (0.01f * H), trunc (0.606f * W), trunc (0.145f * H));
}

void SpindrelAudioProcessorEditor::buttonClicked (juce::Button*) {}
