/*
 * Loads the plug-in from a bundle through JUCE's VST3 or LV2 hosting and offers the helpers the
 * command-line tools build on. One Formats object holds both formats and is shared by every live
 * HostedPlugin; load() finds the plug-in's description, refuses an LV2 bundle that a same-URI
 * bundle in the default folders would shadow, and creates the instance. prepare() must come before
 * rendering, and for VST3 it waits for a changed latency. Parameters are matched to the fixed
 * ParameterSpec table by display name. State is unwrapped from and rewrapped into each host's own
 * format. Block rendering, level measurement, test signals and WAV I/O follow.
 */
#include "tools/PluginHost.h"

#include <cmath>
#include <mutex>
#include <random>
#include <set>
#include <vector>

namespace spindrel::host
{
const char* formatName (PluginFormat format)
{
    // Any value other than vst3 is reported as LV2.
    return format == PluginFormat::vst3 ? "VST3" : "LV2";
}

// The comparison ignores case, and result is left untouched when the text names neither format.
bool parseFormat (const juce::String& text, PluginFormat& result)
{
    if (text.equalsIgnoreCase ("vst3")) { result = PluginFormat::vst3; return true; }
    if (text.equalsIgnoreCase ("lv2"))  { result = PluginFormat::lv2;  return true; }
    return false;
}

juce::File builtBundle (PluginFormat format)
{
    // The two paths are compile-time macros, so the default is whatever bundle this build
    // produced.
    return juce::File (format == PluginFormat::vst3 ? SPINDREL_VST3_BUNDLE : SPINDREL_LV2_BUNDLE);
}

//==================================================================================================
// Both formats live in one manager shared by every instance alive; the LV2 format owns the lilv
// world its instances use, so it must outlive them.
struct HostedPlugin::Formats
{
    // The manager owns both formats once they are added; the raw vst3 and lv2 pointers only give
    // typed access to them.
    Formats()
    {
        manager.addFormat (vst3 = new juce::VST3PluginFormat());

        // The LV2 format loads every bundle of the default folders when it is made. A copy the
        // user installed in ~/.lv2 declares the same URI as the bundle under test and would win,
        // so ~ points at an empty folder for that moment.
        const juce::TemporaryFile emptyHome;
        // TemporaryFile only supplies a unique path, so the directory is made here; it has to
        // exist before lilv scans it.
        emptyHome.getFile().createDirectory();
        // Kept so HOME can be put back once the LV2 format has made its world.
        const auto home = juce::SystemStats::getEnvironmentVariable ("HOME", {});
        setenv ("HOME", emptyHome.getFile().getFullPathName().toRawUTF8(), 1);
        manager.addFormat (lv2 = new juce::LV2PluginFormat());
        // These are read while HOME still points at the empty folder, so they are the paths lilv
        // actually searched.
        const auto defaults = lv2->getDefaultLocationsToSearch();

        for (int i = 0; i < defaults.getNumPaths(); ++i)
            lilvFolders.push_back (defaults[i]); // ~ expanded as lilv saw it

        setenv ("HOME", home.toRawUTF8(), 1);
        emptyHome.getFile().deleteRecursively();
    }

    // A weak_ptr lets the object die with the last HostedPlugin and be built afresh on the next
    // load; the mutex makes concurrent loads share one object instead of each making a lilv world.
    static std::shared_ptr<Formats> shared()
    {
        static std::mutex mutex;
        static std::weak_ptr<Formats> current;
        const std::lock_guard<std::mutex> lock (mutex);

        auto formats = current.lock();

        if (formats == nullptr)
            current = formats = std::make_shared<Formats>();

        return formats;
    }

