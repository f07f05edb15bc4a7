// spindrel-validate: loads the built VST3 and LV2 binaries and runs the checks hosts and users
// rely on. One line per check, then "N passed, N failed"; exit code 1 on any failure.

#include "tools/Validator.h"

#include <iostream>

using namespace spindrel;

namespace
{
void printUsage()
{
    std::cout <<
        "Usage: spindrel-validate [--format vst3|lv2|both] [--vst3 PATH] [--lv2 PATH] [--only GROUP] [--seed N]\n"
        "\n"
        "Loads the built plug-in binaries through JUCE's hosting and checks sample rates, block\n"
        "sizes, parameter values and texts, state, awkward signals, threads and bypass.\n"
        "  --format   which binaries (default both)\n"
        "  --vst3, --lv2  bundles to load instead of the ones this build produced\n"
        "  --only     run only the groups whose name contains GROUP: load, rates, blocks,\n"
        "             parameters, texts, state, signals, threads, bypass\n"
        "  --seed     seed of the random values and signals (default 1)\n";
}
} // namespace

int main (int argc, char* argv[])
{
    // JUCE's message manager and GUI support are set up for the whole run, before any binary is
    // loaded through the hosting code.
    juce::ScopedJuceInitialiser_GUI juce;

    bool vst3 = true, lv2 = true;
    // These default to the bundles this build produced; --vst3 and --lv2 replace them.
    juce::File vst3Bundle = host::builtBundle (host::PluginFormat::vst3);
    juce::File lv2Bundle = host::builtBundle (host::PluginFormat::lv2);
    validate::Options options;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        // next() advances i past the value it consumes. When the flag is the last argument it
        // returns an empty string, so a trailing "--only" runs all groups and a trailing "--seed"
        // gives seed 0.
        auto next = [&]() -> juce::String { return i + 1 < argc ? juce::String (argv[++i]) : juce::String(); };
        auto path = [] (const juce::String& p) { return juce::File::getCurrentWorkingDirectory().getChildFile (p); };

        if (arg == "-h" || arg == "--help")
        {
            printUsage();
            return 0;
        }

        if (arg == "--format")
        {
            const auto which = next();
            // Any other word clears both flags and is refused below. Exit code 2 marks a usage
            // error, apart from 1 for failed checks.
            vst3 = which == "vst3" || which == "both";
            lv2 = which == "lv2" || which == "both";

            if (! vst3 && ! lv2)
            {
                std::cerr << "spindrel-validate: --format takes vst3, lv2 or both\n";
                return 2;
            }
        }
        else if (arg == "--vst3")  vst3Bundle = path (next());
        else if (arg == "--lv2")   lv2Bundle = path (next());
        else if (arg == "--only")  options.only = next();
        else if (arg == "--seed")  options.seed = (unsigned) next().getLargeIntValue();
        else
        {
            std::cerr << "spindrel-validate: unknown argument " << arg << " (see --help)\n";
            return 2;
        }
    }

    // One report is shared by both formats, so the totals and the exit code cover both binaries.
    validate::Report report;

    if (vst3)
        validate::validate (host::PluginFormat::vst3, vst3Bundle, options, report);

    if (lv2)
        validate::validate (host::PluginFormat::lv2, lv2Bundle, options, report);

    std::cout << report.passed() << " passed, " << report.failed() << " failed" << std::endl;
    // A run with no passes, such as "0 passed, 0 failed", still exits 1.
    return report.failed() == 0 && report.passed() > 0 ? 0 : 1;
}
