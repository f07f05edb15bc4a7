// spindrel-bench: speed, block-time spread, memory and audio-thread heap calls of the processor
// alone, driven directly like a host would, on a deterministic programme of pink noise and drums.
//
// Prints figures and PASS/MISS against the performance targets; its exit code only reports
// wrong usage, never a missed target.

#include "engine/PluginProcessor.h"

#include "AllocationCounter.h"
#include "BenchSignal.h"
#include "BenchTiming.h"
#include "DisplayBench.h"
#include "EditorBench.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace spindrel::bench;

namespace
{
// Defaults give 4 rates × 2 block sizes × 2 key states = 16 cases of 60 s each, one run per case.
struct Options
{
    double seconds = 60.0;
    int repeats = 1;
    std::vector<double> rates { 44100.0, 48000.0, 96000.0, 192000.0 };
    std::vector<int> blocks { 64, 512 };
    // The key states to run; "--sidechain off" or "on" narrows this to a single entry, and "both"
    // keeps the default pair.
    std::vector<bool> sidechain { false, true };
    bool displayOnly = false;
};

// One row of the table; the target checks at the end search these rows by rate, block and key
// state.
struct CaseResult
{
    double rate = 0.0;
    int block = 0;
    bool sidechain = false;
    int fftSize = 0;
    int hopSize = 0;
    int latency = 0;
    double audioSeconds = 0.0;
    double cpuSeconds = 0.0;
    double wallSeconds = 0.0;
    double p99CpuPercent = 0.0;
    double p99WallPercent = 0.0;
    double maxCpuPercent = 0.0;
    long firstBlockHeapCalls = 0;
    long allocations = 0;
    long deallocations = 0;
    double residentMegabytes = 0.0;
    double levelChangeDb = 0.0;
    bool finite = true;

    // Audio seconds per second of CPU time: 60 s of audio processed in 0.5 s of thread CPU gives
    // 120.
    double cpuFactor() const  { return audioSeconds / cpuSeconds; }
    double wallFactor() const { return audioSeconds / wallSeconds; }
};

void printUsage()
{
    std::printf ("usage: spindrel-bench [--seconds N] [--quick] [--repeat N] [--rate HZ]... [--block N]... [--sidechain off|on|both] [--display]\n"
                 "  --seconds N   audio per case (default 60)\n"
                 "  --quick       5 s per case\n"
                 "  --repeat N    run each case N times and keep the fastest run (default 1)\n"
                 "  --rate HZ     only this sample rate (repeatable; default 44100 48000 96000 192000)\n"
                 "  --block N     only this block size (repeatable; default 64 512)\n"
                 "  --sidechain   side-chain off, on or both (default both)\n"
                 "  --display     only the spectral display's paint time (printed after the processor table by default)\n");
}

// Any unknown flag, a flag that needs a value but comes last, or an out-of-range value yields
// nullopt, and main then prints the usage and exits with 2. Repeated --rate and --block flags
// collect into local lists that replace the defaults only when at least one was given, so "--rate
// 48000 --rate 96000" runs exactly those two rates.
std::optional<Options> parseOptions (int argc, char** argv)
{
    Options options;
    std::vector<double> rates;
    std::vector<int> blocks;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // When a value-taking flag is the last argument, this is false, so that flag falls through
        // to the final else and is rejected.
        const bool hasValue = i + 1 < argc;

        if (arg == "--display")
            options.displayOnly = true;
        else if (arg == "--quick")
            options.seconds = 5.0;
        else if (arg == "--seconds" && hasValue)
            options.seconds = std::atof (argv[++i]);
        else if (arg == "--repeat" && hasValue)
            options.repeats = std::atoi (argv[++i]);
        else if (arg == "--rate" && hasValue)
            rates.push_back (std::atof (argv[++i]));
        else if (arg == "--block" && hasValue)
            blocks.push_back (std::atoi (argv[++i]));
        else if (arg == "--sidechain" && hasValue)
        {
            // "both" matches none of these branches and leaves the default {false, true} as it is.
            const std::string v = argv[++i];
            if (v == "off")       options.sidechain = { false };
            else if (v == "on")   options.sidechain = { true };
            else if (v != "both") return std::nullopt;
        }
        else
            return std::nullopt;
    }

    if (! rates.empty())  options.rates = rates;
    if (! blocks.empty()) options.blocks = blocks;

    // The negated comparison also rejects NaN. atof returns 0 for text that is not a number, so
    // "--rate abc" becomes 0 and is rejected here.
    for (auto r : options.rates)  if (! (r >= 8000.0)) return std::nullopt;
    for (auto b : options.blocks) if (b < 1) return std::nullopt;

