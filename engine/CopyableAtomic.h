#pragma once

// An atomic value that can be copied, so that DSP objects holding settings
// written from other threads stay movable. Copies happen only while nobody
// else touches the object (the engine moves voices with processing stopped).

#include <atomic>

namespace kelo
{

template <typename Value>
class CopyableAtomic
{
public:
    CopyableAtomic() noexcept = default;
    CopyableAtomic (Value initial) noexcept : value (initial) {}
    CopyableAtomic (const CopyableAtomic& other) noexcept : value (other.load()) {}

    CopyableAtomic& operator= (const CopyableAtomic& other) noexcept
    {
        store (other.load());
        return *this;
    }

    Value load (std::memory_order order = std::memory_order_relaxed) const noexcept { return value.load (order); }
    void store (Value v, std::memory_order order = std::memory_order_relaxed) noexcept { value.store (v, order); }
    Value exchange (Value v, std::memory_order order = std::memory_order_relaxed) noexcept { return value.exchange (v, order); }

private:
    std::atomic<Value> value {};
};

} // namespace kelo
