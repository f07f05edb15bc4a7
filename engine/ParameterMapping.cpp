/*
 * Turns raw parameter values into engine settings on the audio thread. parameterChanged may run on
 * any thread; it only matches the ID to its enum index and queues the value.
 * applyPendingParameterChanges drains the queue in order, and after an overflow it replays each
 * parameter whose tree value differs from lastAppliedValues. Several handlers move outputGainDb by
 * the change in the make-up estimate, so loudness follows each step. applyAllParameters instead
 * sets everything straight from the tree, without make-up corrections, and resets
 * lastAppliedValues to match.
 */
#include "engine/PluginProcessor.h"

using namespace spindrel;

namespace
{
float clampUpperFirst (float x, float lo, float hi) { return juce::jmax (lo, juce::jmin (x, hi)); }

/** Shares of the attack time used as detector delay: full up to a mix of 33 %, none from 75 %. */
float mixFactor (float mix)
{
    if (mix >= 0.75f) return 0.0f;
    // Linear between the two ends and continuous with both: 0.33 gives 1.0, 0.75 gives 0.0, and a
    // mix of 0.5 gives about 0.595.
    if (mix > 0.33f)  return mix * -2.3809524f + 1.7857143f;
    return 1.0f;
}

float roundHalfEven (float x) { return std::nearbyint (x); }
} // namespace

//==============================================================================
// Any thread: only record the change. The audio thread applies it at its next block, so the
// path-dependent handlers (make-up gain, amount rescaling) see every change in order.
void SpindrelAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    parametersTouched = true;

    for (int index = 0; index < numParameters; ++index)
    {
        if (parameterID == parameterId ((Parameter) index))
        {
            // A full queue drops this value but raises the overflow flag, which makes the audio
            // thread resynchronise from the tree.
            if (! pendingChanges.push ({ index, newValue }))
                pendingChangesOverflowed = true;

            return;
        }
    }
}

void SpindrelAudioProcessor::applyPendingParameterChanges()
{
    ParameterChange change;

    while (pendingChanges.pop (change))
        applyParameterChange ((Parameter) change.parameter, change.value);

    // Changes that did not fit in the queue are lost one by one; each parameter the tree now
    // holds at another value goes through its handler once, so the make-up corrections, time
    // constants and latency still follow.
    if (pendingChangesOverflowed.exchange (false))
    {
        for (int index = 0; index < numParameters; ++index)
        {
            const auto parameter = (Parameter) index;
            const float value = rawParameter (parameter);

            if (value != lastAppliedValues[index])
                applyParameterChange (parameter, value);
        }
    }
}

void SpindrelAudioProcessor::applyParameterChange (Parameter parameter, float v)
{
    lastAppliedValues[(int) parameter] = v;

    switch (parameter)
    {
        case Parameter::amount:     applyAmount (v); break;
        case Parameter::anticlash:  applyAnticlash (v); break;
        case Parameter::contrast:   applyContrast (v); break;
        // Attack is stored as a fraction, so 100 % gives 1.0, and the per-band time constants are
        // recomputed from it at once.
        case Parameter::attack:     attackFactor = v * 0.01f; updateBandTimeConstants(); break;
        case Parameter::release:    applyReleaseToBands (v); break;
        case Parameter::mix:        applyMix (v); break;
        case Parameter::bypass:     bypassed = (int) v; break;
        case Parameter::lowfreq:    applyBandLimit (lowFreq, v); break;
        case Parameter::highfreq:   applyBandLimit (highFreq, v); break;
        case Parameter::smoothing:
            // The 0.3 power lifts small settings: 50 % gives about 0.81 and 10 % about 0.50.
            smoothingFactor = std::pow (clampUpperFirst (v * 0.01f, 0.0f, 1.0f), 0.3f);
            updateSmoothingFilters (smoothingFactor);
            break;
        case Parameter::sidechain:
            // Only an Audio Unit build takes this switch, recording the request and a change flag
            // for the block code. Other wrappers ignore it, because preparation derives
            // sidechainActive from the bus layout.
            if (wrapperType == wrapperType_AudioUnit)
            {
                sidechainRequested = (int) v;
                sidechainChanged = 1;
            }
            break;
        case Parameter::preserveEQ: applyPreserveEq (v); break;
        case Parameter::mid:        applyMid (v); break;
        case Parameter::side:       applySide (v); break;
        case Parameter::tremolo:    applyTremolo (v); break;
    }
}

//==============================================================================
float SpindrelAudioProcessor::makeupEstimate (float amount, float anticlash, float contrast, float tremolo) const
{
    // The estimate weighs amount 2.5 times as heavily as anticlash: the default factors 3.5 and
    // 2.0 give a drive of 10.75.
    return estimateMakeupGain (2.5f * amount + anticlash, contrast, tremolo);
}

