/*
 * Producers stamp events and commands from shared sequence counters before pushing. The audio
 * thread pops events into a sorted batch and drains commands into a pending list, applying those
 * due in the block in order and keeping later ones for future drains.
 */
#include "EngineQueues.h"

#include <algorithm>

namespace kelo
{

bool EventRing::push (const EngineEvent& event) noexcept
{
    EngineEvent stamped = event;
    stamped.sequence = eventSequence.fetch_add (1, std::memory_order_relaxed);
    return ring.push (stamped);
}

uint64_t EventRing::popSorted (PolledEngineEvent* out, uint64_t max) noexcept
{
    if (out == nullptr || max == 0)
        return 0;

    // The scratch batch holds size entries, so one call returns at most that many; popping also
    // stops at the first unpublished slot.
    const uint64_t limit = std::min<uint64_t> (max, size);
    uint64_t popped = 0;
    while (popped < limit && ring.pop (batch[popped]))
        ++popped;

    // Only this batch is ordered, so events still in the ring may carry earlier frame times.
    // Comparing sequence last makes ties keep push order.
    std::sort (batch.begin(), batch.begin() + static_cast<std::ptrdiff_t> (popped),
               [] (const EngineEvent& a, const EngineEvent& b)
               {
                   if (a.frameTime != b.frameTime) return a.frameTime < b.frameTime;
                   if (a.kind != b.kind) return a.kind < b.kind;
                   if (a.loopIndex != b.loopIndex) return a.loopIndex < b.loopIndex;
                   return a.sequence < b.sequence;
               });

    for (uint64_t i = 0; i < popped; ++i)
        out[i] = { batch[i].kind, batch[i].loopIndex, batch[i].offsetInBlock, batch[i].frameTime };

    return popped;
}

bool CommandRing::push (const EngineCommand& command) noexcept
{
    EngineCommand stamped = command;
    stamped.sequence = commandSequence.fetch_add (1, std::memory_order_relaxed);
    return ring.push (stamped);
}

uint64_t CommandRing::drain (uint64_t blockStart, uint32_t numFrames, CommandApplier applier, void* context) noexcept
{
    // Only what was in the ring when the drain began: producers that keep
    // pushing meanwhile wait for the next block instead of stretching this one.
    const uint64_t unreadAtStart = ring.getWriteIndex() - ring.getReadIndex();
    EngineCommand command;
    for (uint64_t moved = 0; moved < unreadAtStart && ring.pop (command); ++moved)
    {
        // A full pending list drops the command and reports it with its own loop index and frame
        // time.
        if (pendingCount >= pendingCapacity)
        {
            EngineEvent dropped;
            dropped.kind = EngineEventKind::commandDropped;
            dropped.loopIndex = command.loopIndex();
            dropped.offsetInBlock = 0;
            dropped.frameTime = command.frameTime;
            events.push (dropped);
            continue;
        }
        pending[pendingCount++] = command;
    }

    const uint64_t overflow = ring.getOverflowCount();
    // Ring refusals since the last drain are reported as one event with no loop, however many
    // there were.
    if (overflow > lastReportedCommandOverflow)
    {
        EngineEvent dropped;
        dropped.kind = EngineEventKind::commandDropped;
        dropped.loopIndex = VoiceHandle::invalidIndex;
        dropped.offsetInBlock = 0;
        dropped.frameTime = blockStart;
        events.push (dropped);
        lastReportedCommandOverflow = overflow;
    }

    // With no applier, pending commands stay for a later drain.
    if (pendingCount == 0 || applier == nullptr)
        return 0;

    std::sort (pending.begin(), pending.begin() + static_cast<std::ptrdiff_t> (pendingCount),
               [] (const EngineCommand& a, const EngineCommand& b)
               {
                   if (a.frameTime != b.frameTime) return a.frameTime < b.frameTime;
                   return a.sequence < b.sequence;
               });

    const uint64_t blockEnd = blockStart + numFrames;
    uint64_t kept = 0;
    uint64_t applied = 0;

    for (uint64_t i = 0; i < pendingCount; ++i)
    {
        const EngineCommand& due = pending[i];
        if (due.frameTime >= blockEnd)
        {
            // Commands due after the block move to the front in their sorted order; kept never
            // passes i, so no entry still to visit is overwritten.
            pending[kept++] = due;
            continue;
        }

        // A command already past is applied at offset 0. With blockStart 1000 and 256 frames,
        // frame 1100 gets offset 100, frame 900 gets 0, and frame 1256 waits.
        const auto offset = due.frameTime > blockStart ? static_cast<uint32_t> (due.frameTime - blockStart) : 0u;
        applier (context, due, offset);
        ++applied;
    }

    pendingCount = kept;
    return applied;
}

} // namespace kelo