    juce::AudioPluginFormatManager manager;
    juce::VST3PluginFormat* vst3 = nullptr;
    juce::LV2PluginFormat* lv2 = nullptr;
    // Folders already handed to searchPathsForPlugins, so each is scanned once per Formats object.
    std::set<juce::String> lv2FoldersLoaded;
    std::vector<juce::File> lilvFolders; // the default folders whose bundles lilv loaded
};

namespace
{
/** The plug-in URI an LV2 bundle's manifest declares. */
juce::String lv2UriOfBundle (const juce::File& bundle)
{
    // A missing manifest loads as an empty string and yields an empty URI. Only a URI in angle
    // brackets right before the first "a lv2:Plugin" is found; for example, "<urn:x:y> a
    // lv2:Plugin" gives "urn:x:y".
    const auto manifest = bundle.getChildFile ("manifest.ttl").loadFileAsString();
    const auto declaration = manifest.indexOf ("a lv2:Plugin");

    if (declaration < 0)
        return {};

    const auto head = manifest.substring (0, declaration);
    const auto open = head.lastIndexOfChar ('<');
    const auto close = head.lastIndexOfChar ('>');
    return open >= 0 && close > open ? head.substring (open + 1, close) : juce::String();
}

/** A bundle in the standard LV2 folders that declares the same URI: lilv would load it first and
    the bundle asked for would never be the one instantiated. */
juce::File shadowingBundle (const std::vector<juce::File>& folders, const juce::String& uri, const juce::File& bundle)
{
    // Only directories named *.lv2 directly inside each folder are checked. The match is plain
    // text on "<uri>", and the bundle being loaded is skipped.
    for (const auto& folder : folders)
        for (const auto& other : folder.findChildFiles (juce::File::findDirectories, false, "*.lv2"))
            if (other != bundle && other.getChildFile ("manifest.ttl").loadFileAsString().contains ("<" + uri + ">"))
                return other;

    return {};
}

constexpr const char* vst3StateTag = "VST3PluginState";
constexpr const char* vst3ComponentTag = "IComponent";
constexpr const char* lv2StateKey = ":StateString>";
} // namespace

std::unique_ptr<HostedPlugin> HostedPlugin::load (PluginFormat format, const juce::File& bundle, double sampleRate,
                                                  int blockSize, juce::String& error)
{
    if (! bundle.exists())
    {
        error = "no such bundle: " + bundle.getFullPathName();
        return nullptr;
    }

    std::unique_ptr<HostedPlugin> hosted (new HostedPlugin());
    // The shared formats are attached before any instance exists, so they outlive it.
    hosted->formats = Formats::shared();
    hosted->pluginFormat = format;
    auto& formats = *hosted->formats;

    juce::OwnedArray<juce::PluginDescription> found;

    if (format == PluginFormat::vst3)
    {
        // VST3 types are found from the bundle path; LV2 types are found from the URI further
        // down.
        formats.vst3->findAllTypesForFile (found, bundle.getFullPathName());
    }
    else
    {
        const auto folder = bundle.getParentDirectory().getFullPathName();

        // insert().second is true only the first time a folder is seen, so lilv loads each parent
        // folder once.
        if (formats.lv2FoldersLoaded.insert (folder).second)
            formats.lv2->searchPathsForPlugins (juce::FileSearchPath (folder), false, false);

        const auto uri = lv2UriOfBundle (bundle);

        if (uri.isEmpty())
        {
            error = "no plug-in declared in " + bundle.getChildFile ("manifest.ttl").getFullPathName();
            return nullptr;
        }

        // Loading would succeed but would instantiate the other bundle, so this fails with an
        // error instead.
        if (const auto other = shadowingBundle (formats.lilvFolders, uri, bundle); other != juce::File())
        {
            error = other.getFullPathName() + " declares the same plug-in and would be loaded instead of "
                  + bundle.getFullPathName();
            return nullptr;
        }

        formats.lv2->findAllTypesForFile (found, uri);
    }

    if (found.isEmpty())
    {
        error = juce::String ("no ") + formatName (format) + " plug-in found in " + bundle.getFullPathName();
        return nullptr;
    }

    // Only the first type found is used.
    hosted->pluginDescription = *found.getFirst();
    hosted->instance = formats.manager.createPluginInstance (hosted->pluginDescription, sampleRate, blockSize, error);

    if (hosted->instance == nullptr)
    {
        // Some failures leave the error text empty, so a generic message is supplied.
        if (error.isEmpty())
            error = "the plug-in could not be instantiated";
        return nullptr;
    }

    return hosted;
}

HostedPlugin::~HostedPlugin()
{
    if (instance != nullptr)
        instance->releaseResources();

    // Resetting here destroys the instance before the shared formats pointer is released, whatever
    // order the members are declared in.
    instance.reset();
}

void HostedPlugin::prepare (double sampleRate, int blockSize)
{
    // The old latency is the signal that the new one has arrived.
    const int before = instance->getLatencySamples();
    instance->prepareToPlay (sampleRate, blockSize);

    if (pluginFormat != PluginFormat::vst3)
        return;

    // A VST3 latency change can reach the instance through the message thread. The loop pumps it
    // in 2 ms steps until the value differs, for at most one second; if the latency never changes,
    // the full second passes.
    auto* messages = juce::MessageManager::getInstance();
    const auto deadline = juce::Time::getMillisecondCounter() + 1000;

    while (instance->getLatencySamples() == before && juce::Time::getMillisecondCounter() < deadline)
        messages->runDispatchLoopUntil (2);
}

// Leaves out the host's bypass, so only the plug-in's own parameters are returned.
juce::Array<juce::AudioProcessorParameter*> HostedPlugin::ownParameters()
{
    juce::Array<juce::AudioProcessorParameter*> result;

    for (auto* p : instance->getParameters())
        if (p != instance->getBypassParameter())
            result.add (p);

    return result;
}

juce::AudioProcessorParameter* HostedPlugin::parameter (const juce::String& id)
{
    // Both an ID and a display name resolve here. The match below uses the name, because that is
    // what the hosted instance reports.
    const auto* spec = findSpec (id);

    if (spec == nullptr)
        return nullptr;

    for (auto* p : ownParameters())
        if (p->getName (256) == spec->name)
            return p;

    return nullptr;
}

void HostedPlugin::settle (int numSamples)
{
    // This is one block of numSamples of silence, across as many channels as the instance has
    // inputs or outputs.
    juce::AudioBuffer<float> silence (channelsNeeded (*instance), numSamples);
    silence.clear();
    juce::MidiBuffer midi;
    instance->processBlock (silence, midi);
}

// The VST3 host keeps the component's state as base64 inside its own XML; the JUCE VST3 client
// appends private data behind the plug-in's bytes. The LV2 host keeps a Turtle document in which
// the JUCE LV2 client stores the plug-in's bytes as a base64 string property.
juce::MemoryBlock HostedPlugin::getPluginState()
{
    juce::MemoryBlock hostState;
    instance->getStateInformation (hostState);
    juce::MemoryBlock payload;

    if (pluginFormat == PluginFormat::vst3)
    {
        // The component's bytes are the base64 text of the IComponent child in the host's XML.
        if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
            if (auto* component = xml->getChildByName (vst3ComponentTag))
                payload.fromBase64Encoding (component->getAllSubText());

        static constexpr const char magic[] = "JUCEPrivateData";
        const auto magicLength = sizeof (magic) - 1;
        const auto size = payload.getSize();

        // There must be room for the magic and one 64-bit size, and the bytes must end with the
        // magic, before any trailer is stripped.
        if (size >= magicLength + sizeof (juce::int64)
            && std::memcmp (static_cast<const char*> (payload.getData()) + size - magicLength, magic, magicLength) == 0)
        {
            juce::uint64 privateSize = 0;
            std::memcpy (&privateSize, static_cast<const char*> (payload.getData()) + size - magicLength - sizeof (privateSize),
                         sizeof (privateSize));
            // The trailer is taken as the private data, two 64-bit words and the magic, and the
            // size just before the magic says how long the private data is.
            const auto ownSize = size - (size_t) privateSize - magicLength - 2 * sizeof (juce::int64);

            // If the stored size is larger than the payload, the unsigned subtraction wraps past
            // size and the payload is left whole.
            if (ownSize <= size)
                payload.setSize (ownSize);
        }
    }
    else
    {
        // The bytes are the first quoted string after the key; without the key, the checks below
        // leave the payload empty.
        const auto text = hostState.toString();
        const auto key = text.indexOf (lv2StateKey);
        const auto open = text.indexOfChar (key, '"');
        const auto close = text.indexOfChar (open + 1, '"');

        if (key >= 0 && open > key && close > open)
            payload.fromBase64Encoding (text.substring (open + 1, close));
    }

    return payload;
}

// For VST3 the host XML carries only the component's bytes and no private trailer.
void HostedPlugin::setPluginState (const juce::MemoryBlock& data)
{
    if (pluginFormat == PluginFormat::vst3)
    {
        juce::XmlElement xml (vst3StateTag);
        xml.createNewChildElement (vst3ComponentTag)->addTextElement (data.toBase64Encoding());
        juce::MemoryBlock hostState;
        juce::AudioProcessor::copyXmlToBinary (xml, hostState);
        instance->setStateInformation (hostState.getData(), (int) hostState.getSize());
        return;
    }

    // A fresh document of the host's own making, with the plug-in's bytes replaced.
    juce::MemoryBlock hostState;
    // For LV2 the current document serves as a template, so only the quoted payload changes.
    instance->getStateInformation (hostState);
    auto text = hostState.toString();
    const auto key = text.indexOf (lv2StateKey);
    const auto open = text.indexOfChar (key, '"');
    const auto close = text.indexOfChar (open + 1, '"');
    jassert (key >= 0 && open > key && close > open);

    // Cutting at open + 1 and at close keeps both quote marks around the new base64.
    text = text.substring (0, open + 1) + data.toBase64Encoding() + text.substring (close);
    instance->setStateInformation (text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
}

//==================================================================================================
const std::vector<ParameterSpec>& parameterSpecs()
{
    // Display names must match what the plug-in reports, because parameter() matches on them;
    // findSpec also accepts them. The highfreq bounds are the lowfreq bounds times 1.6.
    static const std::vector<ParameterSpec> specs {
        { "amount", "Amount", 0.0f, 100.0f, 1.0f, 1.0f, false },
        { "anticlash", "Anti-clashing", 0.0f, 100.0f, 1.0f, 1.0f, false },
        { "attack", "Attack", 0.0f, 120.0f, 1.0f, 1.0f, false },
        { "release", "Release", 10.0f, 300.0f, 0.1f, 0.6f, false },
        { "lowfreq", "Low Freq", 21.0f, 13250.0f, 0.1f, 0.25f, false },
        { "highfreq", "High Freq", 21.0f * 1.6f, 13250.0f * 1.6f, 1.0f, 0.4f, false },
        { "smoothing", "Smoothing", 0.0f, 100.0f, 1.0f, 1.0f, false },
        { "contrast", "Contrast", -100.0f, 100.0f, 1.0f, 1.0f, false },
        { "tremolo", "Tremolo", 0.0f, 2.0f, 0.01f, 1.0f, false },
        { "mix", "Dry/wet mix", 0.0f, 100.0f, 1.0f, 1.0f, false },
        { "bypass", "Bypass", 0.0f, 1.0f, 1.0f, 1.0f, true },
        { "sidechain", "Sidechain", 0.0f, 1.0f, 1.0f, 1.0f, true },
        { "mid", "Mid", 0.0f, 1.0f, 1.0f, 1.0f, true },
        { "side", "Side", 0.0f, 1.0f, 1.0f, 1.0f, true },
        { "preserveEQ", "Preserve EQ", 0.0f, 1.0f, 1.0f, 1.0f, true },
    };
    return specs;
}

// Takes the first entry whose ID or display name equals the text exactly, with case counted.
const ParameterSpec* findSpec (const juce::String& id)
{
    for (auto& spec : parameterSpecs())
        if (id == spec.id || id == spec.name)
            return &spec;

    return nullptr;
}

float plainValue (PluginFormat format, const ParameterSpec& spec, float normalised, bool snapToInterval)
{
    const auto range = spec.range();
    // For LV2 the map is linear between start and end with no skew: release (10 to 300) at 0.5
    // gives 155. For VST3 it goes through the spec's range.
    const float plain = format == PluginFormat::lv2 ? spec.start + normalised * (spec.end - spec.start)
                                                    : range.convertFrom0to1 (normalised);
    return snapToInterval ? range.snapToLegalValue (plain) : plain;
}

float normalisedValue (PluginFormat format, const ParameterSpec& spec, float plain)
{
    // This is the inverse of plainValue: for LV2, release 155 gives (155 - 10) / 290 = 0.5.
    if (format == PluginFormat::lv2)
        return (plain - spec.start) / (spec.end - spec.start);

    return spec.range().convertTo0to1 (plain);
}

//==================================================================================================
int channelsNeeded (juce::AudioPluginInstance& instance)
{
    // One buffer has to carry both inputs and outputs, so it takes the larger count.
    return juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
}

juce::AudioBuffer<float> processInBlocks (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input,
                                          const std::vector<int>& blockLengths, Bypass bypass)
{
    // Block lengths are used in turn: {100, 50} over 320 samples gives blocks of 100, 50, 100, 50
    // and a last one of 20.
    const int total = input.getNumSamples();
    const int channels = channelsNeeded (instance);
    // At least 1, so the work buffer is always allocated.
    const int longest = juce::jmax (1, *std::max_element (blockLengths.begin(), blockLengths.end()));

    // The result has one channel per plug-in output, and at least one.
    juce::AudioBuffer<float> output (juce::jmax (1, instance.getTotalNumOutputChannels()), total);
    juce::AudioBuffer<float> block (channels, longest);
    juce::MidiBuffer midi;

    // The LV2 host has no bypassed render call of its own: it is its "enabled" port that bypasses.
    if (bypass == Bypass::host)
        if (auto* hostBypass = instance.getBypassParameter())
            hostBypass->setValue (1.0f);

    output.clear();

    if (*std::max_element (blockLengths.begin(), blockLengths.end()) <= 0)
        return output; // nothing would ever advance

    int position = 0;

    for (size_t b = 0; position < total; ++b)
    {
        const int length = juce::jmin (blockLengths[b % blockLengths.size()], total - position);
        // avoidReallocating keeps the allocation made for the longest block.
        block.setSize (channels, length, false, false, true);
        block.clear();

        // Channels the input lacks, such as extra inputs, stay silent.
        for (int ch = 0; ch < juce::jmin (channels, input.getNumChannels()); ++ch)
            block.copyFrom (ch, 0, input, ch, position, length);

        midi.clear();

        if (bypass == Bypass::host)
            instance.processBlockBypassed (block, midi);
        else
            instance.processBlock (block, midi);

        // Only output channels are kept; the rest of the buffer was input-only.
        for (int ch = 0; ch < juce::jmin (output.getNumChannels(), channels); ++ch)
            output.copyFrom (ch, position, block, ch, 0, length);

        position += length;
    }

    return output;
}

//==================================================================================================
double rmsDbfs (const juce::AudioBuffer<float>& buffer, int start, int numSamples)
{
    // A negative count means up to the end of the buffer.
    if (numSamples < 0)
        numSamples = buffer.getNumSamples() - start;

    double sum = 0.0;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const auto* samples = buffer.getReadPointer (ch, start);

        for (int i = 0; i < numSamples; ++i)
            sum += (double) samples[i] * (double) samples[i];
    }

    const auto count = (double) numSamples * buffer.getNumChannels();
    // This is the mean square over every channel, so a full-scale square wave gives 0 dB. Silence
    // or an empty range gives minus infinity.
    return count > 0 && sum > 0.0 ? 10.0 * std::log10 (sum / count) : -std::numeric_limits<double>::infinity();
}

double peakDbfs (const juce::AudioBuffer<float>& buffer, int start, int numSamples)
{
    if (numSamples < 0)
        numSamples = buffer.getNumSamples() - start;

    float peak = 0.0f;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < numSamples; ++i)
            peak = juce::jmax (peak, std::abs (buffer.getSample (ch, start + i)));

