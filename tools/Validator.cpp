/*
 * Runs a fixed battery of checks against one built plug-in bundle in one format, printing a PASS
 * or FAIL line for each check and counting them in a Report. validate builds a Battery, whose run
 * calls nine groups in a fixed order, each kept or skipped by a substring filter from the options.
 * Most checks open a fresh instance through HostedPlugin::load and prepare, feed it seeded noise
 * or crafted signals through processInBlocks or processWith, and judge the output with problemsIn,
 * checkDelayed and the header's measurement helpers. One mt19937 seeded from the options supplies
 * every random noise seed, parameter value, byte and block length, so the same seed and the same
 * selected groups give the same draws.
 */
#include "tools/Validator.h"

#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <random>
#include <thread>

namespace spindrel::validate
{
using namespace host;

void Report::pass (const juce::String& name, const juce::String& note)
{
    // The note is added in parentheses only when it is not empty, so a pass without a note prints
    // just "PASS" and the name.
    ++numPassed;
    std::cout << "PASS " << name << (note.isNotEmpty() ? " (" + note + ")" : juce::String()) << std::endl;
}

void Report::fail (const juce::String& name, const juce::String& detail)
{
    // The detail is always printed after a colon, even when it is empty.
    ++numFailed;
    std::cout << "FAIL " << name << ": " << detail << std::endl;
}

void Report::check (bool ok, const juce::String& name, const juce::String& detail)
{
    // The same text serves as the note on a pass and as the reason on a failure, which is why
    // callers hand over a latency or level when all is well and the problem text otherwise.
    if (ok)
        pass (name, detail);
    else
        fail (name, detail);
}

namespace
{
// Ceiling for any output peak checked by problemsIn; +24 dBFS is about 15.85 times full scale
// (10^(24/20)).
constexpr double maxPeakDbfs = 24.0;

using Clock = std::chrono::steady_clock;

/** Finite and at most +24 dBFS within [start, end): empty when fine, else what is wrong. */
juce::String problemsIn (const juce::AudioBuffer<float>& output, int start = 0, int end = -1)
{
    // An end of -1 means the buffer's end; it is resolved here because peakDbfs below takes a
    // length, not an end.
    if (end < 0)
        end = output.getNumSamples();

    // Non-finite samples are looked for first, so a NaN never reaches the peak measurement and the
    // message names the exact sample.
    if (const auto bad = firstNonFinite (output, start, end); bad >= 0)
        return "non-finite output at sample " + juce::String (bad);

    // peakDbfs takes a start and a count, hence end - start: problemsIn (output, 1000, 3000)
    // measures 2000 samples.
    if (const auto peak = peakDbfs (output, start, end - start); peak > maxPeakDbfs)
        return "output peak " + juce::String (peak, 1) + " dBFS, above +24 dBFS";

    // An empty string means no problem; every caller uses isEmpty on the result as its pass
    // condition.
    return {};
}

/** The step of the last decimal a value text shows (0.1 for "1.1dB"); 0 for a text without a
    decimal point, since JUCE's general notation then shows the value in full. */
float textResolution (const juce::String& text)
{
    // Keeps only the leading sign, digits and points, so "1.1dB" becomes "1.1" and "-12.50 Hz"
    // becomes "-12.50".
    const auto number = text.trim().initialSectionContainingOnly ("+-0123456789.");
    const auto point = number.indexOfChar ('.');
    // The digits after the point give the step: "-12.50" has length 6 and its point at 3, so 6 - 3
    // - 1 = 2 decimals and a step of 0.01; "1.1" gives 0.1.
    return point < 0 ? 0.0f : std::pow (10.0f, -(float) (number.length() - point - 1));
}

// Holds one format and bundle, plus references to the options and the report, which must outlive
// it. Checks mostly open their own instances, so parameters and internal state from one check do
// not carry into another.
class Battery
{
public:
    // The engine is seeded once here; every later draw comes from it in call order.
    Battery (PluginFormat f, const juce::File& b, const Options& o, Report& r)
        : format (f), bundle (b), options (o), report (r), random (o.seed)
    {
    }

    // The order is part of the reproducibility: all groups draw from the shared engine, so leaving
    // a group out changes the draws of the groups after it.
    void run()
    {
        group ("load", [this] { checkLoad(); });
        group ("rates", [this] { checkSampleRates(); });
        group ("blocks", [this] { checkBlockSizes(); });
        group ("parameters", [this] { checkParameterValues(); });
        group ("texts", [this] { checkValueTexts(); });
        group ("state", [this] { checkState(); });
        group ("signals", [this] { checkSignals(); });
        group ("threads", [this] { checkThreads(); });
        group ("bypass", [this] { checkBypass(); });
    }

private:
    PluginFormat format;
    juce::File bundle;
    const Options& options;
    Report& report;
    std::mt19937 random;

    void group (const char* groupName, const std::function<void()>& checks)
    {
        // A case-sensitive substring match: an empty filter runs all nine groups, "thr" runs only
        // the thread group.
        if (options.only.isEmpty() || juce::String (groupName).contains (options.only))
            checks();
    }

