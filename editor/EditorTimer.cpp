#include "editor/PluginEditor.h"

#include "editor/TimerTables.h"

#include <cmath>

namespace
{
float rawValue (juce::AudioProcessorValueTreeState& tree, const char* id)
{
    return tree.getRawParameterValue (id)->load (std::memory_order_relaxed);
}
} // namespace

// The engine applies parameter changes on the audio thread, so its copies go stale while the host
// sends no audio (a stopped transport, a Standalone without a device). What the window shows of a
// parameter is therefore read from the parameter itself, which is always current.
int SpindrelAudioProcessorEditor::shownSidechainActive() const
{
    // Under the Audio Unit wrapper the "sidechain" parameter switches the key; elsewhere the host's
    // routing decides, which the engine learns when it is prepared.
    if (audioProcessor.wrapperType == juce::AudioProcessor::wrapperType_AudioUnit)
        return rawValue (valueTreeState, "sidechain") >= 0.5f ? 1 : 0;

    return audioProcessor.sidechainActive;
}

void SpindrelAudioProcessorEditor::timerCallback()
{
    answerDefaultsRequest();

    const int sidechain = shownSidechainActive();
    const int engineChannels = audioProcessor.numChannels;
    numChannels = sidechain != 0 ? juce::jmin (engineChannels, (int) audioProcessor.numSidechainChannels) : engineChannels;
    spectralMeter.numChannels = numChannels;

    answerReenableRequest();

    auto& tree = valueTreeState;
    spectralMeter.midEnabled = rawValue (tree, "mid") >= 0.5f ? 1 : 0;
    spectralMeter.sideEnabled = rawValue (tree, "side") >= 0.5f ? 1 : 0;
    spectralMeter.bypassed = rawValue (tree, "bypass") >= 0.5f ? 1 : 0;
    spectralMeter.lowFreq = rawValue (tree, "lowfreq");
    spectralMeter.highFreq = rawValue (tree, "highfreq");
    spectralMeter.firstActiveBand = audioProcessor.firstActiveBand;
    spectralMeter.sidechainActive = sidechain;
    spectralMeter.bands = audioProcessor.bands;

    if (tickCount % (2 * spectralMeter.frameRateHz) == 0)
        spectralMeter.scaleLabel = juce::String ((int) std::lround (spectralMeter.scaleTop - spectralMeter.scaleBottom)) + "dB scale (wet)";

    if (tickCount % (spectralMeter.frameRateHz / 2) == 0)
        adaptFrameRate();

    spectralMeter.repaint();

    if (tickCount % (spectralMeter.frameRateHz / 10) == 0)
        updateReadout();

    ++tickCount;
}

void SpindrelAudioProcessorEditor::answerDefaultsRequest()
{
    if (audioProcessor.defaultsRequested == 0)
        return;

    // Only a plug-in nobody has changed since it was made gets the defaults. Hosts prepare before
    // they restore a state, and the audio thread may raise the request at its first block just
    // after a change: a request that finds anything changed is withdrawn here, not answered.
    if (audioProcessor.parametersTouched)
    {
        audioProcessor.defaultsRequested = 0;
        return;
    }

    const std::pair<AttachedSlider*, double> sliderDefaults[] = {
        { &amountSlider, 21.875 }, { &anticlashSlider, 12.5 }, { &attackSlider, 100.0 }, { &releaseSlider, 52.4 },
        { &lowFreqSlider, 43.0 }, { &highFreqSlider, 14000.0 }, { &smoothingSlider, 0.0 }, { &contrastSlider, 0.0 },
        { &tremoloSlider, 0.0 }, { &mixSlider, 33.0 }
    };
    const std::pair<AttachedButton*, bool> buttonDefaults[] = {
        { &bypassButton, false }, { &sidechainButton, false }, { &midButton, true }, { &sideButton, true },
        { &preserveEQButton, true }
    };

    for (auto [pair, value] : sliderDefaults)
        pair->slider.setValue (value, juce::sendNotificationAsync);

    for (auto [pair, state] : buttonDefaults)
        pair->button.setToggleState (state, juce::sendNotification);

    audioProcessor.defaultsRequested = 0;
}

void SpindrelAudioProcessorEditor::answerReenableRequest()
{
    // The request stays raised until the audio thread sees the switch back on; clicking only a
    // button that is still off keeps a second tick from switching it off again.
    const int request = audioProcessor.reenableRequest;
    auto& button = request == 2 ? sideButton.button : midButton.button;

    if ((request == 1 || request == 2) && ! button.getToggleState())
        button.triggerClick();

    if (numChannels < 2 && ! midButton.button.getToggleState())
        midButton.button.setToggleState (true, juce::sendNotification);
}

void SpindrelAudioProcessorEditor::adaptFrameRate()
{
    spectralMeter.trailLength = spindrel::trailLengthForFps (spectralMeter.measuredFps);
    spectralMeter.frameRateHz = spindrel::frameRateForPaintTime (spectralMeter.paintTimeMs);
    startTimerHz (spectralMeter.frameRateHz);
    repaint();
}

void SpindrelAudioProcessorEditor::updateReadout()
{
    if (displayToggle != 0)
    {
        outputLoudnessDisplay.text = spectralMeter.bypassed != 0 ? juce::String ("N/A")
                                                                 : juce::String ((float) audioProcessor.displayLoudness, 1);
        outputLoudnessDisplay.repaint();
    }
    else
    {
        inputLoudnessDisplay.text = juce::String ((float) audioProcessor.inputLoudness, 1);
        inputLoudnessDisplay.repaint();
    }

    displayToggle = 1 - displayToggle;

    if (refreshCountdown > 0)
    {
        audioProcessor.parameterRefreshPending = 1;
        --refreshCountdown;
    }
}

void SpindrelAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &spectralMeter)
    {
        bypassButton.button.triggerClick();
        return;
    }

    // The dragged limit is set first; the other follows so the two stay 1.6 times apart.
    const float v = spectralMeter.dragFrequency;
    auto& low = lowFreqSlider.slider;
    auto& high = highFreqSlider.slider;

    switch (spectralMeter.dragMode)
    {
        case 1: bypassButton.button.triggerClick(); break;
        case 2:
            low.setValue (v, juce::sendNotificationAsync);
            if (v * 1.6f > (float) high.getValue())
                high.setValue (v * 1.6f, juce::sendNotificationAsync);
            break;
        case 3:
            high.setValue (v, juce::sendNotificationAsync);
            if (v * 0.625f < (float) low.getValue())
                low.setValue (v * 0.625f, juce::sendNotificationAsync);
            break;
        case 4: sidechainButton.button.triggerClick(); break;
        default: break;
    }
}
