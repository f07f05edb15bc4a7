// Draws the window's images: the two knob film strips, the display's backdrop texture and the two
// window backgrounds. Usage: spindrel-image-generator OUTPUT_FOLDER INTER_BOLD NOTO_SANS_MONO_BOLD

#include "Artwork.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
bool writeImage (const juce::Image& image, const juce::File& file, juce::ImageFileFormat& format)
{
    // FileOutputStream appends to an existing file, so the old file is removed first to make each
    // run replace the image.
    file.deleteFile();
    juce::FileOutputStream out (file);
    // Returns false when the file can't be opened for writing or the encoder fails.
    return out.openedOk() && format.writeImageToStream (image, out);
}

// Returns nullptr when the file can't be read, and main treats that as a font failure.
juce::Typeface::Ptr loadTypeface (const char* path)
{
    juce::MemoryBlock data;
    if (! juce::File (juce::String (path)).loadFileAsData (data))
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
}
} // namespace

int main (int argc, char* argv[])
{
    // A usage error exits with 2; every later failure exits with 1.
    if (argc < 4)
    {
        std::cerr << "usage: spindrel-image-generator OUTPUT_FOLDER INTER_BOLD NOTO_SANS_MONO_BOLD\n";
        return 2;
    }

    // Held for the whole of main so that the typeface, drawing and encoding calls run with JUCE's
    // GUI support set up.
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File folder { juce::String (argv[1]) };
    const spindrel::artwork::Fonts fonts { loadTypeface (argv[2]), loadTypeface (argv[3]) };
    if (fonts.inter == nullptr || fonts.mono == nullptr)
    {
        std::cerr << "spindrel-image-generator: cannot load the fonts\n";
        return 1;
    }

    const auto backgrounds = spindrel::artwork::drawBackgrounds (fonts);
    // A non-empty problem stops the run before any file is written.
    if (backgrounds.problem.isNotEmpty())
    {
        std::cerr << "spindrel-image-generator: " << backgrounds.problem << "\n";
        return 1;
    }

    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (0.9f);

    // The && chain stops at the first failed write, so the files after it are not written and main
    // returns 1.
    const bool ok = writeImage (spindrel::artwork::drawKnurledKnobStrip(), folder.getChildFile ("knob-97.png"), png)
                 && writeImage (spindrel::artwork::drawChromeKnobStrip(), folder.getChildFile ("knob-65.png"), png)
                 && writeImage (spindrel::artwork::drawDisplayBackdrop(), folder.getChildFile ("backdrop.png"), png)
                 && writeImage (backgrounds.plain, folder.getChildFile ("background.jpg"), jpeg)
                 && writeImage (backgrounds.sidechain, folder.getChildFile ("background-sidechain.jpg"), jpeg);
    return ok ? 0 : 1;
}
