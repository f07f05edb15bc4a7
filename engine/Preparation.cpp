/*
 * Sizes the spectral engine for the host's sample rate, block size and channel layout.
 * prepareToPlay first drains queued changes and records the new host settings. It returns early
 * when nothing changed since the last full preparation. Otherwise it resets delay lines, meters
 * and filters, and picks the FFT size, overlap, hop and window. It then rebuilds the bands and bin
 * assignment, reapplies every parameter, and sets the look-ahead latency last, since that reads
 * the frame rate and, for Audio Units, the sidechainActive the parameters set.
 */
#include "engine/PluginProcessor.h"

using namespace spindrel;

namespace
{
int fftOrderForRate (double rate)
{
    // 44.1 and 48 kHz use 2048 points, 88.2 and 96 kHz use 4096, rates up to 192 kHz use 8192, and
    // anything above uses 16384.
    if (rate <= 60000.0)  return 11;
    if (rate <= 120000.0) return 12;
    if (rate <= 240000.0) return 13;
    return 14;
}

constexpr float lnTwenty = 2.99573231f;
constexpr float bandLogStep = 0.0233511198f; // ln (22050 / 20) / 300
} // namespace

void SpindrelAudioProcessor::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    // Drained first, so no change queued before preparation is replayed by a later block on top of
    // the values this preparation reads from the tree.
    applyPendingParameterChanges();

    const int newNumChannels = getMainBusNumOutputChannels();
    const int extraInputs = getTotalNumInputChannels() - getMainBusNumInputChannels();
    const int newNumSidechainChannels = extraInputs < 0 ? 0 : juce::jmin (extraInputs, newNumChannels);

    // Blocks are processed in pieces of the prepared size: a host that promises no samples at all
    // still gets its blocks processed, one sample at a time.
    const int newBlockSize = juce::jmax (1, maximumExpectedSamplesPerBlock);

    if (newNumChannels != numChannels || newNumSidechainChannels != numSidechainChannels
        || newSampleRate != sampleRate || newBlockSize != blockSize)
        needsPrepare = 1;

    numChannels = newNumChannels;
    numSidechainChannels = newNumSidechainChannels;
    sampleRate = newSampleRate;
    blockSize = newBlockSize;

    if (prepared != 0 && needsPrepare == 0)
        return;

    if (wrapperType != wrapperType_AudioUnit)
        sidechainActive = numSidechainChannels > 0 ? 1 : 0;

    const juce::dsp::ProcessSpec hostSpec { sampleRate, (juce::uint32) blockSize, (juce::uint32) juce::jmax (1, (int) numChannels) };

    for (auto* line : { &bypassDelay, &dryDelay })
    {
        line->reset();
        line->prepare (hostSpec);
        // The delay lines allow up to 50 ms, which is 2205 samples at 44.1 kHz.
        line->setMaximumDelayInSamples (juce::roundToInt (sampleRate * 0.05));
    }

    numOverlaps = 8;
    fftOrder = fftOrderForRate (sampleRate);
    fftSize = 1 << fftOrder;
    numBins = fftSize / 2 + 1;

    updateOverlapAndLatency();
    frameRate = (float) sampleRate / (float) hopSize;

    lookaheadSpectra.reset();

    for (auto& band : bands)
        for (int ch = 0; ch < maxChannels; ++ch)
            band.targetGainDb[ch] = band.gainDb[ch] = band.contrastDb[ch] = 0.0f;

    inputMeter.prepare (numChannels, blockSize, sampleRate);
    outputMeter.prepare (numChannels, blockSize, sampleRate);

    loudnessDelay.reset();
    // Prepared at the block rate, so this line delays one value per block: 48 kHz with 512-sample
    // blocks gives 93.75 values per second.
    loudnessDelay.prepare ({ sampleRate / blockSize, 1, 1 });

    for (auto& filter : smoothingFilters)
        filter.reset();

    wetBuffer.setSize (numChannels, blockSize, false, false, true);
    bypassBuffer.setSize (numChannels, blockSize, false, false, true);
    sidechainBuffer.setSize (juce::jmax ((int) numSidechainChannels, (int) numChannels), blockSize, false, false, true);

    for (auto& channelStates : bandStates)
        for (auto& state : channelStates)
            state.detectorDelay.reset();

    prepared = 1;

    buildBandTable();
    assignBinsToBands();

    initialiseAllParameters();
    updateLookaheadAndLatency();
    needsPrepare = 0;
}

void SpindrelAudioProcessor::updateOverlapAndLatency()
{
    const float transformSeconds = (float) fftSize / (float) sampleRate;
    // Holds the transform span in use near 37 ms. At 44.1 kHz the 2048 points last 46.4 ms, which
    // gives an overlap fraction of about 0.203.
    overlapFraction = transformSeconds < 0.0370000005f ? 0.0f : 1.0f - 0.0370000005f / transformSeconds;

    updateWindow();

    latencySamples = windowLength + sidechainLookahead - 1;
    dryDelay.setDelay ((float) latencySamples);
    bypassDelay.setDelay ((float) latencySamples);
    setLatencySamples (latencySamples);
}