    // Prefixing the format name keeps the lines of a VST3 run and an LV2 run apart in one log.
    juce::String name (const juce::String& what) const { return juce::String ("[") + formatName (format) + "] " + what; }

    std::unique_ptr<HostedPlugin> open (double rate, int block)
    {
        juce::String error;
        auto plugin = HostedPlugin::load (format, bundle, rate, block, error);

        // A failed load is itself counted as a failure naming the rate; callers then skip their
        // check by testing for null.
        if (plugin == nullptr)
        {
            report.fail (name ("load at " + juce::String (rate) + " Hz"), error);
            return nullptr;
        }

        // prepare after load, so the latency the host reports is current before any check reads
        // getLatencySamples.
        plugin->prepare (rate, block);
        return plugin;
    }

    void set (HostedPlugin& plugin, const char* id, float plain)
    {
        // Takes a value in the plug-in's own units and converts it with the format's mapping, so
        // "mix" 100 means the same for VST3 and LV2. The id must be one of the specs, since
        // findSpec's result is dereferenced; a parameter the instance does not show is left alone.
        if (auto* parameter = plugin.parameter (id))
            parameter->setValue (normalisedValue (format, *findSpec (id), plain));
    }

    /** A legal value of the parameter (snapped to its interval), as a normalised value. */
    float randomLegalValue (const ParameterSpec& spec)
    {
        const float uniform = std::uniform_real_distribution<float> (0.0f, 1.0f) (random);
        // The uniform draw becomes a plain value snapped to the interval and back, so the result
        // is a value the plug-in holds exactly and reads back unchanged after its own snapping.
        return normalisedValue (format, spec, plainValue (format, spec, uniform));
    }

    void randomise (HostedPlugin& plugin)
    {
        for (auto& spec : parameterSpecs())
            if (auto* parameter = plugin.parameter (spec.id))
                parameter->setValue (randomLegalValue (spec));
    }

    std::vector<float> values (HostedPlugin& plugin)
    {
        // Values follow the order of parameterSpecs, skipping parameters the instance does not
        // show; positions line up with the specs only when every one is shown.
        std::vector<float> result;

        for (auto& spec : parameterSpecs())
            if (auto* parameter = plugin.parameter (spec.id))
                result.push_back (parameter->getValue());

        return result;
    }

    static juce::String compareValues (const std::vector<float>& expected, const std::vector<float>& actual, float tolerance)
    {
        // Stops at the first mismatch. The negated <= also catches a NaN, since any comparison
        // with NaN is false.
        if (expected.size() != actual.size())
            return "parameter count changed";

        for (size_t i = 0; i < expected.size(); ++i)
            if (! (std::abs (expected[i] - actual[i]) <= tolerance))
                return juce::String (parameterSpecs()[i].id) + " is " + juce::String (actual[i], 6) + ", expected "
                     + juce::String (expected[i], 6);

        return {};
    }

    juce::AudioBuffer<float> testNoise (double rate, double seconds, float level = 0.5f)
    {
        // Always stereo, rate * seconds samples truncated (48000 * 0.25 gives 12000); each call
        // takes a new seed from the engine, so successive calls give different noise.
        return noise (2, (int) (rate * seconds), level, (unsigned) random());
    }

    /** Compares the output with the input delayed by the reported latency, sample for sample. */
    void checkDelayed (const juce::String& checkName, const juce::AudioBuffer<float>& output,
                       const juce::AudioBuffer<float>& input, int latency)
    {
        const float difference = maxDelayedDifference (output, input, latency);

        // Mix 0 and bypass must pass the input bit for bit, so any difference at all fails.
        if (difference == 0.0f)
        {
            report.pass (checkName, juce::String (latency) + " samples");
            return;
        }

        // Tell what the output is, if anything, to help the diagnosis.
        int bestLag = -1;
        float best = difference;

        for (int lag = 0; lag <= 2 * latency + 512; ++lag)
            if (const auto d = maxDelayedDifference (output, input, lag); d < best)
                best = d, bestLag = lag;

        report.fail (checkName, "largest difference to the input delayed by the reported " + juce::String (latency)
                                    + " samples is " + juce::String (difference, 8)
                                    + (bestLag >= 0 ? "; closest match at a delay of " + juce::String (bestLag)
                                                          + " samples (difference " + juce::String (best, 8) + ")"
                                                    : juce::String()));
    }

