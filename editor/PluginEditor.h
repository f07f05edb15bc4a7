#pragma once

#include "editor/ControlWiring.h"
#include "editor/LookAndFeels.h"
#include "editor/Readouts.h"
#include "editor/SpectralMeter.h"
#include "engine/PluginProcessor.h"

/** The plug-in window: a fixed 850 x 300 editor holding the knobs and toggles attached to the
    fifteen parameters, the spectral display, the two loudness read-outs, the invisible logo area
    and the preset menu. Its timer feeds the display and the read-outs from the processor at a rate
    that follows the display's drawing time. Message thread only.

    Files by concern: EditorShell (construction, layout, painting), EditorTimer (timer and change
    callbacks), Presets (preset folder, list, load and save). */
class SpindrelAudioProcessorEditor : public juce::AudioProcessorEditor,
                                     private juce::Timer,
                                     public juce::Button::Listener,
                                     public juce::ChangeListener
{
public:
    SpindrelAudioProcessorEditor (SpindrelAudioProcessor&, juce::AudioProcessorValueTreeState&);
    ~SpindrelAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

private:
    void timerCallback() override;
    void initWidgets();

    // Timer steps
    int shownSidechainActive() const;
    void answerDefaultsRequest();
    void answerReenableRequest();
    void adaptFrameRate();
    void updateReadout();

    // Presets
    static juce::File choosePresetFolder();
    void updatePresetList();
    void PresetComboChanged();
    juce::File presetFile (const juce::String& name) const;
    void loadPreset (const juce::String& name);
    void savePreset (const juce::File& chosen);

    int numChannels = 2;
    int refreshCountdown = 5;
    SpindrelAudioProcessor& audioProcessor;
    juce::AudioProcessorValueTreeState& valueTreeState;
    EmbeddedDefaultFonts defaultFonts;
    BLookAndFeel lookAndFeel;
    BLookAndFeel midLookAndFeel;
    BLookAndFeel sideLookAndFeel;
    BLookAndFeelBig bigLookAndFeel;
    AttachedSlider amountSlider, attackSlider, releaseSlider, mixSlider, lowFreqSlider, highFreqSlider,
                   smoothingSlider, anticlashSlider, contrastSlider, tremoloSlider;
    AttachedButton bypassButton, sidechainButton, midButton, sideButton, preserveEQButton;
    logoButton logo;
    DigiDisplay inputLoudnessDisplay, outputLoudnessDisplay;
    int displayToggle = 0;
    SpectralMeter spectralMeter;
    juce::ComboBox presetCombo;
    juce::File presetFolder;
    std::unique_ptr<juce::FileChooser> fileChooser;
    int tickCount = 0;
    juce::Image backgroundImage;
    juce::Image sidechainBackgroundImage;

    friend struct EditorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpindrelAudioProcessorEditor)
};
