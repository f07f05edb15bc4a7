/*
 * Turns the band table into the spectral display on each paint. Levels are read per band and
 * channel, the vertical scale follows the deepest gain, and Bézier handles and cubic curves are
 * rebuilt into the newest slot of a ring of stored paths. Then either the fast painter or the
 * plain paint draws them from one shared stroke list. Mouse handlers only turn a press or drag
 * into a frequency and a drag mode and broadcast a change. Each paint also times itself, and
 * paintTimeMs and measuredFps are left for the editor to read.
 */
#include "editor/SpectralMeter.h"

#include "editor/EmbeddedResources.h"
#include "editor/SpectralMeterRaster.h"

namespace
{
// Measured in the 0 … 1 axis units, so this is 3% of the display's width at any size.
constexpr float nearMarker = 0.03f;

/** The gain a band is drawn with. A paint may catch a gain that is not finite, or one far beyond
    anything a float factor could apply; drawn as it is, it would spoil the scale for good and put
    the curves out of any renderer's reach. A gain that is not finite reads as no gain change, and
    the others are held within ±1000 dB. */
float drawnGain (float gainDb)
{
    constexpr float limitDb = 1000.0f;
    return std::isfinite (gainDb) ? juce::jlimit (-limitDb, limitDb, gainDb) : 0.0f;
}

// This is the inverse of axisPosition: nx = 0 gives exp(2.9957323), about 20 Hz, and nx = 1 gives
// exp(10.0010681), about 22050 Hz. Equal steps in nx multiply the frequency by equal factors.
float frequencyAt (float nx) { return std::exp (7.0053358f * nx + 2.9957323f); }

juce::Image loadBackdrop()
{
    const auto blob = spindrel::resources::backdrop();
    // If the image fails to load it stays invalid, and drawBackdrop then draws nothing.
    auto image = juce::ImageFileFormat::loadFrom (blob.data, (size_t) blob.size);

    // Faded once here, so that no paint pays for it.
    if (image.isValid())
        image.multiplyAllAlphas (0.2f);

    return image;
}
} // namespace

float SpectralMeter::axisPosition (float frequency)
{
    // 20 Hz maps to about 0 and 22050 Hz to about 1, the same scale as frequencyAt and the grid
    // lines. Frequencies outside that range land outside 0 … 1.
    return std::log (frequency) * 0.142748326f - 0.427635759f;
}

bool SpectralMeter::isNear (float nx, float markerFrequency)
{
    return std::abs (nx - axisPosition (markerFrequency)) < nearMarker;
}

SpectralMeter::SpectralMeter()
    : monoTypeface (spindrel::resources::createMonoBold()),
      backdropImage (loadBackdrop()),
      fastPainter (std::make_unique<FastPainter>())
{
    // Every pixel is painted opaque: nothing behind the display needs painting first.
    setOpaque (true);
}

SpectralMeter::~SpectralMeter() = default;

//==================================================================================================
void SpectralMeter::mouseDown (const juce::MouseEvent& e)
{
    // The press is taken as fractions of the size. The side-chain label area is the corner left of
    // 18.3% of the width and below 77% of the height.
    const auto p = e.getMouseDownPosition();
    const float nx = (float) p.x / (float) getWidth();
    const float ny = (float) p.y / (float) getHeight();
    const bool inSidechainLabel = nx < 0.183f && ny > 0.77f;

    // Only a press is clamped: nx = 0 would give 20 Hz and is raised to 21 Hz. mouseDrag stores
    // its frequency unclamped.
    dragFrequency = juce::jlimit (21.0f, 21200.0f, frequencyAt (nx));

    // The order decides ties. While bypassed, every press is mode 1, even on the label or a
    // marker. The label wins over the markers, and the low marker wins over the high one when both
    // are near.
    if (bypassed != 0)                                     dragMode = 1;
    else if (sidechainClickEnabled != 0 && inSidechainLabel) dragMode = 4;
    else if (isNear (nx, lowFreq))                         dragMode = 2;
    else if (isNear (nx, highFreq))                        dragMode = 3;
    else                                                   dragMode = 1;

    // Nothing else happens here. The listener reads dragMode and dragFrequency after this
    // broadcast.
    sendChangeMessage();
}

