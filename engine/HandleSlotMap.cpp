/*
 * Keeps a fixed array of loop slots, each with an in-use flag, a generation counter and a
 * published play position. A handle is an index plus the generation its slot had when it was
 * handed out. Releasing a slot bumps that generation, so every copy of the old handle then fails
 * isValid, and every method taking a handle checks isValid first. Positions pass through a
 * sequence lock: a writer moves the sequence from even to odd, stores both fields, then makes it
 * even again, and a reader retries until it sees the same even value before and after its loads.
 */
#include "HandleSlotMap.h"

#include <cmath>

namespace kelo
{

bool PublishedPosition::tryClaim (uint64_t& claimedOddSequence) noexcept
{
    uint64_t expected = sequence.load();
    // An odd sequence means another writer holds the lock; failing here keeps the compare-and-swap
    // from claiming on top of it.
    if ((expected & 1u) != 0)
        return false;

    // Losing the swap means another writer claimed between the load and here: if both load 4, only
    // one moves it to 5.
    if (! sequence.compare_exchange_strong (expected, expected + 1))
        return false;

    claimedOddSequence = expected + 1;
    return true;
}

void PublishedPosition::publish (uint64_t claimedOddSequence, double seconds, uint64_t clock) noexcept
{
    frameClock.store (clock);
    positionSeconds.store (seconds);
    // The fields are stored before the even value, so a reader that sees the same even sequence on
    // both sides knows neither field changed between its loads; with claim 5 the sequence ends at
    // 6.
    sequence.store (claimedOddSequence + 1);
}

void PublishedPosition::write (double seconds, uint64_t clock) noexcept
{
    uint64_t claimed = 0;
    while (! tryClaim (claimed))
    {
    }
    publish (claimed, seconds, clock);
}

bool PublishedPosition::tryWrite (double seconds, uint64_t clock) noexcept
{
    uint64_t claimed = 0;
    if (! tryClaim (claimed))
        return false;
    publish (claimed, seconds, clock);
    return true;
}

PublishedPosition::Value PublishedPosition::read() const noexcept
{
    for (;;)
    {
        uint64_t s1 = sequence.load();
        // Spinning on an odd value waits out a writer in the middle of publish; any write that
        // starts during the two field loads changes the sequence, and the outer loop retries.
        while ((s1 & 1u) != 0)
            s1 = sequence.load();

        Value value;
        value.frameClock = frameClock.load();
        value.positionSeconds = positionSeconds.load();

        if (sequence.load() == s1)
            return value;
    }
}

void PublishedPosition::reset() noexcept
{
    sequence.store (0);
    positionSeconds.store (0.0);
    frameClock.store (0);
}

HandleSlotMap::HandleSlotMap (uint32_t slotCount)
    : slots (new HandleSlot[slotCount]), count (slotCount)
{
}

CreateLoopResult HandleSlotMap::allocate() noexcept
{
    // The counter returns early when the map is full; otherwise the scan takes the first unused
    // slot, lowest index first.
    if (usedCount >= count)
        return { EngineStatus::capacityExceeded, VoiceHandle::invalid() };

    for (uint32_t i = 0; i < count; ++i)
    {
        auto& slot = slots[i];
        if (slot.used.load (std::memory_order_relaxed) != 0)
            continue;

        // Clears any position left by the slot's previous loop, so a new handle never reads it.
        slot.position.reset();
        slot.used.store (1, std::memory_order_relaxed);
        ++usedCount;
        return { EngineStatus::ok, { i, slot.generation.load (std::memory_order_relaxed) } };
    }

    return { EngineStatus::capacityExceeded, VoiceHandle::invalid() };
}

EngineStatus HandleSlotMap::release (VoiceHandle handle) noexcept
{
    if (! isValid (handle))
        return EngineStatus::invalidVoiceId;

    auto& slot = slots[handle.index];
    slot.used.store (0, std::memory_order_relaxed);
    slot.position.reset();

    // Bumping the generation makes every earlier handle for this slot stale: a handle with
    // generation 3 fails isValid once the slot moves to 4.
    slot.generation.store (nextGeneration (slot.generation.load (std::memory_order_relaxed)), std::memory_order_relaxed);
    --usedCount;
    return EngineStatus::ok;
}

bool HandleSlotMap::isValid (VoiceHandle handle) const noexcept
{
    if (! handle.isWellFormed() || handle.index >= count)
        return false;

    const auto& slot = slots[handle.index];
    return slot.used.load (std::memory_order_relaxed) != 0
           && slot.generation.load (std::memory_order_relaxed) == handle.generation;
}

CreateLoopResult HandleSlotMap::handleForIndex (uint32_t index) const noexcept
{
    // Rebuilds the slot's current handle from a bare index, so it only tells whether the slot is
    // in use now, not whether an older handle still names the same loop.
    if (index == VoiceHandle::invalidIndex || index >= count
        || slots[index].used.load (std::memory_order_relaxed) == 0)
        return { EngineStatus::invalidVoiceId, VoiceHandle::invalid() };

    return { EngineStatus::ok, { index, slots[index].generation.load (std::memory_order_relaxed) } };
}

EngineStatus HandleSlotMap::publishPosition (VoiceHandle handle, double seconds, uint64_t frameClock) noexcept
{
    if (! isValid (handle))
        return EngineStatus::invalidVoiceId;
    // A non-finite position is rejected before the lock is touched, so readers only ever see
    // finite seconds.
    if (! std::isfinite (seconds))
        return EngineStatus::invalidArgument;

    slots[handle.index].position.write (seconds, frameClock);
    return EngineStatus::ok;
}

EngineStatus HandleSlotMap::tryPublishPosition (VoiceHandle handle, double seconds, uint64_t frameClock) noexcept
{
    if (! isValid (handle))
        return EngineStatus::invalidVoiceId;
    if (! std::isfinite (seconds))
        return EngineStatus::invalidArgument;

    return slots[handle.index].position.tryWrite (seconds, frameClock) ? EngineStatus::ok
                                                                        : EngineStatus::queueOverflow;
}

PositionRead HandleSlotMap::readPosition (VoiceHandle handle) const noexcept
{
    if (! isValid (handle))
        return { EngineStatus::invalidVoiceId, 0.0, 0 };

    const auto value = slots[handle.index].position.read();
    return { EngineStatus::ok, value.positionSeconds, value.frameClock };
}

} // namespace kelo
