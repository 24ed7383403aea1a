/*
 * Keeps one record per loop with buffer pointers, capacity, audio rate and two packed spans, all
 * readable from any thread without locks. Structural writers (attach, the rebindBuffers overloads,
 * setSampleRate) go through changeBuffers, a sequence counter. getEntry checks that counter before
 * and after reading, so the buffers, length and rate it returns come from one consistent pass. The
 * window and the recorded span each live in a single 64-bit word made by packSpan, so setWindow,
 * setRecordedSpan and applyWindow each publish a span with one store. exportSnapshot reads through
 * getEntry and copies the whole buffer into vectors it owns.
 */
#include "LoopStore.h"
#include "SampleAccess.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace kelo
{

namespace
{
// The end goes in the upper 32 bits and the start in the lower: start 10 and end 20 pack to (20 <<
// 32) | 10. spanStart and spanEnd take the two halves apart again.
constexpr uint64_t packSpan (uint32_t start, uint32_t end) noexcept
{
    return (static_cast<uint64_t> (end) << 32) | start;
}

constexpr uint32_t spanStart (uint64_t span) noexcept { return static_cast<uint32_t> (span & 0xFFFFFFFFu); }
constexpr uint32_t spanEnd (uint64_t span) noexcept { return static_cast<uint32_t> (span >> 32); }

// Refuses zero, negative, NaN and infinite rates.
bool isRate (double rate) noexcept { return rate > 0.0 && std::isfinite (rate); }

} // namespace

// Each Slot starts from its member initializers: not valid, null buffers, zero spans and an even
// sequence of 0.
LoopStore::LoopStore (uint32_t loops, EngineQueues& engineQueues)
    : numLoops (loops), queues (engineQueues), slots (new Slot[loops])
{
}

template <typename Change>
void LoopStore::changeBuffers (Slot& slot, Change&& change) noexcept
{
    // One writer at a time (structural steps only); readers retry.
    const uint32_t sequence = slot.bufferSequence.load (std::memory_order_relaxed);
    slot.bufferSequence.store (sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    change();
    slot.bufferSequence.store (sequence + 2, std::memory_order_release);
}

EngineStatus LoopStore::attach (uint32_t index, double* left, double* right, uint32_t capacityFrames,
                               double sampleRate) noexcept
{
    // The order of the checks decides the status: bad index first, then null buffers, then a zero
    // capacity or a bad rate.
    if (! isIndex (index))
        return EngineStatus::invalidVoiceId;
    if (left == nullptr || right == nullptr)
        return EngineStatus::nullPointer;
    if (capacityFrames == 0 || ! isRate (sampleRate))
        return EngineStatus::invalidArgument;

    auto& slot = slots[index];
    changeBuffers (slot, [&]
    {
        // getWindow checks valid but ignores the sequence, so it reports the slot as unknown while
        // the new words are being stored.
        slot.valid.store (false, std::memory_order_relaxed);
        storeBuffers (slot, left, right, capacityFrames, sampleRate, 0, capacityFrames);
        slot.valid.store (true, std::memory_order_relaxed);
    });
    return EngineStatus::ok;
}

// Both spans become [from, to). A caller that needs a different recorded span overwrites it inside
// the same change.
void LoopStore::storeBuffers (Slot& slot, double* left, double* right, uint32_t capacityFrames, double sampleRate,
                              uint32_t from, uint32_t to) noexcept
{
    slot.left.store (left, std::memory_order_relaxed);
    slot.right.store (right, std::memory_order_relaxed);
    slot.capacityFrames.store (capacityFrames, std::memory_order_relaxed);
    slot.sampleRate.store (sampleRate, std::memory_order_relaxed);
    slot.window.store (packSpan (from, to), std::memory_order_relaxed);
    slot.recorded.store (packSpan (from, to), std::memory_order_relaxed);
}

LoopWindowResult LoopStore::getWindow (uint32_t index) const noexcept
{
    // Only valid and the single window word are read, so no sequence check is needed. A bad index
    // and an unattached slot both give invalidVoiceId with an empty span.
    if (! isIndex (index) || ! slots[index].valid.load (std::memory_order_acquire))
        return { EngineStatus::invalidVoiceId, 0, 0 };

    const uint64_t window = slots[index].window.load (std::memory_order_acquire);
    return { EngineStatus::ok, spanStart (window), spanEnd (window) };
}

LoopStoreEntry LoopStore::getEntry (uint32_t index) const noexcept
{
    if (! isIndex (index))
        return {};

    const auto& slot = slots[index];
    LoopStoreEntry entry;
    uint64_t window = 0, recorded = 0;
    // Spins rather than blocks while a structural step is in progress.
    for (;;)
    {
        const uint32_t before = slot.bufferSequence.load (std::memory_order_acquire);
        entry.valid = slot.valid.load (std::memory_order_acquire);
        entry.left = slot.left.load (std::memory_order_acquire);
        entry.right = slot.right.load (std::memory_order_acquire);
        entry.capacityFrames = slot.capacityFrames.load (std::memory_order_acquire);
        entry.sampleRate = slot.sampleRate.load (std::memory_order_acquire);
        window = slot.window.load (std::memory_order_acquire);
        recorded = slot.recorded.load (std::memory_order_acquire);
        std::atomic_thread_fence (std::memory_order_acquire);
        // Retries when the sequence was odd at the start (a change under way) or moved during the
        // reads. The acquire fence keeps the field loads ahead of the second sequence load.
        if ((before & 1u) == 0 && slot.bufferSequence.load (std::memory_order_relaxed) == before)
            break;
    }
    entry.windowStart = spanStart (window);
    entry.windowEnd = spanEnd (window);
    entry.recordedStart = spanStart (recorded);
    entry.recordedEnd = spanEnd (recorded);
    return entry;
}

// With capacity 1000: [0, 1000) passes, [500, 500) passes only when allowEmpty is set, and [0,
// 1001) gives invalidArgument. An unattached slot gives invalidState.
EngineStatus LoopStore::checkSpan (uint32_t index, uint32_t start, uint32_t end, bool allowEmpty) const noexcept
{
    if (! isIndex (index))
        return EngineStatus::invalidVoiceId;
    if (! slots[index].valid.load (std::memory_order_acquire))
        return EngineStatus::invalidState;

    const bool ordered = allowEmpty ? end >= start : end > start;
    if (! ordered || end > slots[index].capacityFrames.load (std::memory_order_relaxed))
        return EngineStatus::invalidArgument;

    return EngineStatus::ok;
}

EngineStatus LoopStore::setWindow (uint32_t index, uint32_t start, uint32_t end) noexcept
{
    const auto status = checkSpan (index, start, end, false);
    if (isOk (status))
        slots[index].window.store (packSpan (start, end), std::memory_order_release);
    return status;
}

EngineStatus LoopStore::setRecordedSpan (uint32_t index, uint32_t start, uint32_t end) noexcept
{
    const auto status = checkSpan (index, start, end, true);
    if (isOk (status))
        slots[index].recorded.store (packSpan (start, end), std::memory_order_release);
    return status;
}

EngineStatus LoopStore::applyWindow (uint32_t index, uint32_t start, uint32_t end) noexcept
{
    const auto status = checkSpan (index, start, end, false);
    if (! isOk (status))
        return status;

    auto& slot = slots[index];
    const uint64_t recorded = slot.recorded.load (std::memory_order_relaxed);
    const uint32_t recordedStart = spanStart (recorded), recordedEnd = spanEnd (recorded);

    slot.window.store (packSpan (start, end), std::memory_order_release);
    // The recorded span grows to cover both spans. For example, recorded [100, 400) with window
    // [50, 300) leaves recorded at [50, 400).
    slot.recorded.store (packSpan (std::min (start, recordedStart), std::max (recordedEnd, end)), std::memory_order_release);
    return EngineStatus::ok;
}

EngineStatus LoopStore::rebindBuffers (uint32_t index, double* left, double* right) noexcept
{
    // Carries over everything getEntry read. For a bad index or an unattached slot, the full
    // overload's checks reject the call with invalidVoiceId or invalidState.
    const auto entry = getEntry (index);
    return rebindBuffers (index, left, right, entry.capacityFrames, entry.windowStart, entry.windowEnd,
                          { entry.recordedStart, entry.recordedEnd }, entry.sampleRate);
}

EngineStatus LoopStore::rebindBuffers (uint32_t index, double* left, double* right, uint32_t capacityFrames,
                                       uint32_t windowStart, uint32_t windowEnd, double sampleRate) noexcept
{
    // The recorded span is set equal to the new window.
    return rebindBuffers (index, left, right, capacityFrames, windowStart, windowEnd, { windowStart, windowEnd },
                          sampleRate);
}

EngineStatus LoopStore::rebindBuffers (uint32_t index, double* left, double* right, uint32_t capacityFrames,
                                       uint32_t windowStart, uint32_t windowEnd, RecordedSpan recorded,
                                       double sampleRate) noexcept
{
    if (! isIndex (index))
        return EngineStatus::invalidVoiceId;
    if (left == nullptr || right == nullptr)
        return EngineStatus::nullPointer;
    if (! slots[index].valid.load (std::memory_order_acquire))
        return EngineStatus::invalidState;
    // The window may not be empty, but the recorded span may. Everything is checked before
    // anything is stored.
    if (capacityFrames == 0 || windowEnd <= windowStart || windowEnd > capacityFrames || recorded.end < recorded.start
        || recorded.end > capacityFrames || ! isRate (sampleRate))
        return EngineStatus::invalidArgument;

    auto& slot = slots[index];
    changeBuffers (slot, [&]
    {
        // storeBuffers sets the recorded span to the window, and the next line replaces it before
        // the sequence turns even, so readers never see the interim value.
        storeBuffers (slot, left, right, capacityFrames, sampleRate, windowStart, windowEnd);
        slot.recorded.store (packSpan (recorded.start, recorded.end), std::memory_order_relaxed);
    });
    return EngineStatus::ok;
}

EngineStatus LoopStore::setSampleRate (uint32_t index, double sampleRate) noexcept
{
    if (! isIndex (index))
        return EngineStatus::invalidVoiceId;
    if (! slots[index].valid.load (std::memory_order_acquire))
        return EngineStatus::invalidState;
    if (! isRate (sampleRate))
        return EngineStatus::invalidArgument;

    auto& slot = slots[index];
    changeBuffers (slot, [&] { slot.sampleRate.store (sampleRate, std::memory_order_relaxed); });
    return EngineStatus::ok;
}

LoopSnapshot LoopStore::exportSnapshot (uint32_t index) const noexcept
{
    LoopSnapshot snapshot;
    // getEntry pairs the buffers with their own length.
    const auto entry = getEntry (index);

    // Covers both a bad index and a slot never attached.
    if (! entry.valid)
    {
        snapshot.status = EngineStatus::invalidVoiceId;
        return snapshot;
    }

    // Checked again on the copy read by getEntry, so every exported span lies inside the copied
    // buffer.
    if (entry.recordedEnd < entry.recordedStart || entry.recordedEnd > entry.capacityFrames
        || entry.windowEnd <= entry.windowStart || entry.windowEnd > entry.capacityFrames)
    {
        snapshot.status = EngineStatus::invalidState;
        return snapshot;
    }

    try
    {
        // resize may throw bad_alloc. The failure result then has empty channels and every field
        // zero except the status.
        snapshot.left.resize (entry.capacityFrames);
        snapshot.right.resize (entry.capacityFrames);
        copySamples (entry.left, entry.left + entry.capacityFrames, snapshot.left.data());
        copySamples (entry.right, entry.right + entry.capacityFrames, snapshot.right.data());
    }
    catch (const std::bad_alloc&)
    {
        return LoopSnapshot { EngineStatus::capacityExceeded, {}, {}, 0, 0, 0, 0, 0, 0, 0.0 };
    }

    // The copy always starts at frame 0 and covers the whole capacity, not just the window.
    snapshot.startFrame = 0;
    snapshot.numFrames = entry.capacityFrames;
    snapshot.windowStart = entry.windowStart;
    snapshot.windowEnd = entry.windowEnd;
    snapshot.recordedStart = entry.recordedStart;
    snapshot.recordedEnd = entry.recordedEnd;
    snapshot.sampleRate = entry.sampleRate;
    return snapshot;
}

EngineStatus LoopStore::handleTransferCommand (const EngineCommand&, uint32_t) noexcept
{
    // Every transfer command is refused, whatever it holds.
    return EngineStatus::invalidState;
}

} // namespace kelo
