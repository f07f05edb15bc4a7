#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace juce
{
// JUCE's own dispatch step (what runDispatchLoopUntil uses), available although the plug-in is
// built without modal loops.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace spindrel::test
{
/** Where rendering tests leave the pictures they check, for a person to look at. */
inline juce::File snapshotFolder()
{
    juce::File folder (SPINDREL_SNAPSHOT_DIR);
    folder.createDirectory();
    return folder;
}

inline void writeSnapshot (const juce::Image& image, const juce::String& name)
{
    const auto file = snapshotFolder().getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    ASSERT_TRUE (out.openedOk() && png.writeImageToStream (image, out)) << file.getFullPathName();
}

/** The component painted into an image of its own size, as the screen would show it at scale 1. */
inline juce::Image render (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

/** Runs the message loop for a while, so asynchronous messages (change messages, asynchronous
    slider notifications, triggered clicks, attachment updates) are delivered. */
inline void pumpMessages (int milliseconds = 50)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}
} // namespace spindrel::test
