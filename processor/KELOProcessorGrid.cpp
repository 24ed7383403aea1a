// The grid's processor side: keys queued by the poll thread, the block's grid
// section with connection following and key dispatch, the published loop
// list and envelope bindings, held grid notes and the status text (the LED
// frame is drawn in KELOProcessorGridLeds.cpp).
//
// On the audio thread every lock here is only tried. What finds one taken
// waits for the next block: keys stay queued in order, a reset or a
// publication is retried.

#include "KELOProcessor.h"

#include "FirstRunImport.h"
#include "GridValues.h"

#include <algorithm>
#include <cmath>

namespace kelo
{

void logGridPatternDebug (const juce::String& text)
{
    if (debugMonomePatternEnabled())
        juce::Logger::writeToLog ("[MONOME_PATTERN] " + text);
}

void KELOProcessor::reserveGridState()
{
    gridInputQueue.reserve (gridInputReserve);
    gridInputTaken.reserve (gridInputReserve);
    deferredPatternRecords.reserve (maxQueuedGridLoopEdits);
    dueGridPatternActions.reserve (maxDueGridPatternActions);
    for (auto& pattern : gridPatterns)
        pattern.events.reserve (maxGridPatternEvents);
}

// The grid lock, waited for anywhere but on the audio block's thread.
bool KELOProcessor::enterGridLock() const noexcept
{
    if (gridLock.tryEnter())
        return true;
    if (isBlockThread())
    {
        noteGridBlockLockMiss();
        return false;
    }
    gridLock.enter();
    return true;
}

//==============================================================================
// Poll thread.

void KELOProcessor::queueGridInput (uint32_t x, uint32_t y, bool pressed)
{
    const double timeSeconds = gridClock.load (std::memory_order_acquire)();

    // The packed status carries the width the runtime knows at this key.
    int cols = 0;
    if (const auto* runtime = gridRuntime.load (std::memory_order_acquire))
        cols = static_cast<int> (runtime->readPackedStatus().cols);
    const uint32_t tile = gridTileOf (x, y, cols);

    if (debugMonomePatternEnabled())
        logGridPatternDebug ("queue_input pressed=" + juce::String (pressed ? 1 : 0) + " x=" + juce::String (x)
                             + " y=" + juce::String (y) + " tile=" + juce::String (tile) + " t=" + gridSeconds (timeSeconds));

    const juce::SpinLock::ScopedLockType lock (gridInputLock);
    try
    {
        gridInputQueue.push_back ({ 0, x, y, pressed, tile, timeSeconds });
    }
    catch (...)
    {
        return; // out of memory: the key is lost, nothing else
    }
    gridInputPending = true;
}

//==============================================================================
// Any thread.

// The editor polls this at every tick: the audio thread's debug lines are
// written out here too.
KELOProcessor::MonomeStatus KELOProcessor::getMonomeStatus() const
{
    gridDebugLog.drain();
    const auto* runtime = gridRuntime.load (std::memory_order_acquire);
    if (runtime == nullptr)
        return {};

    const auto snapshot = runtime->getStatusSnapshot();
    MonomeStatus status;
    status.connected = snapshot.connected;
    status.cols = static_cast<uint32_t> (std::max (snapshot.cols, 0));
    status.rows = static_cast<uint32_t> (std::max (snapshot.rows, 0));

    if (! snapshot.connected)
    {
        status.text = snapshot.published ? "monome: disconnected" : "monome: owned by another instance";
        return status;
    }

    status.text = "monome " + juce::String (status.cols) + "x" + juce::String (status.rows);
    if (! snapshot.name.empty())
        status.text << " | " << juce::String (snapshot.name);
    if (! snapshot.serial.empty())
        status.text << " | serial=" << juce::String (snapshot.serial);
    return status;
}

std::shared_ptr<const std::vector<VoiceHandle>> KELOProcessor::getPublishedLoopHandles() const
{
    auto loops = publishedLoopHandles.read();
    return { loops, &loops->handles };
}

std::shared_ptr<const PublishedGridLoops> KELOProcessor::getPublishedGridLoops() const
{
    return publishedLoopHandles.read();
}

std::shared_ptr<const MonomeEnvelopeBindings> KELOProcessor::getPublishedMonomeEnvelopeBindings() const
{
    return publishedEnvelopeBindings.read();
}

//==============================================================================
// The live state's owner: the audio block, or a thread that suspended it.

// Tile assignments of loop numbers that are gone are dropped; the handles and
// numbers of the list are published for the grid's other threads.
void KELOProcessor::publishLoopHandles()
{
    assignmentPrunePending = true;
    const auto inUse = loopNumbersInUse();
    if (enterGridLock())
    {
        pruneMonomeLoopAssignmentsLocked (inUse);
        assignmentPrunePending = false;
        gridLock.exit();
    }

    auto* slot = publishedLoopHandles.beginWrite();
    loopHandlesPending = slot == nullptr; // every other copy is being read: retried
    if (slot == nullptr)
        return;

    slot->handles.clear();
    slot->numbers.clear();
    for (const auto& entry : loopEntries)
    {
        slot->handles.push_back (entry.handle); // within the reserved 16
        slot->numbers.push_back (entry.loopNumber);
    }
    publishedLoopHandles.commit();
}

// Reads no loop list: the caller finds the numbers in use before it takes
// the grid lock.
void KELOProcessor::pruneMonomeLoopAssignmentsLocked (uint32_t numbersInUse) noexcept
{
    for (auto& number : gridTileLoopNumbers)
        if (number != 0 && (number >= 32 || (numbersInUse & (1u << number)) == 0))
            number = 0;
}

// What a taken lock or a busy snapshot held back.
void KELOProcessor::retryLoopHandlePublication() noexcept
{
    if (loopHandlesPending)
        publishLoopHandles();
    else if (assignmentPrunePending && enterGridLock())
    {
        pruneMonomeLoopAssignmentsLocked (loopNumbersInUse());
        assignmentPrunePending = false;
        gridLock.exit();
    }

    if (envelopeBindingsPending)
        publishMonomeEnvelopeBindings();
}

void KELOProcessor::publishMonomeEnvelopeBindings() noexcept
{
    auto* slot = publishedEnvelopeBindings.beginWrite();
    envelopeBindingsPending = slot == nullptr;
    if (slot == nullptr)
        return;
    *slot = monomeEnvelopeBindings; // the slots have the table's room
    publishedEnvelopeBindings.commit();
}

void KELOProcessor::clearMonomeEnvelopeBindings() noexcept
{
    monomeEnvelopeBindings.clear();
    publishMonomeEnvelopeBindings();
}

void KELOProcessor::removeMonomeEnvelopeBindingsForLoop (uint64_t loopKey) noexcept
{
    monomeEnvelopeBindings.eraseLoop (loopKey);
    publishMonomeEnvelopeBindings();
}

void KELOProcessor::releaseGridNotesForLoop (VoiceHandle loop) noexcept
{
    const auto off = [this] (uint64_t key, VoiceHandle held) { engine.noteOff (held, static_cast<uint8_t> (key & 0xFFu)); };
    const auto ofLoop = [loop] (uint64_t, VoiceHandle held) { return held == loop; };
    heldGridNotes.releaseIf (ofLoop, off);
    patternHeldNotes.releaseIf (ofLoop, off);
    refreshGridNotesHeldFlag();
}

void KELOProcessor::releaseGridNotesForTile (uint32_t tile) noexcept
{
    heldGridNotes.releaseIf ([tile] (uint64_t key, VoiceHandle) { return (key >> 8) == tile; },
                             [this] (uint64_t key, VoiceHandle held) { engine.noteOff (held, static_cast<uint8_t> (key & 0xFFu)); });
    refreshGridNotesHeldFlag();
}

void KELOProcessor::refreshGridNotesHeldFlag() noexcept
{
    gridNotesHeld = ! heldGridNotes.empty();
}

//==============================================================================
// The block's grid section.

void KELOProcessor::runGridSection (int numSamples, double sampleRate) noexcept
{
    const auto* runtime = gridRuntime.load (std::memory_order_acquire);
    if (runtime != nullptr || gridConnected || gridInputPending || gridPatternPlaying || gridNotesHeld)
        followGridConnection();

    const bool connected = runtime != nullptr && runtime->readPackedStatus().connected;
    if (! connected && ! gridInputPending && ! gridPatternPlaying && ! gridNotesHeld)
        return;

    const double now = gridClock.load (std::memory_order_acquire)();
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    const double blockSeconds = numSamples > 0 ? numSamples / rate : 0.0;

    updateGridHoldGestures (now);
    dispatchGridEvents();
    if (gridPatternPlaying)
        advanceGridPatternPlayback (blockSeconds);
}

// A connect, a size change or a disconnect gives a clean slate: no sounding
// grid notes, no bindings, no tile modes, no menu hold, no grid swings.
void KELOProcessor::followGridConnection() noexcept
{
    if (const auto* runtime = gridRuntime.load (std::memory_order_acquire))
    {
        const auto status = runtime->readPackedStatus();
        if (status.connected)
        {
            if (! gridConnected || status.cols != gridConnectedCols || status.rows != gridConnectedRows)
                resetGridInterface();
            gridConnected = true;
            gridConnectedCols = status.cols;
            gridConnectedRows = status.rows;
        }
        else
        {
            if (gridConnected)
                resetGridInterface();
            gridConnected = false;
            gridConnectedCols = gridConnectedRows = 0;
        }
    }
    else
    {
        if (! heldGridNotes.empty())
            resetGridInterface();
        gridMenuClearPending = true;
        gridConnected = false;
        gridConnectedCols = gridConnectedRows = 0;
    }

    if (gridResetPending)
        resetGridTileStates();
    if (gridMenuClearPending && enterGridLock())
    {
        gridMenuHold = GridMenuHoldState {};
        gridMenuClearPending = false;
        gridLock.exit();
    }
}

void KELOProcessor::resetGridInterface() noexcept
{
    heldGridNotes.releaseIf ([] (uint64_t, VoiceHandle) { return true; },
                             [this] (uint64_t key, VoiceHandle held) { engine.noteOff (held, static_cast<uint8_t> (key & 0xFFu)); });
    refreshGridNotesHeldFlag();
    clearMonomeEnvelopeBindings();
    resetGridTileStates();
}

// Every tile back to live_iso with nothing held, and the swings that tile
// key pairs started switched off at the next block. Retried at the next
// block while the grid lock is taken (keys wait until it has run).
void KELOProcessor::resetGridTileStates() noexcept
{
    gridResetPending = true;
    if (! enterGridLock())
        return;

    const auto loops = publishedLoopHandles.pin();
    std::array<GridLoopEdit, maxGridTiles> stops;
    size_t stopCount = 0;
    for (uint32_t tile = 0; tile < maxGridTiles; ++tile)
    {
        auto& state = gridTiles[tile];
        if (! state.has_value() || ! (state->panLfoActive || state->volumeLfoActive || state->rateLfoActive))
            continue;
        const auto loop = resolveTileLoopLocked (loops->handles, tile);
        if (! loop.has_value())
            continue;
        auto& edit = stops[stopCount++];
        edit = GridLoopEdit {};
        edit.loop = *loop;
        if (state->panLfoActive)
            edit.panLfo = GridLoopEdit::Swing {};
        if (state->volumeLfoActive)
            edit.volumeLfo = GridLoopEdit::Swing {};
        if (state->rateLfoActive)
            edit.rateLfo = GridLoopEdit::Swing {};
    }
    for (auto& state : gridTiles)
        state.reset();
    gridMenuHold = GridMenuHoldState {};
    gridLock.exit();

    for (size_t i = 0; i < stopCount; ++i)
        queueGridLoopEdit (stops[i]);
    gridResetPending = false;
}

//==============================================================================
// Dispatch.

void KELOProcessor::dispatchGridEvents() noexcept
{
    // New keys go behind the ones a taken lock held back, within the room
    // made for them; more wait in the queue.
    if (gridInputLock.tryEnter())
    {
        const auto room = gridInputTaken.capacity() - gridInputTaken.size();
        const auto count = static_cast<std::ptrdiff_t> (std::min (room, gridInputQueue.size()));
        gridInputTaken.insert (gridInputTaken.end(), gridInputQueue.begin(), gridInputQueue.begin() + count);
        gridInputQueue.erase (gridInputQueue.begin(), gridInputQueue.begin() + count);
        gridInputPending = ! gridInputQueue.empty() || ! gridInputTaken.empty();
        gridInputLock.exit();
    }
    else
    {
        noteGridBlockLockMiss();
    }

    if (gridInputTaken.empty() || gridResetPending)
        return;

    gridDebugLog.add ("dispatch_events count=%zu", gridInputTaken.size());

    const auto loops = publishedLoopHandles.pin();
    const auto* runtime = gridRuntime.load (std::memory_order_acquire);
    const auto status = runtime != nullptr ? runtime->readPackedStatus() : MonomeStatusWord {};

    size_t handled = 0;
    while (handled < gridInputTaken.size() && routeGridEvent (gridInputTaken[handled], loops->handles, status))
        ++handled;
    gridInputTaken.erase (gridInputTaken.begin(), gridInputTaken.begin() + static_cast<std::ptrdiff_t> (handled));

    if (! gridInputTaken.empty())
        gridInputPending = true;
}

// Routes one key; false when it has to wait for a lock (it is then handled
// at the next block, before any later key).
bool KELOProcessor::routeGridEvent (const GridInputEvent& event, const std::vector<VoiceHandle>& handles,
                                    MonomeStatusWord status) noexcept
{
    if (event.kind != 0)
        return true;

    const uint32_t localX = event.x % 8u;
    const uint32_t localY = event.y % 8u;

    if (! enterGridLock())
        return false;
    updateGridMenuLongPressLocked (event.timeSeconds);
    if (handleGridMenuCornerKeyLocked (event, localX, localY))
    {
        gridLock.exit();
        return true;
    }
    const bool longPress = gridMenuHold.menuHeld && gridMenuHold.menuLongPress;
    const uint32_t heldTile = gridMenuHold.heldTile;
    const auto heldLoop = longPress ? resolveTileLoopLocked (handles, heldTile) : std::nullopt;
    const auto loop = resolveTileLoopLocked (handles, event.tile);
    const auto* tile = event.tile < maxGridTiles ? &gridTiles[event.tile] : nullptr;
    const auto mode = tile != nullptr && tile->has_value() ? (*tile)->mode : GridTileMode::live_iso;
    gridLock.exit();

    // During a long press of a corner key every other key of the grid
    // belongs to the loop chooser: the bottom row picks, the rest is the map.
    if (longPress)
    {
        if (status.rows >= 1 && event.y == status.rows - 1)
            return handleGridLoopPickerKey (event, heldTile, heldLoop);
        return ! event.pressed || handleGridLoopMapKey (event, status);
    }

    if (localX == 0)
        return ! event.pressed || handleGridMenuKey (event, localY, loop);

    if (! loop.has_value())
        return true;

    switch (mode)
    {
        case GridTileMode::live_iso: handleGridLiveIsoKey (event, localX, localY, *loop); return true;
        case GridTileMode::live_slice: return handleGridLiveSliceKey (event, localX, localY, *loop);
        case GridTileMode::live_mix: return handleGridLiveMixKey (event, localX, localY, *loop);
        case GridTileMode::live_rate: return handleGridLiveRateKey (event, localX, localY, *loop);
    }
    return true;
}

std::optional<VoiceHandle> KELOProcessor::resolveTileLoop (const std::vector<VoiceHandle>& handles,
                                                           uint32_t tile) const noexcept
{
    if (! enterGridLock())
        return tile < handles.size() ? std::optional<VoiceHandle> (handles[tile]) : std::nullopt;
    const auto loop = resolveTileLoopLocked (handles, tile);
    gridLock.exit();
    return loop;
}

// The tile's assigned loop number when that loop exists, else the loop at
// the tile's index of the list.
std::optional<VoiceHandle> KELOProcessor::resolveTileLoopLocked (const std::vector<VoiceHandle>& handles,
                                                                 uint32_t tile) const noexcept
{
    if (tile < maxGridTiles && gridTileLoopNumbers[tile] != 0)
        if (const auto assigned = findLoopByNumber (static_cast<int> (gridTileLoopNumbers[tile])))
            return assigned;
    if (tile < handles.size())
        return handles[tile];
    return std::nullopt;
}

GridTileState* KELOProcessor::gridTileLocked (uint32_t tile) noexcept
{
    if (tile >= maxGridTiles)
        return nullptr;
    if (! gridTiles[tile].has_value())
        gridTiles[tile].emplace();
    return &*gridTiles[tile];
}

} // namespace kelo
