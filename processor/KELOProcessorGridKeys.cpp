// The grid's key handlers: the menu column of each tile and the four modes
// of its play columns. Audio thread only, called by the dispatch. Each
// handler changes the grid state in one try of the grid lock and calls the
// engine after releasing it; a handler that finds the lock taken returns
// false before it has changed anything, and the key is handled next block.

#include "KELOProcessor.h"

#include "FirstRunImport.h"
#include "GridValues.h"

#include <algorithm>
#include <cmath>

namespace kelo
{
namespace
{

// Ramp length for both pan and volume in applyGridMixValues, for the engine and for the applied
// loop state alike.
constexpr double mixRampSeconds = 0.5;
// Values closer than this count as the same, so two keys of equal pan, volume or rate start no
// swing.
constexpr double sameValueEpsilon = 1e-9;

// A swing between two values, or none when they are the same.
GridLoopEdit::Swing swingBetween (double a, double b, bool& active) noexcept
{
    // The flag is written through the reference into the tile's pan, volume or rate swing flag, so
    // the handlers later know whether a swing is running.
    active = std::abs (a - b) > sameValueEpsilon;
    if (! active)
        return {};
    // Bounds are ordered whatever the key order: a = 0.6, b = -0.2 gives a swing from -0.2 to 0.6.
    return { true, std::min (a, b), std::max (a, b) };
}

// These overloads let mostRecent read the slice table, whose values are plain press counters, and
// the mix and rate tables, whose values carry the counter in a field.
uint64_t counterOf (uint64_t counter) noexcept { return counter; }
uint64_t counterOf (const GridMixHeldKey& key) noexcept { return key.counter; }
uint64_t counterOf (const GridRateHeldKey& key) noexcept { return key.counter; }

// The held key pressed last.
template <typename Table>
const typename Table::Item* mostRecent (const Table& table) noexcept
{
    // Stays null for an empty table; on equal counters the strict comparison keeps the first item
    // found.
    const typename Table::Item* latest = nullptr;
    for (const auto& item : table)
        if (latest == nullptr || counterOf (item.value) > counterOf (latest->value))
            latest = &item;
    return latest;
}

} // namespace

//==============================================================================
// Menu column.

bool KELOProcessor::handleGridMenuKey (const GridInputEvent& event, uint32_t localY, std::optional<VoiceHandle> loop) noexcept
{
    // Mode rows work even for a tile without a loop; the loop is only passed on.
    if (localY >= 1 && localY <= 3)
        return handleGridMenuModeKey (event, localY, loop);
    // Row 0, rows past 7, and rows 4 to 7 of a tile without a loop are taken as handled and do
    // nothing, so they are not retried.
    if (localY < 4 || localY > 7 || ! loop.has_value())
        return true;
    // Rows 4 and 5 are the tile's pattern keys; rows 6 and 7 act on the loop itself.
    if (localY <= 5)
        return handleGridMenuPatternKey (event, localY);

    if (localY == 6)
    {
        gridDebugLog.add ("menu toggle_record tile=%u t=%.6f", event.tile, event.timeSeconds);
        // Rows 6 and 7 call the engine directly and touch no grid state, so they never return
        // false.
        toggleLoopRecord (*loop);
    }
    else
    {
        gridDebugLog.add ("menu toggle_play tile=%u t=%.6f", event.tile, event.timeSeconds);
        engine.recordCommand (*loop, static_cast<uint8_t> (RecordCommandKind::togglePlay));
    }
    return true;
}

// Rows 1 to 3: live_slice, live_mix, live_rate. Leaving live_iso releases
// the tile's notes and drops its loop's envelope bindings.
bool KELOProcessor::handleGridMenuModeKey (const GridInputEvent& event, uint32_t row, std::optional<VoiceHandle> loop) noexcept
{
    // Indexed by row - 1; the caller's check keeps row within 1 to 3.
    static constexpr GridTileMode modes[] = { GridTileMode::live_slice, GridTileMode::live_mix, GridTileMode::live_rate };
    const auto mode = modes[row - 1];

    if (! enterGridLock())
        return false;
    auto* state = gridTileLocked (event.tile);
    // Without a tile record, previous equals the new mode, so nothing below is released.
    const auto previous = state != nullptr ? state->mode : mode;
    if (state != nullptr && previous != mode)
    {
        state->mode = mode;
        // Held keys are dropped on a mode change so a key held under the old mode cannot pair with
        // one pressed under the new mode.
        state->clearHeldKeys();
    }
    gridLock.exit();

    // Engine calls come after the lock is released, as in every handler here.
    if (previous == GridTileMode::live_iso && mode != GridTileMode::live_iso)
    {
        releaseGridNotesForTile (event.tile);
        if (loop.has_value())
            removeMonomeEnvelopeBindingsForLoop (voiceHandleKey (*loop));
    }
    return true;
}

// Row 4 toggles recording (a stop stretches the pattern to the stop key,
// in whole quantize steps); row 5 toggles playback (stopping a recording
// first, without the stretch).
bool KELOProcessor::handleGridMenuPatternKey (const GridInputEvent& event, uint32_t row) noexcept
{
    const uint32_t tile = event.tile;
    if (! enterGridLock())
        return false;

    // Actions that waited for the lock belong to the recording this key
    // may stop.
    for (const auto& deferred : deferredPatternRecords)
        recordGridPatternActionLocked (deferred.tile, deferred.action, deferred.keyTimeSeconds);
    deferredPatternRecords.clear();

    auto* pattern = gridPatternLocked (tile);
    // Deferred actions were already flushed; the key is still taken as handled.
    if (pattern == nullptr)
    {
        gridLock.exit();
        return true;
    }

    if (row == 4)
    {
        if (! pattern->recording)
        {
            // Starting a recording first stops the tile's playback and finishes any earlier
            // recording, then clears the start and the duration for the new take.
            stopGridPatternPlaybackLocked (tile);
            finishGridPatternRecordingLocked (tile, false);
            pattern->recording = true;
            pattern->recordStarted = false;
            pattern->recordStartSeconds = 0.0;
            pattern->durationSeconds = 0.0;
            gridDebugLog.add ("menu start_pattern_record tile=%u t=%.6f", tile, event.timeSeconds);
        }
        else
        {
            // Worked example: start 1.0 s, stop key at 3.3 s, quantize 0.5 s gives elapsed 2.3,
            // ceil(4.6) = 5 steps, 2.5 s. The max never shortens a duration already longer; with
            // no quantize the raw elapsed time is used.
            if (pattern->recordStarted && event.timeSeconds > pattern->recordStartSeconds)
            {
                const double elapsed = event.timeSeconds - pattern->recordStartSeconds;
                const double q = gridPatternQuantizeSeconds();
                const double stretched = q > 0.0 ? std::ceil (elapsed / q) * q : elapsed;
                pattern->durationSeconds = std::max (stretched, pattern->durationSeconds);
            }
            finishGridPatternRecordingLocked (tile, true);
            gridDebugLog.add ("menu stop_pattern_record tile=%u events=%zu duration=%.6f t=%.6f", tile,
                              pattern->events.size(), pattern->durationSeconds, event.timeSeconds);
        }
    }
    else
    {
        if (pattern->playing)
        {
            stopGridPatternPlaybackLocked (tile);
        }
        else
        {
            // A running recording is finished before playback starts, so the pattern plays what
            // was just taken.
            if (pattern->recording)
                finishGridPatternRecordingLocked (tile, true);
            // Playback starts from the pattern's beginning and only when there is something to
            // play; an empty pattern stays stopped.
            if (! pattern->events.empty() && pattern->durationSeconds > 0.0)
            {
                pattern->playing = true;
                pattern->cursorSeconds = 0.0;
                pattern->nextEventIndex = 0;
            }
        }
        // Refreshed after either branch, since either may change whether any pattern plays.
        refreshGridPatternPlayingFlagLocked();
        gridDebugLog.add ("menu toggle_pattern_playback tile=%u playback=%d recording=%d events=%zu duration=%.6f t=%.6f",
                          tile, pattern->playing ? 1 : 0, pattern->recording ? 1 : 0, pattern->events.size(),
                          pattern->durationSeconds, event.timeSeconds);
    }
    gridLock.exit();

    // Notes left sounding by stopped patterns are released outside the lock.
    releaseStoppedPatternNotes();
    return true;
}

//==============================================================================
// Play columns.

void KELOProcessor::handleGridLiveIsoKey (const GridInputEvent& event, uint32_t localX, uint32_t localY, VoiceHandle loop) noexcept
{
    // Column 0 is the menu column; keys outside the 7 x 8 play area are ignored.
    if (localX == 0 || localX > 7 || localY > 7)
        return;

    const auto note = liveIsoNoteForKey (localX, localY);
    const auto key = makeHeldNoteKey (event.tile, note);
    GridPatternAction action;
    action.midiNote = note;

    if (event.pressed)
    {
        // The binding records the physical key, so the LED frame lights a sounding note at the key
        // that played it.
        monomeEnvelopeBindings.assign ({ voiceHandleKey (loop), note }, { event.x, event.y });
        publishMonomeEnvelopeBindings();
        // A full table would leave the note without its note off: not played.
        if (heldGridNotes.assign (key, loop))
            engine.noteOn (loop, note, 100);
        action.type = GridPatternEventType::note_on;
    }
    else
    {
        // The note off goes to the loop that got the note on, which may differ from the loop
        // passed in if the tile's loop changed while the key was held.
        if (const auto* held = heldGridNotes.find (key))
        {
            engine.noteOff (*held, note);
            heldGridNotes.erase (key);
        }
        else
        {
            // No held record, when the table was full at the press or the press was never seen:
            // the note off still goes to the current loop.
            engine.noteOff (loop, note);
        }
        action.type = GridPatternEventType::note_off;
    }
    refreshGridNotesHeldFlag();

    if (debugMonomePatternEnabled())
        gridDebugLog.add ("live_iso tile=%u %s %s x=%u y=%u t=%.6f", event.tile, event.pressed ? "down" : "up",
                          formatGridPatternAction (action).c_str(), event.x, event.y, event.timeSeconds);
    // The action is recorded even when the note on was skipped for a full table.
    recordGridPatternAction (event.tile, action, event.timeSeconds);
}

// A tap jumps to its point of the recorded extent; a key released while
// another is held sets the window between the two.
bool KELOProcessor::handleGridLiveSliceKey (const GridInputEvent& event, uint32_t localX, uint32_t localY, VoiceHandle loop) noexcept
{
    if (localX < 1 || localX > 7 || localY > 7)
        return true;

    // The position is derived before taking the lock, keeping the locked section short.
    const double p = gridSlicePosition (localX, localY);
    const auto key = gridKeyOf (event.x, event.y);

    if (! enterGridLock())
        return false;
    auto* state = gridTileLocked (event.tile);
    if (state == nullptr)
    {
        gridLock.exit();
        return true;
    }
    if (event.pressed)
    {
        // A press only records the key with its press order; nothing happens in the engine until a
        // release.
        state->sliceHeldKeys.assign (key, state->slicePressCounter++);
        gridLock.exit();
        return true;
    }
    // The release of a key not in the table, such as one pressed before a mode change cleared it,
    // is ignored.
    if (! state->sliceHeldKeys.erase (key))
    {
        gridLock.exit();
        return true;
    }

    GridPatternAction action;
    if (const auto* other = mostRecent (state->sliceHeldKeys))
    {
        // The held key packs x in the upper 32 bits and y in the lower; modulo 8 gives its place
        // within the tile.
        const auto x = static_cast<uint32_t> (other->key >> 32);
        const auto y = static_cast<uint32_t> (other->key & 0xFFFFFFFFu);
        const double q = gridSlicePosition (x % 8u, y % 8u);
        // Example: release at 0.75 while a key at 0.25 is held sets the window 0.25 to 0.75, in
        // either press order.
        action = { GridPatternEventType::slice_set_span, 0, std::min (p, q), std::max (p, q) };
    }
    else
    {
        action = { GridPatternEventType::slice_cut, 0, p, 0.0 };
    }
    gridLock.exit();

    if (debugMonomePatternEnabled())
        gridDebugLog.add ("live_slice tile=%u %s t=%.6f", event.tile, formatGridPatternAction (action).c_str(),
                          event.timeSeconds);
    // Applied to the engine first, then recorded into the tile's pattern if one is recording.
    applyGridPatternAction (loop, action);
    recordGridPatternAction (event.tile, action, event.timeSeconds);
    return true;
}

// A key sets pan and volume; two keys held together swing both between
// them, and the swings go on after the pair is released until a single tap.
bool KELOProcessor::handleGridLiveMixKey (const GridInputEvent& event, uint32_t localX, uint32_t localY, VoiceHandle loop) noexcept
{
    if (localX < 1 || localX > 7 || localY > 7)
        return true;

    const double pan = gridMixPan (localX);
    const double volumeDb = gridMixVolumeDb (localY);
    const auto key = gridKeyOf (event.x, event.y);

    if (! enterGridLock())
        return false;
    auto* state = gridTileLocked (event.tile);
    if (state == nullptr)
    {
        gridLock.exit();
        return true;
    }
    if (event.pressed)
    {
        // The new key counts as paired when others are held, and every key already held becomes
        // paired too.
        const bool othersHeld = ! state->mixHeldKeys.empty();
        for (auto& held : state->mixHeldKeys)
            held.value.paired = true;
        state->mixHeldKeys.assign (key, { state->mixPressCounter++, pan, volumeDb, othersHeld });
        gridLock.exit();
        return true;
    }

    const auto* released = state->mixHeldKeys.find (key);
    if (released == nullptr)
    {
        gridLock.exit();
        return true;
    }
    // Read before the erase, which may invalidate the pointer.
    const bool wasPaired = released->paired;
    state->mixHeldKeys.erase (key);

    GridLoopEdit edit;
    edit.loop = loop;
    bool apply = true;
    if (const auto* other = mostRecent (state->mixHeldKeys))
    {
        // The released key and the most recent key still held give the swings; the released key's
        // pan and volume are still applied below.
        edit.panLfo = swingBetween (pan, other->value.pan, state->panLfoActive);
        edit.volumeLfo = swingBetween (clampVolumeDb (volumeDb), clampVolumeDb (other->value.volumeDb), state->volumeLfoActive);
    }
    else if ((state->panLfoActive || state->volumeLfoActive) && wasPaired)
    {
        // When the last key of a pair is released while a swing runs, nothing is applied, so the
        // values keep swinging.
        apply = false; // the last key of a pair: the swings go on
    }
    else
    {
        // A single unpaired tap, or a release with no swing running, stops both swings and sets
        // the key's values.
        state->panLfoActive = state->volumeLfoActive = false;
        edit.panLfo = GridLoopEdit::Swing {};
        edit.volumeLfo = GridLoopEdit::Swing {};
    }
    gridLock.exit();

    if (apply)
    {
        applyGridMixValues (loop, pan, volumeDb);
        edit.pan = pan;
        edit.volumeDb = volumeDb;
        queueGridLoopEdit (edit);
    }
    return true;
}

// The same scheme with the playback rate.
bool KELOProcessor::handleGridLiveRateKey (const GridInputEvent& event, uint32_t localX, uint32_t localY, VoiceHandle loop) noexcept
{
    if (localX < 1 || localX > 7 || localY > 7)
        return true;

    // Rate keys follow the same press, pair and release rules as the mix keys, with one swing
    // instead of two.
    const double rate = gridRateForKey (localX, localY);
    const auto key = gridKeyOf (event.x, event.y);

    if (! enterGridLock())
        return false;
    auto* state = gridTileLocked (event.tile);
    if (state == nullptr)
    {
        gridLock.exit();
        return true;
    }
    if (event.pressed)
    {
        const bool othersHeld = ! state->rateHeldKeys.empty();
        for (auto& held : state->rateHeldKeys)
            held.value.paired = true;
        state->rateHeldKeys.assign (key, { state->ratePressCounter++, rate, othersHeld });
        gridLock.exit();
        return true;
    }

    const auto* released = state->rateHeldKeys.find (key);
    if (released == nullptr)
    {
        gridLock.exit();
        return true;
    }
    // Read before the erase, as in the mix handler.
    const bool wasPaired = released->paired;
    state->rateHeldKeys.erase (key);

    GridLoopEdit edit;
    edit.loop = loop;
    bool apply = true;
    if (const auto* other = mostRecent (state->rateHeldKeys))
        edit.rateLfo = swingBetween (rate, other->value.rate, state->rateLfoActive);
    else if (state->rateLfoActive && wasPaired)
        apply = false;
    else
    {
        // A single tap stops the rate swing and sets the key's rate.
        state->rateLfoActive = false;
        edit.rateLfo = GridLoopEdit::Swing {};
    }
    gridLock.exit();

    if (apply)
    {
        // The engine and the applied state get the rate limited to -4 to 4; the queued edit
        // carries the key's rate unlimited.
        const double applied = std::clamp (rate, -4.0, 4.0);
        engine.setPlaybackRate (loop, applied);
        LoopStatePatch patch;
        patch.playbackRate = applied;
        patchAppliedLoopState (loop, patch);
        edit.playbackRate = rate;
        queueGridLoopEdit (edit);
    }
    return true;
}

//==============================================================================

void KELOProcessor::applyGridPatternAction (VoiceHandle loop, const GridPatternAction& action) noexcept
{
    // Also used for pattern playback; each action type maps to one engine call.
    switch (action.type)
    {
        case GridPatternEventType::note_on: engine.noteOn (loop, action.midiNote, 100); break;
        case GridPatternEventType::note_off: engine.noteOff (loop, action.midiNote); break;
        case GridPatternEventType::slice_cut: engine.jumpToExtentFraction (loop, action.normalizedA); break;
        case GridPatternEventType::slice_set_span:
            // Bounds are ordered again here because recorded or loaded actions may carry them in
            // either order.
            engine.setLoopWindowFractions (loop, std::min (action.normalizedA, action.normalizedB),
                                           std::max (action.normalizedA, action.normalizedB));
            break;
    }
}

// Pan and volume at once, with half-second ramps; the applied state keeps
// the volume as given (silence stays minus infinity).
void KELOProcessor::applyGridMixValues (VoiceHandle loop, std::optional<double> pan, std::optional<double> volumeDb) noexcept
{
    // Neither value given means no engine patch and no state change.
    if (! pan.has_value() && ! volumeDb.has_value())
        return;

    LoopVoicePatch voice;
    LoopStatePatch state;
    if (pan.has_value())
    {
        // The same clamped pan goes to the engine and to the applied state.
        const double p = std::clamp (*pan, -1.0, 1.0);
        voice.pan = PanSetting { p, mixRampSeconds };
        state.pan = p;
        state.panRampSeconds = mixRampSeconds;
    }
    if (volumeDb.has_value())
    {
        // The engine gets the volume mapped by volumeDbOrSilence; the state keeps the raw value.
        voice.volumeDb = VolumeSetting { volumeDbOrSilence (*volumeDb), mixRampSeconds };
        state.volumeDb = *volumeDb;
        state.volumeRampSeconds = mixRampSeconds;
    }
    engine.applyLoopPatch (loop, voice);
    patchAppliedLoopState (loop, state);
}

} // namespace kelo
