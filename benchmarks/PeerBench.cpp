// spindrel-bench-peers: the built Spindrel LV2 and other multiband compressors in one run, all
// loaded by JUCE's LV2 host and fed the same programme (48 kHz stereo, blocks of 512).
//
// The peers are set to compress hard (threshold -30 dB, ratio 20, attack 5 ms, release 50 ms on
// every band); Spindrel runs at its defaults. Prints each one's real-time factor and ours
// relative to it; a peer that cannot be loaded is reported and skipped. Never fails on a target.

#include <juce_audio_processors/juce_audio_processors.h>

#include "BenchSignal.h"
#include "BenchTiming.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace spindrel::bench;

namespace
{
// One block of 512 samples at 48 kHz is about 10.67 ms of audio.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// One parameter to set by its displayed name, with text the parameter's own getValueForText
// converts; meaning is only echoed in the printout.
struct Setting
{
    juce::String parameterName;
    juce::String text; // in the parameter's own unit, as the host's generic editor would take it
    juce::String meaning;
};

// One plug-in to load by its LV2 URI; label, package and bands are only printed, and settings are
// applied unless isOurs is set.
struct Plugin
{
    juce::String label;
    juce::String uri;
    juce::String package;
    juce::String bands;
    std::vector<Setting> settings;
    bool isOurs = false;
};

// The outcome of one run: when loaded is false only label, problem and isOurs mean anything and
// the figures stay zero.
struct Result
{
    juce::String label;
    bool loaded = false;
    juce::String problem;
    double cpuFactor = 0.0;
    double wallFactor = 0.0;
    double p99Percent = 0.0;
    double levelChangeDb = 0.0;
    int latency = 0;
    bool isOurs = false;
};

// 10^(−30/20) ≈ 0.0316228, the linear gain of −30 dB, for peers whose thresholds take a gain.
const juce::String minus30DbAsGain = "0.0316228";

std::vector<Plugin> pluginsToCompare()
{
    std::vector<Plugin> plugins;
    // Our plug-in comes first with no settings, so it runs at its defaults.
    plugins.push_back ({ "Spindrel (this build)", "https://tolvanik.com/plugins/spindrel", "built here", "300 spectral", {}, true });

    Plugin lsp { "LSP Multiband Compressor Stereo", "http://lsp-plug.in/plugins/lv2/mb_compressor_stereo",
                 "lsp-plugins-lv2", "8", {}, false };

    // Split enables run 1 to 7 while per-band settings run 0 to 7: eight bands have seven splits.
    for (int split = 1; split <= 7; ++split)
        lsp.settings.push_back ({ "Compression band enable " + juce::String (split), "1", "band on" });

    for (int band = 0; band <= 7; ++band)
    {
        const auto n = juce::String (band);
        lsp.settings.push_back ({ "Attack threshold " + n, minus30DbAsGain, "-30 dB as gain" });
        lsp.settings.push_back ({ "Ratio " + n, "20", "" });
        lsp.settings.push_back ({ "Attack time " + n, "5", "ms" });
        lsp.settings.push_back ({ "Release time " + n, "50", "ms" });
    }

    plugins.push_back (lsp);

    Plugin calf { "Calf Multiband Compressor", "http://calf.sourceforge.net/plugins/MultibandCompressor",
                  "calf-plugins", "4", {}, false };

    for (int band = 1; band <= 4; ++band)
    {
        const auto n = juce::String (band);
        calf.settings.push_back ({ "Bypass " + n, "0", "band on" });
        calf.settings.push_back ({ "Threshold " + n, minus30DbAsGain, "-30 dB as gain" });
        calf.settings.push_back ({ "Ratio " + n, "20", "" });
        calf.settings.push_back ({ "Attack " + n, "5", "ms" });
        calf.settings.push_back ({ "Release " + n, "50", "ms" });
    }

    plugins.push_back (calf);

    Plugin zam { "ZaMultiCompX2", "urn:zamaudio:ZaMultiCompX2", "zam-plugins", "3", {}, false };

    for (int band = 1; band <= 3; ++band)
    {
        const auto n = juce::String (band);
        zam.settings.push_back ({ "ZamComp " + n + " ON", "1", "band on" });
        zam.settings.push_back ({ "Threshold " + n, "-30", "dB" });
        zam.settings.push_back ({ "Ratio" + n, "20", "" });
        zam.settings.push_back ({ "Attack" + n, "5", "ms" });
        zam.settings.push_back ({ "Release" + n, "50", "ms" });
    }

    plugins.push_back (zam);
    return plugins;
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& name)
{
    // Names are compared in full, up to 256 characters; the first exact match wins and nullptr
    // means no such name.
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (256) == name)
            return parameter;

