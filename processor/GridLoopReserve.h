#pragma once

// The audio buffers of the loops the grid creates and deletes on the audio
// thread. A new loop takes a spare pair of buffers made ahead of time; a
// deleted loop's buffers are handed back here. Both are made, zeroed and
// freed on another thread (the grid's poll thread, at its LED tick), so the
// audio thread neither allocates nor frees tens of megabytes.
//
// Each slot is owned by one side at a time through its atomic state: the
// audio thread only takes a ready spare and fills an empty retired slot; the
// maintaining thread fills an empty spare and empties a full retired slot.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <vector>

namespace kelo
{

class GridLoopReserve
{
public:
    using Buffer = std::vector<double>;

    // The frame count of the spare (each of its two channels); 0 wants none.
    // Any thread.
    void setWantedFrames (uint32_t frames) noexcept { wantedFrames.store (frames, std::memory_order_release); }
    uint32_t getWantedFrames() const noexcept { return wantedFrames.load (std::memory_order_acquire); }

    // Audio thread: moves the spare into left and right when one of the
    // wanted size is ready; false otherwise (nothing is allocated).
    bool takeSpare (Buffer& left, Buffer& right) noexcept;

    // Audio thread: hands a loop's buffers over to be freed (or kept as the
    // next spare). False when every slot is still full: the caller keeps
    // them.
    bool retire (Buffer& left, Buffer& right) noexcept;

    // Maintaining thread, never the audio thread: frees what was retired and
    // makes the spare ready (reusing a retired pair of the wanted size).
    // False when the spare could not be allocated. With `readers` (the
    // lifetime lock of the loop buffers), retired buffers are touched only
    // while no reader copies loop audio: a reader that took a loop's
    // pointers before the block deleted it finishes first, and the retired
    // pair waits for a later call.
    bool maintain (std::shared_mutex* readers = nullptr);

    bool isSpareReady() const noexcept { return spare.state.load (std::memory_order_acquire) == ready; }

private:
    enum : uint32_t
    {
        empty = 0, // the spare: to be filled; a retired slot: free to fill
        ready = 1, // the spare: to be taken; a retired slot: to be freed
        busy = 2,  // one side is moving buffers in or out
    };

    struct Slot
    {
        Buffer left, right;
        std::atomic<uint32_t> state { empty };
    };

    static constexpr std::size_t retiredSlots = 16; // one per loop number

    std::atomic<uint32_t> wantedFrames { 0 };
    Slot spare;
    std::array<Slot, retiredSlots> retired;
};

} // namespace kelo
