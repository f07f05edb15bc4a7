#include "engine/BandAxisPass.h"
#include "engine/BandGainComputer.h"
#include "engine/PluginProcessor.h"
#include "engine/VectorExp.h"

using namespace spindrel;

namespace
{
constexpr float dbToGain = 0.115129255f;

/** Keeps a gain inside what a float can express as a factor (about +-750 dB): beyond it the
    exponential has no finite or non-zero result anyway. */
float boundedGainDb (float db) { return juce::jlimit (-750.0f, 760.0f, db); }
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

    for (int ch = 0; ch < channels; ++ch)
    {
        if (! enabled[ch])
            continue;

        windowFrame (frameSpectra[f][ch], analysisFrames[f][ch]);

        if (detectorIsKey)
            windowFrame (sidechainSpectra[f][ch], sidechainFrames[f][ch]);
    }

    for (int ch = 0; ch < channels; ++ch)
    {
        if (! enabled[ch])
            continue;

        fftFor (0, ch).performRealOnlyForwardTransform (frameSpectra[f][ch], true);

        if (detectorIsKey)
            fftFor (1, ch).performRealOnlyForwardTransform (sidechainSpectra[f][ch], true);
    }

    const float powerScale = 16.0f / (float) (fftSize * fftSize);

    for (int ch = 0; ch < channels; ++ch)
    {
        if (! enabled[ch])
            continue;

        const auto binPowers = [this, powerScale] (const float* spectrum, float* power)
        {
            for (int k = 0; k < numBins; ++k)
                power[k] = (spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1]) * powerScale;
        };

        binPowers (frameSpectra[f][ch], binPower[ch]);

        if (detectorIsKey)
            binPowers (sidechainSpectra[f][ch], sidechainBinPower[ch]);

        measureBandLevels (ch, binPower[ch], false);

        if (detectorIsKey)
            measureBandLevels (ch, sidechainBinPower[ch], true);
        else
            for (auto& band : bands)
                band.detectorLevelDb[ch] = band.levelDb[ch];

        smoothDetectorLevels (ch);
        updateContrast (ch);
        computeTargetGains (ch);
        smoothAndShapeGains (ch);
        applyGainsToBins (ch);
    }

    for (int ch = 0; ch < channels; ++ch)
    {
        if (! enabled[ch])
            continue;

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
    for (auto& band : bands)
    {
        const int count = band.binCount;
        float& level = detector ? band.detectorLevelDb[ch] : band.levelDb[ch];

        if (count <= 0)
        {
            level = -200.0f;
            continue;
        }

        float sum = 0.0f;

        for (int k = band.firstBin; k <= band.lastBin; ++k)
            sum += power[k];

        band.powerSum[ch] = sum;
        level = 10.0f * std::log10 (juce::jmax (sum / (float) count, 1e-21f)) + band.levelOffsetDb;
    }
}

// Forward and backward over the bands that hold bins, each pass from a zero state: a low-pass
// along frequency without shift, and nothing leaks from one frame or channel into the next.
void SpindrelAudioProcessor::smoothDetectorLevels (int ch)
{
    BandAxisPass forward (smoothingFilters[4 + ch]);
    BandAxisPass backward (smoothingFilters[6 + ch]);

    for (auto& band : bands)
        if (band.binCount > 0)
            band.smoothedDetectorDb[ch] = forward.process (band.detectorLevelDb[ch]);

    for (int b = numBands - 1; b >= 0; --b)
        if (bands[b].binCount > 0)
            bands[b].smoothedDetectorDb[ch] = backward.process (bands[b].smoothedDetectorDb[ch]);
}

void SpindrelAudioProcessor::updateContrast (int ch)
{
    for (auto& band : bands)
    {
        if (band.binCount <= 0)
            continue;

        const float target = band.smoothedDetectorDb[ch] > -140.0f
                               ? (band.detectorLevelDb[ch] - band.smoothedDetectorDb[ch]) * (contrastGain - 1.0f)
                               : 0.0f;
        band.contrastDb[ch] += (target - band.contrastDb[ch]) * band.contrastCoefficient;
    }
}