    return nullptr;
}

void printParameters (juce::AudioPluginInstance& instance, const char* heading)
{
    std::printf ("    %s:", heading);
    int column = 0;

    for (auto* parameter : instance.getParameters())
    {
        const auto entry = parameter->getName (64) + " = " + parameter->getCurrentValueAsText();
        // Four entries per line: a new indented line starts whenever the running column is a
        // multiple of four.
        std::printf ("%s%s", column++ % 4 == 0 ? "\n      " : "; ", entry.toRawUTF8());
    }

    std::printf ("\n");
}

/** Sets each named parameter from text and prints what it reads back. */
bool applySettings (juce::AudioPluginInstance& instance, const std::vector<Setting>& settings)
{
    bool allFound = true;
    int column = 0;

    for (const auto& setting : settings)
    {
        auto* parameter = findParameter (instance, setting.parameterName);

        // A missing name is reported on its own line, the remaining settings are still applied,
        // and the column restarts so the next entry begins a fresh line.
        if (parameter == nullptr)
        {
            std::printf ("\n    no parameter named \"%s\"", setting.parameterName.toRawUTF8());
            allFound = false;
            column = 0;
            continue;
        }

        // The parameter turns the text into its normalised value itself, so "5" is read in
        // whatever unit it displays; the read-back shows what it actually took.
        parameter->setValueNotifyingHost (parameter->getValueForText (setting.text));
        const auto readBack = parameter->getCurrentValueAsText();
        std::printf ("%s%s = %s%s%s -> \"%s\"", column++ % 3 == 0 ? "\n      " : "; ",
                     setting.parameterName.toRawUTF8(), setting.text.toRawUTF8(),
                     setting.meaning.isEmpty() ? "" : " ", setting.meaning.toRawUTF8(), readBack.toRawUTF8());
    }

    std::printf ("\n");
    return allFound;
}

