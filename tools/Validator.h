#pragma once

#include "tools/PluginHost.h"

#include <functional>

namespace spindrel::validate
{
/** Collects check results and prints one line per check. */
class Report
{
public:
    void pass (const juce::String& name, const juce::String& note = {});
    void fail (const juce::String& name, const juce::String& detail);
    void check (bool ok, const juce::String& name, const juce::String& detail);

    int passed() const { return numPassed; }
    int failed() const { return numFailed; }

private:
    int numPassed = 0, numFailed = 0;
};

struct Options
{
    /** Runs only the groups whose name contains this (empty: all): load, rates, blocks,
        parameters, texts, state, signals, threads, bypass. */
    juce::String only;
    unsigned seed = 1;
};

/** Runs the whole battery on one built binary. */
void validate (host::PluginFormat, const juce::File& bundle, const Options&, Report&);
} // namespace spindrel::validate
