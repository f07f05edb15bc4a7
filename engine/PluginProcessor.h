#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "engine/EngineState.h"
#include "engine/FrameScratch.h"
#include "engine/LoudnessMeter.h"
#include "engine/ParameterChangeQueue.h"
#include "engine/RealFft.h"
#include "engine/SampleDelay.h"
#include "engine/SpectrumDelay.h"

/** The Spindrel spectral compressor.

    One class, its member functions in files by concern: ProcessorShell (construction, host
    queries, bus layouts), ProcessorState (host project state), ParameterLayout, Preparation,
    ParameterMapping, BandCoefficients, BlockProcessing, FrameEngine and BandGainComputer.

    Threads: parameterChanged() only queues the change; the audio thread applies queued changes
    at the start of each block (prepareToPlay does the same before it prepares), so every engine
    value has one writer. What the editor reads is published through relaxed atomics.
*/
class SpindrelAudioProcessor : public juce::AudioProcessor,
                               public juce::AudioProcessorValueTreeState::Listener
{
public:
    using FrequencyBand = spindrel::FrequencyBand;
    using BinState = spindrel::BinState;
    using BandState = spindrel::BandState;
    template <typename T> using Relaxed = spindrel::Relaxed<T>;
    using LoudnessDelayLine = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>;

    SpindrelAudioProcessor();
    ~SpindrelAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Takes the parameter values of a saved state or preset (root "PARAMETERS"): unknown IDs and
        non-finite values are skipped, parameters the data leaves out keep their values. Returns
        false, changing nothing, when the root is foreign or nothing could be taken. */
    bool restoreParameters (const juce::XmlElement& xml);
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** The fifteen parameters, in the order the host lists them. */
    enum class Parameter
    {
        amount, anticlash, attack, release, lowfreq, highfreq, smoothing, contrast,
        tremolo, mix, bypass, sidechain, mid, side, preserveEQ
    };
    static constexpr int numParameters = 15;
    static const char* parameterId (Parameter);

    void initialiseAllParameters();
    void updateAllParameters();

    //==================================================================================================
    // Host, bus, request and measurement fields
    Relaxed<int> parameterRefreshPending { 0 };
    double sampleRate = 44100.0;
    Relaxed<int> numChannels { 2 };
    Relaxed<int> midEnabled { 1 };
    Relaxed<int> sideEnabled { 1 };
    Relaxed<int> reenableRequest { 0 };
    Relaxed<int> numSidechainChannels { 0 };
    Relaxed<int> sidechainActive { 0 };
    int blockSize = 4096;
    LoudnessMeter inputMeter;
    LoudnessMeter outputMeter;

    // Engine settings and frame geometry
    float wetMix = 1.0f;
    float overlapFraction = 0.0f;
    int numOverlaps = 8;
    Relaxed<float> lowFreq { 20.0f };
    Relaxed<float> highFreq { 22050.0f };
    float smoothingFactor = 0.0f;
    float contrastBlend = 0.0f;
    Relaxed<int> defaultsRequested { 0 };
    float anticlashFactor = 2.0f;
    float tremoloPhase = 0.0f;
    float tremoloRate = 0.0f;
    float tremoloDepthDb = 0.0f;
    float tremoloPeriod = 1.0f;
    int fftOrder = 11;
    int fftSize = 2048;
    int windowLength = 2048;
    int numBins = spindrel::maxNumBins;
    int hopSize = 256;
    BinState bins[spindrel::maxNumBins];
    FrequencyBand bands[spindrel::numBands];
    BandState bandStates[spindrel::maxChannels][spindrel::numBands];

    // Values, levels and the preset name
    Relaxed<int> firstActiveBand { 0 };
    float frameRate = 10.0f;
    float amountFactor = 3.5f;
    Relaxed<int> bypassed { 0 };
    float attackFactor = 1.0f;
    int sidechainLookahead = 0;
    int sidechainChanged = 0;
    int sidechainRequested = 0;
    Relaxed<float> inputLoudness { -20.0f };
    float outputLoudness = -20.0f;
    Relaxed<float> displayLoudness { -20.0f };
    float outputGainDb = 0.0f;
    float previousOutputGain = 1.0f;
    float contrastFactor = 0.0f;
    float contrastGain = 1.0f;
    juce::String currentPresetName { "1. Default" };

    // Frame storage, work buffers, filters and transforms
    float analysisFrames[spindrel::maxOverlaps][spindrel::maxChannels][spindrel::maxFftSize];
    float sidechainFrames[spindrel::maxOverlaps][spindrel::maxChannels][spindrel::maxFftSize];
    float overlapAddBuffers[spindrel::maxChannels][spindrel::maxHopSize];
    int frameIndex = 0;
    int hopCounter = 0;
    juce::AudioBuffer<float> wetBuffer;
    juce::AudioBuffer<float> sidechainBuffer;
    juce::AudioBuffer<float> mainInput;
    juce::AudioBuffer<float> bypassBuffer;
    juce::dsp::IIR::Filter<float> smoothingFilters[8];
    spindrel::RealFft ffts[2][4][2] {
        { { spindrel::RealFft (11), spindrel::RealFft (11) }, { spindrel::RealFft (12), spindrel::RealFft (12) },
          { spindrel::RealFft (13), spindrel::RealFft (13) }, { spindrel::RealFft (14), spindrel::RealFft (14) } },
        { { spindrel::RealFft (11), spindrel::RealFft (11) }, { spindrel::RealFft (12), spindrel::RealFft (12) },
          { spindrel::RealFft (13), spindrel::RealFft (13) }, { spindrel::RealFft (14), spindrel::RealFft (14) } }
    };
    juce::Array<float> window;
    float frameSpectra[spindrel::maxOverlaps][spindrel::maxChannels][2 * spindrel::maxFftSize];
    float sidechainSpectra[spindrel::maxOverlaps][spindrel::maxChannels][2 * spindrel::maxFftSize];
    // Work rows of the frame engine, written for the bins the bands cover: power, linear gain.
    float binPower[spindrel::maxChannels][spindrel::maxNumBins];
    float sidechainBinPower[spindrel::maxChannels][spindrel::maxNumBins];
    float binGains[spindrel::maxNumBins];
    spindrel::FrameScratch frameScratch;
    /** The look-ahead of every bin (real and imaginary parts): whole spectra, per channel. */
    spindrel::SpectrumDelay<4, spindrel::maxChannels, 2 * spindrel::maxNumBins> lookaheadSpectra;

    // Latency, delay lines and preparation flags
    int latencySamples = 0;
    float lookaheadFrames = 0.0f;
    float latencyBlocks = 0.0f;
    spindrel::SampleDelay dryDelay { 9000 };
    spindrel::SampleDelay bypassDelay { 9000 };
    LoudnessDelayLine loudnessDelay { 9000 };
    int numActiveBandsForEQ = 0;
    int prepared = 0;
    int firstBlockDone = 0;
    int needsPrepare = 1;

    /** The "preserveEQ" switch as last applied; one per processor, so instances stay apart. */
    Relaxed<int> preserveEQEnabled { 1 };

    //==================================================================================================
    // Beyond the shared state: the hand-over of parameter changes and the guards of the audio path.
    spindrel::ParameterChangeQueue pendingChanges;
    std::atomic<bool> pendingChangesOverflowed { false };
    /** What the handlers last applied, to catch up on changes the full queue had to drop. */
    float lastAppliedValues[numParameters] {};
    /** Set once the host restored a state or any parameter changed: from then on a preparation
        keeps the parameters instead of asking the editor for the defaults, and the editor
        withdraws a request it finds raised. */
    std::atomic<bool> parametersTouched { false };

    juce::AudioProcessorValueTreeState valueTreeState;

private:
    static BusesProperties makeBuses();

    // Preparation
    void updateOverlapAndLatency();
    void updateWindow();
    void updateLookaheadAndLatency();
    void buildBandTable();
    void assignBinsToBands();

    // Parameter mapping
    void applyPendingParameterChanges();
    void applyParameterChange (Parameter, float newValue);
    void applyAllParameters (bool initialise);
    void applyAmount (float newValue);
    void applyAnticlash (float newValue);
    void followDriveChange (bool raised, float previousAmount, float previousAnticlash);
    void applyContrast (float newValue);
    void applyRelease (float newValue);
    void applyMix (float newValue);
    void applyBandLimit (Relaxed<float>& limit, float newValue);
    void applyPreserveEq (float newValue);
    void applyMid (float newValue);
    void applySide (float newValue);
    void applyTremolo (float newValue);
    void rescaleOutputGain (float factor);
    void applyReleaseToBands (float releaseMs);
    void applyMixFactorToBands();
    float makeupEstimate (float amount, float anticlash, float contrast, float tremolo) const;
    float rawParameter (Parameter) const;

    // Band coefficients
    void updateBandTimeConstants();
    float estimateMakeupGain (float drive, float contrast, float tremolo) const;
    void updateBandWeights();
    void updateSmoothingFilters (float smoothingFactor);
    void setDetectorSmoothing();
    static void applyAmountToBandState (BandState&, float amount);

    // Block processing
    void processBlockOrBypass (juce::AudioBuffer<float>& buffer, bool hostBypass);
    void restartChannelsSwitchedOn();
    void processChunk (juce::AudioBuffer<float>& buffer, int startSample, int numSamples, bool bypassAtStart);
    void chooseSidechainSource (juce::AudioBuffer<float>& buffer, int startSample, int numSamples);
    void feedFramesAndReadOutput (int numSamples);
    void replaceSwitchedOffChannels (int numSamples);
    void applyOutputGainRamp (int numSamples);
    void mixDryAndWet (int numSamples);
    void updateMakeupGain (int numSamples);
    void restartChannel (int channel);

    // Frame engine
    void processFrame();
    int processedChannelCount() const;
    void windowFrame (float* destination, const float* source);
    void measureBandLevels (int channel, const float* power, bool detector);
    void computeTargetGains (int channel);
    void smoothAlongBands (const int* channels, int numChannels);
    void updateContrast (int channel);
    void shapeGains (int channel);
    void applyGainsToBins (int channel);
    void overlapAdd (int channel);
    spindrel::RealFft& fftFor (int signal, int channel);

    int previousMidEnabled = 1;
    int previousSideEnabled = 1;
    bool sidechainKeyIsMono = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpindrelAudioProcessor)
};
