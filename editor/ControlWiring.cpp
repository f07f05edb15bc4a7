#include "editor/ControlWiring.h"

namespace
{
void addToParent (juce::Component& widget, bool visible, juce::Component& parent)
{
    if (visible)
        parent.addAndMakeVisible (widget);
    else
        parent.addChildComponent (widget);
}
} // namespace

void initSlider (AttachedSlider& pair, bool visible, juce::Component& parent,
                 juce::AudioProcessorValueTreeState& valueTreeState, juce::LookAndFeel* lookAndFeel,
                 const juce::String& parameterID)
{
    auto& slider = pair.slider;
    addToParent (slider, visible, parent);
    // The bubble lives inside the window, not on the desktop, and a hover shows it for a second.
    slider.setPopupDisplayEnabled (true, true, &parent, 1000);
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    slider.setLookAndFeel (lookAndFeel);
    pair.attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (valueTreeState, parameterID, slider);
}

void initButton (AttachedButton& pair, bool visible, juce::Component& parent, juce::Button::Listener* listener,
                 juce::AudioProcessorValueTreeState& valueTreeState, juce::LookAndFeel* lookAndFeel,
                 const juce::String& text, const juce::String& parameterID)
{
    auto& button = pair.button;
    addToParent (button, visible, parent);
    button.setLookAndFeel (lookAndFeel);
    button.setButtonText (text);
    // Clicking toggles, so a click from code (the hidden bypass and side-chain buttons) flips the
    // parameter through the attachment just as a user's click does.
    button.setClickingTogglesState (true);
    button.setToggleState (false, juce::dontSendNotification);
    button.addListener (listener);
    pair.attachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (valueTreeState, parameterID, button);
}