Result run (juce::LV2PluginFormat& format, const Plugin& plugin, double seconds)
{
    Result result;
    result.label = plugin.label;
    result.isOurs = plugin.isOurs;

    std::printf ("\n%s <%s> (%s bands, from %s)\n", plugin.label.toRawUTF8(), plugin.uri.toRawUTF8(),
                 plugin.bands.toRawUTF8(), plugin.package.toRawUTF8());

    juce::OwnedArray<juce::PluginDescription> descriptions;
    // The URI is the identifier looked up; an empty result means no bundle the host found declares
    // it.
    format.findAllTypesForFile (descriptions, plugin.uri);

    if (descriptions.isEmpty())
    {
        result.problem = "the LV2 world has no plug-in with this URI (package not installed?)";
        std::printf ("    NOT LOADED: %s\n", result.problem.toRawUTF8());
        return result;
    }

    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> instance (format.createInstanceFromDescription (*descriptions[0], sampleRate, blockSize, error));

    if (instance == nullptr)
    {
        result.problem = "JUCE's LV2 host refused it: " + error;
        std::printf ("    NOT LOADED: %s\n", result.problem.toRawUTF8());
        return result;
    }

    const int inputs = instance->getTotalNumInputChannels();
    const int outputs = instance->getTotalNumOutputChannels();
    std::printf ("    %d inputs, %d outputs, %d parameters\n", inputs, outputs, (int) instance->getParameters().size());

    // The programme writes channels 0 and 1 and the energy sums read both, so anything narrower
    // than stereo on either side is skipped.
    if (inputs < 2 || outputs < 2)
    {
        result.problem = "not a stereo effect in this host (" + juce::String (inputs) + " in, " + juce::String (outputs) + " out)";
        std::printf ("    NOT RUN: %s\n", result.problem.toRawUTF8());
        return result;
    }

    // JUCE's LV2 host builds a new plug-in instance in prepareToPlay, from the saved state, and
    // parameters set before it may not survive that: they are set afterwards.
    instance->prepareToPlay (sampleRate, blockSize);

    if (plugin.isOurs)
        printParameters (*instance, "parameters at their defaults");
    else
    {
        std::printf ("    set (name = text -> reads back):");

        // When any name is missing, the full parameter list is printed so the right names can be
        // found.
        if (! applySettings (*instance, plugin.settings))
            printParameters (*instance, "the parameters it has");
    }

    juce::AudioBuffer<float> buffer (juce::jmax (inputs, outputs), blockSize);
    juce::MidiBuffer midi;
    // A fresh generator with seed 1 for every run gives every plug-in, in every round, the same
    // samples.
    DrumsAndPinkNoise programme (sampleRate, 1);
    double inputEnergy = 0.0, outputEnergy = 0.0;

    const auto processOne = [&] (BlockTimes* times)
    {
        buffer.clear();
        programme.generate (buffer.getWritePointer (0), buffer.getWritePointer (1), blockSize);

        // The input is summed before processBlock because processing overwrites the buffer in
        // place.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                inputEnergy += (double) buffer.getSample (ch, i) * buffer.getSample (ch, i);

        // The clocks bracket processBlock alone; generating the programme and summing energy fall
        // outside the measured time.
        const auto cpuStart = threadCpuNow();
        const auto wallStart = wallNow();
        instance->processBlock (buffer, midi);
        const auto wallEnd = wallNow();
        const auto cpuEnd = threadCpuNow();
        // The MIDI buffer is emptied after each block so events a plug-in writes into it do not
        // reach the next one.
        midi.clear();

        if (times != nullptr)
        {
            times->cpu.push_back (cpuEnd - cpuStart);
            times->wall.push_back (wallEnd - wallStart);
        }

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                outputEnergy += (double) buffer.getSample (ch, i) * buffer.getSample (ch, i);
    };

    // One second first: parameters reach the plug-in with the first blocks and the envelopes settle.
    for (int b = 0; b < (int) (sampleRate / blockSize); ++b)
        processOne (nullptr);

    // Energies from the warm-up, 48000 / 512 truncated to 93 blocks, are discarded so the level
    // change covers the timed blocks only.
    inputEnergy = outputEnergy = 0.0;
    // Rounded up to whole blocks: 5 s gives 468.75, so 469 blocks, and 60 s gives exactly 5625.
    const auto numBlocks = (std::size_t) std::ceil (seconds * sampleRate / blockSize);
    BlockTimes times (numBlocks);

    for (std::size_t b = 0; b < numBlocks; ++b)
        processOne (&times);

    result.latency = instance->getLatencySamples();
    instance->releaseResources();

    const double audioSeconds = (double) numBlocks * blockSize / sampleRate;
    result.loaded = true;
    // Real-time factor is audio seconds per processing second: 60 s of audio in 0.4 s of thread
    // CPU gives 150.
    result.cpuFactor = audioSeconds / BlockTimes::sumSeconds (times.cpu);
    result.wallFactor = audioSeconds / BlockTimes::sumSeconds (times.wall);
    // The 99th-percentile block CPU time as a share of one block's duration: 0.2133 ms against
    // 10.67 ms is 2 %.
    result.p99Percent = 100.0 * BlockTimes::percentileSeconds (times.cpu, 0.99) / (blockSize / sampleRate);
    // The 1e-30 floor keeps silence from dividing by zero or taking the log of zero; an output
    // with half the input's energy gives −3.0 dB.
    result.levelChangeDb = 10.0 * std::log10 (std::max (outputEnergy, 1e-30) / std::max (inputEnergy, 1e-30));
    std::printf ("    real-time factor %.1f (thread CPU), %.1f (wall); output %+.1f dB against the input\n",
                 result.cpuFactor, result.wallFactor, result.levelChangeDb);
    return result;
}
} // namespace