void SpindrelAudioProcessor::rescaleOutputGain (float factor)
{
    outputGainDb *= factor;

    for (int ch = 0; ch < juce::jmin ((int) numChannels, maxChannels); ++ch)
        for (auto& state : bandStates[ch])
            state.eqCompensationDb *= factor;
}

void SpindrelAudioProcessor::applyAmount (float v)
{
    const float previous = amountFactor;
    amountFactor = 16.0f * clampUpperFirst (v * 0.01f, 0.0f, 1.0f);

    for (int ch = 0; ch < juce::jmin ((int) numChannels, maxChannels); ++ch)
        for (auto& state : bandStates[ch])
            applyAmountToBandState (state, amountFactor);

    // The previous amount goes in with the current anticlash, so only the amount's share of the
    // change moves the gain. An unchanged value counts as raised and adds a zero difference.
    followDriveChange (amountFactor >= previous, previous, anticlashFactor);
}

void SpindrelAudioProcessor::applyAnticlash (float v)
{
    const float previous = anticlashFactor;
    anticlashFactor = 16.0f * clampUpperFirst (v * 0.01f, 0.0f, 1.0f);
    followDriveChange (anticlashFactor >= previous, amountFactor, previous);
}

// Raising the drive corrects the output gain by the make-up estimate's change; lowering it scales
// the gain (and the tracked EQ compensation) down with the drive, so going back is no jump.
void SpindrelAudioProcessor::followDriveChange (bool raised, float previousAmount, float previousAnticlash)
{
    // Lowering uses the ratio of the plain sums, with the old sum floored at 0.1. For example,
    // amount 3.5 and anticlash 2.0 dropping to amount 1.5 scales the gain by 3.5 / 5.5 ≈ 0.64.
    if (raised)
        outputGainDb += makeupEstimate (amountFactor, anticlashFactor, contrastFactor, tremoloDepthDb)
                      - makeupEstimate (previousAmount, previousAnticlash, contrastFactor, tremoloDepthDb);
    else
        rescaleOutputGain ((amountFactor + anticlashFactor) / juce::jmax (previousAmount + previousAnticlash, 0.1f));
}

void SpindrelAudioProcessor::applyContrast (float v)
{
    const float previous = contrastFactor;
    // Contrast of ±100 % maps to ±1.8, inside the ±2 clamp. The exponential, exp(x · ln10 / 20),
    // turns that value, read as decibels, into a linear gain.
    contrastFactor = clampUpperFirst (v * 0.018f, -2.0f, 2.0f);
    contrastGain = std::exp (0.115129255f * contrastFactor);
    outputGainDb += makeupEstimate (amountFactor, anticlashFactor, contrastFactor, tremoloDepthDb)
                  - makeupEstimate (amountFactor, anticlashFactor, previous, tremoloDepthDb);
}

void SpindrelAudioProcessor::applyReleaseToBands (float releaseMs)
{
    // Computes a one-pole release coefficient for each band from its own frame rate. At 100 frames
    // per second, 52.4 ms gives 1 − exp(−1 / 5.24) ≈ 0.17; a near-zero time gives 1, an instant
    // release.
    for (int ch = 0; ch < juce::jmin ((int) numChannels, maxChannels); ++ch)
        for (auto& state : bandStates[ch])
            state.releaseCoefficient = releaseMs >= 0.0001f
                                         ? clampUpperFirst (1.0f - std::exp (-1.0f / (state.bandFrameRate * (releaseMs * 0.001f))), 0.0f, 1.0f)
                                         : 1.0f;
}

void SpindrelAudioProcessor::applyMix (float v)
{
    wetMix = clampUpperFirst (v * 0.01f, 0.0f, 1.0f);
    applyMixFactorToBands();
}

void SpindrelAudioProcessor::applyMixFactorToBands()
{
    const float f = mixFactor (wetMix);

    for (int ch = 0; ch < juce::jmin ((int) numChannels, maxChannels); ++ch)
        for (auto& state : bandStates[ch])
        {
            // Example: an attack time of 20 ms, a lookahead fraction of 0.5 and a full factor give
            // 10 ms. At a band frame rate of 172, that is 1.72 frames, rounded to 2.
            state.lookaheadMs = state.attackTimeMs * (state.lookaheadFraction * f);
            state.detectorDelayFrames = roundHalfEven (state.bandFrameRate * (state.lookaheadMs * 0.001f));
        }
}

void SpindrelAudioProcessor::applyBandLimit (Relaxed<float>& limit, float v)
{
    // Taken before the limit changes. Both estimates get the same arguments, so their difference
    // is only what the new band weights change.
    const float before = makeupEstimate (amountFactor, anticlashFactor, contrastFactor, tremoloDepthDb);
    limit = v;
    updateBandWeights();
    outputGainDb += makeupEstimate (amountFactor, anticlashFactor, contrastFactor, tremoloDepthDb) - before;
}