    // A peak of 0.5 gives 20·log10(0.5) ≈ -6.02 dBFS.
    return peak > 0.0f ? 20.0 * std::log10 ((double) peak) : -std::numeric_limits<double>::infinity();
}

int firstNonFinite (const juce::AudioBuffer<float>& buffer, int start, int end)
{
    if (end < 0)
        end = buffer.getNumSamples();

    // Time is scanned in the outer loop, so the earliest bad sample index is returned whatever its
    // channel; -1 means all are finite.
    for (int i = start; i < end; ++i)
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return i;

    return -1;
}

float maxDelayedDifference (const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& input, int latency)
{
    float worst = 0.0f;

    for (int ch = 0; ch < juce::jmin (output.getNumChannels(), input.getNumChannels()); ++ch)
        for (int i = 0; i < output.getNumSamples(); ++i)
        {
            // The expected value is the input delayed by latency, and zero where that index falls
            // outside the input.
            const float expected = i >= latency && i - latency < input.getNumSamples() ? input.getSample (ch, i - latency) : 0.0f;
            const float difference = std::abs (output.getSample (ch, i) - expected);
            // A NaN difference turns into infinity, and jmax then holds it, so a NaN anywhere
            // shows as an infinite error.
            worst = std::isnan (difference) ? std::numeric_limits<float>::infinity() : juce::jmax (worst, difference);
        }

    return worst;
}