int main (int argc, char** argv)
{
    double seconds = 60.0;
    int repeats = 1;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];

        // Any unknown argument, or --seconds or --repeat without a valid positive value after it,
        // prints the usage and exits with 2.
        if (arg == "--quick")
            seconds = 5.0;
        else if (arg == "--seconds" && i + 1 < argc && std::atof (argv[i + 1]) > 0.0)
            seconds = std::atof (argv[++i]);
        else if (arg == "--repeat" && i + 1 < argc && std::atoi (argv[i + 1]) >= 1)
            repeats = std::atoi (argv[++i]);
        else
        {
            std::printf ("usage: spindrel-bench-peers [--seconds N] [--quick] [--repeat N]\n"
                         "  --seconds N   audio per plug-in (default 60)\n"
                         "  --quick       5 s per plug-in\n"
                         "  --repeat N    N rounds over all plug-ins; each keeps its fastest round (default 1)\n");
            return 2;
        }
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    // JUCE's LV2 host always searches ~/.lv2 first, where an installed Spindrel would shadow the
    // one built here: the search runs with an empty home folder instead.
    struct EmptyFolder
    {
        // A not yet existing child of the temp folder, created by the constructor and removed with
        // its contents by the destructor when main returns.
        juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("spindrel-bench-home", {}, false);
        EmptyFolder() { folder.createDirectory(); }
        ~EmptyFolder() { folder.deleteRecursively(); }
    } emptyHome;
    // The third argument 1 overwrites any existing HOME, and this happens before the format
    // searches for anything.
    setenv ("HOME", emptyHome.folder.getFullPathName().toRawUTF8(), 1);

    std::printf ("spindrel-bench-peers: %.1f s of stereo pink noise with drums (seed 1) at 48 kHz in blocks of 512, each plug-in\n"
                 "loaded by JUCE's LV2 host in this process; peers set to threshold -30 dB, ratio 20, attack 5 ms, release 50 ms\n",
                 seconds);
    std::printf ("cpu: %s, load average %s\n", cpuModel().c_str(), loadAverage().c_str());

    juce::LV2PluginFormat format;
    const juce::File ourBundle (SPINDREL_LV2_BUNDLE);

    if (! ourBundle.isDirectory())
        std::printf ("the built bundle %s is missing\n", ourBundle.getFullPathName().toRawUTF8());

    format.searchPathsForPlugins (juce::FileSearchPath (ourBundle.getParentDirectory().getFullPathName()), false);

    // Rounds go over all plug-ins in turn, so a slow phase of a shared machine hits them alike.
    const auto plugins = pluginsToCompare();
    std::vector<Result> results;

    for (int round = 0; round < repeats; ++round)
    {
        if (repeats > 1)
            std::printf ("\n--- round %d of %d\n", round + 1, repeats);

        for (size_t p = 0; p < plugins.size(); ++p)
        {
            auto result = run (format, plugins[p], seconds);

            // Round 0 appends in plug-in order, so results[p] belongs to plugins[p]; later rounds
            // replace an entry only with a loaded run of higher CPU factor, which also lets a
            // later success replace a round-0 failure, whose factor is zero.
            if (round == 0)
                results.push_back (result);
            else if (result.loaded && result.cpuFactor > results[p].cpuFactor)
                results[p] = result;
        }
    }

    const Result* ours = nullptr;
    const Result* fastestPeer = nullptr;

    // The fastest peer is the loaded entry other than ours with the highest CPU factor; on a tie
    // the earlier one stays.
    for (const auto& r : results)
    {
        if (r.isOurs && r.loaded)
            ours = &r;
        else if (! r.isOurs && r.loaded && (fastestPeer == nullptr || r.cpuFactor > fastestPeer->cpuFactor))
            fastestPeer = &r;
    }

    if (repeats > 1)
        std::printf ("\nfastest of %d rounds per plug-in:", repeats);

    std::printf ("\n%-34s %9s %9s %8s %8s %8s %12s\n", "plug-in (48 kHz, 512, stereo)", "RTF cpu", "RTF wall",
                 "p99 %blk", "latency", "out-in", "ours : it");
    std::printf ("%s\n", std::string (96, '-').c_str());

    for (const auto& r : results)
    {
        if (! r.loaded)
        {
            std::printf ("%-34s not measured: %s\n", r.label.toRawUTF8(), r.problem.toRawUTF8());
            continue;
        }

        // The last column is our CPU factor over this row's: ours at 150 against a peer at 50
        // shows 3.00, and our own row shows 1.00.
        std::printf ("%-34s %9.1f %9.1f %8.2f %8d %7.1f %12s\n", r.label.toRawUTF8(), r.cpuFactor, r.wallFactor,
                     r.p99Percent, r.latency, r.levelChangeDb,
                     ours != nullptr ? juce::String (ours->cpuFactor / r.cpuFactor, 2).toRawUTF8() : "-");
    }

    std::printf ("\nTargets (thread CPU time)\n");

    if (ours == nullptr)
        std::printf ("  ----  Spindrel could not be measured\n");
    else
    {
        // The first target is a CPU real-time factor of at least 100; the second compares against
        // the fastest peer, and equal factors pass.
        std::printf ("  %s  Spindrel in the host: real-time factor %.1f >= 100\n", verdict (ours->cpuFactor >= 100.0), ours->cpuFactor);

        if (fastestPeer == nullptr)
            std::printf ("  ----  no peer could be measured\n");
        else
            std::printf ("  %s  at least as fast as the fastest peer (%s, %.1f): ours %.1f, ratio %.2f\n",
                         verdict (ours->cpuFactor >= fastestPeer->cpuFactor), fastestPeer->label.toRawUTF8(),
                         fastestPeer->cpuFactor, ours->cpuFactor, ours->cpuFactor / fastestPeer->cpuFactor);
    }

    // Exit status is 0 whatever the verdicts, so a missed target never fails the run.
    return 0;
}