void SpindrelAudioProcessor::computeTargetGains (int ch)
{
    float maxLevel = -120.0f;
    float maxDetector = -120.0f;

    for (const auto& band : bands)
    {
        maxLevel = juce::jmax (maxLevel, band.levelDb[ch]);
        maxDetector = juce::jmax (maxDetector, band.detectorLevelDb[ch]);
    }

    const bool preserveEq = preserveEQEnabled != 0;

    for (int b = 0; b < numBands; ++b)
    {
        auto& band = bands[b];

        if (band.binCount <= 0)
            continue;

        band.targetGainDb[ch] = computeBandGain (bandStates[ch][b],
                                                 { band.detectorLevelDb[ch], band.levelDb[ch], maxDetector, maxLevel,
                                                   anticlashFactor, preserveEq });
    }
}

void SpindrelAudioProcessor::smoothAndShapeGains (int ch)
{
    BandAxisPass forward (smoothingFilters[ch]);
    BandAxisPass backward (smoothingFilters[2 + ch]);

    for (auto& band : bands)
        if (band.binCount > 0)
            band.gainDb[ch] = forward.process (band.rangeWeight * band.targetGainDb[ch]);

    for (int b = numBands - 1; b >= 0; --b)
        if (bands[b].binCount > 0)
            bands[b].gainDb[ch] = backward.process (bands[b].gainDb[ch]);

    const float s = smoothingFactor;
    const float smoothingBoost = s * s * s * 2.0f + 1.0f;
    const float contrastScale = 10.0f - 9.0f * contrastBlend;
    const float channelPhase = 0.25f * (float) ch;

    for (auto& band : bands)
    {
        if (band.binCount <= 0)
            continue;

        const float tremolo = tremoloDepthDb == 0.0f ? 0.0f : tremoloDepthDb * std::sin (6.2831855f * ((tremoloPhase + band.position) / tremoloPeriod + channelPhase));
        band.gainDb[ch] = band.rangeWeight * (band.gainDb[ch] * smoothingBoost
                                              + band.contrastDb[ch] * contrastScale * band.edgeWeight
                                              + tremolo);
    }
}

// Each band's bins crossfade into the neighbours' gains, then every bin (inside a band or not)
// passes the look-ahead so the whole spectrum stays aligned with the reported latency.
void SpindrelAudioProcessor::applyGainsToBins (int ch)
{
    float* spectrum = frameSpectra[frameIndex][ch];
    float* gains = binGains; // dB first, then linear
    std::fill_n (gains, numBins, 0.0f);

    for (int b = 0; b < numBands; ++b)
    {
        const auto& band = bands[b];
        const int count = band.binCount;

        if (count <= 0)
            continue;

        const float g = boundedGainDb (band.gainDb[ch]);
        const bool crossfades = b >= 1 && b <= numBands - 2 && count != 1
                                && bands[b - 1].binCount > 0 && bands[b + 1].binCount > 0;

        if (! crossfades)
        {
            std::fill (gains + band.firstBin, gains + band.lastBin + 1, g);
            continue;
        }

        const float lower = (boundedGainDb (bands[b - 1].gainDb[ch]) + g) * 0.5f;
        const float upper = (boundedGainDb (bands[b + 1].gainDb[ch]) + g) * 0.5f;
        const int first = band.firstBin;
        const int binSpan = band.lastBin - first;
        const float span = (float) binSpan;
        const int firstUpperHalf = (binSpan + 1) / 2; // the first m with m / span >= 0.5
        float* bandGains = gains + first;

        for (int m = 0; m < firstUpperHalf; ++m)
            bandGains[m] = lower + (float) m / span * 2.0f * (g - lower);

        for (int m = firstUpperHalf; m <= binSpan; ++m)
            bandGains[m] = g + (2.0f * ((float) m / span) - 1.0f) * (upper - g);
    }

    const int binsInUse = numBins;

    for (int k = 0; k < binsInUse; ++k)
        gains[k] = vectorExp (gains[k] * dbToGain);

    const int delay = (int) lookaheadFrames;

    if (delay == 0)
    {
        for (int k = 0; k < binsInUse; ++k)
        {
            spectrum[2 * k] *= gains[k];
            spectrum[2 * k + 1] *= gains[k];
        }
        return;
    }

    for (int k = 0; k < binsInUse; ++k)
    {
        auto& bin = bins[k];
        bin.realDelay.pushSample (ch, spectrum[2 * k]);
        bin.imagDelay.pushSample (ch, spectrum[2 * k + 1]);
        spectrum[2 * k] = bin.realDelay.popSample (ch, delay) * gains[k];
        spectrum[2 * k + 1] = bin.imagDelay.popSample (ch, delay) * gains[k];
    }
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
