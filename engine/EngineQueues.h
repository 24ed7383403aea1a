#pragma once

// The fixed-size queues through which work crosses between threads and
// between blocks without locks or allocation.
//
// Commands: any thread may push (the audio thread's per-block loop update, the
// message thread, the record truncation); only the audio thread drains, at the
// start of every block. Events: pushed and polled on the audio thread only.

#include "EngineTypes.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace kelo
{

enum class EngineCommandKind : uint8_t
{
    none = 0,
    setRecordEnabled = 1,
    setPlaybackEnabled = 2,
    jump = 3,
    storeTransferOut = 4,
    storeTransferIn = 5,
    setLoopWindow = 6,
};

struct EngineCommand
{
    EngineCommandKind kind = EngineCommandKind::none;
    // The full handle of the target loop, so that a command queued for a
    // deleted loop can be told apart from one for a new loop in the same slot.
    VoiceHandle loop = VoiceHandle::invalid();
    uint64_t frameTime = 0;
    uint64_t sequence = 0;
    double value = 0.0;
    double jumpSeconds = 0.0;
    double jumpRate = 1.0;
    double windowStartSeconds = 0.0;
    double windowEndSeconds = 0.0;

    uint32_t loopIndex() const noexcept { return loop.index; }
};

enum class EngineEventKind : uint8_t
{
    loopWrapped = 0,
    windowApplied = 1,
    recordingStopping = 2,
    recordingFinished = 3,
    transportChanged = 4,
    commandDropped = 5,
};

struct EngineEvent
{
    EngineEventKind kind = EngineEventKind::loopWrapped;
    uint32_t loopIndex = VoiceHandle::invalidIndex;
    uint32_t offsetInBlock = 0;
    uint64_t frameTime = 0;
    uint64_t sequence = 0;
};

struct PolledEngineEvent
{
    EngineEventKind kind = EngineEventKind::loopWrapped;
    uint32_t loopIndex = VoiceHandle::invalidIndex;
    uint32_t offsetInBlock = 0;
    uint64_t frameTime = 0;
};

// A bounded ring with many producers and one consumer. A producer claims an
// index with a compare-and-swap and then fills and publishes its slot; the
// consumer reads slots strictly in index order and stops at the first one not
// yet published (it picks it up at its next drain), so nobody ever waits on a
// lock. writeIndex and readIndex count entries since construction.
template <typename Entry, uint32_t Capacity>
class BoundedRing
{
    static_assert ((Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");

public:
    static constexpr uint32_t capacity = Capacity;

    BoundedRing() noexcept
    {
        for (uint32_t i = 0; i < Capacity; ++i)
            slots[i].stamp.store (i, std::memory_order_relaxed);
    }

    BoundedRing (const BoundedRing&) = delete;
    BoundedRing& operator= (const BoundedRing&) = delete;

    // false when Capacity entries are unread; the entry is lost and counted.
    bool push (const Entry& entry) noexcept
    {
        uint64_t position = writeIndex.load (std::memory_order_relaxed);

        for (;;)
        {
            auto& slot = slots[position & (Capacity - 1)];
            const uint64_t stamp = slot.stamp.load (std::memory_order_acquire);
            const auto distance = static_cast<int64_t> (stamp - position);

            if (distance == 0)
            {
                if (writeIndex.compare_exchange_weak (position, position + 1, std::memory_order_relaxed))
                {
                    slot.entry = entry;
                    slot.stamp.store (position + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (distance < 0)
            {
                overflowCount.fetch_add (1, std::memory_order_relaxed);
                return false;
            }
            else
            {
                position = writeIndex.load (std::memory_order_relaxed);
            }
        }
    }

    // Consumer only. false when the next entry is absent or not yet published.
    bool pop (Entry& out) noexcept
    {
        const uint64_t position = readIndex.load (std::memory_order_relaxed);
        auto& slot = slots[position & (Capacity - 1)];

        if (slot.stamp.load (std::memory_order_acquire) != position + 1)
            return false;

        out = slot.entry;
        slot.stamp.store (position + Capacity, std::memory_order_release);
        readIndex.store (position + 1, std::memory_order_release);
        return true;
    }

    uint64_t getOverflowCount() const noexcept { return overflowCount.load (std::memory_order_relaxed); }
    uint64_t getWriteIndex() const noexcept { return writeIndex.load (std::memory_order_acquire); }
    uint64_t getReadIndex() const noexcept { return readIndex.load (std::memory_order_acquire); }

private:
    struct Slot
    {
        std::atomic<uint64_t> stamp { 0 };
        Entry entry {};
    };

    std::array<Slot, Capacity> slots;
    alignas (64) std::atomic<uint64_t> readIndex { 0 };
    alignas (64) std::atomic<uint64_t> writeIndex { 0 };
    alignas (64) std::atomic<uint64_t> overflowCount { 0 };
};

class EventRing
{
public:
    static constexpr uint32_t size = 2048;

    explicit EventRing (std::atomic<uint64_t>& sequenceCounter) noexcept : eventSequence (sequenceCounter) {}

    // Stamps the event from the shared event sequence (a refused push
    // consumes a number too). false when full: the event is lost and counted.
    bool push (const EngineEvent& event) noexcept;

    // Pops at most min(max, 2048) events in ring order, sorts that batch by
    // frame time, kind, loop index and sequence, and copies it to out.
    uint64_t popSorted (PolledEngineEvent* out, uint64_t max) noexcept;

    uint64_t getOverflowCount() const noexcept { return ring.getOverflowCount(); }

private:
    std::atomic<uint64_t>& eventSequence;
    BoundedRing<EngineEvent, size> ring;
    // The sorting scratch lives here, not on the audio thread's stack.
    std::array<EngineEvent, size> batch {};
};

// The applier receives each due command with its frame offset in the block.
using CommandApplier = void (*) (void* context, const EngineCommand& command, uint32_t offsetInBlock);

class CommandRing
{
public:
    static constexpr uint32_t size = 1024;
    static constexpr uint32_t pendingCapacity = 2048;

    CommandRing (std::atomic<uint64_t>& sequenceCounter, EventRing& eventRing) noexcept
        : commandSequence (sequenceCounter), events (eventRing)
    {
    }

    // Any thread. Stamps the command from the shared command sequence (a
    // refused push consumes a number too). false when 1024 commands are
    // unread: the caller reports "queue_overflow".
    bool push (const EngineCommand& command) noexcept;

    // Audio thread, at the start of every block: moves the ring into the
    // pending list, reports drops, then applies every pending command that
    // falls due before blockStart + numFrames in (frame time, sequence)
    // order. Returns the number applied.
    uint64_t drain (uint64_t blockStart, uint32_t numFrames, CommandApplier applier, void* context) noexcept;

    uint64_t getOverflowCount() const noexcept { return ring.getOverflowCount(); }
    uint64_t getPendingCount() const noexcept { return pendingCount; }

private:
    std::atomic<uint64_t>& commandSequence;
    EventRing& events;
    BoundedRing<EngineCommand, size> ring;
    std::array<EngineCommand, pendingCapacity> pending {};
    uint64_t pendingCount = 0;
    uint64_t lastReportedCommandOverflow = 0;
};

struct EngineQueues
{
    EngineQueues() noexcept : events (eventSequence), commands (commandSequence, events) {}

    EngineQueues (const EngineQueues&) = delete;
    EngineQueues& operator= (const EngineQueues&) = delete;

    std::atomic<uint64_t> commandSequence { 0 };
    std::atomic<uint64_t> eventSequence { 0 };
    EventRing events;
    CommandRing commands;
};

} // namespace kelo
