#include "engine/PluginProcessor.h"
#include "engine/SampleBound.h"

using namespace spindrel;

namespace
{
void copyForEngine (float* destination, const float* source, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
        destination[i] = engineSample (source[i]);
}

void encodeMidSide (float* left, float* right, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float mid = (left[i] + right[i]) * 0.5f;
        const float side = (left[i] - right[i]) * 0.5f;
        left[i] = mid;
        right[i] = side;
    }
}

void decodeMidSide (float* mid, float* side, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float left = mid[i] + side[i];
        const float right = mid[i] - side[i];
        mid[i] = left;
        side[i] = right;
    }
}
} // namespace

void SpindrelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processBlockOrBypass (buffer, false);
}

// When the host bypasses the plug-in, the engine keeps running and the output is the bypass
// path, so the audio stays delayed by the reported latency and nothing jumps on return.
void SpindrelAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processBlockOrBypass (buffer, true);
}

void SpindrelAudioProcessor::processBlockOrBypass (juce::AudioBuffer<float>& buffer, bool hostBypass)
{
    juce::ScopedNoDenormals noDenormals;
    applyPendingParameterChanges();

    if (prepared == 0)
        return;

    const bool bypassAtStart = hostBypass || bypassed != 0;

    if (firstBlockDone == 0)
    {
        initialiseAllParameters();
        firstBlockDone = 1;
    }

    if (parameterRefreshPending != 0)
    {
        updateAllParameters();
        parameterRefreshPending = 0;
    }

    if (sidechainChanged != 0)
    {
        sidechainActive = sidechainRequested;
        updateLookaheadAndLatency();
        sidechainChanged = 0;

        // The bins' look-ahead changes length: what they held belongs to the old alignment.
        lookaheadSpectra.reset();
    }

    restartChannelsSwitchedOn();

    // Blocks longer than the prepared size are processed in pieces, so no buffer overruns and
    // nothing is allocated; an empty block has nothing to measure or to ramp over.
    const int total = buffer.getNumSamples();

    for (int start = 0; start < total; start += blockSize)
        processChunk (buffer, start, juce::jmin (blockSize, total - start), bypassAtStart);
}

void SpindrelAudioProcessor::restartChannelsSwitchedOn()
{
    for (int ch = 0; ch < juce::jmin ((int) numChannels, maxChannels); ++ch)
    {
        const int enabled = ch == 0 ? midEnabled : sideEnabled;
        int& previous = ch == 0 ? previousMidEnabled : previousSideEnabled;

        if (enabled != 0 && previous == 0)
            restartChannel (ch);

        previous = enabled;
    }
}

// A channel that comes back starts from silence, so nothing from before the switch is replayed.
void SpindrelAudioProcessor::restartChannel (int ch)
{
    for (int slot = 0; slot < maxOverlaps; ++slot)
    {
        std::fill_n (analysisFrames[slot][ch], fftSize, 0.0f);
        std::fill_n (sidechainFrames[slot][ch], fftSize, 0.0f);
        std::fill_n (frameSpectra[slot][ch], 2 * fftSize, 0.0f);
    }

    std::fill_n (overlapAddBuffers[ch], maxHopSize, 0.0f);

    lookaheadSpectra.clear (ch);
}

void SpindrelAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer, int start, int n, bool bypassAtStart)
{
    const int channels = juce::jmin ((int) numChannels, maxChannels, buffer.getNumChannels());

    auto hostInput = getBusBuffer (buffer, true, 0);
    mainInput.setDataToReferTo (hostInput.getArrayOfWritePointers(), hostInput.getNumChannels(), start, n);

    if (sidechainActive != 0)
        chooseSidechainSource (buffer, start, n);

    wetBuffer.setSize (numChannels, n, true, false, true);
    bypassBuffer.setSize (numChannels, n, true, false, true);

    for (int ch = 0; ch < channels; ++ch)
    {
        bypassBuffer.copyFrom (ch, 0, mainInput, ch, 0, n);
        copyForEngine (wetBuffer.getWritePointer (ch), mainInput.getReadPointer (ch), n);
    }

    inputMeter.process (wetBuffer);
    loudnessDelay.pushSample (0, inputMeter.getLoudness());
    loudnessDelay.setDelay (juce::jmin (latencyBlocks, (float) loudnessDelay.getMaximumDelayInSamples()));
    inputLoudness = loudnessDelay.popSample (0);

    if (channels >= 2)
    {
        encodeMidSide (wetBuffer.getWritePointer (0), wetBuffer.getWritePointer (1), n);

        if (sidechainActive != 0 && ! sidechainKeyIsMono)
            encodeMidSide (sidechainBuffer.getWritePointer (0), sidechainBuffer.getWritePointer (1), n);
    }

    feedFramesAndReadOutput (n);

    dryDelay.process (mainInput, n);

    replaceSwitchedOffChannels (n);

    if (channels >= 2)
        decodeMidSide (wetBuffer.getWritePointer (0), wetBuffer.getWritePointer (1), n);

    applyOutputGainRamp (n);

    outputMeter.process (wetBuffer);
    outputLoudness = outputMeter.getLoudness();
    displayLoudness = inputLoudness * (1.0f - wetMix) + wetMix * outputLoudness;

    mixDryAndWet (n);
    updateMakeupGain (n);

    bypassDelay.process (bypassBuffer, n);

    if (bypassAtStart)
        for (int ch = 0; ch < channels; ++ch)
            mainInput.copyFrom (ch, 0, bypassBuffer, ch, 0, n);
}