    //==============================================================================================
    void checkLoad()
    {
        juce::String error;
        // Loaded without prepare: only the name, parameters and buses are inspected here.
        auto plugin = HostedPlugin::load (format, bundle, 48000.0, 512, error);

        if (plugin == nullptr)
        {
            report.fail (name ("load"), error);
            return;
        }

        auto& instance = plugin->processor();
        juce::StringArray missing;

        for (auto& spec : parameterSpecs())
            if (plugin->parameter (spec.id) == nullptr)
                missing.add (spec.id);

        const auto own = plugin->ownParameters().size();
        // Passing needs the name "Spindrel", exactly fifteen own parameters and every spec found;
        // the host's bypass only appears in the detail and does not affect the result.
        report.check (instance.getName() == "Spindrel" && own == 15 && missing.isEmpty(), name ("load"),
                      "name \"" + instance.getName() + "\", " + juce::String (own) + " parameters"
                          + (missing.isEmpty() ? juce::String() : ", missing " + missing.joinIntoString (", "))
                          + (plugin->hostBypass() != nullptr ? ", plus the host's bypass" : ""));

        // Bus 0 in each direction must exist with a stereo layout; the detail gives the channel
        // totals over all buses.
        const auto* mainIn = instance.getBus (true, 0);
        const auto* mainOut = instance.getBus (false, 0);
        report.check (mainIn != nullptr && mainOut != nullptr
                          && mainIn->getCurrentLayout() == juce::AudioChannelSet::stereo()
                          && mainOut->getCurrentLayout() == juce::AudioChannelSet::stereo(),
                      name ("main buses stereo in, stereo out"),
                      juce::String (instance.getTotalNumInputChannels()) + " in, "
                          + juce::String (instance.getTotalNumOutputChannels()) + " out");
    }

    void checkSampleRates()
    {
        // Each rate gets two fresh instances, one at default settings and one at mix 0.
        for (double rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
        {
            const auto label = "rate " + juce::String ((int) rate) + " Hz";
            // One input for both instances at this rate: half a second, so 96000 samples at 192000
            // Hz.
            const auto input = testNoise (rate, 0.5);

            if (auto plugin = open (rate, 512))
            {
                const auto output = processInBlocks (plugin->processor(), input, { 512 });
                const int latency = plugin->processor().getLatencySamples();
                const auto problems = problemsIn (output);
                // A latency of zero also fails, even with clean output.
                report.check (problems.isEmpty() && latency > 0, name (label + ": output finite, at most +24 dBFS"),
                              problems.isEmpty() ? "latency " + juce::String (latency) + " samples" : problems);
            }

            // A second instance, so the mix change cannot affect the first check.
            if (auto plugin = open (rate, 512))
            {
                set (*plugin, "mix", 0.0f);
                const auto output = processInBlocks (plugin->processor(), input, { 512 });
                checkDelayed (name (label + ": mix 0 gives the input delayed by the reported latency"), output, input,
                              plugin->processor().getLatencySamples());
            }
        }
    }

    void checkBlockSizes()
    {
        constexpr double rate = 48000.0;

        // Each size is both the prepared size and the length of every block handed over.
        for (int size : { 1, 7, 64, 512, 4096 })
            if (auto plugin = open (rate, size))
            {
                const auto input = testNoise (rate, 0.25);
                const auto output = processInBlocks (plugin->processor(), input, { size });
                const int latency = plugin->processor().getLatencySamples();
                auto problems = problemsIn (output);
                // Measured from the latency on, so the silence of the initial delay does not pull
                // the level down.
                const auto level = rmsDbfs (output, latency);

                // The negated comparison also fails a NaN level and the -inf of pure silence.
                if (problems.isEmpty() && ! (level > -40.0))
                    problems = "output nearly silent after the latency: " + juce::String (level, 1) + " dBFS";

                report.check (problems.isEmpty(), name ("block size " + juce::String (size) + ": output finite and present"),
                              problems.isEmpty() ? juce::String (level, 1) + " dBFS RMS" : problems);
            }

        // Host-style irregular blocks at a prepared size of 512: empty ones, and up to twice as long
        // where the format allows it. VST3 forbids blocks above maxSamplesPerBlock, and JUCE 7.0.5's
        // VST3 client copies them into scratch channels of the prepared length (they overrun).
        const bool oversizeAllowed = format == PluginFormat::lv2;
        // VST3 gets no block longer than the prepared 512; LV2 gets blocks up to 1024.
        const int longest = oversizeAllowed ? 1024 : 512;
        std::vector<int> ragged;

        for (int i = 0; i < 300; ++i)
        {
            const int kind = std::uniform_int_distribution<int> (0, 9) (random);
            // One draw in ten is an empty block, one in ten the longest, the rest uniform in
            // between; with longest 512 that averages 256 samples a block, so 300 blocks average
            // about 76800 samples, more than the 48000 of input.
            ragged.push_back (kind == 0 ? 0 : kind == 1 ? longest : std::uniform_int_distribution<int> (1, longest - 1) (random));
        }

        // The same ragged list and input go to both instances below, so the finite check and the
        // delay check see the same block pattern.
        const auto input = testNoise (rate, 1.0);
        const auto raggedLabel = "ragged blocks (0 to " + juce::String (longest) + " samples, prepared 512)";

        if (auto plugin = open (rate, 512))
        {
            const auto problems = problemsIn (processInBlocks (plugin->processor(), input, ragged));
            report.check (problems.isEmpty(), name (raggedLabel + ": output finite"), problems);
        }

        if (auto plugin = open (rate, 512))
        {
            set (*plugin, "mix", 0.0f);
            const auto output = processInBlocks (plugin->processor(), input, ragged);
            checkDelayed (name (raggedLabel + ": mix 0 gives the input delayed by the reported latency"), output, input,
                          plugin->processor().getLatencySamples());
        }

        if (! oversizeAllowed)
        {
            // A note only: it is counted neither as a pass nor as a failure.
            std::cout << "NOTE " << name ("blocks twice the prepared size not sent: the VST3 contract forbids them") << std::endl;
        }
        else
        {
            // Prepared at 256 but fed blocks of 512.
            if (auto plugin = open (rate, 256))
            {
                const auto problems = problemsIn (processInBlocks (plugin->processor(), input, { 512 }));
                report.check (problems.isEmpty(), name ("blocks twice the prepared size: output finite"), problems);
            }

            if (auto plugin = open (rate, 256))
            {
                set (*plugin, "mix", 0.0f);
                const auto output = processInBlocks (plugin->processor(), input, { 512 });
                checkDelayed (name ("blocks twice the prepared size: mix 0 gives the input delayed by the reported latency"),
                              output, input, plugin->processor().getLatencySamples());
            }
        }

        // Prepared again at other rates and sizes while running, without releaseResources.
        if (auto plugin = open (44100.0, 512))
        {
            auto& instance = plugin->processor();
            // Mix 0 is set before any audio, so the delay comparison after the re-preparation
            // covers all of the second signal.
            set (*plugin, "mix", 0.0f);
            processInBlocks (instance, testNoise (44100.0, 0.2), { 512 });
            const int before = instance.getLatencySamples();

            // Prepared again mid-run without releaseResources; a latency left unchanged by the
            // move from 44100 to 96000 Hz fails outright instead of running the delay comparison.
            plugin->prepare (96000.0, 1024);
            const auto input96 = testNoise (96000.0, 0.3);
            const auto output = processInBlocks (instance, input96, { 1024 });
            const int after = instance.getLatencySamples();

            if (after == before)
                report.fail (name ("re-preparation 44100 -> 96000 Hz"), "latency stayed at " + juce::String (before) + " samples");
            else
                checkDelayed (name ("re-preparation 44100 -> 96000 Hz: mix 0 gives the input delayed by the new latency"),
                              output, input96, after);

            // Mix is set back to 100 before the next prepare, so the new value is already in place
            // when it runs.
            set (*plugin, "mix", 100.0f);
            plugin->prepare (22050.0, 64);
            const auto problems = problemsIn (processInBlocks (instance, testNoise (22050.0, 0.3), { 64 }));
            report.check (problems.isEmpty(), name ("re-preparation 96000 -> 22050 Hz, blocks 64: output finite"), problems);
        }
    }

    /** Processes in fixed blocks, calling beforeBlock (with the block's index) before each. */
    juce::AudioBuffer<float> processWith (HostedPlugin& plugin, const juce::AudioBuffer<float>& input, int blockSize,
                                          const std::function<void (int)>& beforeBlock)
    {
        // Unlike processInBlocks, this runs a callback before every block so parameters can change
        // mid-signal. The input must have at least two channels, and only two are copied back.
        auto& instance = plugin.processor();
        juce::AudioBuffer<float> output (2, input.getNumSamples());
        // Sized for the instance's buses; channels beyond the two filled from the input stay
        // silent.
        juce::AudioBuffer<float> block (channelsNeeded (instance), blockSize);
        juce::MidiBuffer midi;

        for (int start = 0, index = 0; start < input.getNumSamples(); start += blockSize, ++index)
        {
            const int length = juce::jmin (blockSize, input.getNumSamples() - start);
            // Only the last block shrinks: 1.0 s at 48000 Hz in blocks of 512 gives 93 full blocks
            // and one of 384. Clearing wipes the previous block's output, extra channels included.
            block.setSize (block.getNumChannels(), length, false, false, true);
            block.clear();

            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, input, ch, start, length);

            // Runs after the input is copied and before processBlock, so a change applies to this
            // very block.
            beforeBlock (index);
            instance.processBlock (block, midi);

            for (int ch = 0; ch < 2; ++ch)
                output.copyFrom (ch, start, block, ch, 0, length);
        }

        return output;
    }