    // Written in negated form so that a NaN duration is rejected too; "--seconds 0" and "--repeat
    // 0" fail as well.
    if (! (options.seconds > 0.0) || options.repeats < 1)
        return std::nullopt;

    return options;
}

// Mean power in dB. The count is floored at 1 and the power at 1e-30, so silence gives -300 dB
// rather than -inf. Called with count 1, the difference of two levels is the ratio of the two
// energies: an output with half the input energy gives -3.01 dB.
double levelDb (double sumOfSquares, double count)
{
    return 10.0 * std::log10 (std::max (sumOfSquares / std::max (count, 1.0), 1e-30));
}

// Each call builds a new processor, so no filter or envelope state carries over from one case or
// repeat to the next.
CaseResult runCase (double rate, int block, bool sidechain, double seconds)
{
    CaseResult result;
    result.rate = rate;
    result.block = block;
    result.sidechain = sidechain;

    // The processor holds megabytes of fixed arrays: always on the heap.
    auto processor = std::make_unique<SpindrelAudioProcessor>();

    // The side-chain is bus 1. If the stereo layout is refused, the case still runs, and the key
    // is only generated when at least four input channels exist.
    if (sidechain)
    {
        auto layout = processor->getBusesLayout();
        layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();

        if (! processor->setBusesLayout (layout))
            std::printf ("  (the stereo side-chain layout was refused)\n");
    }

    // The FFT size, hop and latency are read only after prepareToPlay.
    processor->prepareToPlay (rate, block);
    result.fftSize = processor->fftSize;
    result.hopSize = processor->hopSize;
    result.latency = processor->getLatencySamples();

    const int inputs = processor->getTotalNumInputChannels();
    // processBlock works in place, so one buffer must be as wide as the wider of the input and
    // output channel sets.
    juce::AudioBuffer<float> buffer (juce::jmax (inputs, processor->getTotalNumOutputChannels()), block);
    juce::MidiBuffer midi;

    DrumsAndPinkNoise programme (rate, 1);
    DrumsAndPinkNoise key (rate, 2, 96.0);
    double inputEnergy = 0.0, outputEnergy = 0.0;

    const auto fill = [&]
    {
        // Clearing zeroes the key channels when no key is generated, along with any channel the
        // programme does not write.
        buffer.clear();
        programme.generate (buffer.getWritePointer (0), buffer.getWritePointer (1), block);

        if (sidechain && inputs >= 4)
            key.generate (buffer.getWritePointer (2), buffer.getWritePointer (3), block);

        // Input energy covers channels 0 and 1 only. It is summed before processing because
        // processBlock overwrites these samples.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                inputEnergy += (double) buffer.getSample (ch, i) * buffer.getSample (ch, i);
    };

    const auto measureOutput = [&]
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
            {
                const float s = buffer.getSample (ch, i);
                // Sticky: after one non-finite sample, the case stays marked for the rest of the
                // run.
                result.finite = result.finite && std::isfinite (s);
                outputEnergy += (double) s * s;
            }
    };

    // The first block applies every parameter: it is not timed, but its heap calls count.
    const long allocationsBefore = allocationsOnAudioThread() + deallocationsOnAudioThread();
    // The heap-call count comes from the difference between totals taken before and after this one
    // block.
    fill();
    {
        AudioThreadScope audioThread;
        processor->processBlock (buffer, midi);
    }
    result.firstBlockHeapCalls = allocationsOnAudioThread() + deallocationsOnAudioThread() - allocationsBefore;

    // Rounded up to whole blocks. 60 s at 44100 Hz in blocks of 512 needs 5167.97 blocks, so 5168
    // run, and audioSeconds slightly exceeds the request.
    const auto numBlocks = (std::size_t) std::ceil (seconds * rate / block);
    BlockTimes times (numBlocks);
    // The untimed first block's input is discarded, because measureOutput never saw that block's
    // output and the two energies must cover the same blocks.
    inputEnergy = 0.0;

    const long allocationsAtStart = allocationsOnAudioThread();
    const long deallocationsAtStart = deallocationsOnAudioThread();

    for (std::size_t b = 0; b < numBlocks; ++b)
    {
        fill();

        // The CPU clock is read outside the wall clock on both ends, so the wall interval nests
        // inside the CPU interval.
        const auto cpuStart = threadCpuNow();
        const auto wallStart = wallNow();
        {
            // Only processBlock runs inside the audio-thread scope, so buffer filling and energy
            // sums stay outside what is counted and timed.
            AudioThreadScope audioThread;
            processor->processBlock (buffer, midi);
        }
        const auto wallEnd = wallNow();
        const auto cpuEnd = threadCpuNow();

        times.cpu.push_back (cpuEnd - cpuStart);
        times.wall.push_back (wallEnd - wallStart);
        measureOutput();
    }

    result.allocations = allocationsOnAudioThread() - allocationsAtStart;
    result.deallocations = deallocationsOnAudioThread() - deallocationsAtStart;

    // A block's duration in seconds: 512 samples at 48000 Hz last 10.667 ms, so a 99th-percentile
    // time of 1 ms reads as 9.4 %.
    const double blockSeconds = block / rate;
    result.audioSeconds = (double) numBlocks * blockSeconds;
    result.cpuSeconds = BlockTimes::sumSeconds (times.cpu);
    result.wallSeconds = BlockTimes::sumSeconds (times.wall);
    result.p99CpuPercent = 100.0 * BlockTimes::percentileSeconds (times.cpu, 0.99) / blockSeconds;
    result.p99WallPercent = 100.0 * BlockTimes::percentileSeconds (times.wall, 0.99) / blockSeconds;
    result.maxCpuPercent = 100.0 * BlockTimes::maxSeconds (times.cpu) / blockSeconds;
    // Sampled while this case's processor is still alive, before it is destroyed on return.
    result.residentMegabytes = residentMegabytesNow();
    result.levelChangeDb = levelDb (outputEnergy, 1.0) - levelDb (inputEnergy, 1.0);
    return result;
}

