#include "EditorBench.h"

#include "BenchSignal.h"
#include "BenchTiming.h"

#include "tools/EditorHarness.h"

#include <chrono>
#include <cstdio>
#include <memory>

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
        // Four bars of the benchmark programme, looped: the loop keeps the beat.
        juce::AudioBuffer<float> programme (2, (int) (8.0 * sampleRate));
        DrumsAndPinkNoise (sampleRate, 1).generate (programme.getWritePointer (0), programme.getWritePointer (1),
                                                    programme.getNumSamples());
        harness::RealTimeFeed audio (*processor, programme, sampleRate, blockSize);
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
        harness::HeadlessPeer peer (*editor);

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