    void checkParameterValues()
    {
        constexpr double rate = 48000.0;

        if (auto plugin = open (rate, 512))
        {
            const auto own = plugin->ownParameters();
            const auto output = processWith (*plugin, testNoise (rate, 1.0), 512, [&] (int)
            {
                for (auto* p : own)
                    p->setValue (std::uniform_real_distribution<float> (0.0f, 1.0f) (random));
            });

            const auto problems = problemsIn (output);
            report.check (problems.isEmpty(), name ("every parameter random before every block: output finite"), problems);
        }

        if (auto plugin = open (rate, 512))
        {
            const auto own = plugin->ownParameters();

            // Held at the minimum, held at the maximum, then flipping between them every block.
            const auto output = processWith (*plugin, testNoise (rate, 1.5), 512, [&] (int index)
            {
                // index / 30 % 3 gives blocks 0 to 29 at the minimum, 30 to 59 at the maximum, 60
                // to 89 flipping (even blocks 0, odd 1), then the cycle repeats; 1.5 s in blocks
                // of 512 is 141 blocks.
                const int phase = (index / 30) % 3;
                const float value = phase == 0 ? 0.0f : phase == 1 ? 1.0f : (float) (index % 2);

                for (auto* p : own)
                    p->setValue (value);
            });

            const auto problems = problemsIn (output);
            report.check (problems.isEmpty(), name ("every parameter at its minimum, its maximum, and flipping: output finite"),
                          problems);
        }
    }

