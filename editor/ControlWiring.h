#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** A rotary control bound to one parameter. The attachment is declared after the slider, so it
    is destroyed first, while the slider it detaches from still exists. */
struct AttachedSlider
{
    juce::Slider slider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
};

/** A toggle bound to one boolean parameter; destroyed attachment first, like AttachedSlider. */
struct AttachedButton
{
    juce::TextButton button;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> attachment;
};

void initSlider (AttachedSlider& pair, bool visible, juce::Component& parent,
                 juce::AudioProcessorValueTreeState& valueTreeState, juce::LookAndFeel* lookAndFeel,
                 const juce::String& parameterID);

void initButton (AttachedButton& pair, bool visible, juce::Component& parent, juce::Button::Listener* listener,
                 juce::AudioProcessorValueTreeState& valueTreeState, juce::LookAndFeel* lookAndFeel,
                 const juce::String& text, const juce::String& parameterID);
