/*
 * Benchmark measurement helpers: clock readings in nanoseconds, per-block time vectors reduced to
 * sums, percentiles and maxima in seconds, and Linux readings of memory, load and CPU model from
 * getrusage and /proc. A BlockTimes is sized before a run, gets one push per block during it and
 * is summarised afterwards.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace spindrel::bench
{
inline std::int64_t nanoseconds (clockid_t clock)
{
    timespec t {};
    clock_gettime (clock, &t);
    // Seconds and nanoseconds fold into one count: 2 s and 5 ns give 2000000005.
    return (std::int64_t) t.tv_sec * 1000000000 + t.tv_nsec;
}

/** CPU time of the calling thread only: other processes on the machine do not inflate it. */
inline std::int64_t threadCpuNow() { return nanoseconds (CLOCK_THREAD_CPUTIME_ID); }
inline std::int64_t wallNow()      { return nanoseconds (CLOCK_MONOTONIC); }

/** Per-block CPU and wall times of one run, stored in vectors sized before the run. */
struct BlockTimes
{
    std::vector<std::int64_t> cpu, wall;

    // Reserving up front keeps a run of up to blocks pushes from reallocating between timed
    // blocks.
    explicit BlockTimes (std::size_t blocks) { cpu.reserve (blocks); wall.reserve (blocks); }

    static double sumSeconds (const std::vector<std::int64_t>& v)
    {
        double total = 0.0;
        for (auto t : v) total += (double) t;
        return total * 1e-9;
    }

    static double percentileSeconds (std::vector<std::int64_t> v, double p)
    {
        if (v.empty()) return 0.0;
        // The index is floor(size × p), clamped to the last element: 100 samples at p = 0.99 give
        // index 99, and at 0.5 give 50, the upper middle.
        const auto index = std::min (v.size() - 1, (std::size_t) ((double) v.size() * p));
        // The vector is taken by value, so nth_element reorders a copy and the caller's order
        // stays intact.
        std::nth_element (v.begin(), v.begin() + (std::ptrdiff_t) index, v.end());
        return (double) v[index] * 1e-9;
    }

    static double maxSeconds (const std::vector<std::int64_t>& v)
    {
        return v.empty() ? 0.0 : (double) *std::max_element (v.begin(), v.end()) * 1e-9;
    }
};

inline double peakResidentMegabytes()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_maxrss / 1024.0; // kilobytes on Linux
}

inline double residentMegabytesNow()
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::atof (line.c_str() + 6) / 1024.0;

    return 0.0;
}

inline std::string loadAverage()
{
    std::ifstream file ("/proc/loadavg");
    std::string one, five;
    file >> one >> five;
    return one + " (1 min), " + five + " (5 min)";
}

inline std::string cpuModel()
{
    std::ifstream file ("/proc/cpuinfo");
    std::string line;

    while (std::getline (file, line))
        if (line.rfind ("model name", 0) == 0)
            return line.substr (line.find (':') + 2);

    return "unknown";
}

inline const char* verdict (bool pass) { return pass ? "PASS" : "MISS"; }
} // namespace spindrel::bench
