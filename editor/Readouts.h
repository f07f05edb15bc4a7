#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A digital read-out: one short text in cyan monospaced type on black, under a faint glare.
    The owner writes text and repaints it. */
class DigiDisplay : public juce::Component
{
public:
    DigiDisplay();
    ~DigiDisplay() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::Typeface::Ptr monoTypeface;
    juce::String text;
};

/** An invisible click area over the product title: every press broadcasts a change message. */
class logoButton : public juce::Component,
                   public juce::ChangeBroadcaster
{
public:
    ~logoButton() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
};
