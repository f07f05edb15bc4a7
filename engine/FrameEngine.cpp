#include "engine/BandAxisPass.h"
#include "engine/BandGainComputer.h"
#include "engine/PluginProcessor.h"
#include "engine/SpectralGainRow.h"
#include "engine/VectorExp.h"

using namespace spindrel;

namespace
{
constexpr float dbToGain = 0.115129255f;

/** Keeps a gain inside what the bins can take: below -750 dB the factor leaves the float range,
    and above +300 dB the largest spectrum the engine's bounded input gives could overflow the
    inverse transform. No signal comes near either in practice. */
float boundedGainDb (float db) { return juce::jlimit (-750.0f, 300.0f, db); }
} // namespace

// With the external key in use every main channel still has a detector channel (a mono key is
// copied to both, a missing one replaced by the main input), so all main channels are processed.
int SpindrelAudioProcessor::processedChannelCount() const
{
    return juce::jmin ((int) numChannels, maxChannels);
}

RealFft& SpindrelAudioProcessor::fftFor (int signal, int channel)
{
    return ffts[signal][fftOrder - 11][channel];
}

void SpindrelAudioProcessor::processFrame()
{
    const int f = frameIndex;
    const int n = numOverlaps;
    const bool detectorIsKey = sidechainActive != 0;
    const bool enabled[maxChannels] = { midEnabled != 0, sideEnabled != 0 };
    const int channels = processedChannelCount();

    tremoloPhase += tremoloRate * 0.037f * tremoloPeriod / (float) n;

    if (tremoloPhase > 100000.0f)
        tremoloPhase -= 100000.0f;
    else if (! (tremoloPhase >= -100000.0f))
        tremoloPhase += 100000.0f;

    int processed[maxChannels];
    int numProcessed = 0;

    for (int ch = 0; ch < channels; ++ch)
        if (enabled[ch])
            processed[numProcessed++] = ch;

    if (numProcessed == 0)
        return;

    for (int c = 0; c < numProcessed; ++c)
    {
        const int ch = processed[c];
        windowFrame (frameSpectra[f][ch], analysisFrames[f][ch]);

        if (detectorIsKey)
            windowFrame (sidechainSpectra[f][ch], sidechainFrames[f][ch]);
    }

    for (int c = 0; c < numProcessed; ++c)
    {
        const int ch = processed[c];
        fftFor (0, ch).performRealOnlyForwardTransform (frameSpectra[f][ch], true);

        if (detectorIsKey)
            fftFor (1, ch).performRealOnlyForwardTransform (sidechainSpectra[f][ch], true);
    }

    const float powerScale = 16.0f / (float) (fftSize * fftSize);

    // Only the bins the bands cover are measured (above 22,050 Hz that is most of the spectrum).
    const int firstMeasured = frameScratch.numActive > 0 ? frameScratch.firstBin[0] : 0;
    const int endMeasured = frameScratch.numActive > 0 ? frameScratch.lastBin[frameScratch.numActive - 1] + 1 : 0;

    const auto binPowers = [firstMeasured, endMeasured, powerScale] (const float* spectrum, float* power)
    {
        for (int k = firstMeasured; k < endMeasured; ++k)
            power[k] = (spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1]) * powerScale;
    };

    // Channels are independent: each stage runs for every channel before the next, so the
    // latency-bound smoothing along the bands can run all channels side by side.
    for (int c = 0; c < numProcessed; ++c)
    {
        const int ch = processed[c];
        binPowers (frameSpectra[f][ch], binPower[ch]);
        measureBandLevels (ch, binPower[ch], false);

        if (detectorIsKey)
        {
            binPowers (sidechainSpectra[f][ch], sidechainBinPower[ch]);
            measureBandLevels (ch, sidechainBinPower[ch], true);
        }
        else
        {
            // The detector is the main signal: its levels are the ones just measured.
            auto& s = frameScratch;

            for (int i = 0; i < s.numActive; ++i)
                bands[s.active[i]].detectorLevelDb[ch] = s.levelDb[ch][i];

            for (int j = 0; j < s.numInactive; ++j)
                bands[s.inactive[j]].detectorLevelDb[ch] = -200.0f;

            std::copy_n (s.levelDb[ch], s.numActive, s.detectorDb[ch]);
        }

        computeTargetGains (ch);
    }

    smoothAlongBands (processed, numProcessed);

    for (int c = 0; c < numProcessed; ++c)
    {
        const int ch = processed[c];
        updateContrast (ch);
        shapeGains (ch);
        applyGainsToBins (ch);
    }

    for (int c = 0; c < numProcessed; ++c)
    {
        const int ch = processed[c];
        fftFor (0, ch).performRealOnlyInverseTransform (frameSpectra[f][ch]);
        juce::FloatVectorOperations::multiply (frameSpectra[f][ch], window.getRawDataPointer(), windowLength);
        overlapAdd (ch);
    }
}

