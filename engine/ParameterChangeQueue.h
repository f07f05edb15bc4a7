#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace spindrel
{
/** A parameter change as the listener received it. */
struct ParameterChange
{
    int parameter = 0;
    float value = 0.0f;
};

/** Bounded lock-free queue from any number of threads (host automation, the message thread)
    to the one thread that applies the changes. Order of arrival is kept.

    Each cell carries a sequence number (after D. Vyukov's bounded queue): a producer claims a
    position with a compare-and-swap and publishes the cell with a release store, so neither side
    ever waits for the other. A full queue refuses the change and says so.
*/
class ParameterChangeQueue
{
public:
    static constexpr std::size_t capacity = 1024;

    ParameterChangeQueue() noexcept
    {
        for (std::size_t i = 0; i < capacity; ++i)
            cells[i].sequence.store (i, std::memory_order_relaxed);
    }

    /** Any thread. False when the queue is full. */
    bool push (ParameterChange change) noexcept
    {
        auto position = enqueuePosition.load (std::memory_order_relaxed);

        for (;;)
        {
            auto& cell = cells[position % capacity];
            const auto sequence = cell.sequence.load (std::memory_order_acquire);
            const auto difference = (std::ptrdiff_t) sequence - (std::ptrdiff_t) position;

            if (difference == 0)
            {
                if (enqueuePosition.compare_exchange_weak (position, position + 1, std::memory_order_relaxed))
                {
                    cell.change = change;
                    cell.sequence.store (position + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (difference < 0)
            {
                return false;
            }
            else
            {
                position = enqueuePosition.load (std::memory_order_relaxed);
            }
        }
    }

    /** The consuming thread only. False when nothing is waiting. */
    bool pop (ParameterChange& change) noexcept
    {
        auto& cell = cells[dequeuePosition % capacity];
        const auto sequence = cell.sequence.load (std::memory_order_acquire);

        if (sequence != dequeuePosition + 1)
            return false;

        change = cell.change;
        cell.sequence.store (dequeuePosition + capacity, std::memory_order_release);
        ++dequeuePosition;
        return true;
    }

private:
    struct Cell
    {
        std::atomic<std::size_t> sequence { 0 };
        ParameterChange change;
    };

    std::array<Cell, capacity> cells;
    alignas (64) std::atomic<std::size_t> enqueuePosition { 0 };
    alignas (64) std::size_t dequeuePosition = 0;
};
} // namespace spindrel