void SpectralMeter::mouseDrag (const juce::MouseEvent& e)
{
    const float nx = (float) e.getPosition().x / (float) getWidth();
    dragFrequency = frequencyAt (nx);

    // Once a drag has caught a marker it keeps it until release or exit, even when the pointer
    // moves more than 0.03 away. A drag that starts away from both markers reports mode 0 until it
    // comes near one.
    if (grabbedMarker == 1 || isNear (nx, lowFreq))
    {
        dragMode = 2;
        grabbedMarker = 1;
    }
    else if (grabbedMarker == 2 || isNear (nx, highFreq))
    {
        dragMode = 3;
        grabbedMarker = 2;
    }
    else
    {
        dragMode = 0;
        grabbedMarker = 0;
    }

    sendChangeMessage();
}

// Dropping the held marker means the next drag must come near a marker again before it can move
// one.
void SpectralMeter::mouseUp (const juce::MouseEvent&)   { grabbedMarker = 0; }
void SpectralMeter::mouseExit (const juce::MouseEvent&) { grabbedMarker = 0; }
void SpectralMeter::resized() {}

//==================================================================================================
void SpectralMeter::paint (juce::Graphics& g)
{
    // The measured time covers the level update, the curve building and the drawing.
    const double t0 = juce::Time::getMillisecondCounterHiRes();

    float minLevel = 0.0f, minGain = 0.0f;

    // With no band table, minLevel and minGain stay 0, no curves are rebuilt, and listCurveStrokes
    // lists none.
    if (bands != nullptr)
        updateDisplayLevels (minLevel, minGain);

    // The emphasis grows as the lowest mid level of bands 0 … 65 drops. A minLevel of 0.65 or more
    // gives 0, 0.45 gives 0.5, and 0.25 or less gives 1.
    lowBandEmphasis = juce::jlimit (0.0f, 1.0f, 1.625f - 2.5f * minLevel);
    adaptScale (minGain);

    if (bypassed == 0)
    {
        // While bypassed, the label keeps whatever text it last had.
        static const juce::String external ("External sidechain"), internal ("Internal sidechain");
        sidechainLabel = sidechainActive != 0 ? external : internal;
    }

    // The ring advances before the curves are built, so buildCurves overwrites the oldest slot and
    // the other slots stay as the trail.
    historyIndex = (historyIndex + 1) % ringLength;

    if (bands != nullptr)
    {
        if (drawsMid())  updateControlPoints (0);
        if (drawsSide()) updateControlPoints (1);
        buildCurves();
    }

    // plainOnly forces the plain paint. Otherwise the fast painter returns false on renderers or
    // scales it cannot serve, and the plain paint takes over in the same call.
    lastPaintWasFast = ! plainOnly && fastPainter->paint (*this, g);

    if (! lastPaintWasFast)
        paintPlain (g);

    measurePaint (t0);
}

bool SpectralMeter::drawsMid() const  { return midEnabled != 0; }
// Side is drawn only with two or more channels and its toggle on.
bool SpectralMeter::drawsSide() const { return numChannels >= 2 && sideEnabled != 0; }

void SpectralMeter::updateDisplayLevels (float& minLevel, float& minGain)
{
    const float top = displayTop, bottom = displayBottom;
    const auto level = [top, bottom] (float gain)
    {
        // Boosts are drawn at half their size, so +6 dB sits where +3 dB would; cuts keep their
        // full depth. The level then maps displayBottom to 0 and displayTop to 1. With top 1.76
        // and bottom -8, a gain of 0 dB gives 8 / 9.76 ≈ 0.82.
        const float g = gain > 0.0f ? gain / 2.0f : gain;
        return (g - bottom) / (top - bottom);
    };

    const int channels = numChannels >= 2 ? 2 : 1;
    // Band 0's level comes from the first active band's gain, clamped into the table, not from
    // band 0's own gain.
    const auto& first = bands[juce::jlimit (0, spindrel::numBands - 1, firstActiveBand)];

    for (int c = 0; c < channels; ++c)
        bands[0].displayLevel[c] = level (drawnGain (first.gainDb[c].load()));

    // minGain starts at 0 and leaves out band 0, so it is never positive.
    minGain = 0.0f;

    for (int i = 1; i < spindrel::numBands; ++i)
        for (int c = 0; c < channels; ++c)
        {
            const float gain = drawnGain (bands[i].gainDb[c].load());
            bands[i].displayLevel[c] = level (gain);
            minGain = juce::jmin (minGain, gain);
        }

    minLevel = bands[0].displayLevel[0];

    // Only the mid channel of bands 0 … 65 counts toward minLevel.
    for (int i = 1; i <= 65; ++i)
        minLevel = juce::jmin (minLevel, bands[i].displayLevel[0]);
}