// Scaled by 1/3 so that eight overlapping frames, each windowed twice, add up to unity gain.
void SpindrelAudioProcessor::windowFrame (float* destination, const float* source)
{
    const float scale = 2.6666667f / (float) numOverlaps;
    const float* w = window.getRawDataPointer();
    const int windowed = juce::jmin (windowLength, window.size());

    for (int i = 0; i < windowed; ++i)
        destination[i] = (source[i] * scale) * w[i];

    for (int i = windowed; i < windowLength; ++i)
        destination[i] = source[i] * scale;

    std::fill (destination + windowLength, destination + fftSize, 0.0f);
}

void SpindrelAudioProcessor::measureBandLevels (int ch, const float* power, bool detector)
{
    auto& s = frameScratch;
    float* levels = detector ? s.detectorDb[ch] : s.levelDb[ch];

    for (int j = 0; j < s.numInactive; ++j)
    {
        auto& band = bands[s.inactive[j]];
        (detector ? band.detectorLevelDb[ch] : band.levelDb[ch]) = -200.0f;
    }

    // Mean power per band, then its level.
    for (int i = 0; i < s.numActive; ++i)
    {
        float sum = 0.0f;

        for (int k = s.firstBin[i]; k <= s.lastBin[i]; ++k)
            sum += power[k];

        bands[s.active[i]].powerSum[ch] = sum;
        levels[i] = juce::jmax (sum / (float) s.binCount[i], 1e-21f);
    }

    for (int i = 0; i < s.numActive; ++i)
    {
        auto& band = bands[s.active[i]];
        const float level = 10.0f * std::log10 (levels[i]) + band.levelOffsetDb;
        (detector ? band.detectorLevelDb[ch] : band.levelDb[ch]) = level;
        levels[i] = level;
    }
}

// Bands without bins read -200 dB, below the -120 dB floor of both maxima, so they can be left out.
void SpindrelAudioProcessor::computeTargetGains (int ch)
{
    auto& s = frameScratch;
    const float* levels = s.levelDb[ch];
    const float* detectorLevels = s.detectorDb[ch];
    float maxLevel = -120.0f;
    float maxDetector = -120.0f;

    for (int i = 0; i < s.numActive; ++i)
    {
        maxLevel = juce::jmax (maxLevel, levels[i]);
        maxDetector = juce::jmax (maxDetector, detectorLevels[i]);
    }

    const bool preserveEq = preserveEQEnabled != 0;
    float* weightedTargets = s.gainDb[ch];

    for (int i = 0; i < s.numActive; ++i)
    {
        const int b = s.active[i];
        const float target = computeBandGain (bandStates[ch][b],
                                              { detectorLevels[i], levels[i], maxDetector, maxLevel, anticlashFactor, preserveEq });
        bands[b].targetGainDb[ch] = target;
        weightedTargets[i] = s.rangeWeight[i] * target;
    }
}

// Forward and backward over the bands that hold bins, each pass from a zero state: a low-pass
// along frequency without shift, and nothing leaks from one frame or channel into the next. The
// detector levels and the target gains of two channels are smoothed as the lanes of one vector.
void SpindrelAudioProcessor::smoothAlongBands (const int* channels, int count)
{
    auto& s = frameScratch;
    const int length = s.numActive;
    const int a = channels[0];
    const int b = count > 1 ? channels[1] : a; // one channel: its copy in the upper lanes is dropped

    const BandAxisPass forward[4] = { BandAxisPass (smoothingFilters[4 + a]), BandAxisPass (smoothingFilters[a]),
                                      BandAxisPass (smoothingFilters[4 + b]), BandAxisPass (smoothingFilters[b]) };
    const BandAxisPass backward[4] = { BandAxisPass (smoothingFilters[6 + a]), BandAxisPass (smoothingFilters[2 + a]),
                                       BandAxisPass (smoothingFilters[6 + b]), BandAxisPass (smoothingFilters[2 + b]) };
    auto* rows = s.alongBands;

    for (int i = 0; i < length; ++i)
    {
        rows[i][0] = s.detectorDb[a][i];
        rows[i][1] = s.gainDb[a][i];
        rows[i][2] = s.detectorDb[b][i];
        rows[i][3] = s.gainDb[b][i];
    }

    BandAxisPass::runFourInLanes (forward, rows, length, false);
    BandAxisPass::runFourInLanes (backward, rows, length, true);

    for (int i = 0; i < length; ++i)
    {
        s.smoothedDetectorDb[a][i] = rows[i][0];
        s.gainDb[a][i] = rows[i][1];
    }

    if (count > 1)
        for (int i = 0; i < length; ++i)
        {
            s.smoothedDetectorDb[b][i] = rows[i][2];
            s.gainDb[b][i] = rows[i][3];
        }
}

