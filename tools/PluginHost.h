#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

/** Loads the built plug-in binaries through JUCE's own hosting classes and drives them the way
    a host does: the host program, the validator, the host tests and the benchmarks share this. */
namespace spindrel::host
{
enum class PluginFormat { vst3, lv2 };

const char* formatName (PluginFormat);
bool parseFormat (const juce::String& text, PluginFormat& result);

/** The bundle this build produced for a format (Spindrel.vst3 or Spindrel.lv2). */
juce::File builtBundle (PluginFormat);

/** A plug-in instance together with the hosting machinery it depends on, destroyed in order. */
class HostedPlugin
{
public:
    /** Loads the bundle (a .vst3 folder, or an LV2 bundle folder) and creates one instance.
        Returns nullptr and fills error on failure. Call on the message thread. */
    static std::unique_ptr<HostedPlugin> load (PluginFormat, const juce::File& bundle, double sampleRate,
                                               int blockSize, juce::String& error);

    ~HostedPlugin();

    juce::AudioPluginInstance& processor() { return *instance; }
    juce::AudioPluginInstance* operator->() { return instance.get(); }
    PluginFormat format() const { return pluginFormat; }
    const juce::PluginDescription& description() const { return pluginDescription; }

    /** One of the plug-in's own fifteen parameters by its ID ("amount", "bypass" ...), never the
        host's bypass parameter. Null if the instance does not show it. */
    juce::AudioProcessorParameter* parameter (const juce::String& id);

    /** prepareToPlay, then waits (pumping this thread's messages, at most a second) until a
        changed latency has reached the host: the JUCE VST3 client reports it from its own message
        thread. An LV2 reports its latency through a port, so only after it has run. */
    void prepare (double sampleRate, int blockSize);

    /** The plug-in's own parameters, without the host's bypass parameter. */
    juce::Array<juce::AudioProcessorParameter*> ownParameters();

    /** The host's bypass parameter (the VST3 bypass, the LV2 "enabled" port), or null. */
    juce::AudioProcessorParameter* hostBypass() { return instance->getBypassParameter(); }

    /** The state the plug-in itself writes, unwrapped from the host's container. */
    juce::MemoryBlock getPluginState();
    /** Hands data to the plug-in's own state restore, wrapped the way the host's container expects. */
    void setPluginState (const juce::MemoryBlock& data);

    /** Processes a few samples of silence so that parameter and latency reports that travel with
        the audio callback (LV2 atom messages and latency port, VST3 output changes) arrive. */
    void settle (int numSamples = 64);

private:
    struct Formats;
    HostedPlugin() = default;

    std::shared_ptr<Formats> formats;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::PluginDescription pluginDescription;
    PluginFormat pluginFormat = PluginFormat::vst3;
    juce::String savedStateTemplate;
};

/** What the plug-in promises about one of its parameters, in its own units. */
struct ParameterSpec
{
    const char* id;
    const char* name;
    float start, end, interval, skew;
    bool isSwitch;

    juce::NormalisableRange<float> range() const { return { start, end, interval, skew }; }
};

const std::vector<ParameterSpec>& parameterSpecs();
const ParameterSpec* findSpec (const juce::String& id);

/** Plain value of a normalised value as the plug-in reads it (snapped to its interval, unless
    asked not to). The LV2 host maps its parameters linearly between minimum and maximum; VST3
    uses the plug-in's range. */
float plainValue (PluginFormat, const ParameterSpec&, float normalised, bool snapToInterval = true);
float normalisedValue (PluginFormat, const ParameterSpec&, float plain);

//==================================================================================================
/** How the blocks are handed to the plug-in. */
enum class Bypass { none, host };

/** Runs a whole signal through the instance, block lengths taken from the list in turn (0-length
    blocks included). The instance must be prepared. Channels beyond the input's read as silence. */
juce::AudioBuffer<float> processInBlocks (juce::AudioPluginInstance&, const juce::AudioBuffer<float>& input,
                                          const std::vector<int>& blockLengths, Bypass = Bypass::none);

/** A buffer with the channel count the instance's buses need for a block of n samples. */
int channelsNeeded (juce::AudioPluginInstance&);

//==================================================================================================
// Measurements

/** Mean-square level of all channels over the whole buffer, in dBFS: a full-scale square wave
    reads 0 dBFS, a full-scale sine -3.01 dBFS. Not frequency-weighted, not gated. -inf for silence. */
double rmsDbfs (const juce::AudioBuffer<float>&, int startSample = 0, int numSamples = -1);
double peakDbfs (const juce::AudioBuffer<float>&, int startSample = 0, int numSamples = -1);
/** Index of the first non-finite sample in [start, end) of any channel, or -1. */
int firstNonFinite (const juce::AudioBuffer<float>&, int startSample = 0, int endSample = -1);
/** Largest absolute difference between output and input delayed by latency (channels of both). */
float maxDelayedDifference (const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& input, int latency);

//==================================================================================================
// Signals and files

juce::AudioBuffer<float> noise (int channels, int samples, float level, unsigned seed);
/** About ten seconds of drum-like bursts, pink-ish noise and a chord, of our own making. */
juce::AudioBuffer<float> demoSignal (double sampleRate, double seconds = 10.0);

bool readWav (const juce::File&, juce::AudioBuffer<float>& result, double& sampleRate, juce::String& error);
bool writeWav (const juce::File&, const juce::AudioBuffer<float>&, double sampleRate, int bitsPerSample,
               juce::String& error);
} // namespace spindrel::host
