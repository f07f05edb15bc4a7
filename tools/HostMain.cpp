// spindrel-host: renders a WAV file through the built plug-in binary, as a host would.

#include "tools/PluginHost.h"

#include <iostream>

using namespace spindrel::host;

namespace
{
// Prints the usage text. The loudness described here is what rmsDbfs computes: the mean square of
// every sample of both channels, without weighting or gating.
void printUsage()
{
    std::cout <<
        "Usage: spindrel-host [options] INPUT.wav OUTPUT.wav\n"
        "       spindrel-host --make-demo FILE.wav [--rate HZ]\n"
        "       spindrel-host --list [--format vst3|lv2] [--plugin PATH]\n"
        "\n"
        "Loads the Spindrel plug-in binary through JUCE's plug-in hosting, processes INPUT.wav\n"
        "(stereo; a mono file is duplicated to both channels) in blocks and writes OUTPUT.wav at\n"
        "the same sample rate. It prints the latency the plug-in reports and the loudness of the\n"
        "input and of the output.\n"
        "\n"
        "Loudness is the mean-square level of both channels over the whole file in dBFS (RMS):\n"
        "a full-scale square wave reads 0 dBFS and a full-scale sine -3.01 dBFS. It is not\n"
        "K-weighted and not gated, so it is a plain energy figure, not an LUFS reading.\n"
        "\n"
        "Options:\n"
        "  --format vst3|lv2   plug-in format to load (default vst3)\n"
        "  --plugin PATH       the .vst3 or .lv2 bundle (default: the one this build produced)\n"
        "  --set ID=VALUE      set a parameter in its own units before processing; repeatable,\n"
        "                      e.g. --set amount=60 --set mix=100 --set bypass=1\n"
        "  --block N           block size (default 512)\n"
        "  --float             write 32-bit float samples (default 24-bit integer)\n"
        "  --keep-latency      keep the plug-in's delay in the output; by default the output is\n"
        "                      shifted back by the reported latency so it lines up with the input\n"
        "  --list              print the parameters the host sees, with their value texts\n"
        "  --make-demo FILE    write a 10 s stereo demo WAV (drum-like bursts, pink-ish noise,\n"
        "                      chords) of this program's own making, then exit\n"
        "  --rate HZ           sample rate of the demo file (default 48000)\n"
        "  -h, --help          this text\n";
}

// Returns exit status 1, so main can exit with `return fail (...)`.
int fail (const juce::String& message)
{
    std::cerr << "spindrel-host: " << message << "\n";
    return 1;
}

// Lists every parameter the host sees, the host's bypass included, with its current value text;
// the bypass is marked so it is not taken for one of the plug-in's own.
void listParameters (HostedPlugin& plugin)
{
    auto& instance = plugin.processor();

    for (auto* p : instance.getParameters())
    {
        const bool host = p == instance.getBypassParameter();
        std::cout << juce::String (p->getParameterIndex()).paddedLeft (' ', 2) << "  "
                  << p->getName (64).paddedRight (' ', 14) << "  " << p->getText (p->getValue(), 64).paddedRight (' ', 10)
                  << "  steps " << p->getNumSteps() << (host ? "  (the host's bypass)" : "") << "\n";
    }
}
} // namespace