    void checkValueTexts()
    {
        auto plugin = open (48000.0, 512);

        if (plugin == nullptr)
            return;

        for (auto& spec : parameterSpecs())
        {
            auto* parameter = plugin->parameter (spec.id);

            if (parameter == nullptr)
            {
                report.fail (name ("value texts of " + juce::String (spec.id)), "parameter not found");
                continue;
            }

            // Switches are probed only at their ends; other parameters also get eight fixed points
            // and twenty random ones.
            std::vector<float> probes { 0.0f, 1.0f };

            if (! spec.isSwitch)
            {
                for (float v : { 0.01f, 0.1f, 0.25f, 0.333f, 0.5f, 0.77f, 0.9f, 0.999f })
                    probes.push_back (v);

                for (int i = 0; i < 20; ++i)
                    probes.push_back (std::uniform_real_distribution<float> (0.0f, 1.0f) (random));
            }

            juce::String problem, example;

            for (float v : probes)
            {
                // A length of 1024 so no text is cut short before being read back.
                const auto text = parameter->getText (v, 1024);
                const float readBack = parameter->getValueForText (text);
                // What the host holds, before the plug-in snaps it to the interval: texts may show
                // the snapped value (VST3) or the host's own (LV2), so one interval is allowed.
                const float expected = plainValue (format, spec, v, spec.isSwitch);
                const float actual = plainValue (format, spec, readBack, spec.isSwitch);
                const float tolerance = spec.isSwitch ? 0.0f
                                                      : juce::jmax (spec.interval, textResolution (text))
                                                            + 1.0e-5f * juce::jmax (1.0f, std::abs (expected));

                // The example is always the first probe's text, at normalised 0.
                if (example.isEmpty())
                    example = "\"" + text + "\"";

                // The negated comparison also fails a NaN read back.
                if (! (std::abs (actual - expected) <= tolerance))
                {
                    problem = "value " + juce::String (expected, 4) + " reads \"" + text + "\", which gives back "
                            + juce::String (actual, 4) + " (tolerance " + juce::String (tolerance, 4) + ")";
                    // Only the first failing probe is told: one report per parameter.
                    break;
                }
            }

            report.check (problem.isEmpty(), name ("value texts of " + juce::String (spec.id) + " read back"),
                          problem.isEmpty() ? "e.g. " + example : problem);
        }
    }