void SpectralMeter::adaptScale (float minGain)
{
    // The bottom drops at once to 10 dB below the deepest gain. Otherwise it rises by 0.5 /
    // frameRateHz per paint, about 0.0083 dB at 60 Hz, but never above -8. A minGain of -30 sets
    // the bottom to -40 straight away.
    const float c = minGain - 10.0f;

    if (c < scaleBottom)
        scaleBottom = c;
    else
        scaleBottom = juce::jmin (scaleBottom + 0.5f / (float) juce::jmax (1, frameRateHz), -8.0f);

    // The top is 22% of the depth above 0: a bottom of -8 gives 1.76, the starting values, and -40
    // gives 8.8.
    scaleTop = -0.22f * scaleBottom;
    // The displayed limits move 1% of the remaining distance per paint, so changes of scale glide
    // rather than jump.
    displayTop += 0.01f * (scaleTop - displayTop);
    displayBottom += 0.01f * (scaleBottom - displayBottom);
}

// Builds Bézier handles for each band on channel c. points[0..1] are the incoming handle and
// points[2..3] the outgoing one, as buildCurves reads them, and each sits a quarter of the way
// toward a neighbouring band.
void SpectralMeter::updateControlPoints (int c)
{
    constexpr int last = spindrel::numBands - 1;
    const int first = juce::jlimit (0, last, firstActiveBand);
    const auto link = [] (int band) { return juce::jlimit (0, last, band); };
    const float p0 = bands[0].position.load();

    for (int i = 0; i <= last; ++i)
    {
        auto& band = bands[i];
        auto* points = band.curvePoints[c];
        const float p = band.position.load(), v = band.displayLevel[c];
        const auto& next = bands[link (band.nextActiveBand.load())];
        const auto& previous = bands[link (band.previousActiveBand.load())];

        // Bands up to the first active one, and every band before the last, get an outgoing
        // handle. Only the last band, when it is past the first active one, takes the else branch
        // and gets just an incoming handle.
        if (i <= first || i < last)
        {
            const float pn = next.position.load(), vn = next.displayLevel[c];

            if (i <= first)
            {
                // Bands up to the first active one aim straight at the next active band. Their
                // incoming handle lies flat at their own level, pointing toward band 0's position.
                points[2] = p + (pn - p) / 4.0f;
                points[3] = v + (vn - v) / 4.0f;

                if (i > 0)
                {
                    points[0] = p + (p0 - p) / 4.0f;
                    points[1] = v;
                }

                continue;
            }

            const float pq = previous.position.load(), vq = previous.displayLevel[c];
            // Interior bands use the slope from the previous active band to the next, so both
            // handles lie on one line and the curve passes smoothly through the band. The 0.0001
            // floor prevents a division by zero when the neighbours share a position. For example,
            // p 0.3, v 0.5, with neighbours (0.2, 0.4) and (0.4, 0.6), gives slope 1 and handles
            // (0.275, 0.475) and (0.325, 0.525).
            const float slope = (vn - vq) / juce::jmax (pn - pq, 0.0001f);
            const float a = (pn - p) / 4.0f, b = (pq - p) / 4.0f;
            points[0] = p + b;
            points[1] = v + slope * b;
            points[2] = p + a;
            points[3] = v + slope * a;
        }
        else
        {
            // The last band needs only an incoming handle, a quarter of the way toward the
            // previous active band.
            points[0] = p + (previous.position.load() - p) / 4.0f;
            points[1] = v + (previous.displayLevel[c] - v) / 4.0f;
        }
    }
}