void printHeader()
{
    // Two header lines whose column widths match the format used in printRow.
    std::printf ("%7s %5s %4s %5s %5s %6s | %9s %9s %7s | %8s %8s %8s | %6s %7s | %7s %7s\n",
                 "rate", "block", "key", "fft", "hop", "lat", "RTF cpu", "RTF wall", "%core",
                 "p99 cpu", "p99 wall", "max cpu", "heap", "1st blk", "RSS MB", "out-in");
    std::printf ("%7s %5s %4s %5s %5s %6s | %9s %9s %7s | %8s %8s %8s | %6s %7s | %7s %7s\n",
                 "Hz", "", "", "", "", "smp", "x", "x", "", "% block", "% block", "% block", "calls", "calls", "now", "dB");
    std::printf ("%s\n", std::string (150, '-').c_str());
}

void printRow (const CaseResult& r)
{
    // %core is 100 / RTF cpu: an RTF of 200 shows as 0.500.
    std::printf ("%7.0f %5d %4s %5d %5d %6d | %9.1f %9.1f %7.3f | %8.2f %8.2f %8.2f | %6ld %7ld | %7.1f %7.2f%s\n",
                 r.rate, r.block, r.sidechain ? "on" : "off", r.fftSize, r.hopSize, r.latency,
                 r.cpuFactor(), r.wallFactor(), 100.0 / r.cpuFactor(),
                 r.p99CpuPercent, r.p99WallPercent, r.maxCpuPercent,
                 r.allocations + r.deallocations, r.firstBlockHeapCalls,
                 r.residentMegabytes, r.levelChangeDb, r.finite ? "" : "  NON-FINITE OUTPUT");
    std::fflush (stdout);
}

// Exact comparison of doubles; a row matches a target's 48000.0 only when the rate was given as
// exactly that value.
const CaseResult* findCase (const std::vector<CaseResult>& results, double rate, int block, bool sidechain)
{
    for (const auto& r : results)
        if (r.rate == rate && r.block == block && r.sidechain == sidechain)
            return &r;

    return nullptr;
}