    void checkState()
    {
        constexpr double rate = 48000.0;
        auto plugin = open (rate, 512);

        if (plugin == nullptr)
            return;

        auto& instance = plugin->processor();

        // Saved, changed, restored through the host's own state calls.
        randomise (*plugin);
        // settle after randomise so reports that travel with the audio callback have arrived
        // before values and state are read.
        plugin->settle();
        const auto saved = values (*plugin);
        juce::MemoryBlock hostState;
        instance.getStateInformation (hostState);

        randomise (*plugin);
        plugin->settle();
        // Guards against a pass by default: if the second randomise changed nothing, restoring
        // would prove nothing.
        const bool moved = compareValues (saved, values (*plugin), 1.0e-4f).isNotEmpty();

        // Restored through the host's own call, with the host's container around the plug-in's
        // data.
        instance.setStateInformation (hostState.getData(), (int) hostState.getSize());
        plugin->settle();
        const auto restoreProblem = compareValues (saved, values (*plugin), 1.0e-4f);
        report.check (moved && restoreProblem.isEmpty(), name ("state saved, parameters changed, state restored"),
                      moved ? restoreProblem : "randomising changed no parameter");

        // Damaged data handed to the plug-in's own restore leaves every parameter as it was.
        randomise (*plugin);
        plugin->settle();
        const auto before = values (*plugin);
        // The plug-in's own state as text, the base from which the damaged variants below are
        // built.
        const auto good = plugin->getPluginState().toString();

        auto bytes = [this] (size_t size)
        {
            juce::MemoryBlock block (size);

            // Bytes from the shared engine, so damaged data repeats with the seed.
            for (size_t i = 0; i < size; ++i)
                block[i] = (char) std::uniform_int_distribution<int> (0, 255) (random);

            return block;
        };

        // UTF-8 bytes without a terminating null.
        auto text = [] (const juce::String& s) { return juce::MemoryBlock (s.toRawUTF8(), s.getNumBytesAsUTF8()); };

        // Every value attribute made non-finite.
        auto allValuesAs = [&good] (const char* value)
        {
            juce::String result;
            int from = 0;

            // Copies good up to and including each `value="`, appends the replacement, then
            // resumes at the closing quote: `value="42"` becomes `value="nan"`. The seven is the
            // length of `value="`.
            for (int at = good.indexOf ("value=\""); at >= 0; at = good.indexOf (from, "value=\""))
            {
                result << good.substring (from, at + 7) << value;
                from = good.indexOfChar (at + 7, '"');
            }

            return result + good.substring (from);
        };

        // Random blocks from 1 to 70000 bytes, XML cut in half or after 40 characters, the root
        // tag renamed, every value made non-finite, and an empty block.
        const std::vector<std::pair<const char*, std::vector<juce::MemoryBlock>>> damaged {
            { "random bytes", { bytes (1), bytes (16), bytes (1000), bytes (70000) } },
            { "truncated XML", { text (good.substring (0, good.length() / 2)), text (good.substring (0, 40)) } },
            { "a foreign root tag", { text (good.replace ("PARAMETERS", "SETTINGS")) } },
            { "non-finite values", { text (allValuesAs ("nan")), text (allValuesAs ("inf")), text (allValuesAs ("-inf")) } },
            { "no data", { juce::MemoryBlock() } },
        };

        // The foreign-root case relies on this: renaming PARAMETERS only damages the data if that
        // is the root tag.
        const auto parsed = juce::parseXML (good);
        const auto root = parsed != nullptr ? parsed->getTagName() : juce::String ("no XML");
        report.check (root == "PARAMETERS", name ("state is the parameter tree's XML"),
                      "root " + root + ", " + juce::String ((int) good.getNumBytesAsUTF8()) + " bytes");

        for (auto& [what, blobs] : damaged)
        {
            juce::String problem;

            // Every blob must leave the values from before unchanged, so before stays valid across
            // all of them; the tolerance is tighter than after a real restore.
            for (auto& blob : blobs)
            {
                plugin->setPluginState (blob);
                plugin->settle();
                problem = compareValues (before, values (*plugin), 1.0e-6f);

                // A short run of 2400 samples of noise shows the engine still gives finite,
                // bounded output after the damaged restore.
                if (problem.isEmpty())
                    problem = problemsIn (processInBlocks (instance, testNoise (rate, 0.05), { 512 }));

                if (problem.isNotEmpty())
                    break;
            }

            report.check (problem.isEmpty(), name ("state of " + juce::String (what) + ": no crash, parameters unchanged"),
                          problem);
        }

        // Non-finite values are skipped one by one: the finite others are restored.
        randomise (*plugin);
        plugin->settle();
        // first holds the values written into partly; expected starts as the values after the
        // second randomise.
        const auto first = values (*plugin);
        auto partly = plugin->getPluginState().toString();
        randomise (*plugin);
        plugin->settle();
        auto expected = values (*plugin);

        const std::map<juce::String, const char*> spoiled { { "amount", "nan" }, { "mix", "inf" }, { "release", "-inf" } };

        for (auto& [id, value] : spoiled)
        {
            // Searching from the element's '<' finds its value attribute whether it stands before
            // or after the id; each spoiled id must be present in the text.
            const int at = partly.indexOf ("id=\"" + id + "\"");
            const int element = partly.substring (0, at).lastIndexOfChar ('<');
            const int valueStart = partly.indexOf (element, "value=\"") + 7;
            partly = partly.substring (0, valueStart) + value + partly.substring (partly.indexOfChar (valueStart, '"'));
        }

        // Only the three spoiled parameters keep their current values; all others must return to
        // the saved ones. The index matches the values order only when every spec is shown.
        for (size_t i = 0; i < parameterSpecs().size(); ++i)
            if (spoiled.count (parameterSpecs()[i].id) == 0)
                expected[i] = first[i];

        plugin->setPluginState (text (partly));
        plugin->settle();
        const auto partProblem = compareValues (expected, values (*plugin), 1.0e-4f);
        report.check (partProblem.isEmpty(), name ("state with some non-finite values: those kept, the others restored"),
                      partProblem);
    }

