#pragma once

// Hands out loop handles and publishes each loop's play position.
//
// Threads: allocate and release run only in the engine's structural steps,
// while the audio thread is outside the engine's process step. isValid and
// handleForIndex may be called from any thread at any time; a handle tested
// valid can turn stale before the caller's operation finishes. Positions are
// written by the audio thread (tryPublishPosition) and by direct transport
// operations on their calling thread (publishPosition), and read anywhere.

#include "EngineTypes.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace kelo
{

// A play position and the frame clock it holds at, behind a sequence lock
// that tolerates two writers: a writer first claims the lock by moving the
// sequence from even to odd with a compare-and-swap, so interleaved writers
// can never leave it odd.
class PublishedPosition
{
public:
    struct Value
    {
        double positionSeconds = 0.0;
        uint64_t frameClock = 0;
    };

    // Waits while another writer holds the lock (a few stores at most).
    // Not for the audio thread.
    void write (double seconds, uint64_t frameClock) noexcept;

    // One attempt; false when another writer holds the lock, in which case
    // nothing is written. The audio thread publishes this way and simply
    // republishes after its next block.
    bool tryWrite (double seconds, uint64_t frameClock) noexcept;

    Value read() const noexcept;

    // Only while the slot is being allocated or released (no concurrent writer).
    void reset() noexcept;

private:
    bool tryClaim (uint64_t& claimedOddSequence) noexcept;
    void publish (uint64_t claimedOddSequence, double seconds, uint64_t frameClock) noexcept;

    std::atomic<uint64_t> sequence { 0 };
    std::atomic<double> positionSeconds { 0.0 };
    std::atomic<uint64_t> frameClock { 0 };
};

struct HandleSlot
{
    std::atomic<uint8_t> used { 0 };
    std::atomic<uint32_t> generation { 1 };
    PublishedPosition position;
};

class HandleSlotMap
{
public:
    explicit HandleSlotMap (uint32_t slotCount);

    HandleSlotMap (const HandleSlotMap&) = delete;
    HandleSlotMap& operator= (const HandleSlotMap&) = delete;

    uint32_t slotCount() const noexcept { return count; }
    uint32_t getUsedCount() const noexcept { return usedCount; }

    CreateLoopResult allocate() noexcept;
    EngineStatus release (VoiceHandle handle) noexcept;
    bool isValid (VoiceHandle handle) const noexcept;
    CreateLoopResult handleForIndex (uint32_t index) const noexcept;

    EngineStatus publishPosition (VoiceHandle handle, double seconds, uint64_t frameClock) noexcept;
    // The audio thread's form: never waits; "queue_overflow" when another
    // writer held the slot's lock and nothing was written.
    EngineStatus tryPublishPosition (VoiceHandle handle, double seconds, uint64_t frameClock) noexcept;
    PositionRead readPosition (VoiceHandle handle) const noexcept;

    // The generation a slot takes when it is released: one higher, and
    // 0xFFFFFFFF wraps to 1, since 0 marks an invalid handle.
    static constexpr uint32_t nextGeneration (uint32_t generation) noexcept
    {
        return generation == 0xFFFFFFFFu ? 1u : generation + 1u;
    }

private:
    std::unique_ptr<HandleSlot[]> slots;
    uint32_t count = 0;
    uint32_t usedCount = 0;
};

} // namespace kelo
