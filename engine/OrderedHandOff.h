#pragma once

// Values that setters on any thread hand to the audio thread, applied at the
// start of its next block in the order they were set: a ramp time set after
// a value leaves that value's ramp alone, one set before it shapes it.
//
// Each value travels through a ring of (slot, value) entries. Should the ring
// be full (the audio thread has not run for a long while), the value is kept
// in its slot instead and marked; from then on every value goes to its slot
// until the audio thread has taken them, so the latest value of each slot
// wins and nothing is lost. Those are applied after every entry of the ring,
// in slot order, and only once the audio thread has applied them does the
// ring take values again: a slot never goes back to a value set before one
// it already had. Nobody waits and nothing allocates.
//
// The slot values double as the latest value set, for readers on any thread.

#include "EngineQueues.h"

#include <atomic>
#include <cstdint>

namespace kelo
{

template <uint32_t SlotCount, uint32_t RingSize>
class OrderedHandOff
{
    static_assert (SlotCount <= 32, "the overflow mask is one word");

public:
    static constexpr uint32_t slotCount = SlotCount;

    // Any thread.
    void post (uint32_t slot, double value) noexcept
    {
        values[slot].store (value, std::memory_order_relaxed);

        if (overflowDirty.load (std::memory_order_acquire) == 0 && ring.push ({ slot, value }))
            return;

        // The mark and a count of marked values: the audio thread reopens the
        // ring only if neither changed while it applied them.
        uint64_t marks = overflowDirty.load (std::memory_order_relaxed);
        while (! overflowDirty.compare_exchange_weak (marks, (marks | (uint64_t { 1 } << slot)) + markCountStep,
                                                      std::memory_order_release, std::memory_order_relaxed))
        {
        }
    }

    // The latest value without handing it over: for resets while nobody
    // else posts.
    void store (uint32_t slot, double value) noexcept { values[slot].store (value, std::memory_order_relaxed); }

    double get (uint32_t slot) const noexcept { return values[slot].load (std::memory_order_relaxed); }

    // Audio thread (the one consumer). apply (slot, value) for everything
    // handed over so far, in order. Entries published while this runs wait
    // for the next call.
    template <typename Apply>
    void drain (Apply&& apply) noexcept
    {
        const uint64_t end = ring.getWriteIndex();
        Entry entry;
        while (ring.getReadIndex() < end && ring.pop (entry))
            apply (entry.slot, entry.value);

        uint64_t marked = overflowDirty.load (std::memory_order_acquire);
        if (marked == 0)
            return;

        // While values are marked nobody pushes, so the ring holds a bounded
        // rest, all of it set before the marked values.
        while (ring.pop (entry))
            apply (entry.slot, entry.value);

        for (auto late = static_cast<uint32_t> (marked); late != 0; late &= late - 1)
        {
            const auto slot = static_cast<uint32_t> (__builtin_ctz (late));
            apply (slot, values[slot].load (std::memory_order_relaxed));
        }
        // The ring is open again only if nothing was marked meanwhile;
        // otherwise the marks stay, and the next drain applies them again
        // with the values they carry by then.
        overflowDirty.compare_exchange_strong (marked, 0, std::memory_order_acq_rel, std::memory_order_relaxed);
    }

    // Consumer side, or while nobody posts: forgets what was handed over.
    void discard() noexcept
    {
        drain ([] (uint32_t, double) {});
    }

private:
    struct Entry
    {
        uint32_t slot = 0;
        double value = 0.0;
    };

    // Marked slots in the low half, the count of marked values in the high.
    static constexpr uint64_t markCountStep = uint64_t { 1 } << 32;

    std::atomic<double> values[SlotCount] {};
    std::atomic<uint64_t> overflowDirty { 0 };
    BoundedRing<Entry, RingSize> ring;
};

} // namespace kelo
