// The corner key's menu hold and the loop chooser it opens: a short tap sets
// the tile back to live_iso; a press of 0.32 s or more turns the grid into
// the chooser until the key is released. Its bottom row picks loop numbers
// (creating a loop that does not exist yet), the rest of the grid is the
// loop map (a 2 x 2 block per loop, by pan and volume), and holding the
// picker key of the tile's own loop for 2 s deletes that loop.
//
// Audio thread, in the block's grid section. Loops are created and deleted
// here between the engine's process calls, with buffers from the grid's
// reserve, so the block neither allocates nor frees them.

#include "KELOProcessor.h"

#include "GridValues.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kelo
{
namespace
{

constexpr double menuLongPressSeconds = 0.32;
constexpr double holdToDeleteSeconds = 2.0;
constexpr uint32_t pickerLoopNumbers = 16;

} // namespace

//==============================================================================
// The hold.

void KELOProcessor::updateGridMenuLongPressLocked (double nowSeconds) noexcept
{
    if (! std::isfinite (nowSeconds))
        return;
    auto& hold = gridMenuHold;
    if (hold.menuHeld && ! hold.menuLongPress && nowSeconds - hold.pressTimeSeconds >= menuLongPressSeconds)
    {
        hold.menuLongPress = true;
        hold.mapKeyPressCounts.clear();
    }
}

bool KELOProcessor::handleGridMenuCornerKeyLocked (const GridInputEvent& event, uint32_t localX, uint32_t localY) noexcept
{
    if (localX != 0 || localY != 0)
        return false;

    auto& hold = gridMenuHold;
    if (event.pressed)
    {
        // Another corner key cannot take over a menu that is held.
        if (! hold.menuHeld)
        {
            hold = GridMenuHoldState {};
            hold.menuHeld = true;
            hold.heldTile = event.tile;
            hold.heldX = event.x;
            hold.heldY = event.y;
            hold.pressTimeSeconds = event.timeSeconds;
        }
        return true;
    }

    if (! hold.menuHeld || hold.heldTile != event.tile || hold.heldX != event.x || hold.heldY != event.y)
        return true;

    const bool tap = ! hold.menuLongPress && std::max (event.timeSeconds - hold.pressTimeSeconds, 0.0) < menuLongPressSeconds;
    if (tap)
        if (auto* state = gridTileLocked (event.tile))
        {
            state->mode = GridTileMode::live_iso;
            state->clearHeldKeys();
        }
    hold = GridMenuHoldState {};
    return true;
}

// Once per block: the long press, and hold-to-delete firing 2 s after the
// picker key of the tile's own loop went down. The menu stays held, so the
// key can go on picking.
void KELOProcessor::updateGridHoldGestures (double nowSeconds) noexcept
{
    uint32_t fired = 0;
    if (enterGridLock())
    {
        updateGridMenuLongPressLocked (nowSeconds);
        auto& hold = gridMenuHold;
        if (std::isfinite (nowSeconds) && hold.menuHeld && hold.menuLongPress && hold.deleteArmed && ! hold.deleteFired
            && nowSeconds - hold.deleteArmedTimeSeconds >= holdToDeleteSeconds)
        {
            fired = hold.deleteArmedLoopNumber;
            hold.deleteFired = true;
        }
        gridLock.exit();
    }

    if (fired == 0)
        fired = pendingGridDeletion;
    if (fired > 0)
    {
        bool deferred = false;
        if (const auto target = findLoopByNumber (static_cast<int> (fired)))
            deleteLoopFromGrid (*target, deferred);
        pendingGridDeletion = deferred ? fired : 0;
        if (deferred)
            return;
        gridDisarmPending = true;
    }

    if (gridDisarmPending && enterGridLock())
    {
        gridMenuHold.disarm();
        gridDisarmPending = false;
        gridLock.exit();
    }
}

//==============================================================================
// The chooser's keys. Each returns false, having changed nothing that a
// second try would repeat, when a lock it needs is taken: the key is then
// handled again at the next block.

bool KELOProcessor::handleGridLoopPickerKey (const GridInputEvent& event, uint32_t heldTile,
                                             std::optional<VoiceHandle> heldLoop) noexcept
{
    if (event.x >= pickerLoopNumbers)
        return true;
    const uint32_t n = event.x + 1;

    if (! event.pressed)
    {
        if (! enterGridLock())
            return false;
        if (gridMenuHold.deleteArmed && gridMenuHold.deleteArmedLoopNumber == n)
            gridMenuHold.disarm();
        gridLock.exit();
        return true;
    }

    const auto current = heldLoop.has_value() ? lookupLoopNumber (*heldLoop) : std::nullopt;
    auto target = findLoopByNumber (static_cast<int> (n));
    bool existedBefore = target.has_value();

    auto& made = gridPickerCreated;
    if (made.valid && made.x == event.x && made.y == event.y && made.timeSeconds == event.timeSeconds)
    {
        // This key made the loop at an earlier try.
        existedBefore = false;
        target = findLoopEntry (made.loop) != nullptr ? std::optional<VoiceHandle> (made.loop) : std::nullopt;
    }
    else if (! target.has_value() && engineReady)
    {
        bool deferred = false;
        target = createLoopFromGrid (n, deferred);
        if (deferred)
            return false;
        if (target.has_value())
            made = { true, event.x, event.y, event.timeSeconds, *target };
    }
    if (! target.has_value())
        return true; // no loop, none made: the tile stays as it is

    const auto inUse = loopNumbersInUse();
    if (! enterGridLock())
        return false;
    made.valid = false;
    auto& hold = gridMenuHold;
    if (hold.menuHeld && hold.menuLongPress && hold.heldTile == heldTile)
    {
        if (heldTile < maxGridTiles)
            gridTileLoopNumbers[heldTile] = n;
        pruneMonomeLoopAssignmentsLocked (inUse);
        hold.mapKeyPressCounts.clear();
        hold.disarm();
        if (current == n && existedBefore)
        {
            hold.deleteArmed = true;
            hold.deleteArmedLoopNumber = n;
            hold.deleteArmedTimeSeconds = event.timeSeconds;
        }
    }
    gridLock.exit();

    gridDebugLog.add ("picker loop=%u tile=%u t=%.6f", n, heldTile, event.timeSeconds);
    selectLoopFromGrid (*target);
    return true;
}

// A press on the map picks a loop whose block covers the key; pressing the
// same key again steps through the loops stacked there, by loop number.
bool KELOProcessor::handleGridLoopMapKey (const GridInputEvent& event, MonomeStatusWord status) noexcept
{
    if (! status.connected || status.cols < 1 || status.rows < 1)
        return true;
    const auto cols = static_cast<int> (std::min<uint32_t> (status.cols, 65535u));
    const auto rows = static_cast<int> (std::min<uint32_t> (status.rows, 65535u));

    struct Candidate
    {
        uint32_t number;
        VoiceHandle loop;
    };
    std::array<Candidate, maxLoopNumber> candidates {};
    size_t count = 0;
    for (const auto& entry : loopEntries)
    {
        const auto loopStatus = engine.getLoopStatus (entry.handle);
        if (loopStatus.status != EngineStatus::ok || count == candidates.size())
            continue;
        const int column = gridMapColumnForPan (cols, loopStatus.panCurrent);
        const int row = gridMapRowForVolumeDb (rows, loopStatus.volumeDbCurrent);
        const auto x = static_cast<int64_t> (event.x);
        const auto y = static_cast<int64_t> (event.y);
        if (x >= column && x <= column + 1 && y >= row && y <= row + 1)
            candidates[count++] = { entry.loopNumber, entry.handle };
    }
    if (count == 0)
        return true;
    // Loop numbers are unique, so an in-place sort gives the one order; a
    // stable sort would take a buffer from the heap.
    std::sort (candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t> (count),
               [] (const Candidate& a, const Candidate& b) { return a.number < b.number; });

    const auto inUse = loopNumbersInUse();
    if (! enterGridLock())
        return false;
    auto& hold = gridMenuHold;
    std::optional<VoiceHandle> picked;
    if (hold.menuHeld && hold.menuLongPress)
    {
        const auto key = gridKeyOf (event.x, event.y);
        const auto* counted = hold.mapKeyPressCounts.find (key);
        const uint64_t c = counted != nullptr ? *counted : 0;
        const auto& choice = candidates[static_cast<size_t> (c % count)];
        hold.mapKeyPressCounts.assign (key, c + 1);
        if (hold.heldTile < maxGridTiles)
            gridTileLoopNumbers[hold.heldTile] = choice.number;
        pruneMonomeLoopAssignmentsLocked (inUse);
        hold.disarm();
        picked = choice.loop;
    }
    gridLock.exit();

    if (picked.has_value())
        selectLoopFromGrid (*picked);
    return true;
}

// The editor follows the grid's choice: the live selection (published with
// the next control snapshot) and the footer's waveform.
void KELOProcessor::selectLoopFromGrid (VoiceHandle loop) noexcept
{
    if (! sameLoop (selectedLoop, loop))
    {
        selectedLoop = loop;
        hostParametersPrimed = false;
        markControlStateDirty();
    }
    requestWaveformOverview (loop);
}

//==============================================================================
// Loop changes in the block.

// A loop of 80 s of buffer, its 60-s window starting at 10 s, under the given
// number, made over the reserve's spare buffers. None when the spare is not
// ready (its making had failed or has not finished), the number is taken or
// the engine refuses; deferred when the message thread is reading loop audio.
std::optional<VoiceHandle> KELOProcessor::createLoopFromGrid (uint32_t loopNumber, bool& deferred) noexcept
{
    deferred = false;
    if (! engineReady || loopNumber < 1 || loopNumber > static_cast<uint32_t> (maxLoopNumber)
        || liveLoopNumberInUse (static_cast<int> (loopNumber)) || loopEntries.size() >= loopEntries.capacity())
        return std::nullopt;
    if (! loopAudioLock.tryEnter())
    {
        noteGridBlockLockMiss();
        deferred = true;
        return std::nullopt;
    }

    std::optional<VoiceHandle> handle;
    LoopEntry entry;
    if (gridLoopReserve.takeSpare (entry.audioL, entry.audioR))
    {
        // The live control records are changed as the block's control
        // section changes them.
        controlSectionBegin();
        try
        {
            handle = insertLoop (std::move (entry), loopNumber, nullptr, loopAllocationSecondsDefault,
                                 defaultWindowStartSeconds, VoiceHandle::invalid());
        }
        catch (...)
        {
        }
        controlSectionEnd();
        if (! handle.has_value())
            gridLoopReserve.retire (entry.audioL, entry.audioR); // made the spare again off this thread
    }
    else
    {
        gridDebugLog.add ("picker create loop=%u: no spare buffer ready", loopNumber);
    }
    loopAudioLock.exit();

    if (handle.has_value())
        markControlStateDirty();
    return handle;
}

bool KELOProcessor::deleteLoopFromGrid (VoiceHandle loop) noexcept
{
    bool deferred = false;
    return deleteLoopFromGrid (loop, deferred);
}

bool KELOProcessor::deleteLoopFromGrid (VoiceHandle loop, bool& deferred) noexcept
{
    deferred = false;
    if (! engineReady || findLoopEntry (loop) == nullptr)
        return false;
    if (! loopAudioLock.tryEnter())
    {
        noteGridBlockLockMiss();
        deferred = true;
        return false;
    }

    releaseGridNotesForLoop (loop);
    const bool deleted = engine.deleteLoop (loop) == EngineStatus::ok;
    if (deleted)
    {
        // The buffers go to the reserve to be freed off this thread; with
        // every slot of it full they are freed here.
        if (auto* entry = findLoopEntry (loop))
            gridLoopReserve.retire (entry->audioL, entry->audioR);
        controlSectionBegin();
        try
        {
            forgetLoop (loop);
        }
        catch (...)
        {
        }
        controlSectionEnd();
        gridDebugLog.add ("hold_to_delete deleted loop");
    }
    loopAudioLock.exit();
    markControlStateDirty();
    return deleted;
}

uint32_t KELOProcessor::gridLoopBufferFrames (double sampleRate) noexcept
{
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    const double frames = std::floor (loopAllocationSeconds (loopAllocationSecondsDefault) * rate);
    return static_cast<uint32_t> (std::clamp (frames, 1.0, 4294967295.0));
}

void KELOProcessor::maintainGridLoopReserve()
{
    if (const auto* store = engine.getStore())
        gridLoopReserve.maintain (&store->bufferLifetime());
    else
        gridLoopReserve.maintain();
}

void KELOProcessor::requestGridLoopReserve()
{
    {
        const std::lock_guard<std::mutex> lock (gridReserveMutex);
        if (gridReserveStopping)
            return;
        gridReserveRequested = true;
        if (! gridReserveThread.joinable())
            gridReserveThread = std::thread ([this]
            {
                std::unique_lock<std::mutex> wait (gridReserveMutex);
                for (;;)
                {
                    gridReserveWake.wait (wait, [this] { return gridReserveRequested || gridReserveStopping; });
                    if (gridReserveStopping)
                        return;
                    gridReserveRequested = false;
                    wait.unlock();
                    maintainGridLoopReserve();
                    wait.lock();
                }
            });
    }
    gridReserveWake.notify_one();
}

// Once nothing asks for the reserve any more (the grid's thread is gone).
void KELOProcessor::stopGridLoopReserveWorker()
{
    {
        const std::lock_guard<std::mutex> lock (gridReserveMutex);
        gridReserveStopping = true;
    }
    gridReserveWake.notify_one();
    if (gridReserveThread.joinable())
        gridReserveThread.join();
}

} // namespace kelo