// The detector always gets one channel per main channel: the side-chain bus when it carries a
// signal (a mono key drives both channels), else a copy of the main input.
void SpindrelAudioProcessor::chooseSidechainSource (juce::AudioBuffer<float>& buffer, int start, int n)
{
    const int channels = juce::jmin ((int) numChannels, maxChannels);
    auto* bus = getBus (true, 1);
    const bool busUsable = bus != nullptr && bus->isEnabled() && bus->getNumberOfChannels() > 0;

    sidechainBuffer.setSize (channels, n, true, false, true);
    sidechainKeyIsMono = busUsable && bus->getNumberOfChannels() == 1;

    if (busUsable)
    {
        auto key = getBusBuffer (buffer, true, 1);
        const int keyChannels = key.getNumChannels();

        for (int ch = 0; ch < channels; ++ch)
            copyForEngine (sidechainBuffer.getWritePointer (ch), key.getReadPointer (juce::jmin (ch, keyChannels - 1), start), n);
    }
    else
    {
        for (int ch = 0; ch < channels; ++ch)
            copyForEngine (sidechainBuffer.getWritePointer (ch), mainInput.getReadPointer (ch), n);
    }
}

void SpindrelAudioProcessor::feedFramesAndReadOutput (int n)
{
    const int fed = juce::jmin ((int) numChannels, maxChannels);
    const bool feedSidechain = sidechainActive != 0;
    bool writeOutput[maxChannels] = { fed == 1 || midEnabled != 0, sideEnabled != 0 };

    // Runs up to the end of the current hop: every input sample goes into all eight frames, and
    // the output reads one ahead of the input position, from the hop the last frame produced.
    for (int i = 0; i < n;)
    {
        const int run = juce::jmin (n - i, hopSize - hopCounter);

        for (int ch = 0; ch < fed; ++ch)
        {
            const float* input = wetBuffer.getReadPointer (ch, i);
            const float* key = feedSidechain ? sidechainBuffer.getReadPointer (ch, i) : nullptr;

            for (int k = 0; k < numOverlaps; ++k)
            {
                const int slot = (frameIndex + k) % numOverlaps;
                const int position = (numOverlaps - 1 - k) * hopSize + hopCounter;
                std::copy_n (input, run, analysisFrames[slot][ch] + position);

                if (key != nullptr)
                    std::copy_n (key, run, sidechainFrames[slot][ch] + position);
            }
        }

        const int endOfRun = hopCounter + run;

        for (int ch = 0; ch < fed; ++ch)
            if (writeOutput[ch])
                std::copy_n (overlapAddBuffers[ch] + hopCounter + 1, run - 1, wetBuffer.getWritePointer (ch, i));

        if (endOfRun >= hopSize)
        {
            processFrame();
            frameIndex = (frameIndex + 1) % numOverlaps;
            hopCounter = 0;
        }
        else
        {
            hopCounter = endOfRun;
        }

        for (int ch = 0; ch < fed; ++ch)
            if (writeOutput[ch])
                wetBuffer.setSample (ch, i + run - 1, overlapAddBuffers[ch][hopCounter]);

        i += run;
    }
}

// The dry signal standing in for a wet channel is read as the engine reads its input, so it
// cannot overflow the make-up gain or the output meter.
void SpindrelAudioProcessor::replaceSwitchedOffChannels (int n)
{
    const float* left = mainInput.getReadPointer (0);

    if (numChannels >= 2)
    {
        const float* right = mainInput.getReadPointer (1);

        if (midEnabled == 0)
        {
            auto* mid = wetBuffer.getWritePointer (0);
            for (int i = 0; i < n; ++i)
                mid[i] = (engineSample (left[i]) + engineSample (right[i])) * 0.5f;
        }

        if (sideEnabled == 0)
        {
            auto* side = wetBuffer.getWritePointer (1);
            for (int i = 0; i < n; ++i)
                side[i] = (engineSample (left[i]) - engineSample (right[i])) * 0.5f;
        }
    }
    else if (midEnabled == 0)
    {
        copyForEngine (wetBuffer.getWritePointer (0), left, n);
    }
}

void SpindrelAudioProcessor::applyOutputGainRamp (int n)
{
    const float target = std::exp (outputGainDb * 0.115129255f);

    for (int ch = 0; ch < wetBuffer.getNumChannels(); ++ch)
    {
        auto* samples = wetBuffer.getWritePointer (ch);

        for (int i = 0; i < n; ++i)
            samples[i] *= previousOutputGain + (float) i * (target - previousOutputGain) / (float) n;
    }

    previousOutputGain = target;
}

void SpindrelAudioProcessor::mixDryAndWet (int n)
{
    const float dryShare = 1.0f - wetMix;

    for (int ch = 0; ch < wetBuffer.getNumChannels(); ++ch)
    {
        auto* output = mainInput.getWritePointer (ch);
        const auto* wet = wetBuffer.getReadPointer (ch);

        for (int i = 0; i < n; ++i)
            output[i] = output[i] * dryShare + wetMix * wet[i];
    }
}

// A slow servo that keeps the output as loud as the input: at most about 0.5 dB per second,
// within +-9 dB, and only back towards 0 dB while the input is near silence.
void SpindrelAudioProcessor::updateMakeupGain (int n)
{
    const float seconds = (float) n / (float) sampleRate;
    const float input = inputLoudness;
    const float target = juce::jlimit (-9.0f, 9.0f, outputGainDb + 0.3f * seconds * (input - outputLoudness));
    const float h = 0.5f * seconds;
    const float x = (target - outputGainDb) / h;
    float step = h * juce::dsp::FastMathApproximations::tanh (x);

    if (step * outputGainDb > 0.0f && input < -50.0f)
        step = 0.0f;

    outputGainDb += step;
}