void SpindrelAudioProcessor::updateWindow()
{
    // At 44.1 kHz, (int)(0.7967 × 2047) + 1 = 1631; dividing by 8 gives a hop of 203 and a window
    // of 1624 samples. The window is never longer than the FFT.
    hopSize = ((int) ((1.0f - overlapFraction) * (float) (fftSize - 1)) + 1) / numOverlaps;
    windowLength = juce::jmin (fftSize, hopSize * numOverlaps);

    window.clearQuick();
    window.insertMultiple (0, 0.0f, windowLength + 1);

    for (int i = 0; i <= windowLength; ++i)
    {
        const float angle = 2.0f * 3.14159274f * (float) i / (float) windowLength;
        window.set (i, (float) (0.5 - 0.5 * (double) std::cos (angle)));
    }
}

void SpindrelAudioProcessor::updateLookaheadAndLatency()
{
    lookaheadFrames = sidechainActive != 0 ? 2.0f : 0.0f;
    // Because frameRate is sampleRate / hopSize, two frames of look-ahead equal twice the hop: 406
    // samples at 44.1 kHz.
    sidechainLookahead = juce::roundToInt ((float) sampleRate * lookaheadFrames / juce::jmax (frameRate, 1.0f));
    latencySamples = windowLength + sidechainLookahead - 1;
    dryDelay.setDelay ((float) latencySamples);
    bypassDelay.setDelay ((float) latencySamples);

    if (getLatencySamples() != latencySamples)
        setLatencySamples (latencySamples);

    latencyBlocks = (float) latencySamples / (float) blockSize;
}

void SpindrelAudioProcessor::buildBandTable()
{
    for (int k = 0; k < numBins; ++k)
        bins[k].frequency = (float) k * (float) sampleRate / (float) fftSize;

    for (int i = 0; i < numBands; ++i)
    {
        const float a = (float) i * bandLogStep + lnTwenty;
        const float b = (float) (i + 1) * bandLogStep + lnTwenty;
        auto& band = bands[i];
        band.lowFrequency = std::exp (a);
        band.highFrequency = std::exp (b);
        band.centreFrequency = std::exp ((a + b) * 0.5f);
        // a + b is twice the log of the centre frequency. Both position and the level offset,
        // which rises 14.85 dB per decade, are linear in it.
        band.position = (a + b) * 0.071374163f - 0.427635759f;
        band.levelOffsetDb = 14.8499994f * std::log10 (band.centreFrequency) - 30.314682f;
        band.firstBin = -1;
        band.lastBin = -1;
        band.binCount = 0;
    }
}

void SpindrelAudioProcessor::assignBinsToBands()
{
    int cursor = 0;
    int counts[numBands] {};
    const float top = bands[numBands - 1].highFrequency;

    for (int k = 0; k < numBins; ++k)
    {
        const float f = bins[k].frequency;

        // The cursor only moves up, so the first test rejects exactly the bins at or below 20 Hz.
        if (f <= bands[cursor].lowFrequency || f > top)
            continue;

        while (f > bands[cursor].highFrequency)
            ++cursor;

        auto& band = bands[cursor];
        ++counts[cursor];

        if (band.firstBin == -1)
            band.firstBin = k;

        band.lastBin = k;
    }

    numActiveBandsForEQ = 0;

    for (int i = 0; i < numBands; ++i)
    {
        bands[i].binCount = counts[i];
        numActiveBandsForEQ += counts[i] > 0 ? 1 : 0;
    }

    for (int i = 0; i < numBands; ++i)
    {
        int previous = 0;

        // previous is the nearest band below with bins, or 0 if there is none. next is the nearest
        // band at or above i + 1, or the last band if there is none; for the last band the search
        // starts at itself.
        for (int j = i - 1; j >= 1; --j)
            if (counts[j] > 0) { previous = j; break; }

        int next = numBands - 1;

        for (int j = juce::jmin (i + 1, numBands - 1); j < numBands; ++j)
            if (counts[j] > 0) { next = j; break; }

        bands[i].previousActiveBand = previous;
        bands[i].nextActiveBand = next;
    }

    // At 44.1 kHz the bins are 21.5 Hz apart, while the lowest bands are under 0.5 Hz wide. So
    // band 0 (20 to 20.47 Hz) holds no bin, and the first active band comes from its next-band
    // link.
    firstActiveBand = counts[0] > 0 ? 0 : (int) bands[0].nextActiveBand;
    frameScratch.gatherActiveBands (bands);
}
