#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <optional>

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

/** Angle of a knob's pointer clockwise from straight up, in degrees, from the centroid of the
    near-white opaque pixels (the only white the knobs carry) in the area, about its centre;
    nothing when fewer than minimumPixels are that white. */
inline std::optional<double> measuredPointerAngle (const juce::Image& image, juce::Rectangle<int> area, int minimumPixels)
{
    const auto centre = area.toDouble().getCentre();
    double sumX = 0, sumY = 0;
    int count = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);

            if (c.getAlpha() >= 250 && juce::jmin (c.getRed(), c.getGreen(), c.getBlue()) >= 235)
            {
                sumX += x + 0.5 - centre.x;
                sumY += y + 0.5 - centre.y;
                ++count;
            }
        }

    if (count < minimumPixels)
        return std::nullopt;

    return juce::radiansToDegrees (std::atan2 (sumX / count, -sumY / count));
}

/** The component painted into an image of its own size, as the screen would show it at scale 1. */
inline juce::Image render (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

/** Runs the message loop until the condition holds or the time is up; returns the condition. */
template <typename Condition>
bool pumpUntil (Condition&& condition, int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (! condition() && juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);

    return condition();
}

/** Runs the message loop for a while, so asynchronous messages (change messages, asynchronous
    slider notifications, triggered clicks, attachment updates) are delivered. */
inline void pumpMessages (int milliseconds = 50)
{
    pumpUntil ([] { return false; }, milliseconds);
}
} // namespace spindrel::test
