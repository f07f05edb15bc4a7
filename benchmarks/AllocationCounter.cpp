// Counts heap calls made while the calling thread is marked as the audio thread.
//
// The executable defines malloc and its relatives, so every call in the process (JUCE, FFTW,
// libstdc++'s operator new) lands here first and is passed on to glibc's own allocator. The mark
// is thread-local, so the counter only sees calls made inside a timed processBlock.

#include "AllocationCounter.h"

// Under AddressSanitizer or ThreadSanitizer the sanitizer owns malloc: nothing is interposed and
// the counters report that they are unavailable.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

namespace spindrel::bench
{
// In sanitizer builds these report counting as unavailable, ignore the thread mark and always
// return zero counts.
bool allocationCountingAvailable() noexcept { return false; }
void setOnAudioThread (bool) noexcept {}
long allocationsOnAudioThread() noexcept { return 0; }
long deallocationsOnAudioThread() noexcept { return 0; }
} // namespace spindrel::bench

#else

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <new>

// These glibc-internal entry points reach glibc's allocator directly; calling malloc and its
// relatives by name from the overrides below would re-enter them and recurse without end.
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void* __libc_valloc (std::size_t);
void* __libc_pvalloc (std::size_t);
void __libc_free (void*);
}

namespace
{
// Thread-local, so marking one thread never makes heap calls on other threads count; each new
// thread starts unmarked.
thread_local bool onAudioThread = false;
// Only the totals matter, not their order against other memory, so relaxed increments suffice.
std::atomic<long> audioAllocations { 0 };
std::atomic<long> audioDeallocations { 0 };

inline void noteAllocation()
{
    // The count is taken before the real call, so a request that then fails is still counted.
    if (onAudioThread)
        audioAllocations.fetch_add (1, std::memory_order_relaxed);
}

inline void noteDeallocation (void* p)
{
    // free(nullptr) is not counted, and neither is delete on a null pointer, which reaches here
    // through free.
    if (p != nullptr && onAudioThread)
        audioDeallocations.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

namespace spindrel::bench
{
bool allocationCountingAvailable() noexcept { return true; }
void setOnAudioThread (bool on) noexcept { onAudioThread = on; }
long allocationsOnAudioThread() noexcept { return audioAllocations.load(); }
long deallocationsOnAudioThread() noexcept { return audioDeallocations.load(); }
} // namespace spindrel::bench

extern "C"
{
void* malloc (std::size_t size) noexcept
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size) noexcept
{
    // Every realloc call counts as one allocation, whether it grows, shrinks or moves the block; a
    // block it releases is not counted as a deallocation.
    noteAllocation();
    return __libc_realloc (p, size);
}

void free (void* p) noexcept
{
    noteDeallocation (p);
    __libc_free (p);
}

void* memalign (std::size_t alignment, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
{
    // The alignment must be a power of two and a multiple of sizeof(void*): with 8-byte pointers
    // 16 passes, while 24 fails because 24 & 23 is 16. Rejected requests return before being
    // counted.
    if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;

    noteAllocation();
    void* p = __libc_memalign (alignment, size);

    // On failure *result is left untouched and ENOMEM returned, though the attempt has already
    // been counted.
    if (p == nullptr)
        return ENOMEM;

    *result = p;
    return 0;
}

void* valloc (std::size_t size) noexcept
{
    noteAllocation();
    return __libc_valloc (size);
}

void* pvalloc (std::size_t size) noexcept
{
    noteAllocation();
    return __libc_pvalloc (size);
}
}

// operator new goes through malloc above, so each allocation is counted once.
namespace
{
void* allocateOrThrow (std::size_t size)
{
    // A zero-size request becomes one byte, so new yields a non-null pointer; going through malloc
    // counts each new exactly once.
    if (void* p = malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment)
{
    // The requested alignment is passed as a plain size to aligned_alloc above.
    if (void* p = aligned_alloc ((std::size_t) alignment, size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocateOrThrow (size); }
void* operator new[] (std::size_t size) { return allocateOrThrow (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return malloc (size == 0 ? 1 : size); }
void* operator new (std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow (size, a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return aligned_alloc ((std::size_t) a, size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return aligned_alloc ((std::size_t) a, size == 0 ? 1 : size); }

// Every delete form ends in free and ignores its size and alignment arguments, so each release on
// a marked thread is counted once.
void operator delete (void* p) noexcept { free (p); }
void operator delete[] (void* p) noexcept { free (p); }
void operator delete (void* p, std::size_t) noexcept { free (p); }
void operator delete[] (void* p, std::size_t) noexcept { free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { free (p); }
void operator delete (void* p, std::align_val_t) noexcept { free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { free (p); }

#endif