    void checkSignals()
    {
        constexpr double rate = 48000.0;
        constexpr int block = 512;

        // Silence after noise must not cost much more than the noise: no denormal slowdown.
        if (auto plugin = open (rate, block))
        {
            auto& instance = plugin->processor();
            // Each round processes noise then silence, so the silence is timed while the engine's
            // state decays from loud toward zero.
            const auto loud = testNoise (rate, 1.0);
            juce::AudioBuffer<float> quiet (2, loud.getNumSamples());
            quiet.clear();
            double noiseSeconds = 1.0e9, silenceSeconds = 1.0e9;

            auto timed = [&] (const juce::AudioBuffer<float>& input)
            {
                const auto start = Clock::now();
                processInBlocks (instance, input, { block });
                return std::chrono::duration<double> (Clock::now() - start).count();
            };

            // The fastest of three rounds is kept for each, which damps scheduling noise; the 1e9
            // start loses to any real time.
            for (int round = 0; round < 3; ++round)
            {
                noiseSeconds = juce::jmin (noiseSeconds, timed (loud));
                silenceSeconds = juce::jmin (silenceSeconds, timed (quiet));
            }

            // One second of audio each, so the times are per second of audio: 2 ms for noise and
            // 12 ms for silence give 6 and fail.
            const double ratio = silenceSeconds / noiseSeconds;
            report.check (ratio <= 5.0, name ("silence after noise costs at most 5x the noise"),
                          "per second of audio: silence " + juce::String (silenceSeconds * 1000.0, 2) + " ms, noise "
                              + juce::String (noiseSeconds * 1000.0, 2) + " ms, ratio " + juce::String (ratio, 2));
        }

        if (auto plugin = open (rate, block))
        {
            const auto problems = problemsIn (processInBlocks (plugin->processor(), testNoise (rate, 1.0, 1.0f), { block }));
            report.check (problems.isEmpty(), name ("full-scale noise: output finite, at most +24 dBFS"), problems);
        }

        if (auto plugin = open (rate, block))
        {
            // One second: 24000 samples at 1.0, then 24000 at -0.5.
            juce::AudioBuffer<float> dc (2, (int) rate);

            for (int i = 0; i < dc.getNumSamples(); ++i)
                for (int ch = 0; ch < 2; ++ch)
                    dc.setSample (ch, i, i < dc.getNumSamples() / 2 ? 1.0f : -0.5f);

            const auto problems = problemsIn (processInBlocks (plugin->processor(), dc, { block }));
            report.check (problems.isEmpty(), name ("DC at full scale, then -0.5: output finite, at most +24 dBFS"), problems);
        }

        const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
        // NaN on the left for 100 samples, Inf on the right for 50, a single -Inf on both, then
        // 700 NaN samples on both, 0.2 s apart; non-finite output is allowed while they pass.
        checkBursts ("NaN and Inf bursts: output finite once they have passed",
                     { { 9600, 100, 0, nan }, { 19200, 50, 1, inf }, { 28800, 1, -1, -inf }, { 38400, 700, -1, nan } }, false);

        const float largest = std::numeric_limits<float>::max();
        // Finite but huge bursts, the last of 700 samples at the float maximum starting at one
        // second; here the output must be finite throughout.
        checkBursts ("huge finite bursts (1e20 to the float maximum): output always finite, ordinary once they have passed",
                     { { 9600, 1, 0, 1.0e20f }, { 19200, 512, -1, 1.0e25f }, { 28800, 5120, -1, 1.0e30f }, { 48000, 700, -1, largest } },
                     true);
    }

    // One stretch of replaced input samples.
    struct Burst
    {
        int start, length, channel; // channel -1: both
        float value;                // its sign follows the noise it replaces
    };

    /** Bursts of bad samples in noise: the output before the first burst, and from the latency and
        a few hops after each burst on, is finite and at most +24 dBFS, and the engine recovers. With
        `finiteThroughout`, the output must be finite while the bursts pass too. */
    void checkBursts (const juce::String& title, const std::vector<Burst>& bursts, bool finiteThroughout)
    {
        constexpr double rate = 48000.0;
        constexpr int block = 512;
        auto plugin = open (rate, block);

        if (plugin == nullptr)
            return;

        // 72000 samples; every burst must lie within them. The bursts must be sorted by start and
        // not empty, since the first start bounds the clean lead-in and each gap ends at the next
        // start.
        auto input = testNoise (rate, 1.5);

        for (auto& burst : bursts)
            for (int ch = 0; ch < 2; ++ch)
                if (burst.channel < 0 || burst.channel == ch)
                    for (int i = burst.start; i < burst.start + burst.length; ++i)
                        input.setSample (ch, i, std::copysign (burst.value, input.getSample (ch, i)));

        const auto output = processInBlocks (plugin->processor(), input, { block });
        const int latency = plugin->processor().getLatencySamples();
        // With a latency of 2048 this allows 6144 samples after each burst's end.
        const int allowance = latency + 4096; // the bad samples pass through the latency, plus a few hops

        juce::String problem = problemsIn (output, 0, bursts[0].start);

        // Overrides any earlier problem when the output must stay finite throughout.
        if (const auto bad = firstNonFinite (output, 0, output.getNumSamples()); finiteThroughout && bad >= 0)
            problem = "non-finite output at sample " + juce::String (bad);

        for (size_t b = 0; b < bursts.size() && problem.isEmpty(); ++b)
        {
            // After the first NaN burst, ending at 9700, a latency of 2048 checks 15844 to 19200;
            // when the allowance swallows a gap, that gap is skipped.
            const int from = bursts[b].start + bursts[b].length + allowance;
            const int to = b + 1 < bursts.size() ? bursts[b + 1].start : output.getNumSamples();

            if (from < to)
                problem = problemsIn (output, from, to);
        }

        // The last 9600 samples (0.2 s) start well after every burst has ended and must be above
        // -40 dBFS.
        const auto tailLevel = rmsDbfs (output, output.getNumSamples() - 9600);

        if (problem.isEmpty() && ! (tailLevel > -40.0))
            problem = "output after the bursts is " + juce::String (tailLevel, 1) + " dBFS: the engine did not recover";

        report.check (problem.isEmpty(), name (title),
                      problem.isEmpty() ? "allowed " + juce::String (allowance) + " samples after each burst" : problem);
    }