//==================================================================================================
juce::AudioBuffer<float> noise (int channels, int samples, float level, unsigned seed)
{
    // The seed alone fixes the values, and each is uniform between -level and level.
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-level, level);
    juce::AudioBuffer<float> buffer (channels, samples);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (ch, i, uniform (random));

    return buffer;
}

juce::AudioBuffer<float> demoSignal (double sampleRate, double seconds)
{
    // The sample count is truncated toward zero.
    const int length = (int) (sampleRate * seconds);
    juce::AudioBuffer<float> out (2, length);
    out.clear();

    // A fixed seed makes every demo file identical for a given rate.
    std::mt19937 random (20240611);
    std::uniform_real_distribution<float> white (-1.0f, 1.0f);
    const double twoPi = juce::MathConstants<double>::twoPi;
    const double beat = 0.5; // 120 beats per minute

    // Chords of a saw-like tone (six harmonics), one per 2.5 s: A minor, F, C, G.
    const double chords[4][3] = { { 220.0, 261.63, 329.63 }, { 174.61, 220.0, 261.63 },
                                  { 196.0, 261.63, 329.63 }, { 196.0, 246.94, 293.66 } };

    float pinkState[2][3] = {};
    float hatPrevious = 0.0f;

    for (int i = 0; i < length; ++i)
    {
        const double t = i / sampleRate;
        const double inBeat = std::fmod (t, beat);
        // A bar is two beats, one second long.
        const double inBar = std::fmod (t, 2.0 * beat);
        float left = 0.0f, right = 0.0f;

        // Kick on every beat: a falling sine with a fast decay.
        {
            const double f0 = 45.0, f1 = 120.0, sweep = 0.04;
            // This phase integrates a frequency of f0 + (f1 - f0)·exp(-t/sweep), so the pitch
            // falls from 120 Hz toward 45 Hz.
            const double phase = twoPi * (f0 * inBeat + (f1 - f0) * sweep * (1.0 - std::exp (-inBeat / sweep)));
            const float kick = 0.7f * (float) (std::sin (phase) * std::exp (-inBeat / 0.18));
            left += kick;
            right += kick;
        }

        // Snare on the off-beats: a noise burst over a short tone.
        if (inBar >= beat)
        {
            // Time since the second beat of the bar.
            const double ts = inBar - beat;
            const float envelope = (float) std::exp (-ts / 0.09);
            const float body = (float) std::sin (twoPi * 185.0 * ts) * (float) std::exp (-ts / 0.05);
            left += 0.3f * envelope * white (random) + 0.2f * body;
            right += 0.3f * envelope * white (random) + 0.2f * body;
        }

        // Hi-hat on every half beat: differentiated noise, very short.
        {
            const double th = std::fmod (t, beat * 0.5);
            const float hatNoise = white (random);
            // Subtracting the previous noise value tilts the noise toward the highs. The left
            // channel takes it at 0.8 for a little width.
            const float hat = 0.15f * (hatNoise - hatPrevious) * (float) std::exp (-th / 0.025);
            hatPrevious = hatNoise;
            left += 0.8f * hat;
            right += hat;
        }

        // Pink-ish noise bed, decorrelated between the channels (three-pole approximation).
        for (int ch = 0; ch < 2; ++ch)
        {
            const float w = white (random);
            auto& s = pinkState[ch];
            // The pink-ish noise is three one-pole low-passes with different decays, summed with
            // some of the raw noise.
            s[0] = 0.99765f * s[0] + w * 0.0990460f;
            s[1] = 0.96300f * s[1] + w * 0.2965164f;
            s[2] = 0.57000f * s[2] + w * 1.0526913f;
            const float pink = 0.02f * (s[0] + s[1] + s[2] + w * 0.1848f);
            (ch == 0 ? left : right) += pink;
        }

        // The chord swells in over each 2.5 s.
        {
            // Past ten seconds the last chord is held instead of indexing beyond the table.
            const int chordIndex = juce::jmin (3, (int) (t / 2.5));
            const double tc = std::fmod (t, 2.5);
            const float envelope = (float) ((1.0 - std::exp (-tc / 0.3)) * std::exp (-tc / 4.0));
            float chordLeft = 0.0f, chordRight = 0.0f;

            for (int n = 0; n < 3; ++n)
                for (int h = 1; h <= 6; ++h)
                {
                    // Harmonic h has amplitude 1/h, and each note's phase is offset by its index.
                    // The left channel stresses the lowest note and the right channel the highest.
                    const float partial = (float) std::sin (twoPi * chords[chordIndex][n] * h * t + n) / (float) h;
                    chordLeft += partial * (n == 0 ? 1.0f : 0.6f);
                    chordRight += partial * (n == 2 ? 1.0f : 0.6f);
                }

            left += 0.05f * envelope * chordLeft;
            right += 0.05f * envelope * chordRight;
        }

        out.setSample (0, i, left);
        out.setSample (1, i, right);
    }

    // 10 ms fades, then a peak of -1 dBFS.
    const int fade = juce::jmin (length / 2, (int) (0.01 * sampleRate));
    out.applyGainRamp (0, fade, 0.0f, 1.0f);
    out.applyGainRamp (length - fade, fade, 1.0f, 0.0f);
    const float peak = out.getMagnitude (0, length);

    // Scaling by 10^(-1/20) ≈ 0.891 over the peak puts the loudest sample at -1 dBFS; an
    // all-silent buffer is left alone.
    if (peak > 0.0f)
        out.applyGain (juce::Decibels::decibelsToGain (-1.0f) / peak);

    return out;
}