void printTargets (const std::vector<CaseResult>& results)
{
    std::printf ("\nTargets (measured on thread CPU time; wall time is shown above for comparison)\n");

    if (const auto* r = findCase (results, 48000.0, 512, false))
        std::printf ("  %s  48 kHz stereo, blocks of 512, key off: real-time factor %.1f >= 100 (%.3f %% of a core)\n",
                     verdict (r->cpuFactor() >= 100.0), r->cpuFactor(), 100.0 / r->cpuFactor());
    else
        std::printf ("  ----  48 kHz stereo, blocks of 512, key off: not run\n");

    std::printf ("  ----  48 kHz stereo, blocks of 512: at least as fast as the fastest peer: see spindrel-bench-peers\n");

    if (const auto* r = findCase (results, 192000.0, 512, false))
        std::printf ("  %s  192 kHz stereo, blocks of 512, key off: real-time factor %.1f >= 30\n",
                     verdict (r->cpuFactor() >= 30.0), r->cpuFactor());
    else
        std::printf ("  ----  192 kHz stereo, blocks of 512, key off: not run\n");

    bool anySmallBlocks = false;

    for (const auto& r : results)
    {
        if (r.block != 64)
            continue;

        anySmallBlocks = true;
        // The percentage is converted back to microseconds: 64 samples at 48000 Hz last 1333.3 us,
        // so the 25 % limit is 333.3 us.
        std::printf ("  %s  blocks of 64 at %6.0f Hz, key %-3s: 99th-percentile block time %.2f %% < 25 %% of the block (%.1f us of %.1f us)\n",
                     verdict (r.p99CpuPercent < 25.0), r.rate, r.sidechain ? "on" : "off", r.p99CpuPercent,
                     r.p99CpuPercent * 0.01 * 64.0 / r.rate * 1e6, 64.0 / r.rate * 1e6);
    }

    if (! anySmallBlocks)
        std::printf ("  ----  blocks of 64: not run\n");

    // Sums heap calls over every case, counting both timed blocks and first blocks, so a single
    // call anywhere gives MISS.
    long heapCalls = 0;
    for (const auto& r : results)
        heapCalls += r.allocations + r.deallocations + r.firstBlockHeapCalls;

    if (allocationCountingAvailable())
        std::printf ("  %s  no heap calls on the audio thread: %ld in all processBlock calls (first blocks included)\n",
                     verdict (heapCalls == 0), heapCalls);
    else
        std::printf ("  ----  no heap calls on the audio thread: not counted in a sanitizer build\n");
}
} // namespace

int main (int argc, char** argv)
{
    // Exit code 2 means wrong usage. Otherwise main returns 0 whether the targets pass or miss.
    const auto options = parseOptions (argc, argv);

    if (! options)
    {
        printUsage();
        return 2;
    }

    // Constructed before any processor or display is created, and kept alive until main returns.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    // "--display" skips the processor table and runs only the display bench.
    if (options->displayOnly)
    {
        runDisplayBench();
        return 0;
    }

    std::printf ("spindrel-bench: the processor alone, stereo, parameters at their defaults\n");
    std::printf ("programme: %.1f s per case of stereo pink noise with kick/snare/hi-hat bursts (seed 1); key: the same at 96 BPM (seed 2)\n",
                 options->seconds);

    if (options->repeats > 1)
        std::printf ("each case run %d times: the row shows the fastest run (heap calls: the sum of all runs)\n", options->repeats);
    std::printf ("cpu: %s, load average %s\n", cpuModel().c_str(), loadAverage().c_str());
    std::printf ("RTF = audio seconds per second of thread CPU (or wall) time; %%core = 100 / RTF cpu;\n"
                 "p99/max = block processing time as %% of the block's duration; heap = malloc/free calls inside timed\n"
                 "processBlock calls; 1st blk = the same in the untimed first block; out-in = output minus input level\n\n");

    // Resident memory before the first processor is created, printed next to the peak afterwards.
    const double baseline = residentMegabytesNow();
    std::vector<CaseResult> results;
    printHeader();

    // Cases run with the rate outermost, then block size, then key state; rows print in that
    // order.
    for (auto rate : options->rates)
        for (auto block : options->blocks)
            for (bool sidechain : options->sidechain)
            {
                // On a shared machine the fastest of several runs is the most repeatable figure;
                // heap calls add up over all runs so none is hidden.
                auto best = runCase (rate, block, sidechain, options->seconds);

                // Heap counts are added into both runs before they are compared, so whichever run
                // wins carries the sum. With three runs making 0, 2 and 0 calls, the row shows 2.
                for (int r = 1; r < options->repeats; ++r)
                {
                    auto next = runCase (rate, block, sidechain, options->seconds);
                    next.allocations += best.allocations;
                    next.deallocations += best.deallocations;
                    next.firstBlockHeapCalls += best.firstBlockHeapCalls;
                    best.allocations = next.allocations;
                    best.deallocations = next.deallocations;
                    best.firstBlockHeapCalls = next.firstBlockHeapCalls;

                    // Only a strictly faster run replaces the kept one; on a tie the earlier run
                    // stays.
                    if (next.cpuFactor() > best.cpuFactor())
                        best = next;
                }

                results.push_back (best);
                printRow (results.back());
            }

    std::printf ("\nmemory: resident %.1f MB before the first processor; peak resident (ru_maxrss) %.1f MB\n",
                 baseline, peakResidentMegabytes());
    printTargets (results);
    // The editor measurement is capped at 5 s whatever "--seconds" asks for.
    printEditorCost (std::min (options->seconds, 5.0));
    runDisplayBench();
    return 0;
}
