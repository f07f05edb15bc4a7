#include "engine/PluginProcessor.h"

#include "editor/PluginEditor.h"

// JUCE 7.0.5's LV2 client enables every bus and reads the optional side-chain ports without a null
// check, so a host that leaves them unconnected would crash it: under LV2 there is no side-chain.
// The wrapper type is not known to the base class yet, so it is read from the plug-in client.
juce::AudioProcessor::BusesProperties SpindrelAudioProcessor::makeBuses()
{
    auto buses = juce::AudioProcessor::BusesProperties()
                     .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                     .withOutput ("Output", juce::AudioChannelSet::stereo(), true);

    if (juce::PluginHostType::getPluginLoadedAs() != juce::AudioProcessor::wrapperType_LV2)
        buses = buses.withInput ("Sidechain", juce::AudioChannelSet::stereo(), false);

    return buses;
}

SpindrelAudioProcessor::SpindrelAudioProcessor()
    : juce::AudioProcessor (makeBuses()),
      valueTreeState (*this, nullptr, juce::Identifier ("PARAMETERS"), createParameterLayout())
{
    for (auto id : { "amount", "anticlash", "attack", "release", "smoothing", "contrast", "tremolo", "lowfreq",
                     "highfreq", "mix", "mid", "side", "preserveEQ", "bypass", "sidechain" })
        valueTreeState.addParameterListener (id, this);

    std::memset (analysisFrames, 0, sizeof (analysisFrames));
    std::memset (sidechainFrames, 0, sizeof (sidechainFrames));
    std::memset (frameSpectra, 0, sizeof (frameSpectra));
    std::memset (overlapAddBuffers, 0, sizeof (overlapAddBuffers));

    for (auto& channelStates : bandStates)
        for (auto& state : channelStates)
        {
            state.kneeHalfWidthDb = 2.0f;
            state.kneeFactor = 0.125f;
        }

    // Each filter owns its coefficient set for life; later changes are written into it in place,
    // so the audio thread never sees a set being released.
    for (auto& filter : smoothingFilters)
        filter.coefficients = new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
}

SpindrelAudioProcessor::~SpindrelAudioProcessor() = default;

const juce::String SpindrelAudioProcessor::getName() const { return "Spindrel"; }
void SpindrelAudioProcessor::releaseResources() {}
double SpindrelAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool SpindrelAudioProcessor::acceptsMidi() const { return false; }
bool SpindrelAudioProcessor::producesMidi() const { return false; }
bool SpindrelAudioProcessor::isMidiEffect() const { return false; }
bool SpindrelAudioProcessor::hasEditor() const { return true; }
int SpindrelAudioProcessor::getNumPrograms() { return 1; }
int SpindrelAudioProcessor::getCurrentProgram() { return 0; }
void SpindrelAudioProcessor::setCurrentProgram (int) {}
const juce::String SpindrelAudioProcessor::getProgramName (int) { return {}; }
void SpindrelAudioProcessor::changeProgramName (int, const juce::String&) {}

juce::AudioProcessorEditor* SpindrelAudioProcessor::createEditor()
{
    return new SpindrelAudioProcessorEditor (*this, valueTreeState);
}

bool SpindrelAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.outputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.outputBuses[0];
    const auto input = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.inputBuses[0];

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return input == output;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new SpindrelAudioProcessor();
}
