/*
 * Hands out the window's embedded fonts and images as pointer-and-size views into the byte arrays
 * compiled in through SpindrelBinaryData, and turns the two font blobs into typefaces.
 */
#include "editor/EmbeddedResources.h"

#include <SpindrelBinaryData.h>

namespace spindrel::resources
{
// Each Blob only points at the compiled-in array, so the bytes stay valid for the life of the
// program and are never copied here.
Blob interBold()           { return { SpindrelBinaryData::InterBold_otf, SpindrelBinaryData::InterBold_otfSize }; }
Blob monoBold()            { return { SpindrelBinaryData::NotoSansMonoBold_ttf, SpindrelBinaryData::NotoSansMonoBold_ttfSize }; }
Blob knobStrip97()         { return { SpindrelBinaryData::knob97_png, SpindrelBinaryData::knob97_pngSize }; }
Blob knobStrip65()         { return { SpindrelBinaryData::knob65_png, SpindrelBinaryData::knob65_pngSize }; }
Blob backdrop()            { return { SpindrelBinaryData::backdrop_png, SpindrelBinaryData::backdrop_pngSize }; }
Blob background()          { return { SpindrelBinaryData::background_jpg, SpindrelBinaryData::background_jpgSize }; }
Blob sidechainBackground() { return { SpindrelBinaryData::backgroundsidechain_jpg, SpindrelBinaryData::backgroundsidechain_jpgSize }; }

juce::Typeface::Ptr createInterBold()
{
    const auto font = interBold();
    // Nothing is cached here: every call builds a new typeface from the bytes, so callers that ask
    // again pay for another build.
    return juce::Typeface::createSystemTypefaceFor (font.data, (size_t) font.size);
}

juce::Typeface::Ptr createMonoBold()
{
    const auto font = monoBold();
    return juce::Typeface::createSystemTypefaceFor (font.data, (size_t) font.size);
}
} // namespace spindrel::resources
