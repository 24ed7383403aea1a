#pragma once

// One record per loop slot describing the loop's audio buffer as the engine
// sees it: where the buffers are, their length, the rate of the audio in
// them, the loop window and the span that holds recorded audio. The store
// owns no audio: the buffers belong to the processor's loop list.
//
// Threads: attach, rebinds and rate changes run in structural steps
// (processing suspended, or on the audio thread between blocks); the audio
// thread applies windows and mirrors the voice's recorded span after every
// block; getWindow and getEntry may be called from any thread meanwhile.
// Window and recorded span are each published as one 64-bit word, so a
// reader never sees half of a change; buffers, length and rate change
// together, so a reader never pairs a buffer with another's rate. The
// snapshot copies the buffer while the audio thread may record into it, one
// atomic sample at a time (SampleAccess.h): no value is torn, but export a
// loop that is not recording when the copy must be consistent.

#include "EngineQueues.h"
#include "EngineTypes.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

namespace kelo
{

struct LoopStoreEntry
{
    double* left = nullptr;
    double* right = nullptr;
    uint32_t capacityFrames = 0;
    uint32_t windowStart = 0;
    uint32_t windowEnd = 0;
    uint32_t recordedStart = 0;
    uint32_t recordedEnd = 0;
    // The rate of the audio in these buffers: their frames are seconds at it.
    double sampleRate = 0.0;
    bool valid = false;
};

struct LoopWindowResult
{
    EngineStatus status = EngineStatus::ok;
    uint32_t windowStart = 0;
    uint32_t windowEnd = 0;
};

// A copy of a loop's whole buffer with its spans and the rate of its audio,
// all from one read of the store's record. A failed snapshot carries only
// its status.
struct LoopSnapshot
{
    EngineStatus status = EngineStatus::ok;
    std::vector<double> left;
    std::vector<double> right;
    uint32_t startFrame = 0;
    uint32_t numFrames = 0;
    uint32_t windowStart = 0;
    uint32_t windowEnd = 0;
    uint32_t recordedStart = 0;
    uint32_t recordedEnd = 0;
    double sampleRate = 0.0; // the rate the copied audio was taken at
};

class LoopStore
{
public:
    LoopStore (uint32_t numLoops, EngineQueues& queues);

    LoopStore (const LoopStore&) = delete;
    LoopStore& operator= (const LoopStore&) = delete;

    uint32_t getNumLoops() const noexcept { return numLoops; }
    EngineQueues& getQueues() const noexcept { return queues; }

    // Binds the slot to a loop's buffers, whose audio is made at sampleRate:
    // window and recorded span both [0, capacity).
    EngineStatus attach (uint32_t index, double* left, double* right, uint32_t capacityFrames,
                         double sampleRate) noexcept;

    LoopWindowResult getWindow (uint32_t index) const noexcept;
    // A copy of the record; an invalid entry for a bad index.
    LoopStoreEntry getEntry (uint32_t index) const noexcept;

    // Sets the window without touching audio: end > start, end <= capacity.
    EngineStatus setWindow (uint32_t index, uint32_t start, uint32_t end) noexcept;
    // As setWindow, but an empty span is allowed.
    EngineStatus setRecordedSpan (uint32_t index, uint32_t start, uint32_t end) noexcept;

    // Audio thread: the window change of a queued command; the recorded span
    // then covers the window. No audio is touched, however far the window
    // grows: a loop's buffer holds nothing but silence and what was recorded
    // or loaded into it since it was made or last cleared (buffers are made
    // silent off the audio thread, a clear in the block swaps in a silent
    // pair, a load silences what lies past its audio), so newly exposed
    // frames that were never recorded are silent already.
    EngineStatus applyWindow (uint32_t index, uint32_t start, uint32_t end) noexcept;

    // Points the slot at another pair of buffers of the same capacity,
    // keeping window, spans and rate (a clear over a silent pair). Whoever
    // frees the old pair holds bufferLifetime exclusively, so a reader still
    // copying it finishes first.
    EngineStatus rebindBuffers (uint32_t index, double* left, double* right) noexcept;
    // As rebindBuffers, for a pair of another capacity whose audio is made at
    // sampleRate (a clear that changes the loop's rate): window and recorded
    // span both become [start, end).
    EngineStatus rebindBuffers (uint32_t index, double* left, double* right, uint32_t capacityFrames,
                                uint32_t windowStart, uint32_t windowEnd, double sampleRate) noexcept;
    // The audio in the slot's buffers is now of this rate (audio of another
    // rate loaded into them). Structural steps only, as attach.
    EngineStatus setSampleRate (uint32_t index, double sampleRate) noexcept;

    // Copies the whole buffer (allocates; never on the audio thread).
    LoopSnapshot exportSnapshot (uint32_t index) const noexcept;

    // The store only points at buffers its owner frees. A reader of loop
    // audio outside the audio thread holds this shared while it copies, and
    // whoever frees a buffer the store pointed at holds it exclusively (and
    // only off the audio thread), so no copy ever reads freed memory.
    std::shared_mutex& bufferLifetime() const noexcept { return lifetime; }

    // Store transfers are reserved and refused.
    EngineStatus handleTransferCommand (const EngineCommand& command, uint32_t offsetInBlock) noexcept;

private:
    struct Slot
    {
        std::atomic<double*> left { nullptr };
        std::atomic<double*> right { nullptr };
        std::atomic<uint32_t> capacityFrames { 0 };
        std::atomic<uint64_t> window { 0 };   // start in the low half, end in the high half
        std::atomic<uint64_t> recorded { 0 }; // likewise
        std::atomic<double> sampleRate { 0.0 };
        std::atomic<bool> valid { false };
        // Odd while the buffers, their length or their rate change: getEntry
        // never pairs one loop's buffers with another length or rate.
        std::atomic<uint32_t> bufferSequence { 0 };
    };

    // Changes the buffer words of a slot between two steps of its sequence.
    template <typename Change>
    static void changeBuffers (Slot& slot, Change&& change) noexcept;
    // Buffers, length, rate, and window and recorded span both [from, to).
    static void storeBuffers (Slot& slot, double* left, double* right, uint32_t capacityFrames, double sampleRate,
                              uint32_t from, uint32_t to) noexcept;
    struct RecordedSpan
    {
        uint32_t start = 0, end = 0;
    };
    EngineStatus rebindBuffers (uint32_t index, double* left, double* right, uint32_t capacityFrames,
                                uint32_t windowStart, uint32_t windowEnd, RecordedSpan recorded,
                                double sampleRate) noexcept;

    bool isIndex (uint32_t index) const noexcept { return index < numLoops; }
    EngineStatus checkSpan (uint32_t index, uint32_t start, uint32_t end, bool allowEmpty) const noexcept;

    const uint32_t numLoops;
    EngineQueues& queues;
    std::unique_ptr<Slot[]> slots;
    mutable std::shared_mutex lifetime;
};

} // namespace kelo
