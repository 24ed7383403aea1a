#include "KELOProcessor.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kelo
{

namespace
{

constexpr double thresholdOffDb = -119.999999;

} // namespace

//==============================================================================
// Audio thread: the block's live global settings are the newest values here,
// since the block applied every pending edit before it got this far.

// A setting not yet given in the live settings is the applied parameter.
double KELOProcessor::liveRecordThresholdDb() const noexcept
{
    return globalSettings.recordThresholdDb.value_or (globalParameters.recordThresholdDb);
}

bool KELOProcessor::liveRecordChainEnabled() const noexcept
{
    return globalSettings.recordChainEnabled.value_or (globalParameters.recordChainEnabled);
}

bool KELOProcessor::liveAutoTruncationEnabled() const noexcept
{
    return globalSettings.autoTruncationEnabled.value_or (globalParameters.autoTruncationEnabled);
}

bool KELOProcessor::isRecordThresholdArmed() const noexcept
{
    return liveRecordThresholdDb() > thresholdOffDb;
}

double KELOProcessor::getRecordThresholdLinear() const noexcept
{
    const double db = juce::jlimit (-120.0, 0.0, liveRecordThresholdDb());
    return db <= -100.0 ? 0.0 : std::pow (10.0, db / 20.0);
}

// Every armed loop starts recording on this frame.
void KELOProcessor::fireThresholdTrigger() noexcept
{
    for (auto it = thresholdRequests.begin(); it != thresholdRequests.end(); it = thresholdRequests.erase (it))
    {
        const auto request = it->second;
        auto* entry = findLoopEntry (request.loop);
        if (entry != nullptr)
            entry->thresholdArmed = false;

        const bool chain = request.kind == ThresholdRequest::chainStart;
        if (entry == nullptr)
        {
            if (chain)
                recordChain = RecordChainState {};
            else
                pendingRecordStarts.erase (it->first);
            continue;
        }

        const bool started = startLoopRecording (request.loop);
        if (chain)
            recordChain = started ? RecordChainState { true, request.loop } : RecordChainState {};
        else if (! started)
            pendingRecordStarts.erase (it->first);
    }
}

// Starts and stops DAW-synced loops when the host's transport changes. The
// first observation only remembers the state, so loading the plug-in into a
// playing host starts nothing.
void KELOProcessor::followHostTransport() noexcept
{
    auto* host = getPlayHead();
    const auto position = host != nullptr ? host->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo> {};
    if (! position.hasValue())
    {
        hostTransportState.reset();
        return;
    }

    const bool playing = position->getIsPlaying();
    if (! hostTransportState.has_value() || *hostTransportState == playing)
    {
        hostTransportState = playing;
        return;
    }
    hostTransportState = playing;

    for (const auto& entry : loopEntries)
    {
        const auto state = appliedLoopStates.find (voiceHandleKey (entry.handle));
        if (state == appliedLoopStates.end() || ! state->second.dawSyncEnabled)
            continue;

        const auto status = engine.getLoopStatus (entry.handle);
        if (status.status != EngineStatus::ok)
            continue;
        if (playing && status.isPlaying == 0)
            engine.recordCommand (entry.handle, static_cast<uint8_t> (RecordCommandKind::play));
        else if (! playing && status.isPlaying != 0)
            engine.recordCommand (entry.handle, static_cast<uint8_t> (RecordCommandKind::stop));
    }
}

// Drains the engine's events; the record chain moves on when its target wraps.
void KELOProcessor::pollEngineEvents() noexcept
{
    if (! engineReady)
        return;

    constexpr uint64_t batch = 64;
    std::array<PolledEngineEvent, batch> events;
    bool targetWrapped = false;
    for (;;)
    {
        const auto polled = engine.pollEvents (events.data(), batch);
        if (polled.status != EngineStatus::ok)
        {
            cancelRecordChain();
            return;
        }

        const auto count = std::min<uint64_t> (polled.count, batch);
        if (recordChain.active && recordChain.target.has_value())
            for (uint64_t i = 0; i < count; ++i)
                if (events[i].kind == EngineEventKind::loopWrapped && events[i].loopIndex == recordChain.target->index)
                    targetWrapped = true;

        if (count < batch)
            break;
    }

    if (targetWrapped)
        advanceRecordChain();
}

// A chained loop records one cycle and is never truncated; the next loop in
// list order takes over, and the chain ends after the last one.
void KELOProcessor::advanceRecordChain() noexcept
{
    const auto target = *recordChain.target;
    const bool stopped = engine.recordCommand (target, static_cast<uint8_t> (RecordCommandKind::stopRecording)) == EngineStatus::ok;
    pendingRecordStarts.erase (voiceHandleKey (target));

    const auto current = std::find_if (loopEntries.begin(), loopEntries.end(),
                                       [target] (const LoopEntry& e) { return e.handle == target; });
    if (! stopped || current == loopEntries.end() || std::next (current) == loopEntries.end())
    {
        cancelRecordChain();
        return;
    }

    const auto next = std::next (current)->handle;
    if (startLoopRecording (next))
        recordChain.target = next;
    else
        cancelRecordChain();
}

} // namespace kelo
