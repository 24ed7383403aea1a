// LoopVoice transport: play and stop, jumps, window changes, the tape speed
// ramp, and the hand-over of calls from other threads to the audio thread.

#include "LoopVoice.h"

#include <cmath>
#include <cstdio>

namespace kelo
{

// Used for jumps: unlike postTransport it leaves the commanded-transport word alone, so a full
// mailbox only drops the jump and returns queueOverflow.
EngineStatus LoopVoice::postControl (const VoiceControlOp& op) noexcept
{
    return shared->mailbox.push (op) ? EngineStatus::ok : EngineStatus::queueOverflow;
}

// The flags are predicted from the flags the operations queued before this
// one will produce, or from the last block's when none is queued; the count
// and the flags change together, so a query never mixes the two.
EngineStatus LoopVoice::postTransport (const VoiceControlOp& op) noexcept
{
    auto& word = shared->commandedTransport;
    // The pending count and the flags share this one word, so a single compare-exchange updates
    // both, and a concurrent caller's change makes the loop recompute from what it saw.
    uint32_t seen = word.load (std::memory_order_acquire);
    uint32_t next = 0;

    do
    {
        const uint32_t count = CommandedTransport::pending (seen);
        TransportFlags state = CommandedTransport::flags (seen);
        // With nothing queued there is no earlier prediction to build on, so the flags come from
        // the last published status.
        if (count == 0)
        {
            const auto s = readStatus();
            state = { s.playbackEnabled != 0, s.recordEnabled != 0 };
        }

        switch (op.kind)
        {
            case VoiceControlKind::setPlaybackEnabled: state.playing = op.first >= 0.5; break;
            case VoiceControlKind::setRecordEnabled: state.recording = op.first >= 0.5; break;
            // A record command is predicted by applying afterCommand to the flags predicted so
            // far, so commands queued back to back build on each other.
            case VoiceControlKind::recordCommand: state = afterCommand (static_cast<RecordCommandKind> (op.first), state); break;
            default: break;
        }

        // The count goes up by one for this operation before it is pushed.
        next = CommandedTransport::pack (state, count + 1);
    } while (! word.compare_exchange_weak (seen, next, std::memory_order_acq_rel, std::memory_order_acquire));

    // The push comes after the word is raised, so the queued operation is never outside the
    // pending count.
    if (shared->mailbox.push (op))
        return EngineStatus::ok;

    // Refused: the operation never happens. The prediction stands until the
    // operations queued before it are applied.
    word.fetch_sub (1, std::memory_order_acq_rel);
    return EngineStatus::queueOverflow;
}

// Structural, or on the audio thread: drops the queued operations.
void LoopVoice::forgetQueuedTransport() noexcept
{
    // Popped operations are discarded, not applied, and clearing the word sets the pending count
    // to zero, so queries fall back to the published status.
    VoiceControlOp stale;
    while (shared->mailbox.pop (stale)) {}
    shared->commandedTransport.store (0, std::memory_order_release);
    transportOpsApplied = 0;
}

TransportFlags LoopVoice::commandedTransport() const noexcept
{
    if (shared == nullptr)
        return {};

    // While operations are pending the prediction wins over the status, which still shows the
    // flags from before them.
    const uint32_t word = shared->commandedTransport.load (std::memory_order_acquire);
    if (CommandedTransport::pending (word) != 0)
        return CommandedTransport::flags (word);

    const auto s = readStatus();
    return { s.playbackEnabled != 0, s.recordEnabled != 0 };
}

void LoopVoice::applyHandedOverCalls() noexcept
{
    // Parameters first, then transport and jumps, then notes: a queued command sees the parameters
    // posted with it.
    applyPendingParameters();
    drainMailbox();
    drainNoteMailbox();
}

void LoopVoice::drainMailbox() noexcept
{
    if (shared == nullptr)
        return;

    VoiceControlOp op;
    // Operations are applied in the order they were pushed, until the mailbox is empty.
    while (shared->mailbox.pop (op))
        applyControl (op);
}

void LoopVoice::applyControl (const VoiceControlOp& op) noexcept
{
    switch (op.kind)
    {
        case VoiceControlKind::setPlaybackEnabled: applyPlaybackEnabled (op.first >= 0.5); break;
        // Jumps return before the counter, so transportOpsApplied counts only the kinds that
        // postTransport queues; any other kind still reaches the increment.
        case VoiceControlKind::jumpTo: applyJumpTo (op.first, op.second); return;
        case VoiceControlKind::jumpToWindowFraction: applyJumpToWindowFraction (op.first); return;
        case VoiceControlKind::setRecordEnabled: applyRecordEnabled (op.first >= 0.5); break;
        case VoiceControlKind::recordCommand: applyRecordCommand (static_cast<RecordCommandKind> (op.first)); break;
    }

    ++transportOpsApplied;
}

void LoopVoice::applyRecordCommand (RecordCommandKind kind) noexcept
{
    // The steps are chosen from the live flags at the moment the command is applied, not the flags
    // predicted when it was posted.
    const TransportSteps s = transportStepsFor (kind, { playbackEnabled != 0, recordEnabled != 0 });

    // Each step goes through the same apply functions as a direct call, so each raises
    // transportChangePending only if it changes a flag.
    for (uint8_t k = 0; k < s.count; ++k)
    {
        switch (s.steps[k])
        {
            case TransportStep::playbackOn: applyPlaybackEnabled (true); break;
            case TransportStep::playbackOff: applyPlaybackEnabled (false); break;
            case TransportStep::recordOn: applyRecordEnabled (true); break;
            case TransportStep::recordOff: applyRecordEnabled (false); break;
        }
    }
}

//==============================================================================
EngineStatus LoopVoice::setPlaybackEnabled (bool on) noexcept
{
    if (shared == nullptr)
        return EngineStatus::invalidState;

    if (handedOff())
        return postTransport ({ VoiceControlKind::setPlaybackEnabled, on ? 1.0 : 0.0, 0.0 });

    applyPlaybackEnabled (on);
    publishStatus();
    return EngineStatus::ok;
}

EngineStatus LoopVoice::recordCommand (RecordCommandKind kind) noexcept
{
    if (shared == nullptr)
        return EngineStatus::invalidState;
    // Checked before the cast to double, so an out-of-range kind never reaches the mailbox.
    if (static_cast<uint8_t> (kind) >= recordCommandKindCount)
        return EngineStatus::invalidArgument;

    if (handedOff())
        return postTransport ({ VoiceControlKind::recordCommand, static_cast<double> (kind), 0.0 });

    applyRecordCommand (kind);
    publishStatus();
    return EngineStatus::ok;
}

EngineStatus LoopVoice::jumpTo (double seconds, double rate) noexcept
{
    if (shared == nullptr)
        return EngineStatus::invalidState;

    if (! std::isfinite (seconds) || ! std::isfinite (rate))
        return EngineStatus::invalidArgument;

    if (handedOff())
        return postControl ({ VoiceControlKind::jumpTo, seconds, rate });

    applyJumpTo (seconds, rate);
    publishStatus();
    return EngineStatus::ok;
}

EngineStatus LoopVoice::jumpToWindowFraction (double fraction) noexcept
{
    // The checks use the published status, which a caller on another thread can read;
    // applyJumpToWindowFraction checks the window again when the jump is applied.
    const auto s = readStatus();

    if (s.prepared == 0 || ! (s.sampleRate > 0.0))
        return EngineStatus::invalidState;
    if (! std::isfinite (fraction) || fraction < 0.0 || fraction > 1.0)
        return EngineStatus::invalidArgument;
    if (s.windowEnd <= s.windowStart)
        return EngineStatus::invalidState;

    if (handedOff())
        return postControl ({ VoiceControlKind::jumpToWindowFraction, fraction, 0.0 });

    applyJumpToWindowFraction (fraction);
    publishStatus();
    return EngineStatus::ok;
}

void LoopVoice::applyPlaybackEnabled (bool on) noexcept
{
    const uint8_t previous = playbackEnabled;

    if (traceEnabled)
        std::fprintf (stderr, "[HEADDBG_CMD voice=%u t=%.3fs setPlaybackEnabled(%d) prev=%d\n",
                      voiceId, traceSeconds(), on ? 1 : 0, previous != 0 ? 1 : 0);

    playbackEnabled = on ? 1 : 0;
    // The head request and the writing flag are updated even when the flag is unchanged; only the
    // ramp, the reset timer and the event are skipped.
    heads.setRequested (on);
    syncWritingFlag();

    if (playbackEnabled == previous)
        return;

    const bool rampsOnStart = tapeStopMode == static_cast<uint8_t> (TapeStopMode::Start)
                              || tapeStopMode == static_cast<uint8_t> (TapeStopMode::StartStop);
    const bool rampsOnStop = tapeStopMode == static_cast<uint8_t> (TapeStopMode::Stop)
                             || tapeStopMode == static_cast<uint8_t> (TapeStopMode::StartStop);

    // Stopping ramps from the current speed, so a stop during a start ramp begins where that ramp
    // is; without a stop ramp the speed is not touched here.
    if (! on)
    {
        if (rampsOnStop)
            startTapeSpeedRamp (tapeSpeed.speed, TapeSpeedRamp::minSpeed);
    }
    else
    {
        // Starting restarts the reset timer from zero, so the first reset comes a full period
        // after playback begins.
        resetCounter = 0;
        scheduleNextReset();

        if (rampsOnStart)
            startTapeSpeedRamp (TapeSpeedRamp::minSpeed, 1.0);
        else
            setTapeSpeedImmediately (1.0);
    }

    transportChangePending = 1;
}

void LoopVoice::applyJumpTo (double seconds, double rate) noexcept
{
    // For example 2 seconds at a source rate of 48000 is frame 96000; a product that overflows to
    // infinity is dropped.
    const double frames = seconds * sourceSampleRate();
    if (std::isfinite (frames))
        heads.cutTo (frames, rate);
}

void LoopVoice::applyJumpToWindowFraction (double fraction) noexcept
{
    // For example fraction 0.5 in the window [1000, 3000) cuts to frame 2000, keeping the active
    // head's rate and direction.
    if (windowEnd > windowStart)
        heads.cutTo (windowStart + fraction * (windowEnd - windowStart), heads.activeRate());
}

void LoopVoice::startTapeSpeedRamp (double from, double to) noexcept
{
    tapeSpeed.start (from, to, fadeTimeSeconds, sampleRate);
}

void LoopVoice::setTapeSpeedImmediately (double speed) noexcept
{
    tapeSpeed.setImmediately (speed);
}

void LoopVoice::setLooping (bool on) noexcept
{
    // Wrapping and the window-limited write are switched together.
    heads.setWrapEnabled (on);
    heads.setWindowLimitedWrite (on);
}

//==============================================================================
EngineStatus LoopVoice::setWindowFrames (uint32_t start, uint32_t end) noexcept
{
    if (! ready())
        return EngineStatus::invalidState;
    // For example start 500 and end 500 is rejected, as is any end past capacity.
    if (! (start < end) || end > capacity)
        return EngineStatus::invalidArgument;

    // Queued calls are applied first, so a jump posted before this call lands against the old
    // window.
    applyHandedOverCalls();

    windowStart = start;
    windowEnd = end;
    postRoll.clearPassFields();
    heads.setWindow (start, end);
    rewrapNotesIntoWindow();

    const double phase = heads.activePhase();
    // For example a phase of 3200 with a new window [1000, 3000) is outside.
    const bool outside = phase < start || phase >= end;
    // A head already fading out is not cut; wrapStopPositionIntoWindow below keeps its resume
    // position inside the window.
    const bool forceCut = outside && heads.activeState() != HeadState::FadeOut;

    if (traceEnabled)
    {
        const char* state = headStateName (heads.activeState());
        std::fprintf (stderr,
                      "[HEADDBG_BOUNDARY_SET voice=%u t=%.3fs loop=[%u,%u) phase=%.2f outside=%d forceCut=%d "
                      "activeState=%s activeRate=%.4f]\n",
                      voiceId, traceSeconds(), start, end, phase, outside ? 1 : 0, forceCut ? 1 : 0, state, heads.activeRate());
        if (outside)
            std::fprintf (stderr,
                          "[HEADDBG_BOUNDARY voice=%u t=%.3fs outside=1 forceCut=%d phase=%.2f loop=[%u,%u) "
                          "activeState=%s activeRate=%.4f\n",
                          voiceId, traceSeconds(), forceCut ? 1 : 0, phase, start, end, state, heads.activeRate());
    }

    // The position keeps its offset modulo the new length.
    if (forceCut)
    {
        heads.cutTo (wrapIntoWindowOf (phase, start, end), heads.activeRate());

        // A stopping pass carries its post-roll on from the new position.
        if (recorder.state() == RecorderState::Stopping)
        {
            // The stopping pass's post-roll is restarted from the new play position in the head's
            // current direction.
            clearPostRoll();
            postRoll.reverse = heads.activeRate() < 0.0 ? 1 : 0;
            postRoll.active = 1;
            postRollStartFromPlay (heads.activePhase(), postRoll.reverse != 0);
        }
    }

    // A stop fade in progress is left to finish where it is, but playback
    // must not resume outside the new window.
    heads.wrapStopPositionIntoWindow();

    // A recorded span lying wholly past either window edge is reset to that edge of the window.
    if (recordedStart > windowEnd)
        recordedStart = windowStart;
    if (recordedEnd < windowStart)
        recordedEnd = windowEnd;

    publishStatus();
    return EngineStatus::ok;
}

double LoopVoice::traceSeconds() const noexcept
{
    // Before a sample rate is set, trace times read as zero.
    return sampleRate > 0.0 ? static_cast<double> (frameClock) / sampleRate : 0.0;
}

} // namespace kelo