void SpectralMeter::buildCurves()
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const auto x = [w] (float nx) { return nx * w + 2.0f; };
    // y0 puts mid level 1 at the top and y1 puts side level 1 at the bottom, so the two channels
    // mirror each other.
    const auto y0 = [h] (float level) { return (1.0f - level) * h + 2.0f; };
    const auto y1 = [h] (float level) { return level * h - 2.0f; };

    auto& mid = curveHistory[historyIndex];
    auto& side = curveHistory[ringLength + historyIndex];
    mid.clear();
    side.clear();
    // Both versions are bumped even when a channel is not drawn and its path stays empty, so the
    // fast painter never reuses stale coverage for either slot.
    ++slotVersion[historyIndex];
    ++slotVersion[ringLength + historyIndex];

    const float p0 = bands[0].position.load();
    mid.startNewSubPath (x (p0), y0 (bands[0].displayLevel[0]));

    // Without two channels the side path stays empty.
    if (numChannels >= 2)
        side.startNewSubPath (x (p0), y1 (bands[0].displayLevel[1]));

    const bool drawMid = drawsMid(), drawSide = drawsSide();

    // Bands with no bins are skipped. Each segment runs from the previous active band's outgoing
    // handle to this band's incoming handle and ends at this band's level.
    for (int i = juce::jmax (firstActiveBand, 1); i < spindrel::numBands; ++i)
    {
        const auto& band = bands[i];

        if (band.binCount.load() <= 0)
            continue;

        const auto& previous = bands[juce::jlimit (0, spindrel::numBands - 1, band.previousActiveBand.load())];
        const float p = band.position.load();

        if (drawMid)
        {
            const auto* out = previous.curvePoints[0] + 2;
            const auto* in = band.curvePoints[0];
            mid.cubicTo (x (out[0]), y0 (out[1]), x (in[0]), y0 (in[1]), x (p), y0 (band.displayLevel[0]));
        }

        if (drawSide)
        {
            const auto* out = previous.curvePoints[1] + 2;
            const auto* in = band.curvePoints[1];
            side.cubicTo (x (out[0]), y1 (out[1]), x (in[0]), y1 (in[1]), x (p), y1 (band.displayLevel[1]));
        }
    }
}

int SpectralMeter::listCurveStrokes (CurveStroke* strokes) const
{
    if (bands == nullptr)
        return 0;

    const bool drawMid = drawsMid(), drawSide = drawsSide();
    // The ring holds only ringLength slots, so the trail never reaches back further than that,
    // whatever trailLength asks for.
    const int length = juce::jmin (trailLength, ringLength);
    const float e = lowBandEmphasis;
    int count = 0;

    for (int k = length; k >= 2; --k)
    {
        // Trail strokes go oldest first. With length 15, k = 15 gives t = 1/15 and alpha ≈ 0.0003,
        // while k = 2 gives t = 14/15 and alpha ≈ 0.81, so older curves fade fast and shift toward
        // blue.
        const float t = 1.0f - (float) (k - 1) / (float) length;
        const float alpha = t * t * t;
        // Adding 16 keeps the sum positive before the modulo. With historyIndex 0 and k 15 this
        // gives slot 1, the curve built 14 paints ago.
        const int s = (historyIndex + 16 - k) % ringLength;

        if (drawSide)
            strokes[count++] = { ringLength + s, 5.0f, juce::Colour::fromFloatRGBA (0.4f * t, 0.6f * t, 1.0f, alpha) };

        if (drawMid)
            strokes[count++] = { s, 5.0f, juce::Colour::fromFloatRGBA (0.6f * t, 0.2f * t, 1.0f, alpha) };
    }

    const auto highlight = juce::Colour::fromFloatRGBA (0.7f + 0.2f * e, 0.7f + 0.2f * e, 1.0f, 0.6f + 0.2f * e);
    const auto shadow = juce::Colour (0x33000033);

    // The current curves come last, side before mid so that mid lies on top. Each has a wide dark
    // shadow, then its colour, then a thin highlight whose width and brightness grow with
    // lowBandEmphasis.
    if (drawSide)
    {
        const int slot = ringLength + historyIndex;
        strokes[count++] = { slot, 10.0f, shadow };
        strokes[count++] = { slot, 5.0f, juce::Colour (0xff6699ff) };
        strokes[count++] = { slot, 2.0f + 0.75f * e, highlight };
    }

    if (drawMid)
    {
        strokes[count++] = { historyIndex, 10.0f, shadow };
        strokes[count++] = { historyIndex, 5.0f + e, juce::Colour (0xff9933ff) };
        strokes[count++] = { historyIndex, 2.0f + 0.75f * e, highlight };
    }

    return count;
}

void SpectralMeter::measurePaint (double startMs)
{
    const double elapsedMs = juce::Time::getMillisecondCounterHiRes() - startMs;
    // The paint time is smoothed: each paint moves it 1% of the way toward the latest measurement.
    paintTimeMs += 0.01f * ((float) elapsedMs - paintTimeMs);

    ++paintCounter;
    const float startSeconds = (float) startMs * 0.001f;

    // A paint that starts more than a second after the window opened closes it. measuredFps
    // becomes the number of paints counted in that window, this one included.
    if (startSeconds > fpsWindowStart + 1.0f)
    {
        fpsWindowStart = startSeconds;
        measuredFps = paintCounter;
        paintCounter = 0;
    }
}
