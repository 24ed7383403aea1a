// Grid patterns: each tile records its live_iso notes and live_slice cuts
// and spans with their times and plays them back in a cycle, once per block
// on the audio thread. Times snap to the length-quantize step when one is
// set.
//
// Two guards beyond the bare scheme: a kept pattern lasts at least 1 ms
// (two releases in one instant would otherwise make a cycle of a few
// microseconds that re-fires every event thousands of times per block), and
// the notes a tile's playback started are released when that playback stops.

#include "KELOProcessor.h"

#include "FirstRunImport.h"
#include "GridValues.h"

#include <algorithm>
#include <cmath>

namespace kelo
{
namespace
{

constexpr double minPatternSeconds = 0.001;
constexpr double scanEpsilon = 1e-9;
constexpr double eventEpsilon = 1e-6;

// Events are recorded in time order; a stable insertion sort keeps equal
// times in their order and needs no buffer.
void sortEventsByTime (std::vector<GridPatternEvent>& events) noexcept
{
    for (size_t i = 1; i < events.size(); ++i)
    {
        const auto event = events[i];
        size_t j = i;
        for (; j > 0 && events[j - 1].timeSeconds > event.timeSeconds; --j)
            events[j] = events[j - 1];
        events[j] = event;
    }
}

} // namespace

double KELOProcessor::gridPatternQuantizeSeconds() const noexcept
{
    const auto mode = globalParameters.lengthQuantizeMode;
    if (mode == 0)
        return 0.0;
    return lengthQuantizeBeats (mode) * 4.0 * 60.0 / std::clamp (globalParameters.quantizeBpm, 1.0, 300.0);
}

double KELOProcessor::quantizeGridPatternTime (double seconds) const noexcept
{
    const double t = std::max (seconds, 0.0);
    const double q = gridPatternQuantizeSeconds();
    if (! (q > 0.0))
        return t;
    return std::max (std::round (t / q) * q, 0.0);
}

GridPattern* KELOProcessor::gridPatternLocked (uint32_t tile) noexcept
{
    if (tile >= maxGridTiles)
        return nullptr;
    gridPatterns[tile].present = true;
    return &gridPatterns[tile];
}

void KELOProcessor::refreshGridPatternPlayingFlag() noexcept
{
    if (! enterGridLock())
        return;
    refreshGridPatternPlayingFlagLocked();
    gridLock.exit();
}

void KELOProcessor::refreshGridPatternPlayingFlagLocked() noexcept
{
    gridPatternPlaying = std::any_of (gridPatterns.begin(), gridPatterns.end(),
                                      [] (const GridPattern& pattern) { return pattern.playing; });
}

//==============================================================================
// Recording.

// An action that finds the grid lock taken waits, in order, for the next
// recording call or pattern key that gets it.
void KELOProcessor::recordGridPatternAction (uint32_t tile, const GridPatternAction& action, double keyTimeSeconds) noexcept
{
    if (! enterGridLock())
    {
        if (deferredPatternRecords.size() < deferredPatternRecords.capacity())
            deferredPatternRecords.push_back ({ tile, action, keyTimeSeconds });
        return;
    }
    for (const auto& deferred : deferredPatternRecords)
        recordGridPatternActionLocked (deferred.tile, deferred.action, deferred.keyTimeSeconds);
    deferredPatternRecords.clear();
    recordGridPatternActionLocked (tile, action, keyTimeSeconds);
    gridLock.exit();
}

void KELOProcessor::recordGridPatternActionLocked (uint32_t tile, const GridPatternAction& action, double keyTimeSeconds) noexcept
{
    auto* pattern = gridPatternLocked (tile);
    if (pattern == nullptr || ! pattern->recording || ! std::isfinite (keyTimeSeconds))
        return;

    // Time 0 of the pattern is its first action, not the record key.
    if (! pattern->recordStarted)
    {
        pattern->recordStarted = true;
        pattern->recordStartSeconds = keyTimeSeconds;
    }

    const double raw = std::max (keyTimeSeconds - pattern->recordStartSeconds, 0.0);
    const double q = quantizeGridPatternTime (raw);
    if (pattern->events.size() < maxGridPatternEvents)
        pattern->events.push_back ({ q, action }); // within the reserved room
    pattern->durationSeconds = std::max (pattern->durationSeconds, q);

    if (debugMonomePatternEnabled())
        gridDebugLog.add ("record_action tile=%u %s raw=%.6f q=%.6f events=%zu duration=%.6f", tile,
                          formatGridPatternAction (action).c_str(), raw, q, pattern->events.size(), pattern->durationSeconds);
}

void KELOProcessor::finishGridPatternRecordingLocked (uint32_t tile, bool keep) noexcept
{
    auto* pattern = gridPatternLocked (tile);
    if (pattern == nullptr)
        return;

    if (keep && ! pattern->events.empty())
    {
        sortEventsByTime (pattern->events);
        pattern->durationSeconds = std::max (pattern->events.back().timeSeconds, pattern->durationSeconds);
        if (! (pattern->durationSeconds > 0.0))
            pattern->durationSeconds = gridPatternQuantizeSeconds();
        pattern->durationSeconds = std::max (pattern->durationSeconds, minPatternSeconds);
    }
    else
    {
        pattern->events.clear();
        pattern->durationSeconds = 0.0;
    }
    pattern->recording = false;
    pattern->recordStarted = false;
    pattern->recordStartSeconds = 0.0;

    if (debugMonomePatternEnabled())
    {
        gridDebugLog.add ("record_stop tile=%u keep=%d events=%zu duration=%.6f", tile, keep ? 1 : 0,
                          pattern->events.size(), pattern->durationSeconds);
        for (size_t i = 0; i < pattern->events.size(); ++i)
            gridDebugLog.add ("record_event tile=%u idx=%zu t=%.6f %s", tile, i, pattern->events[i].timeSeconds,
                              formatGridPatternAction (pattern->events[i].action).c_str());
    }
}

//==============================================================================
// Playback.

void KELOProcessor::stopGridPatternPlaybackLocked (uint32_t tile) noexcept
{
    auto* pattern = gridPatternLocked (tile);
    if (pattern == nullptr)
        return;
    if (pattern->playing)
        stoppedPatternTiles |= 1u << tile;
    pattern->playing = false;
    pattern->cursorSeconds = 0.0;
    pattern->nextEventIndex = 0;
    refreshGridPatternPlayingFlagLocked();
}

// Note offs for the notes that stopped playbacks left sounding.
void KELOProcessor::releaseStoppedPatternNotes() noexcept
{
    if (stoppedPatternTiles == 0)
        return;
    const auto stopped = stoppedPatternTiles;
    stoppedPatternTiles = 0;
    patternHeldNotes.releaseIf ([stopped] (uint64_t key, VoiceHandle) { return (stopped >> (key >> 8)) & 1u; },
                                [this] (uint64_t key, VoiceHandle loop) { engine.noteOff (loop, static_cast<uint8_t> (key & 0xFFu)); });
}

// Advances every playing pattern by the block's length and applies what
// came due, in pattern order, after releasing the lock. A block whose scan
// found the lock taken hands its time to the next one.
void KELOProcessor::advanceGridPatternPlayback (double blockSeconds) noexcept
{
    if (! gridPatternPlaying || ! (blockSeconds > scanEpsilon))
        return;

    const double advance = blockSeconds + deferredPatternSeconds;
    if (! enterGridLock())
    {
        deferredPatternSeconds = advance;
        return;
    }
    deferredPatternSeconds = 0.0;

    const bool debug = debugMonomePatternEnabled();
    const auto loops = publishedLoopHandles.pin();
    dueGridPatternActions.clear();

    for (uint32_t tile = 0; tile < maxGridTiles; ++tile)
    {
        auto& pattern = gridPatterns[tile];
        if (! pattern.playing)
            continue;

        const auto loop = resolveTileLoopLocked (loops->handles, tile);
        if (pattern.events.empty() || ! (pattern.durationSeconds > 0.0) || ! loop.has_value())
        {
            stopGridPatternPlaybackLocked (tile);
            continue;
        }

        const double duration = std::max (pattern.durationSeconds, minPatternSeconds);
        double remaining = advance;
        while (remaining > scanEpsilon)
        {
            const double start = pattern.cursorSeconds;
            const double end = std::min (pattern.cursorSeconds + remaining, duration);
            if (end - start <= scanEpsilon)
                break;

            for (; pattern.nextEventIndex < pattern.events.size(); ++pattern.nextEventIndex)
            {
                const auto& event = pattern.events[pattern.nextEventIndex];
                if (event.timeSeconds > end + eventEpsilon)
                    break;
                if (event.timeSeconds + eventEpsilon < start)
                    continue; // passed over without playing
                if (dueGridPatternActions.size() < dueGridPatternActions.capacity())
                    dueGridPatternActions.push_back ({ *loop, tile, event });
                if (debug)
                    gridDebugLog.add ("playback_queue tile=%u %s evt=%.6f start=%.6f end=%.6f cursor=%.6f", tile,
                                      formatGridPatternAction (event.action).c_str(), event.timeSeconds, start, end,
                                      pattern.cursorSeconds);
            }

            remaining -= end - start;
            if (remaining <= scanEpsilon)
                remaining = 0.0;

            pattern.cursorSeconds = end;
            if (end >= duration - eventEpsilon)
            {
                pattern.cursorSeconds = 0.0;
                pattern.nextEventIndex = 0;
            }
        }
    }
    refreshGridPatternPlayingFlagLocked();
    gridLock.exit();

    releaseStoppedPatternNotes();
    for (const auto& due : dueGridPatternActions)
    {
        if (debug)
            gridDebugLog.add ("playback_apply tile=%u %s evt=%.6f", due.tile, formatGridPatternAction (due.event.action).c_str(),
                              due.event.timeSeconds);
        const auto& action = due.event.action;
        applyGridPatternAction (due.loop, action);

        // The notes this playback holds, for its stop.
        const auto key = makeHeldNoteKey (due.tile, action.midiNote);
        if (action.type == GridPatternEventType::note_on)
            patternHeldNotes.assign (key, due.loop);
        else if (action.type == GridPatternEventType::note_off)
            patternHeldNotes.erase (key);
    }
    dueGridPatternActions.clear();
}

} // namespace kelo