void SpindrelAudioProcessor::updateContrast (int ch)
{
    const auto& s = frameScratch;
    const float contrastTerm = contrastGain - 1.0f;

    for (int i = 0; i < s.numActive; ++i)
    {
        auto& band = bands[s.active[i]];
        const float smoothed = s.smoothedDetectorDb[ch][i];
        band.smoothedDetectorDb[ch] = smoothed;

        const float target = smoothed > -140.0f ? (s.detectorDb[ch][i] - smoothed) * contrastTerm : 0.0f;
        band.contrastDb[ch] += (target - band.contrastDb[ch]) * band.contrastCoefficient;
    }
}

void SpindrelAudioProcessor::shapeGains (int ch)
{
    auto& s = frameScratch;
    const float sm = smoothingFactor;
    const float smoothingBoost = sm * sm * sm * 2.0f + 1.0f;
    const float contrastScale = 10.0f - 9.0f * contrastBlend;
    const float channelPhase = 0.25f * (float) ch;
    const float depth = tremoloDepthDb;
    const float phase = tremoloPhase;
    const float period = tremoloPeriod;
    const float* smoothed = s.gainDb[ch];
    float* bounded = s.boundedGainDb[ch];

    for (int i = 0; i < s.numActive; ++i)
    {
        auto& band = bands[s.active[i]];
        const float tremolo = depth == 0.0f ? 0.0f : depth * std::sin (6.2831855f * ((phase + band.position) / period + channelPhase));
        const float gain = s.rangeWeight[i] * (smoothed[i] * smoothingBoost
                                               + band.contrastDb[ch] * contrastScale * band.edgeWeight
                                               + tremolo);
        band.gainDb[ch] = gain;
        bounded[i] = boundedGainDb (gain);
    }
}

// Each band's bins crossfade into the neighbours' gains, then every bin (inside a band or not)
// passes the look-ahead so the whole spectrum stays aligned with the reported latency. Bins
// outside every band keep 0 dB: a gain of exactly 1, so they are passed on untouched.
void SpindrelAudioProcessor::applyGainsToBins (int ch)
{
    auto& s = frameScratch;
    float* spectrum = frameSpectra[frameIndex][ch];
    const int binsInUse = numBins;
    const int delay = (int) lookaheadFrames;
    const auto slots = delay == 0 ? decltype (lookaheadSpectra)::Step { nullptr, spectrum }
                                  : lookaheadSpectra.advance (ch, 2 * binsInUse, delay);

    if (s.numActive == 0)
    {
        gainrow::passOn (spectrum, slots.delayed, slots.write, binsInUse);
        return;
    }

    const float* bandGains = s.boundedGainDb[ch];
    float* row = s.binGainDb;
    const int firstCovered = s.firstBin[0];
    int unset = firstCovered; // bins from here up have no gain yet

    for (int i = 0; i < s.numActive; ++i)
    {
        const float g = bandGains[i];
        const int first = s.firstBin[i];
        const int last = s.lastBin[i];

        if (first > unset)
            std::fill (row + unset, row + first, 0.0f);

        unset = last + 1;

        if (! s.crossfades[i])
        {
            std::fill (row + first, row + last + 1, g);
            continue;
        }

        // The crossfade loops may write a few bins past their end: the next bands overwrite them.
        const float lower = (bandGains[i - 1] + g) * 0.5f;
        const float upper = (bandGains[i + 1] + g) * 0.5f;
        const int binSpan = last - first;
        const float span = (float) binSpan;
        const int firstUpperHalf = (binSpan + 1) / 2; // the first m with m / span >= 0.5
        gainrow::crossfadeLowerHalf (row + first, firstUpperHalf, span, lower, g);
        gainrow::crossfadeUpperHalf (row + first, firstUpperHalf, binSpan, span, g, upper);
    }

    const int endCovered = std::min (unset, binsInUse);
    float* gains = binGains;

    for (int k = firstCovered; k < endCovered; ++k)
        gains[k] = vectorExp (row[k] * dbToGain);

    const auto offset = [] (auto* pointer, int bin) { return pointer == nullptr ? pointer : pointer + 2 * bin; };
    gainrow::passOn (spectrum, slots.delayed, slots.write, firstCovered);
    gainrow::applyGains (offset (spectrum, firstCovered), offset (slots.delayed, firstCovered), offset (slots.write, firstCovered),
                         gains + firstCovered, endCovered - firstCovered);
    gainrow::passOn (offset (spectrum, endCovered), offset (slots.delayed, endCovered), offset (slots.write, endCovered),
                     binsInUse - endCovered);
}

void SpindrelAudioProcessor::overlapAdd (int ch)
{
    const int n = numOverlaps;
    float* output = overlapAddBuffers[ch];
    std::fill_n (output, hopSize, 0.0f);

    for (int j = 0; j < n; ++j)
    {
        const float* frame = frameSpectra[(frameIndex - j + n) % n][ch] + j * hopSize;

        for (int i = 0; i < hopSize; ++i)
            output[i] += frame[i];
    }
}
