#include "editor/PaintWorkers.h"

#include <algorithm>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
 #include <immintrin.h>
#endif

namespace spindrel
{
namespace
{
/** One turn of a spin-wait, easy on the core's sibling thread. */
void relax()
{
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile ("yield");
#else
    std::this_thread::yield();
#endif
}

/** How long a woken worker waits for its run at most, should it never come. */
constexpr auto longestSpin = std::chrono::milliseconds (5);

/** How long after a run starts the caller begins to take the pieces the workers have left. */
constexpr auto callerGrace = std::chrono::microseconds (400);

bool past (std::chrono::steady_clock::time_point t, int spin)
{
    return spin % 256 == 0 && std::chrono::steady_clock::now() > t;
}
} // namespace

PaintWorkers::PaintWorkers()
    : PaintWorkers (std::clamp ((int) std::thread::hardware_concurrency() - 1, 0, 7))
{
}

PaintWorkers::PaintWorkers (int workers)
{
    for (int lane = 1; lane <= workers; ++lane)
        beds.push_back (std::make_unique<Bed>());

    for (int lane = 1; lane <= workers; ++lane)
        threads.emplace_back ([this, lane] { work (lane); });
}

PaintWorkers::~PaintWorkers()
{
    for (auto& bed : beds)
    {
        {
            const std::lock_guard<std::mutex> lock (bed->mutex);
            bed->quit = true;
        }

        bed->wake.notify_one();
    }

    for (auto& t : threads)
        t.join();
}

// Each worker sleeps in a bed of its own, so that waking them all is no stampede on one lock.
void PaintWorkers::wakeUp()
{
    const unsigned runGeneration = generation + 1;

    for (auto& bed : beds)
    {
        {
            const std::lock_guard<std::mutex> lock (bed->mutex);
            ++bed->wakeUps;
            bed->runGeneration = runGeneration;
        }

        bed->wake.notify_one();
    }
}

void PaintWorkers::start (Task& t, int n)
{
    if (threads.empty())
        return;

    task = &t;
    count = n;
    next = 0;
    finished = 0;
    open = true;
    runStart = std::chrono::steady_clock::now();
    ++generation;
}

void PaintWorkers::finish (Task& t, int n)
{
    if (threads.empty())
    {
        for (int i = 0; i < n; ++i)
            t.run (i, 0);

        return;
    }

    const auto grace = runStart + callerGrace;

    for (int spin = 1; finished < n; ++spin)
    {
        if (past (grace, spin))
            takePieces (t, n, 0);

        relax();
    }

    // No worker may still hold the task when it goes: one that looks from now on finds the run
    // closed. Announcing itself (inside) before looking (open) pairs with this order.
    open = false;

    while (inside != 0)
        relax();
}

void PaintWorkers::work (int lane)
{
    auto& bed = *beds[(size_t) lane - 1];
    unsigned seenWakeUps = 0;

    for (;;)
    {
        unsigned runGeneration = 0;
        {
            std::unique_lock<std::mutex> lock (bed.mutex);
            bed.wake.wait (lock, [&] { return bed.quit || bed.wakeUps != seenWakeUps; });

            if (bed.quit)
                return;

            seenWakeUps = bed.wakeUps;
            runGeneration = bed.runGeneration;
        }

        if (waitForRun (runGeneration))
            joinRun (runGeneration, lane);
    }
}

bool PaintWorkers::waitForRun (unsigned g) const
{
    const auto deadline = std::chrono::steady_clock::now() + longestSpin;

    for (int spin = 1; generation != g; ++spin)
    {
        // Past it (a later run began), or it never came.
        if ((int) (generation - g) > 0 || past (deadline, spin))
            return false;

        relax();
    }

    return true;
}

void PaintWorkers::joinRun (unsigned g, int lane)
{
    ++inside;

    if (open && generation == g)
        takePieces (*task.load(), count, lane);

    --inside;
}

void PaintWorkers::takePieces (Task& t, int n, int lane)
{
    for (int i = next++; i < n; i = next++)
    {
        t.run (i, lane);
        ++finished;
    }
}
} // namespace spindrel