int main (int argc, char* argv[])
{
    // Sets up JUCE's message manager, whose dispatch loop HostedPlugin::prepare runs while a VST3
    // reports its latency.
    juce::ScopedJuceInitialiser_GUI juce;

    PluginFormat format = PluginFormat::vst3;
    juce::File bundle;
    juce::StringArray settings, files;
    juce::File demoFile;
    double demoRate = 48000.0;
    int blockSize = 512;
    bool floatOutput = false, keepLatency = false, list = false;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        // Consumes the next argument. At the end of argv it gives an empty string, so a trailing
        // --block yields 0, which the range check later rejects, and a trailing --format fails
        // parseFormat.
        auto next = [&]() -> juce::String { return i + 1 < argc ? juce::String (argv[++i]) : juce::String(); };

        if (arg == "-h" || arg == "--help")                { printUsage(); return 0; }
        else if (arg == "--format")                        { if (! parseFormat (next(), format)) return fail ("--format takes vst3 or lv2"); }
        else if (arg == "--plugin")                        bundle = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (arg == "--set")                           settings.add (next());
        else if (arg == "--block")                         blockSize = next().getIntValue();
        else if (arg == "--float")                         floatOutput = true;
        else if (arg == "--keep-latency")                  keepLatency = true;
        else if (arg == "--list")                          list = true;
        else if (arg == "--make-demo")                     demoFile = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (arg == "--rate")                          demoRate = next().getDoubleValue();
        else if (arg.startsWith ("-"))                     return fail ("unknown option " + arg + " (see --help)");
        else                                               files.add (arg);
    }

    juce::String error;

    // Demo mode comes before everything else: --list and any file names are ignored.
    if (demoFile != juce::File())
    {
        if (demoRate < 8000.0 || demoRate > 384000.0)
            return fail ("--rate must be between 8000 and 384000");

        const auto demo = demoSignal (demoRate);

        if (! writeWav (demoFile, demo, demoRate, 24, error))
            return fail (error);

        std::cout << "wrote " << demoFile.getFullPathName() << ": " << demo.getNumSamples() << " samples at "
                  << demoRate << " Hz, stereo, 24-bit, loudness " << juce::String (rmsDbfs (demo), 2) << " dBFS RMS\n";
        return 0;
    }

    // Without --plugin, the bundle this build produced for the chosen format is used.
    if (bundle == juce::File())
        bundle = builtBundle (format);

    if (list)
    {
        // Listing needs no WAV, so it loads at a fixed 48000 Hz; the block size is not
        // range-checked on this path.
        auto plugin = HostedPlugin::load (format, bundle, 48000.0, blockSize, error);

        if (plugin == nullptr)
            return fail (error);

        listParameters (*plugin);
        return 0;
    }

    if (files.size() != 2)
    {
        printUsage();
        // Exit status 2 marks a usage error, apart from the 1 that fail() returns.
        return 2;
    }

    if (blockSize < 1 || blockSize > 65536)
        return fail ("--block must be between 1 and 65536");

    juce::AudioBuffer<float> input;
    double sampleRate = 0.0;

    if (! readWav (juce::File::getCurrentWorkingDirectory().getChildFile (files[0]), input, sampleRate, error))
        return fail (error);

    if (input.getNumChannels() == 1)
    {
        // keepExistingContent keeps channel 0 before it is copied into the new channel 1.
        input.setSize (2, input.getNumSamples(), true);
        input.copyFrom (1, 0, input, 0, 0, input.getNumSamples());
    }
    else if (input.getNumChannels() > 2)
    {
        std::cerr << "spindrel-host: only the first two of " << input.getNumChannels() << " channels are processed\n";
        // Shrinking keeps the first two channels' samples and drops the rest.
        input.setSize (2, input.getNumSamples(), true);
    }

    // The plug-in runs at the file's own rate, so the output is written at that rate too.
    auto plugin = HostedPlugin::load (format, bundle, sampleRate, blockSize, error);

    if (plugin == nullptr)
        return fail (error);

    auto& instance = plugin->processor();
    // This marks the run as offline rendering.
    instance.setNonRealtime (true);
    // The instance is prepared before parameters are set and before any block runs.
    plugin->prepare (sampleRate, blockSize);

    for (auto& setting : settings)
    {
        // The text before "=" is the ID; findSpec also accepts a display name such as "Dry/wet
        // mix".
        const auto id = setting.upToFirstOccurrenceOf ("=", false, false).trim();
        const auto* spec = findSpec (id);
        auto* parameter = plugin->parameter (id);

        if (spec == nullptr || parameter == nullptr || ! setting.containsChar ('='))
            return fail ("unknown parameter setting \"" + setting + "\" (IDs: amount, anticlash, attack, release, "
                         "lowfreq, highfreq, smoothing, contrast, tremolo, mix, bypass, sidechain, mid, side, preserveEQ)");

        // The value is clamped to the spec's range in its own units, converted per format, then
        // clamped to 0..1. With --set amount=150, the value becomes 100 and then 1.0.
        const float plain = juce::jlimit (spec->start, spec->end, setting.fromFirstOccurrenceOf ("=", false, false).getFloatValue());
        parameter->setValue (juce::jlimit (0.0f, 1.0f, normalisedValue (format, *spec, plain)));
    }

    // Process the file, then as much silence as the plug-in delays its output, and drop that
    // much from the start: the output lines up with the input. The latency an LV2 reports is
    // known once it has run, so it is read after the file has passed.
    auto processed = processInBlocks (instance, input, { blockSize });
    const int latency = instance.getLatencySamples();
    juce::AudioBuffer<float> output (2, input.getNumSamples());

    if (keepLatency)
    {
        output.makeCopyOf (processed);
    }
    else
    {
        // This is as much silence as the plug-in delays, so the delayed end of the file is flushed
        // out.
        juce::AudioBuffer<float> tail (2, latency);
        tail.clear();
        // With no latency the tail is empty, and both copies below reduce to one full copy from
        // processed.
        const auto tailOut = latency > 0 ? processInBlocks (instance, tail, { blockSize }) : tail;
        const int length = input.getNumSamples();

        for (int ch = 0; ch < 2; ++ch)
        {
            // For 1000 samples and a latency of 100: processed[100..1000) fills output[0..900),
            // then tailOut[0..100) fills output[900..1000). With a latency of 1500, the first copy
            // is empty and 1000 samples come from tailOut starting at 500.
            const int fromMain = juce::jmax (0, length - latency);
            output.copyFrom (ch, 0, processed, ch, juce::jmin (latency, length), fromMain);
            output.copyFrom (ch, fromMain, tailOut, ch, juce::jmax (0, latency - length), length - fromMain);
        }
    }

    const auto outputFile = juce::File::getCurrentWorkingDirectory().getChildFile (files[1]);

    if (! writeWav (outputFile, output, sampleRate, floatOutput ? 32 : 24, error))
        return fail (error);

    // The check runs after writing, so the file exists even when the run reports failure below.
    const auto nonFinite = firstNonFinite (output);

    std::cout << "plug-in:          " << instance.getName() << " (" << formatName (format) << ") "
              << bundle.getFullPathName() << "\n"
              << "audio:            " << input.getNumSamples() << " samples at " << sampleRate
              << " Hz, stereo, blocks of " << blockSize << "\n"
              << "latency:          " << latency << " samples (" << juce::String (1000.0 * latency / sampleRate, 1)
              << " ms)" << (keepLatency ? ", kept in the output" : ", compensated in the output") << "\n"
              << "input loudness:   " << juce::String (rmsDbfs (input), 2) << " dBFS RMS (peak "
              << juce::String (peakDbfs (input), 2) << " dBFS)\n"
              << "output loudness:  " << juce::String (rmsDbfs (output), 2) << " dBFS RMS (peak "
              << juce::String (peakDbfs (output), 2) << " dBFS)\n"
              << "wrote:            " << outputFile.getFullPathName() << (floatOutput ? " (32-bit float)" : " (24-bit)") << "\n";

    // Non-finite output gives exit status 1, but only after the full report has been printed.
    if (nonFinite >= 0)
        return fail ("the output holds a non-finite sample at " + juce::String (nonFinite));

    return 0;
}
