#pragma once

#include "EditorTestSupport.h"
#include "EngineTestHelpers.h"

#include "editor/PluginEditor.h"

/** The editor's own members, for tests: declared a friend by the editor. */
struct EditorTestAccess
{
    using Editor = SpindrelAudioProcessorEditor;

    static SpectralMeter& meter (Editor& e)            { return e.spectralMeter; }
    static juce::ComboBox& presetCombo (Editor& e)     { return e.presetCombo; }
    static logoButton& logo (Editor& e)                { return e.logo; }
    static DigiDisplay& inputReadout (Editor& e)       { return e.inputLoudnessDisplay; }
    static DigiDisplay& outputReadout (Editor& e)      { return e.outputLoudnessDisplay; }
    static juce::File presetFolder (Editor& e)         { return e.presetFolder; }
    static int& tickCount (Editor& e)                  { return e.tickCount; }
    static int numChannels (Editor& e)                 { return e.numChannels; }

    static juce::Slider& slider (Editor& e, const juce::String& id)
    {
        const std::pair<const char*, AttachedSlider*> sliders[] = {
            { "amount", &e.amountSlider }, { "anticlash", &e.anticlashSlider }, { "attack", &e.attackSlider },
            { "release", &e.releaseSlider }, { "smoothing", &e.smoothingSlider }, { "contrast", &e.contrastSlider },
            { "tremolo", &e.tremoloSlider }, { "lowfreq", &e.lowFreqSlider }, { "highfreq", &e.highFreqSlider },
            { "mix", &e.mixSlider }
        };

        for (auto [name, pair] : sliders)
            if (id == name)
                return pair->slider;

        throw std::invalid_argument (id.toStdString());
    }

    static juce::TextButton& button (Editor& e, const juce::String& id)
    {
        const std::pair<const char*, AttachedButton*> buttons[] = {
            { "mid", &e.midButton }, { "side", &e.sideButton }, { "preserveEQ", &e.preserveEQButton },
            { "bypass", &e.bypassButton }, { "sidechain", &e.sidechainButton }
        };

        for (auto [name, pair] : buttons)
            if (id == name)
                return pair->button;

        throw std::invalid_argument (id.toStdString());
    }

    /** One timer tick, with the real timer kept still so that pumping messages adds no ticks. */
    static void tick (Editor& e)
    {
        e.timerCallback();
        e.stopTimer();
    }

    static void stopTimer (Editor& e) { e.stopTimer(); }
    static void changeFrom (Editor& e, juce::ChangeBroadcaster& source) { e.changeListenerCallback (&source); }
    static void loadPreset (Editor& e, const juce::String& name) { e.loadPreset (name); }
    static void savePreset (Editor& e, const juce::File& chosen) { e.savePreset (chosen); }
    static void updatePresetList (Editor& e) { e.updatePresetList(); }
};

namespace spindrel::test
{
/** An editor as a host holds it: created by the processor, deleted before it. */
struct OpenEditor
{
    explicit OpenEditor (SpindrelAudioProcessor& p)
        : processor (p), editor (dynamic_cast<SpindrelAudioProcessorEditor*> (p.createEditor()))
    {
    }

    ~OpenEditor()
    {
        processor.editorBeingDeleted (editor.get());
    }

    SpindrelAudioProcessorEditor& operator*() { return *editor; }
    SpindrelAudioProcessorEditor* operator->() { return editor.get(); }

    SpindrelAudioProcessor& processor;
    std::unique_ptr<SpindrelAudioProcessorEditor> editor;
};

/** Runs this many ticks and returns those, counted from 0, on which the editor asked the audio
    thread to re-apply every parameter; each request is cleared as the audio thread would. */
inline std::vector<int> refreshRequestTicks (SpindrelAudioProcessorEditor& editor, SpindrelAudioProcessor& processor, int ticks)
{
    std::vector<int> requested;

    for (int tick = 0; tick < ticks; ++tick)
    {
        EditorTestAccess::tick (editor);

        if (processor.parameterRefreshPending.load() != 0)
            requested.push_back (tick);

        processor.parameterRefreshPending = 0;
    }

    return requested;
}
} // namespace spindrel::test
