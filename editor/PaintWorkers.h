#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace spindrel
{
/** A few threads that take a share of one paint's independent pieces of work, so that the
    paint's wall time (the message thread's part of it) shrinks with the cores there are. Nothing
    here touches the audio thread.

    The threads sleep between paints. A paint wakes them with wakeUp() before the work that leads
    up to its run, since a sleeping thread takes longer to wake than that work takes; they wait for
    the run by spinning, take their share of it, and sleep again. Every open display paints on the
    message thread, one at a time, so one pool serves them all (held through
    juce::SharedResourcePointer). */
class PaintWorkers
{
public:
    struct Task
    {
        virtual ~Task() = default;

        /** Does piece `index`. `lane` (0 … lanes() - 1) names the thread it runs on, so that each
            thread can keep scratch memory of its own; the calling thread is lane 0. */
        virtual void run (int index, int lane) = 0;
    };

    /** As many workers as there are other hardware threads, up to seven (a paint has seven
        pieces at most). */
    PaintWorkers();
    explicit PaintWorkers (int workers);
    ~PaintWorkers();

    PaintWorkers (const PaintWorkers&) = delete;
    PaintWorkers& operator= (const PaintWorkers&) = delete;

    int lanes() const { return (int) threads.size() + 1; }

    /** Wakes the workers for the next run. Follow it with that run: they spin until it starts. */
    void wakeUp();

    /** Runs pieces 0 … count - 1 and returns when all are done, the caller doing `meanwhile` in
        the mean time. Workers take pieces in index order, so put the longest first. The caller
        takes pieces only when no worker is there to, or when the workers are slow to come: its
        caches are the coldest, after whatever its thread did since the last paint. */
    template <typename Meanwhile>
    void run (Task& task, int count, Meanwhile&& meanwhile)
    {
        start (task, count);
        meanwhile();
        finish (task, count);
    }

private:
    /** Where one worker sleeps. */
    struct alignas (64) Bed
    {
        std::mutex mutex;
        std::condition_variable wake;
        unsigned wakeUps = 0, runGeneration = 0;
        bool quit = false;
    };

    void start (Task&, int count);
    void finish (Task&, int count);
    void work (int lane);
    bool waitForRun (unsigned generation) const;
    void joinRun (unsigned generation, int lane);
    void takePieces (Task&, int count, int lane);

    std::vector<std::unique_ptr<Bed>> beds; // lane k sleeps in beds[k - 1]
    std::vector<std::thread> threads;

    std::atomic<unsigned> generation { 0 };
    std::atomic<bool> open { false };
    std::atomic<Task*> task { nullptr };
    std::atomic<int> count { 0 }, next { 0 }, finished { 0 }, inside { 0 };
    std::chrono::steady_clock::time_point runStart;
};
} // namespace spindrel
