/*
 * Drives loop recording: toggling, starting, stopping and cancelling, threshold arming and record
 * chains. Public entry points wrap the *Now methods in runRecordOperation so they always act as
 * the live-state owner. The state involved is thresholdRequests (keyed by voice handle, kind plain
 * or chainStart), pendingRecordStarts (where a recording began), recordChain and each loop entry's
 * thresholdArmed mark, which these methods clear or set together with the request. Stopping a
 * recording may trim the loop window through applyAutoTruncation, using the pending start.
 */
#include "KELOProcessor.h"

#include "ScopedSuspend.h"

#include <algorithm>
#include <cmath>

namespace kelo
{

// The record operations read and change the threshold requests, the pending
// record starts, the record chain and the armed marks, which the audio block
// changes too. Callers that do not own the live state therefore run them as
// its owner (in the next block while audio runs), after bringing the pending
// control edits in so they act on the newest settings, and publish what
// changed; the audio block (the grid) and code already inside a suspension
// call them directly.
template <typename Operation>
bool KELOProcessor::runRecordOperation (Operation&& operation)
{
    // The owner runs the operation bare: no edits are pulled in and nothing is published here.
    if (ownsLiveState())
        return operation();

    return runAsLiveStateOwner ([&]
    {
        // Pending control edits go in first so the operation sees the newest settings; if any were
        // applied, the control state is marked dirty.
        if (applyPendingControlEdits())
            markControlStateDirty();
        const bool done = operation();
        // Publishes whatever the operation changed, whether or not it succeeded.
        liveStateChanged();
        return done;
    });
}

bool KELOProcessor::toggleLoopRecord (VoiceHandle loop)
{
    return runRecordOperation ([this, loop] { return toggleLoopRecordNow (loop); });
}

bool KELOProcessor::stopLoopRecording (VoiceHandle loop)
{
    return runRecordOperation ([this, loop] { return stopLoopRecordingNow (loop); });
}

bool KELOProcessor::cancelLoopRecording (VoiceHandle loop)
{
    return runRecordOperation ([this, loop] { return cancelLoopRecordingNow (loop); });
}

bool KELOProcessor::beginLoopRecording (VoiceHandle loop)
{
    return runRecordOperation ([this, loop] { return startLoopRecording (loop); });
}

//==============================================================================

bool KELOProcessor::armThresholdRecord (VoiceHandle loop)
{
    const auto key = voiceHandleKey (loop);
    auto* entry = findLoopEntry (loop);
    // With threshold recording off, the loop starts at once; a failed start leaves no pending
    // start behind.
    if (! isRecordThresholdArmed())
    {
        if (entry != nullptr)
            entry->thresholdArmed = false;
        if (startLoopRecording (loop))
            return true;
        pendingRecordStarts.erase (key);
        return false;
    }

    // Replaces any existing request for this key, including a chainStart one.
    thresholdRequests[key] = { loop, ThresholdRequest::plain };
    if (entry != nullptr)
        entry->thresholdArmed = true;
    // Nothing has started yet; startLoopRecording writes the pending start when the threshold
    // fires it.
    pendingRecordStarts.erase (key);
    return true;
}

bool KELOProcessor::disarmThresholdRecord (VoiceHandle loop)
{
    const auto request = thresholdRequests.find (voiceHandleKey (loop));
    // Only plain requests are disarmed here; chain requests are left to disarmRecordChainRequest.
    if (request == thresholdRequests.end() || request->second.kind != ThresholdRequest::plain)
        return false;
    if (auto* entry = findLoopEntry (loop))
        entry->thresholdArmed = false;
    thresholdRequests.erase (request);
    return true;
}

bool KELOProcessor::disarmRecordChainRequest (VoiceHandle loop)
{
    const auto request = thresholdRequests.find (voiceHandleKey (loop));
    // The lookup is by key, so the stored handle must also be this loop.
    if (request == thresholdRequests.end() || request->second.kind != ThresholdRequest::chainStart
        || request->second.loop != loop)
        return false;
    if (auto* entry = findLoopEntry (loop))
        entry->thresholdArmed = false;
    thresholdRequests.erase (request);
    // Dropping the chain's starting request resets the whole chain.
    recordChain = RecordChainState {};
    return true;
}

void KELOProcessor::disarmThresholdRequests (bool chainRequests) noexcept
{
    // Only plain requests drop their pending record starts; removing chain requests does not reset
    // recordChain.
    const auto kind = chainRequests ? ThresholdRequest::chainStart : ThresholdRequest::plain;
    for (auto it = thresholdRequests.begin(); it != thresholdRequests.end();)
    {
        if (it->second.kind != kind)
        {
            ++it;
            continue;
        }
        if (auto* entry = findLoopEntry (it->second.loop))
            entry->thresholdArmed = false;
        if (! chainRequests)
            pendingRecordStarts.erase (it->first);
        it = thresholdRequests.erase (it);
    }
}

bool KELOProcessor::startRecordChain (VoiceHandle loop)
{
    if (! engineReady || ! liveRecordChainEnabled() || findLoopEntry (loop) == nullptr)
        return false;

    const auto key = voiceHandleKey (loop);
    thresholdRequests.erase (key);
    pendingRecordStarts.erase (key);
    // Any earlier requests for this loop and any running chain are cleared before the new chain
    // begins.
    cancelRecordChain();

    if (! isRecordThresholdArmed())
    {
        if (! startLoopRecording (loop))
            return false;
        // With no threshold, the chain becomes active as soon as the loop records.
        recordChain = { true, loop };
        return true;
    }

    // The chain stays inactive (cancelRecordChain reset it) until the threshold request fires.
    thresholdRequests[key] = { loop, ThresholdRequest::chainStart };
    findLoopEntry (loop)->thresholdArmed = true;
    return true;
}

bool KELOProcessor::stopLoopRecordingNow (VoiceHandle loop)
{
    if (! engineReady)
        return false;

    // Read before the stop command so they describe the recording as it ran.
    const auto status = engine.getLoopStatus (loop);
    const auto window = engine.getLoopWindow (loop);
    const auto cycles = engine.getCycleCount (loop);
    if (engine.recordCommand (loop, static_cast<uint8_t> (RecordCommandKind::stopRecording)) != EngineStatus::ok)
        return false;

    // Truncation runs only if all three reads succeeded; its result does not change the return
    // value.
    if (status.status == EngineStatus::ok && window.status == EngineStatus::ok && cycles.status == EngineStatus::ok)
        applyAutoTruncation (loop, status, window, cycles.count);
    pendingRecordStarts.erase (voiceHandleKey (loop));
    return true;
}

bool KELOProcessor::cancelLoopRecordingNow (VoiceHandle loop)
{
    if (! engineReady)
        return false;
    if (engine.recordCommand (loop, static_cast<uint8_t> (RecordCommandKind::stopRecording)) != EngineStatus::ok)
        return false;
    pendingRecordStarts.erase (voiceHandleKey (loop));
    return true;
}

// Trims the window to what one pass of the recording covered: from where the
// recording started to where the head is now, as long as it has not wrapped.
bool KELOProcessor::applyAutoTruncation (VoiceHandle loop, const LoopStatus& status, const EngineRange& window,
                                         uint64_t cycleNow)
{
    const auto start = pendingRecordStarts.find (voiceHandleKey (loop));
    // Only a forward-moving head whose cycle count has not passed the start's count can be
    // trimmed, meaning the head has not wrapped.
    if (! liveAutoTruncationEnabled() || start == pendingRecordStarts.end() || ! start->second.valid
        || ! start->second.headForward || cycleNow > start->second.startCycleCount)
        return false;

    const double position = status.positionSeconds;
    const double startPosition = start->second.startPositionSeconds;
    if (! std::isfinite (position) || ! std::isfinite (startPosition) || ! std::isfinite (window.start)
        || ! std::isfinite (window.end))
        return false;

    // One frame in seconds; the window must be longer than a frame to be trimmed.
    const double frame = 1.0 / loopSampleRate();
    if (! (window.end - window.start > frame))
        return false;

    // Window 0..4 s, start 1.5 s, head 3.2 s gives 1.5..3.2; if the head were at 1.0 s the end
    // becomes 1.5 s plus one frame.
    const double newStart = juce::jlimit (window.start, window.end - frame, startPosition);
    const double newEnd = std::max (newStart + frame, std::min (window.end, position));
    // The flag is raised before the command and stays raised even if the command fails.
    windowCommandsInFlight.store (true, std::memory_order_release);
    if (engine.setLoopWindow (loop, newStart, newEnd) != EngineStatus::ok)
        return false;

    // The stored state follows the new window so later reads of the applied state agree with the
    // engine.
    const auto state = appliedLoopStates.find (voiceHandleKey (loop));
    if (state != appliedLoopStates.end())
    {
        state->second.loopStartSeconds = newStart;
        state->second.loopLengthSeconds = newEnd - newStart;
    }
    return true;
}

bool KELOProcessor::toggleLoopRecordNow (VoiceHandle loop)
{
    if (! engineReady)
        return false;

    const auto key = voiceHandleKey (loop);
    // A press on a loop that is armed (chain or plain) only disarms it and returns true without
    // touching the engine.
    if (disarmRecordChainRequest (loop) || disarmThresholdRecord (loop))
    {
        pendingRecordStarts.erase (key);
        return true;
    }

    const bool chain = liveRecordChainEnabled();
    // Drops a request of either kind for this loop along with its armed mark.
    const auto removeRequests = [this, key, loop]
    {
        if (thresholdRequests.erase (key) > 0)
            if (auto* entry = findLoopEntry (loop))
                entry->thresholdArmed = false;
    };

    bool recording = false;
    const auto status = engine.getLoopStatus (loop);
    if (status.status == EngineStatus::ok)
    {
        recording = status.isRecording != 0;
    }
    else
    {
        // When the status cannot be read, any request is dropped and the engine's plain recording
        // flag decides; if that also fails the press is refused.
        removeRequests();
        const auto flag = engine.isRecording (loop);
        if (flag.status != EngineStatus::ok)
        {
            pendingRecordStarts.erase (key);
            return false;
        }
        if (flag.flag)
            return stopLoopRecordingNow (loop);
    }

    if (recording)
    {
        if (chain)
        {
            // In chain mode the chain ends only if this loop is its target.
            if (recordChain.target.has_value() && *recordChain.target == loop)
                cancelRecordChain();
            removeRequests();
            return stopLoopRecordingNow (loop);
        }
        const bool stopped = stopLoopRecordingNow (loop);
        pendingRecordStarts.erase (key);
        // A successful stop also clears any leftover plain request for the loop.
        if (stopped)
            disarmThresholdRecord (loop);
        return stopped;
    }

    // Not recording: start a chain or arm, whichever mode is on.
    pendingRecordStarts.erase (key);
    if (chain)
        return startRecordChain (loop);
    const bool armed = armThresholdRecord (loop);
    if (! armed)
        pendingRecordStarts.erase (key);
    return armed;
}

} // namespace kelo