    void checkThreads()
    {
        constexpr double rate = 48000.0;
        constexpr int block = 512, numBlocks = 300;
        auto plugin = open (rate, block);

        if (plugin == nullptr)
            return;

        // 300 blocks of 512 is 153600 samples, 3.2 s at 48000 Hz.
        const auto input = testNoise (rate, (double) (block * numBlocks) / rate);
        const auto own = plugin->ownParameters();
        juce::AudioBuffer<float> output;
        // Atomic because the audio thread writes it and the automation thread reads it.
        std::atomic<bool> audioDone { false };
        std::atomic<int> changes { 0 };
        // Drawn here, before the threads start, so the automation thread has its own engine and
        // the shared one is never touched from two threads.
        const unsigned seed = (unsigned) random();

        std::thread audio ([&]
        {
            // output is written only by this thread and read only after the join below.
            output = processInBlocks (plugin->processor(), input, { block });
            audioDone = true;
        });

        std::thread automation ([&]
        {
            std::mt19937 threadRandom (seed);
            std::uniform_real_distribution<float> uniform (0.0f, 1.0f);
            // Caps the automation loop at 20 s.
            const auto deadline = Clock::now() + std::chrono::seconds (20);

            while (! audioDone && Clock::now() < deadline)
            {
                // Each round sets every own parameter to a raw uniform value, then sleeps 200
                // microseconds.
                for (auto* p : own)
                    p->setValue (uniform (threadRandom));

                ++changes;
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });

        // Both threads are joined before output and changes are read.
        audio.join();
        automation.join();

        const auto problems = problemsIn (output);
        report.check (problems.isEmpty(), name ("parameters changed from a second thread while a third processes"),
                      problems.isEmpty() ? juce::String (changes.load()) + " rounds of changes during "
                                               + juce::String (numBlocks) + " blocks"
                                         : problems);
    }

    void checkBypass()
    {
        constexpr double rate = 48000.0;
        // Includes an empty block and odd lengths, so bypass is checked across irregular block
        // boundaries.
        const std::vector<int> blocks { 512, 100, 0, 300, 7, 512 };
        const auto input = testNoise (rate, 0.5);

        if (auto plugin = open (rate, 512))
        {
            // The plug-in's own bypass parameter, switched on in its own units.
            set (*plugin, "bypass", 1.0f);
            const auto output = processInBlocks (plugin->processor(), input, blocks);
            checkDelayed (name ("bypass parameter gives the input delayed by the reported latency"), output, input,
                          plugin->processor().getLatencySamples());
        }

        if (auto plugin = open (rate, 512))
        {
            if (plugin->hostBypass() == nullptr)
            {
                // A missing host bypass counts as a failure.
                report.fail (name ("host bypass"), "the host shows no bypass parameter");
            }
            else
            {
                const auto output = processInBlocks (plugin->processor(), input, blocks, Bypass::host);
                checkDelayed (name ("host bypass gives the input delayed by the reported latency"), output, input,
                              plugin->processor().getLatencySamples());
            }
        }

        // Engaged while running: from the block it is switched on in, the output is the delayed input.
        for (auto bypass : { Bypass::none, Bypass::host })
        {
            auto plugin = open (rate, 512);

            // A missing host bypass was already reported above, so that run is just skipped.
            if (plugin == nullptr || (bypass == Bypass::host && plugin->hostBypass() == nullptr))
                continue;

            auto& instance = plugin->processor();
            // The switch happens after 30 blocks, at 15360 samples.
            const int split = 30 * 512;
            juce::AudioBuffer<float> first (2, split), second (2, input.getNumSamples() - split);

            for (int ch = 0; ch < 2; ++ch)
            {
                first.copyFrom (ch, 0, input, ch, 0, split);
                second.copyFrom (ch, 0, input, ch, split, second.getNumSamples());
            }

            // The first part runs unbypassed so the engine holds state when bypass is switched on.
            processInBlocks (instance, first, { 512 });

            // The own parameter is switched between the parts; host mode gets its bypass through
            // processInBlocks for the whole second part.
            if (bypass == Bypass::none)
                set (*plugin, "bypass", 1.0f);

            const auto output = processInBlocks (instance, second, { 512 }, bypass);
            const int latency = instance.getLatencySamples();
            float worst = 0.0f;

            // Sample i of the second part must equal input sample split + i - latency, so the
            // delay runs across the split and the latency must not exceed 15360.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < output.getNumSamples(); ++i)
                    worst = juce::jmax (worst, std::abs (output.getSample (ch, i) - input.getSample (ch, split + i - latency)));

            report.check (worst == 0.0f,
                          name (juce::String (bypass == Bypass::host ? "host bypass" : "bypass parameter")
                                + " engaged while running: the delayed input from that block on"),
                          worst == 0.0f ? juce::String (latency) + " samples" : "largest difference " + juce::String (worst, 8));
        }
    }
};
} // namespace

void validate (PluginFormat format, const juce::File& bundle, const Options& options, Report& report)
{
    // The Battery is a temporary that lives for this call only, so the options and report
    // references it holds stay valid.
    Battery (format, bundle, options, report).run();
}
} // namespace spindrel::validate
