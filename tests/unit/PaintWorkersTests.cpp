// The paint workers: every piece of a run done exactly once, on lanes that never overlap, with
// or without workers awake. Meant to run under ThreadSanitizer as well.

#include "editor/PaintWorkers.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using spindrel::PaintWorkers;

namespace
{
constexpr int maxPieces = 16;

/** Counts what ran where, and checks that no lane ever runs two pieces at once (each lane's
    scratch memory is its own). */
struct CountingTask : PaintWorkers::Task
{
    std::array<std::atomic<int>, maxPieces> runs {};
    std::array<std::atomic<int>, 8> busy {}, perLane {};
    std::atomic<bool> overlapped { false }, laneOutOfRange { false };
    std::vector<int> written = std::vector<int> (maxPieces, 0); // plain memory, one slot per piece
    int lanes = 1;

    void run (int index, int lane) override
    {
        if (lane < 0 || lane >= lanes)
        {
            laneOutOfRange = true;
            return;
        }

        if (busy[(size_t) lane].exchange (1) != 0)
            overlapped = true;

        written[(size_t) index] += index + 1;
        ++runs[(size_t) index];
        ++perLane[(size_t) lane];
        busy[(size_t) lane] = 0;
    }
};
} // namespace

TEST (PaintWorkers, EveryPieceOnceOnItsOwnLane)
{
    struct Case
    {
        int workers, pieces;
        bool woken;
    };

    for (const auto c : { Case { 0, 7, true }, Case { 1, 7, true }, Case { 3, 1, true }, Case { 3, 7, true },
                          Case { 7, 7, true }, Case { 7, 16, true }, Case { 3, 0, true }, Case { 3, 7, false } })
    {
        SCOPED_TRACE (testing::Message() << c.workers << " workers, " << c.pieces << " pieces, woken " << c.woken);
        PaintWorkers workers (c.workers);
        ASSERT_EQ (workers.lanes(), c.workers + 1);

        for (int round = 0; round < 200; ++round)
        {
            CountingTask task;
            task.lanes = workers.lanes();
            int meanwhile = 0;

            if (c.woken)
                workers.wakeUp();

            workers.run (task, c.pieces, [&] { ++meanwhile; });

            // Read back on this thread after the run: every piece's plain write is seen.
            EXPECT_EQ (meanwhile, 1);
            EXPECT_FALSE (task.overlapped);
            EXPECT_FALSE (task.laneOutOfRange);

            for (int i = 0; i < maxPieces; ++i)
            {
                EXPECT_EQ (task.runs[(size_t) i].load(), i < c.pieces ? 1 : 0) << "piece " << i;
                EXPECT_EQ (task.written[(size_t) i], i < c.pieces ? i + 1 : 0) << "piece " << i;
            }

            // Workers take part only in a run they were woken for.
            if (! c.woken)
                EXPECT_EQ (task.perLane[0].load(), c.pieces);

            if (testing::Test::HasFailure())
                return;
        }
    }
}

TEST (PaintWorkers, WakingWithoutARunThenRunningAndClosing)
{
    // Woken workers spin for a while waiting for a run; one that never comes must leave the pool
    // usable, and closing it must not hang on them.
    for (bool runAfterwards : { true, false })
    {
        {
            PaintWorkers workers (3);
            workers.wakeUp();
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

            if (runAfterwards)
            {
                CountingTask task;
                task.lanes = workers.lanes();
                workers.wakeUp();
                workers.run (task, 7, [] {});

                for (int i = 0; i < 7; ++i)
                    EXPECT_EQ (task.runs[(size_t) i].load(), 1);
            }

            workers.wakeUp();
        }
    }
}