bool readWav (const juce::File& file, juce::AudioBuffer<float>& result, double& sampleRate, juce::String& error)
{
    juce::WavAudioFormat wav;
    // The reader takes ownership of the stream.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

    if (reader == nullptr)
    {
        error = "cannot read " + file.getFullPathName() + " as WAV";
        return false;
    }

    // The buffer's length is an int, so longer files are refused, as are files with no channels.
    if (reader->lengthInSamples > std::numeric_limits<int>::max() || reader->numChannels < 1)
    {
        error = "unsupported WAV layout in " + file.getFullPathName();
        return false;
    }

    const int length = (int) reader->lengthInSamples;
    result.setSize ((int) reader->numChannels, length);
    // Both flags ask the reader to fill the left and right channels.
    reader->read (&result, 0, length, 0, true, true);
    sampleRate = reader->sampleRate;
    return true;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bitsPerSample,
               juce::String& error)
{
    // The old file is deleted first because JUCE's file output stream appends to an existing file.
    file.deleteFile();
    auto stream = file.createOutputStream();

    if (stream == nullptr)
    {
        error = "cannot create " + file.getFullPathName();
        return false;
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate,
                                                                          (unsigned int) buffer.getNumChannels(),
                                                                          bitsPerSample, {}, 0));

    if (writer == nullptr)
    {
        error = "cannot write a " + juce::String (bitsPerSample) + "-bit WAV";
        return false;
    }

    // Ownership passes only once the writer exists; if creation failed, the unique_ptr above still
    // closes the stream.
    stream.release(); // now owned by the writer
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}
} // namespace spindrel::host
