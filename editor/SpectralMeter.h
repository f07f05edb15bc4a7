#pragma once

#include "engine/EngineState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The spectral display: every band's gain per channel on a logarithmic frequency axis, with the
    band limits as markers, and the mouse surface for the band limits, the side-chain and bypass.

    It holds no reference to the processor or the editor: the editor's timer writes the inputs on
    every tick (among them the address of the processor's band table) and reads the outputs. Mouse
    presses and drags only store a request and broadcast a change message. Message thread only;
    the band table's engine fields are relaxed atomics, so painting never makes the audio thread
    wait.

    Painting has two ways to the same picture: a plain one that draws every step through
    juce::Graphics (kept as the reference, and used on renderers the fast one cannot serve), and a
    fast one for JUCE's software renderer at whole-number scales, which keeps the unchanging layers
    and each stored curve's coverage between paints and composites them itself
    (SpectralMeterRaster.cpp). */
class SpectralMeter : public juce::Component,
                      public juce::ChangeBroadcaster
{
public:
    SpectralMeter();
    ~SpectralMeter() override;

    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    // Inputs, written by the editor
    int numChannels = 2;
    int midEnabled = 1;
    int sideEnabled = 1;
    spindrel::FrequencyBand* bands = nullptr;
    int bypassed = 0;
    float lowFreq = 20.0f;
    float highFreq = 22050.0f;
    int firstActiveBand = 0;
    int sidechainActive = 0;
    int frameRateHz = 60;
    juce::String scaleLabel;
    int trailLength = 15;
    int sidechainClickEnabled = 0;

    // Outputs, read by the editor
    int dragMode = 0;
    float dragFrequency = 20.0f;
    float paintTimeMs = 0.0f;
    int measuredFps = 0;
    float scaleTop = 1.76f;
    float scaleBottom = -8.0f;

    static constexpr int ringLength = 15;

private:
    /** One stroke of this paint's curve drawing, in drawing order: trails oldest first, then the
        current curves. Both painters walk the same list. */
    struct CurveStroke
    {
        int slot;
        float width;
        juce::Colour colour;
    };

    static constexpr int maxCurveStrokes = 2 * (ringLength - 1) + 6;

    class FastPainter;

    // Per-paint state, in paint order
    void updateDisplayLevels (float& minLevel, float& minGain);
    void adaptScale (float minGain);
    void updateControlPoints (int channel);
    void buildCurves();
    void measurePaint (double startMs);
    int listCurveStrokes (CurveStroke* strokes) const;
    bool drawsMid() const;
    bool drawsSide() const;

    /** Where a frequency sits across the display, 0 … 1: the markers' axis, for presses and
        drawing alike. */
    static float axisPosition (float frequency);
    static bool isNear (float nx, float markerFrequency);

    // Drawing, shared by both painters (SpectralMeterPaint.cpp)
    void paintPlain (juce::Graphics&);
    void drawUnderCurves (juce::Graphics&);
    void drawCurves (juce::Graphics&);
    void drawBypassShade (juce::Graphics&);
    void drawBypassText (juce::Graphics&);
    void drawGlare (juce::Graphics&);
    void drawBackdrop (juce::Graphics&);
    void drawFrame (juce::Graphics&);
    juce::Font monoFont (float height) const;

    int grabbedMarker = 0;
    float displayTop = 1.76f;
    float displayBottom = -8.0f;
    float lowBandEmphasis = 0.0f;
    juce::String sidechainLabel;
    int paintCounter = 0;
    float fpsWindowStart = 0.0f;
    juce::Typeface::Ptr monoTypeface;
    juce::Path curveHistory[30];
    int historyIndex = 0;
    juce::Image backdropImage;

    // Bumped whenever a ring slot's path is rebuilt, so cached coverage knows when it is stale.
    juce::uint32 slotVersion[30] {};
    bool plainOnly = false;
    bool lastPaintWasFast = false;
    std::unique_ptr<FastPainter> fastPainter;

    friend struct SpectralMeterTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectralMeter)
};
