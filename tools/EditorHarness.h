#pragma once

#include "editor/PluginEditor.h"

/** The editor running as in a host, without one: audio played through the processor in real
    time, and a window's repaints emulated when there is no window. Shared by spindrel-window and
    the benchmark. */
namespace spindrel::harness
{
/** Loops a signal through the processor on its own thread, paced like an audio device. An empty
    signal plays silence. */
class RealTimeFeed : private juce::Thread
{
public:
    RealTimeFeed (SpindrelAudioProcessor& p, const juce::AudioBuffer<float>& s, double sampleRate, int blockSize)
        : juce::Thread ("spindrel audio"), processor (p), signal (s), rate (sampleRate), block (blockSize)
    {
        startThread (juce::Thread::Priority::high);
    }

    ~RealTimeFeed() override { stopThread (2000); }

private:
    void run() override
    {
        const int channels = juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (channels, block);
        juce::MidiBuffer midi;
        const double blockMs = 1000.0 * block / rate;
        double due = juce::Time::getMillisecondCounterHiRes();
        int position = 0;

        while (! threadShouldExit())
        {
            fill (buffer, position);
            processor.processBlock (buffer, midi);

            due += blockMs;
            const double wait = due - juce::Time::getMillisecondCounterHiRes();

            if (wait > 0)
                juce::Thread::wait ((int) wait);
            else if (wait < -200.0)
                due = juce::Time::getMillisecondCounterHiRes(); // fell far behind: do not burst to catch up
        }
    }

    void fill (juce::AudioBuffer<float>& buffer, int& position)
    {
        buffer.clear();
        const int length = signal.getNumSamples();

        if (length == 0)
            return;

        for (int i = 0; i < block; ++i, position = (position + 1) % length)
            for (int ch = 0; ch < juce::jmin (2, buffer.getNumChannels()); ++ch)
                buffer.setSample (ch, i, signal.getSample (juce::jmin (ch, signal.getNumChannels() - 1), position));
    }

    SpindrelAudioProcessor& processor;
    const juce::AudioBuffer<float>& signal;
    const double rate;
    const int block;
};

/** Without a window, paints what a window's peer would repaint for the editor's timer: on every
    tick the display and the two read-outs, and about twice a second the whole editor, each into
    an image through JUCE's software renderer. Every paint advances the display's ring of trails,
    as on screen. */
class HeadlessPeer : private juce::Timer
{
public:
    explicit HeadlessPeer (juce::Component& e) : editor (e)
    {
        for (auto* child : editor.getChildren())
        {
            if (auto* meter = dynamic_cast<SpectralMeter*> (child))
                display = meter;

            if (dynamic_cast<SpectralMeter*> (child) != nullptr || dynamic_cast<DigiDisplay*> (child) != nullptr)
                tickArea = tickArea.getUnion (child->getBounds());
        }

        startTimerHz (rate());
    }

    int rate() const { return display != nullptr ? display->frameRateHz : 60; }
    int measuredFps() const { return display != nullptr ? display->measuredFps : 0; }
    int trailLength() const { return display != nullptr ? display->trailLength : 0; }

private:
    void timerCallback() override
    {
        const bool wholeWindow = ticks++ % juce::jmax (1, rate() / 2) == 0;
        const auto area = wholeWindow ? editor.getLocalBounds() : tickArea;
        juce::Image frame (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
        juce::Graphics g (frame);
        g.setOrigin (-area.getPosition());
        g.reduceClipRegion (area);
        editor.paintEntireComponent (g, true);

        if (getTimerInterval() != juce::jmax (1, 1000 / rate()))
            startTimerHz (rate());
    }

    juce::Component& editor;
    SpectralMeter* display = nullptr;
    juce::Rectangle<int> tickArea;
    int ticks = 0;
};
} // namespace spindrel::harness
