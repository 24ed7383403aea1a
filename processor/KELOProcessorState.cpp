#include "KELOProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelo
{

//==============================================================================
// Accessors and per-loop state.

std::vector<VoiceHandle> KELOProcessor::getLoopHandles() const
{
    if (const auto handles = getPublishedLoopHandles())
        return *handles;
    return {};
}

std::shared_ptr<const std::vector<VoiceHandle>> KELOProcessor::getPublishedLoopHandles() const
{
    return publishedLoopHandles.read();
}

std::optional<AppliedLoopState> KELOProcessor::getAppliedLoopState (VoiceHandle loop) const noexcept
{
    const auto it = appliedLoopStates.find (voiceHandleKey (loop));
    if (it == appliedLoopStates.end())
        return std::nullopt;

    auto state = it->second;
    if (engineReady)
    {
        const auto window = engine.getLoopWindow (loop);
        if (window.status == EngineStatus::ok)
        {
            state.loopStartSeconds = window.start;
            state.loopLengthSeconds = std::max (0.0, window.end - window.start);
        }
    }
    return state;
}

void KELOProcessor::eraseLoopState (VoiceHandle loop) noexcept
{
    const auto key = voiceHandleKey (loop);
    appliedLoopStates.erase (key);
    pendingRecordStarts.erase (key);

    bool chainRequest = false;
    const auto request = thresholdRequests.find (key);
    if (request != thresholdRequests.end())
    {
        chainRequest = request->second.kind == ThresholdRequest::chainStart && request->second.loop == loop;
        thresholdRequests.erase (request);
    }

    const bool chainTarget = recordChain.active && recordChain.target.has_value() && *recordChain.target == loop;
    if (chainTarget || chainRequest)
        cancelRecordChain();

    for (auto it = heldGridNotes.begin(); it != heldGridNotes.end();)
        it = it->second == loop ? heldGridNotes.erase (it) : std::next (it);
    refreshGridNotesHeldFlag();

    removeMonomeEnvelopeBindingsForLoop (key);
}

//==============================================================================
// Record control.

bool KELOProcessor::startLoopRecording (VoiceHandle loop)
{
    if (! engineReady)
        return false;

    if (auto* entry = findLoopEntry (loop))
        entry->thresholdArmed = false;

    if (! prepareLoopRecording (loop))
        return false;

    const auto key = voiceHandleKey (loop);
    if (getLoopRecordMode (loop) == 1)
    {
        pendingRecordStarts.erase (key);
    }
    else
    {
        RecordStartInfo start;
        const auto cycles = engine.getCycleCount (loop);
        const auto status = engine.getLoopStatus (loop);
        if (cycles.status == EngineStatus::ok && status.status == EngineStatus::ok && std::isfinite (status.positionSeconds))
            start = { true, status.positionSeconds, cycles.count, status.activeHeadRate > 0.0 };
        pendingRecordStarts[key] = start;
    }

    if (engine.recordCommand (loop, static_cast<uint8_t> (RecordCommandKind::playAndRecord)) == EngineStatus::ok)
        return true;

    pendingRecordStarts.erase (key);
    return false;
}

bool KELOProcessor::prepareLoopRecording (VoiceHandle loop)
{
    const auto state = appliedLoopStates.find (voiceHandleKey (loop));
    const double postRoll = state != appliedLoopStates.end() ? std::max (state->second.fadeTimeSeconds, 0.0) : 0.1;
    if (engine.setPostRollSeconds (loop, postRoll) != EngineStatus::ok)
        return false;

    if (getLoopRecordMode (loop) == 0)
        return engine.setContinuousRecording (loop, true) == EngineStatus::ok;

    if (engine.setContinuousRecording (loop, false) != EngineStatus::ok)
        return false;
    return engine.setRecordLengthFrames (loop, getRecordLengthFrames (loop)) == EngineStatus::ok;
}

int KELOProcessor::getLoopRecordMode (VoiceHandle loop) const noexcept
{
    const auto state = appliedLoopStates.find (voiceHandleKey (loop));
    return state != appliedLoopStates.end() ? static_cast<int> (clampBinaryMode (state->second.recordMode)) : 0;
}

uint64_t KELOProcessor::getRecordLengthFrames (VoiceHandle loop) const noexcept
{
    const double rate = loopSampleRate();
    double length = 60.0;
    double speed = 1.0;

    const auto state = appliedLoopStates.find (voiceHandleKey (loop));
    if (state != appliedLoopStates.end())
    {
        length = state->second.loopLengthSeconds;
        speed = state->second.playbackRate;
    }

    const auto status = engine.getLoopStatus (loop);
    if (status.status == EngineStatus::ok)
    {
        length = status.windowLengthSeconds;
        speed = status.activeHeadRate;
    }

    if (! std::isfinite (length) || ! (length > 0.0))
        length = 1.0 / rate;
    if (std::isfinite (std::abs (speed)) && std::abs (speed) > 1e-6)
    {
        length /= std::abs (speed);
        if (! std::isfinite (length) || ! (length > 0.0))
            length = 1.0 / rate;
    }

    const double frames = length * rate;
    if (! std::isfinite (frames) || frames <= 1.0)
        return 1;
    if (frames >= 18446744073709551616.0)
        return std::numeric_limits<uint64_t>::max() - 1;
    return std::max<uint64_t> (static_cast<uint64_t> (std::round (frames)), 1);
}

void KELOProcessor::cancelRecordChain() noexcept
{
    for (auto it = thresholdRequests.begin(); it != thresholdRequests.end();)
    {
        if (it->second.kind != ThresholdRequest::chainStart)
        {
            ++it;
            continue;
        }
        if (auto* entry = findLoopEntry (it->second.loop))
            entry->thresholdArmed = false;
        it = thresholdRequests.erase (it);
    }
    recordChain = RecordChainState {};
}

void KELOProcessor::clearThresholdArmedMarks() noexcept
{
    for (auto& entry : loopEntries)
        entry.thresholdArmed = false;
}

void KELOProcessor::pruneTransportState() noexcept
{
    if (recordChain.active && (! recordChain.target.has_value() || findLoopEntry (*recordChain.target) == nullptr))
    {
        cancelRecordChain();
        return;
    }

    for (auto it = thresholdRequests.begin(); it != thresholdRequests.end();)
    {
        if (findLoopEntry (it->second.loop) != nullptr)
        {
            ++it;
            continue;
        }
        if (it->second.kind == ThresholdRequest::plain)
            pendingRecordStarts.erase (it->first);
        it = thresholdRequests.erase (it);
    }
}

//==============================================================================
// Grid state.

void KELOProcessor::publishLoopHandles()
{
    const juce::SpinLock::ScopedLockType lock (gridLock);

    for (auto it = gridTileLoopNumbers.begin(); it != gridTileLoopNumbers.end();)
        it = isLoopNumberInUse (static_cast<int> (it->second)) ? std::next (it) : gridTileLoopNumbers.erase (it);

    publishLoopHandlesLocked();
}

// With every other copy of the list still being read, the list is published
// later: loopHandlesPending makes the next block or structural change retry.
void KELOProcessor::publishLoopHandlesLocked() noexcept
{
    auto* handles = publishedLoopHandles.beginWrite();
    loopHandlesPending = handles == nullptr;
    if (handles == nullptr)
        return;

    handles->clear();
    for (const auto& entry : loopEntries)
        handles->push_back (entry.handle); // within the reserved 16
    publishedLoopHandles.commit();
}

void KELOProcessor::retryLoopHandlePublication() noexcept
{
    if (gridLock.tryEnter())
    {
        if (loopHandlesPending)
            publishLoopHandlesLocked();
        gridLock.exit();
    }
}

void KELOProcessor::releaseGridNotesForLoop (VoiceHandle loop)
{
    for (auto it = heldGridNotes.begin(); it != heldGridNotes.end();)
    {
        if (it->second != loop)
        {
            ++it;
            continue;
        }
        engine.noteOff (loop, static_cast<uint8_t> (it->first & 0xFFu));
        it = heldGridNotes.erase (it);
    }
    refreshGridNotesHeldFlag();
}

void KELOProcessor::clearMonomeEnvelopeBindings()
{
    monomeEnvelopeBindings.clear();
    if (auto* slot = publishedEnvelopeBindings.beginWrite())
    {
        slot->clear();
        publishedEnvelopeBindings.commit();
    }
}

void KELOProcessor::removeMonomeEnvelopeBindingsForLoop (uint64_t loopKey) noexcept
{
    for (auto it = monomeEnvelopeBindings.begin(); it != monomeEnvelopeBindings.end();)
        it = it->first.loopKey == loopKey ? monomeEnvelopeBindings.erase (it) : std::next (it);

    try
    {
        if (auto* slot = publishedEnvelopeBindings.beginWrite())
        {
            *slot = monomeEnvelopeBindings;
            publishedEnvelopeBindings.commit();
        }
    }
    catch (...)
    {
    }
}

void KELOProcessor::refreshGridNotesHeldFlag() noexcept
{
    gridNotesHeld = ! heldGridNotes.empty();
}

void KELOProcessor::refreshGridPatternPlayingFlag() noexcept
{
    gridPatternPlaying = std::any_of (gridPatterns.begin(), gridPatterns.end(),
                                      [] (const auto& tile) { return tile.second.playing; });
}

// STAND-IN until the grid's key dispatch and LED rendering land: a connected
// grid's keys are ignored and every LED stays dark.
void KELOProcessor::queueGridInput (uint32_t, uint32_t, bool)
{
}

void KELOProcessor::renderGridLeds (int cols, int rows, std::vector<float>& levels)
{
    levels.assign (static_cast<size_t> (std::max (cols, 0)) * static_cast<size_t> (std::max (rows, 0)), 0.0f);
}

// STAND-IN until the grid's documents land: with no grid patterns or tile
// assignments recorded yet, the host state carries two empty objects, and a
// restored state leaves the grid with no patterns and no assignments
// (documents written by a later build are dropped).
juce::var KELOProcessor::gridPatternsToJson() const
{
    return juce::var (new juce::DynamicObject());
}

juce::var KELOProcessor::monomeLoopAssignmentsToJson() const
{
    return juce::var (new juce::DynamicObject());
}

void KELOProcessor::gridPatternsFromJson (const juce::var&)
{
    const juce::SpinLock::ScopedLockType lock (gridLock);
    gridPatterns.clear();
    refreshGridPatternPlayingFlag();
}

void KELOProcessor::monomeLoopAssignmentsFromJson (const juce::var&)
{
    const juce::SpinLock::ScopedLockType lock (gridLock);
    gridTileLoopNumbers.clear();
}

} // namespace kelo
