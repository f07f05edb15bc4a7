#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    // JUCE on Linux looks for system fonts only in the folders JUCE_FONT_PATH names: an empty
    // folder proves that every text the window draws comes from the embedded fonts.
    const auto noFonts = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("spindrel-no-fonts");
    noFonts.createDirectory();
    setenv ("JUCE_FONT_PATH", noFonts.getFullPathName().toRawUTF8(), 1);

    // The parameter tree runs timers and listeners on JUCE's message manager.
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
