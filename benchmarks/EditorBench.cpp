#include "EditorBench.h"

#include "BenchSignal.h"
#include "BenchTiming.h"

#include "editor/PluginEditor.h"
#include "engine/PluginProcessor.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace juce
{
// JUCE's own dispatch step: with false it sleeps until the next message, as a message loop does.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace spindrel::bench
{
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

/** Plays the benchmark programme through the processor, paced like an audio device. */
class RealTimeAudio
{
public:
    explicit RealTimeAudio (SpindrelAudioProcessor& p) : processor (p), thread ([this] { run(); }) {}

    ~RealTimeAudio()
    {
        stopping = true;
        thread.join();
    }

private:
    void run()
    {
        DrumsAndPinkNoise programme (sampleRate, 1);
        juce::AudioBuffer<float> buffer (juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()), blockSize);
        juce::MidiBuffer midi;
        const auto blockDuration = std::chrono::nanoseconds ((long long) (1.0e9 * blockSize / sampleRate));
        auto due = std::chrono::steady_clock::now();

        while (! stopping)
        {
            buffer.clear();
            programme.generate (buffer.getWritePointer (0), buffer.getWritePointer (1), blockSize);
            processor.processBlock (buffer, midi);
            due += blockDuration;
            std::this_thread::sleep_until (due);
        }
    }

    SpindrelAudioProcessor& processor;
    std::atomic<bool> stopping { false };
    std::thread thread;
};

template <typename ChildType>
juce::Array<ChildType*> childrenOfType (juce::Component& parent)
{
    juce::Array<ChildType*> found;

    for (auto* child : parent.getChildren())
        if (auto* c = dynamic_cast<ChildType*> (child))
            found.add (c);

    return found;
}

/** Without a window, paints what a window's peer would repaint for the editor's timer: on every
    tick the display and the two read-outs, and about twice a second the whole editor. Each paint
    goes into an image through JUCE's software renderer, as the peer's would. */
class PeerEmulation : private juce::Timer
{
public:
    explicit PeerEmulation (juce::Component& e) : editor (e)
    {
        display = childrenOfType<SpectralMeter> (editor).getFirst();

        for (auto* readout : childrenOfType<DigiDisplay> (editor))
            tickArea = tickArea.getUnion (readout->getBounds());

        if (display != nullptr)
            tickArea = tickArea.getUnion (display->getBounds());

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

void runMessageLoop (double seconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + 1000.0 * seconds;

    while (juce::Time::getMillisecondCounterHiRes() < end)
        juce::dispatchNextMessageOnSystemQueue (false);
}
} // namespace

void printEditorCost (double seconds)
{
    auto processor = std::make_unique<SpindrelAudioProcessor>(); // megabytes of fixed arrays: on the heap
    processor->prepareToPlay (sampleRate, blockSize);

    {
        RealTimeAudio audio (*processor);
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
        PeerEmulation peer (*editor);

        // The first second lets the timer settle on its rate; the measurement is the rest.
        runMessageLoop (juce::jmin (1.0, seconds / 4));
        const auto cpuStart = threadCpuNow();
        const auto wallStart = std::chrono::steady_clock::now();
        runMessageLoop (seconds);
        const double cpu = (double) (threadCpuNow() - cpuStart) * 1.0e-9;
        const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();

        std::printf ("\neditor: message thread %.1f %% of a core (%.1f ms CPU per second) over %.1f s with audio playing;\n"
                     "  timer %d Hz, display %d paints/s, trails of %d; headless: each tick painted the display and the\n"
                     "  read-outs, and twice a second the whole editor, into an image as a window's peer would\n",
                     100.0 * cpu / wall, 1000.0 * cpu / wall, wall, peer.rate(), peer.measuredFps(), peer.trailLength());

        processor->editorBeingDeleted (editor.get());
    }

    processor->releaseResources();
}
} // namespace spindrel::bench
