#pragma once

#include <algorithm>
#include <cstring>

namespace spindrel
{
/** A fixed integer delay stepped once per frame, for a few channels.

    Same contract as a non-interpolating delay line: push, then pop with delay d returns the value
    pushed d pushes earlier (d = 0 gives the value just pushed). The storage lives inside the
    object, so it can sit in the processor's fixed arrays and never allocates.
*/
template <int Capacity, int Channels>
class FrameDelay
{
    static_assert ((Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");

public:
    void reset() noexcept
    {
        std::memset (buffer, 0, sizeof (buffer));
        std::fill (std::begin (writePosition), std::end (writePosition), 0);
    }

    void clear (int channel) noexcept
    {
        std::fill (std::begin (buffer[channel]), std::end (buffer[channel]), 0.0f);
    }

    /** Writes every slot of a channel with one value, as if it had been pushed that often. */
    void fill (int channel, float value) noexcept
    {
        std::fill (std::begin (buffer[channel]), std::end (buffer[channel]), value);
    }

    void pushSample (int channel, float value) noexcept
    {
        buffer[channel][writePosition[channel]] = value;
    }

    float popSample (int channel, int delayInFrames) noexcept
    {
        const auto delay = std::clamp (delayInFrames, 0, maximumDelay);
        const auto value = buffer[channel][(writePosition[channel] - delay) & (Capacity - 1)];
        writePosition[channel] = (writePosition[channel] + 1) & (Capacity - 1);
        return value;
    }

    static constexpr int maximumDelay = Capacity - 1;

private:
    float buffer[Channels][Capacity] {};
    int writePosition[Channels] {};
};
} // namespace spindrel