// Switching the compensation gives back (or takes away) its average over the active bands at
// once, so the output gain moves by the same amount the other way.
void SpindrelAudioProcessor::applyPreserveEq (float v)
{
    float sum = 0.0f;

    // Takes channel 0's compensation, weighted by range weight, over the bands that hold bins; it
    // is then averaged per active band and capped at 6.
    for (int b = 0; b < numBands; ++b)
        if (bands[b].binCount > 0)
            sum += bands[b].rangeWeight * bandStates[0][b].eqCompensationDb;

    const float average = juce::jmin (sum / (float) juce::jmax (1, numActiveBandsForEQ), 6.0f);
    const int on = (int) v;
    // An average of 2 moves the output gain by +5 when switching on and −5 when switching off.
    outputGainDb += on != 0 ? 2.5f * average : -2.5f * average;
    preserveEQEnabled = on;
}

void SpindrelAudioProcessor::applyMid (float v)
{
    // A mono bus has no side signal, so mid stays on whatever the value and no re-enable request
    // is raised.
    if (numChannels <= 1)
    {
        midEnabled = 1;
        reenableRequest = 0;
        return;
    }

    midEnabled = (int) v;
    // When both are off, a request is raised: 2 when mid's handler caused it and 1 when side's
    // did, so the reader can tell which switch turned off last.
    reenableRequest = (midEnabled == 0 && sideEnabled == 0) ? 2 : 0;
}

void SpindrelAudioProcessor::applySide (float v)
{
    const int on = (int) v;

    if (numChannels > 1 || on == 0)
        sideEnabled = on;

    reenableRequest = (midEnabled == 0 && sideEnabled == 0) ? 1 : 0;
}

void SpindrelAudioProcessor::applyTremolo (float v)
{
    const float previous = tremoloDepthDb;
    tremoloDepthDb = v;
    outputGainDb += makeupEstimate (amountFactor, anticlashFactor, contrastFactor, tremoloDepthDb)
                  - makeupEstimate (amountFactor, anticlashFactor, contrastFactor, previous);
}

//==============================================================================
float SpindrelAudioProcessor::rawParameter (Parameter parameter) const
{
    return valueTreeState.getRawParameterValue (parameterId (parameter))->load();
}

void SpindrelAudioProcessor::initialiseAllParameters() { applyAllParameters (true); }
void SpindrelAudioProcessor::updateAllParameters()     { applyAllParameters (false); }

void SpindrelAudioProcessor::applyAllParameters (bool initialise)
{
    // A preparation must not throw away what the host restored or the user set: the editor is
    // asked for the defaults only while nothing has been changed since construction.
    if (initialise && ! parametersTouched)
        defaultsRequested = 1;

    // Resets the catch-up baseline to the tree, so a later overflow replays only changes made
    // after this point.
    for (int index = 0; index < numParameters; ++index)
        lastAppliedValues[index] = rawParameter ((Parameter) index);

    attackFactor = rawParameter (Parameter::attack) * 0.01f;

    if (initialise)
        updateBandTimeConstants();

    // Same mapping as applyAmount (0.16 equals 16 × 0.01), but set directly, with no make-up
    // correction of the output gain.
    amountFactor = clampUpperFirst (rawParameter (Parameter::amount) * 0.16f, 0.0f, 16.0f);
    anticlashFactor = clampUpperFirst (rawParameter (Parameter::anticlash) * 0.16f, 0.0f, 16.0f);
    contrastFactor = clampUpperFirst (rawParameter (Parameter::contrast) * 0.018f, -2.0f, 2.0f);
    contrastGain = std::exp (0.115129255f * contrastFactor);

    for (int ch = 0; ch < juce::jmin ((int) numChannels, maxChannels); ++ch)
        for (auto& state : bandStates[ch])
            applyAmountToBandState (state, amountFactor);

    applyReleaseToBands (rawParameter (Parameter::release));

    wetMix = clampUpperFirst (rawParameter (Parameter::mix) * 0.01f, 0.0f, 1.0f);
    applyMixFactorToBands();

    bypassed = (int) rawParameter (Parameter::bypass);
    lowFreq = rawParameter (Parameter::lowfreq);
    highFreq = rawParameter (Parameter::highfreq);
    updateBandWeights();

    // No upper clamp is needed: the parameter's range ends at 100, which gives at most 1.
    smoothingFactor = juce::jmax (0.0f, std::pow (rawParameter (Parameter::smoothing) * 0.01f, 0.3f));
    updateSmoothingFilters (smoothingFactor);
    contrastBlend = 0.7596578f;
    setDetectorSmoothing();

    if (wrapperType == wrapperType_AudioUnit)
        sidechainActive = (int) rawParameter (Parameter::sidechain);

    preserveEQEnabled = (int) rawParameter (Parameter::preserveEQ);
    midEnabled = (int) rawParameter (Parameter::mid);
    sideEnabled = numChannels >= 2 ? (int) rawParameter (Parameter::side) : 0;
    tremoloDepthDb = rawParameter (Parameter::tremolo);
    tremoloRate = 3.8f;
    tremoloPeriod = 0.32f;
}
