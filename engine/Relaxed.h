#pragma once

#include <atomic>

namespace spindrel
{
/** A value that one thread writes and others read without waiting.

    Loads and stores are relaxed atomics: readers may see a slightly old value, never a torn one,
    and the writer never blocks. Compound assignment is a load followed by a store, which is
    exact as long as only one thread writes.
*/
template <typename T>
class Relaxed
{
public:
    Relaxed (T initial = T {}) noexcept : value (initial) {}
    Relaxed (const Relaxed& other) noexcept : value (other.load()) {}

    Relaxed& operator= (const Relaxed& other) noexcept { store (other.load()); return *this; }
    Relaxed& operator= (T newValue) noexcept            { store (newValue); return *this; }
    Relaxed& operator+= (T delta) noexcept              { store (load() + delta); return *this; }
    Relaxed& operator-= (T delta) noexcept              { store (load() - delta); return *this; }
    Relaxed& operator*= (T factor) noexcept             { store (load() * factor); return *this; }

    operator T() const noexcept { return load(); }

    T load() const noexcept         { return value.load (std::memory_order_relaxed); }
    void store (T newValue) noexcept { value.store (newValue, std::memory_order_relaxed); }

private:
    std::atomic<T> value;
};
} // namespace spindrel
