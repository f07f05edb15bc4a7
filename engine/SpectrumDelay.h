#pragma once

#include <algorithm>

namespace spindrel
{
/** Whole spectra delayed by a few frames, for a few channels: one ring of slots per channel.

    Each frame a channel's spectrum is written into the next slot and the one written `delay`
    frames before is read back (0: the one just written), the values a per-value delay line
    stepped once per frame would give.
    The storage lives inside the object, so it can sit in the processor's fixed arrays and never
    allocates; resets only touch the values written so far.
*/
template <int Slots, int Channels, int Capacity>
class SpectrumDelay
{
    static_assert ((Slots & (Slots - 1)) == 0, "the slot count must be a power of two");

public:
    static constexpr int maximumDelay = Slots - 1;

    /** Empties every channel and starts each ring from its first slot. */
    void reset() noexcept
    {
        for (int ch = 0; ch < Channels; ++ch)
            clear (ch);

        std::fill (std::begin (writeSlot), std::end (writeSlot), 0);
        used = 0;
    }

    /** Empties one channel's ring; its position stays. */
    void clear (int channel) noexcept
    {
        for (auto& slot : buffer[channel])
            std::fill_n (slot, used, 0.0f);
    }

    struct Step
    {
        float* write;         // where this frame's values go
        const float* delayed; // the values written `delay` frames before (this frame's if 0)
    };

    /** Steps a channel's ring by one frame, for numValues values (at most Capacity). Write each
        value before reading the delayed one at the same index: with no delay both are one slot. */
    Step advance (int channel, int numValues, int delayInFrames) noexcept
    {
        used = std::max (used, std::clamp (numValues, 0, Capacity));

        const int slot = writeSlot[channel];
        writeSlot[channel] = (slot + 1) & (Slots - 1);
        return { buffer[channel][slot], buffer[channel][(slot - std::clamp (delayInFrames, 0, maximumDelay)) & (Slots - 1)] };
    }

private:
    float buffer[Channels][Slots][Capacity] {};
    int writeSlot[Channels] {};
    int used = 0; // values per slot written since the last reset: the rest are still zero
};
} // namespace spindrel
