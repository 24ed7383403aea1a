#include "KELOProcessor.h"

#include "ScopedSuspend.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace kelo
{

//==============================================================================
// Accessors and per-loop state.

namespace
{

// The processor whose audio block runs on this thread, if any.
thread_local const KELOProcessor* blockOwner = nullptr;

} // namespace

std::vector<VoiceHandle> KELOProcessor::getLoopHandles() const
{
    if (const auto handles = getPublishedLoopHandles())
        return *handles;
    return {};
}

//==============================================================================
// Live state and its published copy.

bool KELOProcessor::ownsLiveState() const noexcept
{
    return ScopedLiveStateOwner::isHeldHere (*this) || isOnAudioThread();
}

void KELOProcessor::setBlockOwner (bool owner) noexcept
{
    blockOwner = owner ? this : nullptr;
}

bool KELOProcessor::isBlockThread() const noexcept
{
    return blockOwner == this;
}

// Runs a change of the live state on its owner: at once on the audio block's
// thread or inside a suspension; from any other thread in the next block
// while audio runs (a script setting a loop's level mid-play must not cut
// the sound), else with processing suspended.
template <typename Change>
void KELOProcessor::changeLiveState (Change&& change)
{
    runAsLiveStateOwner ([&]
    {
        change();
        liveStateChanged();
        return true;
    });
}

// The block publishes at the end of its control section and when it ends;
// a change made anywhere else is published at once.
void KELOProcessor::liveStateChanged() noexcept
{
    if (blockOwner != this)
        publishLoopState();
}

// Outside the block a reader may briefly hold every spare copy: the change is
// then published a moment later rather than left for the next block (which
// may never come while the host is stopped).
void KELOProcessor::publishLoopState() noexcept
{
    const bool inBlock = blockOwner == this;
    auto* slot = publishedLoopState.beginWrite();
    for (int attempt = 0; slot == nullptr && ! inBlock && attempt < 1000; ++attempt)
    {
        std::this_thread::yield();
        slot = publishedLoopState.beginWrite();
    }
    if (slot == nullptr)
        return;

    try
    {
        slot->loops.clear();
        slot->applied.clear();
        for (const auto& entry : loopEntries)
        {
            slot->loops.push_back (publishedEntryOf (entry));
            const auto key = voiceHandleKey (entry.handle);
            if (const auto state = appliedLoopStates.find (key); state != appliedLoopStates.end())
                slot->applied.emplace_back (key, state->second);
        }

        // States of handles without a list entry, within the reserved room
        // when on the audio thread.
        for (const auto& [key, state] : appliedLoopStates)
        {
            if (inBlock && slot->applied.size() == slot->applied.capacity())
                break;
            if (slot->findApplied (key) == nullptr)
                slot->applied.emplace_back (key, state);
        }
        slot->globals = globalParameters;
    }
    catch (...)
    {
        return; // out of memory: the previous copy stays published
    }
    publishedLoopState.commit();
}

std::shared_ptr<const PublishedLoopState> KELOProcessor::readPublishedLoopState() const
{
    return publishedLoopState.read();
}

const AppliedLoopState* KELOProcessor::findLiveAppliedLoopState (VoiceHandle loop) const noexcept
{
    const auto it = appliedLoopStates.find (voiceHandleKey (loop));
    return it != appliedLoopStates.end() ? &it->second : nullptr;
}

//==============================================================================
// Accessors.

std::vector<PublishedLoopEntry> KELOProcessor::getPublishedLoopList() const
{
    if (ownsLiveState())
    {
        std::vector<PublishedLoopEntry> list;
        for (const auto& entry : loopEntries)
            list.push_back (publishedEntryOf (entry));
        return list;
    }
    return readPublishedLoopState()->loops;
}

GlobalParameters KELOProcessor::getGlobalParameters() const noexcept
{
    if (ownsLiveState())
        return globalParameters;
    try
    {
        return readPublishedLoopState()->globals;
    }
    catch (...)
    {
        return {};
    }
}

std::optional<AppliedLoopState> KELOProcessor::getAppliedLoopState (VoiceHandle loop) const noexcept
{
    std::optional<AppliedLoopState> state;
    if (ownsLiveState())
    {
        if (const auto* live = findLiveAppliedLoopState (loop))
            state = *live;
    }
    else
    {
        try
        {
            const auto published = readPublishedLoopState();
            if (const auto* copy = published->findApplied (voiceHandleKey (loop)))
                state = *copy;
        }
        catch (...)
        {
        }
    }
    if (! state.has_value())
        return std::nullopt;

    // The engine's window, whatever the record says.
    if (engineReady)
    {
        const auto window = engine.getLoopWindow (loop);
        if (window.status == EngineStatus::ok)
        {
            state->loopStartSeconds = window.start;
            state->loopLengthSeconds = std::max (0.0, window.end - window.start);
        }
    }
    return state;
}

bool KELOProcessor::isLoopThresholdArmed (VoiceHandle loop) const noexcept
{
    if (ownsLiveState())
    {
        const auto* entry = findLoopEntry (loop);
        return entry != nullptr && entry->thresholdArmed;
    }
    try
    {
        const auto published = readPublishedLoopState();
        const auto* entry = published->findLoop (loop);
        return entry != nullptr && entry->thresholdArmed;
    }
    catch (...)
    {
        return false;
    }
}

// The newest value of a global: a pending mailbox edit (its globals, else a
// pending whole replacement's), else the published control snapshot, else the
// applied value. The mailbox lock is only tried, so the audio thread may ask.
template <typename Value>
Value KELOProcessor::newestGlobalValue (std::optional<Value> GlobalSettingsPatch::* setting,
                                        Value GlobalParameters::* parameter) const noexcept
{
    Value value = getGlobalParameters().*parameter;

    if (ownsLiveState())
    {
        // The owner publishes the snapshot, so it may look at it in place.
        if (const auto& published = publishedControlState.writerView().globals.*setting)
            value = *published;
    }
    else
    {
        try
        {
            if (const auto snapshot = getPublishedControlState())
                if (const auto& published = snapshot->globals.*setting)
                    value = *published;
        }
        catch (...)
        {
        }
    }

    auto& lock = const_cast<juce::SpinLock&> (controlMailboxLock);
    if (! lock.tryEnter())
        return value;
    if (controlMailbox.globalsPending && (controlMailbox.globals.*setting).has_value())
        value = *(controlMailbox.globals.*setting);
    else if (controlMailbox.replacementPending && (controlMailbox.replacement.globals.*setting).has_value())
        value = *(controlMailbox.replacement.globals.*setting);
    lock.exit();
    return value;
}

bool KELOProcessor::isAutoTruncationEnabled() const noexcept
{
    return newestGlobalValue (&GlobalSettingsPatch::autoTruncationEnabled, &GlobalParameters::autoTruncationEnabled);
}

bool KELOProcessor::isRecordChainEnabled() const noexcept
{
    return newestGlobalValue (&GlobalSettingsPatch::recordChainEnabled, &GlobalParameters::recordChainEnabled);
}

double KELOProcessor::getEffectiveRecordThresholdDb() const noexcept
{
    return newestGlobalValue (&GlobalSettingsPatch::recordThresholdDb, &GlobalParameters::recordThresholdDb);
}

//==============================================================================
// State patches.

void KELOProcessor::patchAppliedLoopState (VoiceHandle loop, const LoopStatePatch& patch)
{
    changeLiveState ([&]
    {
        // The block patches the loops it has states for; it adds no table
        // node (every listed loop got its state when it was made).
        auto found = appliedLoopStates.find (voiceHandleKey (loop));
        if (found == appliedLoopStates.end())
        {
            if (isBlockThread())
                return;
            found = appliedLoopStates.try_emplace (voiceHandleKey (loop)).first;
        }
        auto& state = found->second;
        applyLoopStatePatch (state, patch);

        if (auto* entry = findLoopEntry (loop))
        {
            if (patch.midiChannelMode)
                entry->midiChannelMode = state.midiChannelMode;
            if (patch.noteMode)
                entry->noteMode = state.noteMode;
        }
        keepRecordInStep (loop, patch);
    });
}

void KELOProcessor::applyGlobalSettingsPatch (const GlobalSettingsPatch& patch)
{
    changeLiveState ([&]
    {
        auto& g = globalParameters;
        const auto copy = [] (const auto& from, auto& to) { if (from) to = *from; };
        copy (patch.inputDb, g.inputDb);
        copy (patch.dryDb, g.dryDb);
        copy (patch.wetDb, g.wetDb);
        copy (patch.lengthQuantizeMode, g.lengthQuantizeMode);
        copy (patch.rateScaleMode, g.rateScaleMode);
        // A whole number of BPM in 1..300, halves to even; a NaN tempo is ignored.
        if (patch.quantizeBpm && ! std::isnan (*patch.quantizeBpm))
            g.quantizeBpm = std::nearbyint (std::clamp (*patch.quantizeBpm, 1.0, 300.0));
        copy (patch.reverbPredelayMs, g.reverbPredelayMs);
        copy (patch.reverbInputAmountPercent, g.reverbInputAmountPercent);
        copy (patch.reverbInputLowpassHz, g.reverbInputLowpassHz);
        copy (patch.reverbInputHighpassHz, g.reverbInputHighpassHz);
        copy (patch.reverbDampingHz, g.reverbDampingHz);
        copy (patch.reverbModFrequencyHz, g.reverbModFrequencyHz);
        copy (patch.reverbModDepthMs, g.reverbModDepthMs);
        copy (patch.reverbShimmerPercent, g.reverbShimmerPercent);
        if (patch.recordChainEnabled)
            setRecordChainEnabled (*patch.recordChainEnabled);
        copy (patch.autoTruncationEnabled, g.autoTruncationEnabled);
        if (patch.recordThresholdDb)
            setRecordThresholdDb (*patch.recordThresholdDb);
    });
}

void KELOProcessor::setAutoTruncationEnabled (bool enabled)
{
    changeLiveState ([this, enabled] { globalParameters.autoTruncationEnabled = enabled; });
}

void KELOProcessor::setRecordChainEnabled (bool enabled)
{
    changeLiveState ([this, enabled]
    {
        globalParameters.recordChainEnabled = enabled;
        if (! enabled)
            cancelRecordChain();
        if (engineReady)
            engine.setRecordChainEnabled (enabled);
        pruneTransportState();
    });
}

void KELOProcessor::setRecordThresholdDb (double db)
{
    changeLiveState ([this, db]
    {
        if (db > 0.0)
            globalParameters.recordThresholdDb = 0.0;
        else if (db < -120.0)
            globalParameters.recordThresholdDb = -120.0;
        else
            globalParameters.recordThresholdDb = db;
    });
}

void KELOProcessor::eraseLoopState (VoiceHandle loop) noexcept
{
    changeLiveState ([this, loop]
    {
        const auto key = voiceHandleKey (loop);
        appliedStateNodes.erase (appliedLoopStates, key);
        pendingRecordStarts.erase (key);

        bool chainRequest = false;
        const auto request = thresholdRequests.find (key);
        if (request != thresholdRequests.end())
        {
            chainRequest = request->second.kind == ThresholdRequest::chainStart && request->second.loop == loop;
            thresholdRequests.erase (request);
            // With its request gone the loop is no longer armed (the
            // chain's cancel below only clears the marks of requests it finds).
            if (auto* entry = findLoopEntry (loop))
                entry->thresholdArmed = false;
        }

        const bool chainTarget = recordChain.active && recordChain.target.has_value() && *recordChain.target == loop;
        if (chainTarget || chainRequest)
            cancelRecordChain();

        heldGridNotes.releaseIf ([loop] (uint64_t, VoiceHandle held) { return held == loop; },
                                 [] (uint64_t, VoiceHandle) {});
        refreshGridNotesHeldFlag();

        removeMonomeEnvelopeBindingsForLoop (key);
    });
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
    // The window's seconds are its buffer frames at the rate of the loop's
    // audio, and the head passes them at its rate (the sample-rate ratio
    // included): the result counts the engine's frames.
    const auto audioRate = engine.getLoopSourceSampleRate (loop);
    const double rate = audioRate.status == EngineStatus::ok && audioRate.value > 0.0 ? audioRate.value : loopSampleRate();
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

} // namespace kelo
