#pragma once

namespace spindrel::bench
{
/** False in sanitizer builds, where the sanitizer's allocator must not be bypassed. */
bool allocationCountingAvailable() noexcept;

/** Marks the calling thread as the audio thread (or not) for the heap-call counters. */
void setOnAudioThread (bool on) noexcept;

/** Heap allocations and releases made so far by threads while marked as the audio thread. */
long allocationsOnAudioThread() noexcept;
long deallocationsOnAudioThread() noexcept;

/** Marks the calling thread for the lifetime of the object. */
struct AudioThreadScope
{
    AudioThreadScope() noexcept { setOnAudioThread (true); }
    ~AudioThreadScope() { setOnAudioThread (false); }
    AudioThreadScope (const AudioThreadScope&) = delete;
    AudioThreadScope& operator= (const AudioThreadScope&) = delete;
};
} // namespace spindrel::bench
