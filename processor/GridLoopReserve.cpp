/*
 * Hands buffer pairs between the audio thread and a maintaining thread with no lock. Each Slot's
 * atomic state changes only through claim, which moves it to busy only from the expected state.
 * That way just one side touches a slot's vectors, and it then stores the slot's next state. The
 * audio thread turns a ready spare into an empty one and an empty retired slot into a ready one.
 * maintain turns them back.
 */
#include "GridLoopReserve.h"

#include <algorithm>
#include <new>
#include <utility>

namespace kelo
{
namespace
{

// from is a copy, so a failed compare-exchange leaves the caller's constants as they were.
bool claim (std::atomic<uint32_t>& state, uint32_t from, uint32_t to) noexcept
{
    return state.compare_exchange_strong (from, to, std::memory_order_acq_rel);
}

void release (std::vector<double>& buffer) noexcept
{
    // Swapping with a temporary frees the capacity, which clear would keep.
    std::vector<double>().swap (buffer);
}

} // namespace

bool GridLoopReserve::takeSpare (Buffer& left, Buffer& right) noexcept
{
    if (! claim (spare.state, ready, busy))
        return false;

    const auto frames = wantedFrames.load (std::memory_order_acquire);
    // Worked example: with 480000 frames wanted and a 441000-frame spare, nothing is taken and the
    // spare returns to ready, so maintain can make it again.
    const bool fits = frames > 0 && spare.left.size() == frames && spare.right.size() == frames;
    if (fits)
    {
        left = std::move (spare.left); // the caller's buffers are empty: nothing is freed
        right = std::move (spare.right);
        spare.left = {};
        spare.right = {};
    }
    spare.state.store (fits ? empty : ready, std::memory_order_release);
    return fits;
}

bool GridLoopReserve::retire (Buffer& left, Buffer& right) noexcept
{
    for (auto& slot : retired)
    {
        if (! claim (slot.state, empty, busy))
            continue;
        // The caller gets back the slot's vectors, which are empty because maintain released them
        // before marking the slot empty.
        std::swap (slot.left, left); // the slot's buffers were freed: the caller gets empty ones
        std::swap (slot.right, right);
        slot.state.store (ready, std::memory_order_release);
        return true;
    }
    return false;
}

bool GridLoopReserve::maintain (std::shared_mutex* readers)
{
    const auto frames = wantedFrames.load (std::memory_order_acquire);

    // A spare of another size (the sample rate changed) is made again.
    if (claim (spare.state, ready, busy))
    {
        const bool fits = spare.left.size() == frames && spare.right.size() == frames;
        if (! fits)
        {
            release (spare.left);
            release (spare.right);
        }
        spare.state.store (fits ? ready : empty, std::memory_order_release);
    }

    // The spare stays busy from here until it is made ready or left empty, so the audio thread
    // cannot take a half-made pair. If the spare is already ready, wanted is false.
    const bool wanted = frames > 0 && claim (spare.state, empty, busy);
    std::unique_lock<std::shared_mutex> noReader;
    if (readers != nullptr)
        noReader = std::unique_lock<std::shared_mutex> (*readers, std::try_to_lock);
    for (auto& slot : retired)
    {
        if (readers != nullptr && ! noReader.owns_lock())
            break;
        if (! claim (slot.state, ready, busy))
            continue;
        // A retired pair is reused only while the spare has no buffers and both sizes match, which
        // saves one allocation of frames doubles per channel.
        if (wanted && spare.left.empty() && slot.left.size() == frames && slot.right.size() == frames)
        {
            // A deleted loop of the wanted size becomes the spare, silent.
            std::fill (slot.left.begin(), slot.left.end(), 0.0);
            std::fill (slot.right.begin(), slot.right.end(), 0.0);
            std::swap (spare.left, slot.left);
            std::swap (spare.right, slot.right);
        }
        // After a reuse swap these hold the spare's empty vectors; otherwise they free the retired
        // loop's buffers.
        release (slot.left);
        release (slot.right);
        slot.state.store (empty, std::memory_order_release);
    }

    if (noReader.owns_lock())
        noReader.unlock();

    if (! wanted)
        return frames == 0 || isSpareReady();

    // The spare may already have been filled from a retired pair above.
    if (spare.left.empty())
    {
        try
        {
            // Zeroed here, so every page is touched before the audio thread
            // records into it.
            spare.left.assign (frames, 0.0);
            spare.right.assign (frames, 0.0);
        }
        catch (const std::bad_alloc&)
        {
            // Frees whatever was allocated before the failure and leaves the spare empty for the
            // next call to try again.
            release (spare.left);
            release (spare.right);
            spare.state.store (empty, std::memory_order_release);
            return false;
        }
    }
    spare.state.store (ready, std::memory_order_release);
    return true;
}

} // namespace kelo
