// Editors come and go while the audio thread runs: a host opens and closes the window at any
// moment of playback, and the sound must not notice.

#include "EditorTestSupport.h"
#include "EngineTestHelpers.h"

#include "editor/PluginEditor.h"

#include <atomic>
#include <thread>

namespace
{
using namespace spindrel::test;

std::unique_ptr<juce::AudioProcessorEditor> openEditor (SpindrelAudioProcessor& processor)
{
    return std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditorIfNeeded());
}

/** As a host closes the window: the processor lets go of the editor before it is deleted. */
void closeEditor (SpindrelAudioProcessor& processor, std::unique_ptr<juce::AudioProcessorEditor>& editor)
{
    processor.editorBeingDeleted (editor.get());
    editor.reset();
}

/** A signal whose bands the engine works on: noise with a loud low tone on top. */
juce::AudioBuffer<float> programme (int samples)
{
    auto signal = noise (2, samples, 0.2f, 7);
    const auto tone = sine (2, samples, 48000.0, 150.0, 0.5f);

    for (int ch = 0; ch < 2; ++ch)
        signal.addFrom (ch, 0, tone, ch, 0, samples);

    return signal;
}

TEST (EditorLifetime, OpensAndClosesManyTimesWhileAnotherThreadProcesses)
{
    auto processor = makePrepared (48000.0, 512);
    const auto signal = programme (512);
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&] {
        juce::AudioBuffer<float> block (juce::jmax (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels()), 512);
        juce::MidiBuffer midi;

        while (! stop)
        {
            block.clear();

            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, signal, ch, 0, 512);

            processor->processBlock (block, midi);
            ++blocks;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    for (int round = 0; round < 24; ++round)
    {
        auto editor = openEditor (*processor);
        ASSERT_NE (editor, nullptr);

        // Timer ticks read the processor's published state; the paint reads the band table the
        // audio thread writes at the same moment.
        pumpMessages (round % 4 == 0 ? 60 : 5);
        const auto picture = render (*editor);
        EXPECT_EQ (picture.getWidth(), 850);

        closeEditor (*processor, editor);
        EXPECT_EQ (processor->getActiveEditor(), nullptr);
    }

    stop = true;
    audio.join();
    EXPECT_GT (blocks.load(), 0);
}

/** Processes the signal block by block on this thread at settings away from the defaults; between
    blocks, optionally runs an editor (opened at openAt, closed at closeAt) whose timer ticks and
    paints as a window's would. */
juce::AudioBuffer<float> play (const juce::AudioBuffer<float>& input, int openAt, int closeAt)
{
    auto processor = makePrepared (48000.0, 512);

    // The first block asks the editor to return every parameter to its default; the first editor
    // answers. Settings made after that stay.
    applyQueuedChanges (*processor);
    auto first = openEditor (*processor);
    pumpMessages (100);
    closeEditor (*processor, first);
    EXPECT_EQ (processor->defaultsRequested.load(), 0);

    setParameter (*processor, "amount", 100.0f);
    setParameter (*processor, "mix", 100.0f);

    juce::AudioBuffer<float> output (input.getNumChannels(), input.getNumSamples());
    juce::AudioBuffer<float> block (juce::jmax (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels()), 512);
    juce::MidiBuffer midi;
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    for (int b = 0; b * 512 < input.getNumSamples(); ++b)
    {
        if (b == openAt)
            editor = openEditor (*processor);

        if (b == closeAt)
            closeEditor (*processor, editor);

        if (editor != nullptr)
        {
            pumpMessages (20);

            if (b % 4 == 0)
                render (*editor);
        }

        block.clear();

        for (int ch = 0; ch < input.getNumChannels(); ++ch)
            block.copyFrom (ch, 0, input, ch, b * 512, 512);

        processor->processBlock (block, midi);

        for (int ch = 0; ch < output.getNumChannels(); ++ch)
            output.copyFrom (ch, b * 512, block, ch, 0, 512);
    }

    if (editor != nullptr)
        closeEditor (*processor, editor);

    return output;
}

TEST (EditorLifetime, AnEditorOpenedDuringPlaybackLeavesTheOutputSampleIdentical)
{
    const auto input = programme (512 * 96);
    const auto without = play (input, -1, -1);
    const auto with = play (input, 24, 72);

    for (int ch = 0; ch < input.getNumChannels(); ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (with.getSample (ch, i), without.getSample (ch, i)) << "channel " << ch << ", sample " << i;

    // The comparison means something only if the engine changed the sound.
    float largestChange = 0.0f;

    for (int ch = 0; ch < input.getNumChannels(); ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            largestChange = juce::jmax (largestChange, std::abs (without.getSample (ch, i) - input.getSample (ch, i)));

    EXPECT_GT (largestChange, 0.01f);
}
} // namespace
