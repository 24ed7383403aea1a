// LoopVoice::process: the frame loop and the events it reports.

#include "LoopVoice.h"

#include <cmath>
#include <cstdio>

namespace kelo
{

void LoopVoice::pushEvent (EngineEventKind kind, uint32_t offsetInBlock) noexcept
{
    if (eventQueues == nullptr || voiceId == noVoiceId)
        return;

    EngineEvent event;
    event.kind = kind;
    event.loopIndex = voiceId;
    event.offsetInBlock = offsetInBlock;
    event.frameTime = frameClock + offsetInBlock;
    eventQueues->events.push (event); // a full ring counts the loss itself
}

EngineStatus LoopVoice::process (const VoiceBlock& block) noexcept
{
    if (! ready())
        return EngineStatus::invalidState;
    if (block.numFrames == 0)
        return EngineStatus::ok;
    if (block.outputLeft == nullptr || block.outputRight == nullptr
        || block.liveInputLeft == nullptr || block.liveInputRight == nullptr)
        return EngineStatus::nullPointer;

    // What other threads handed over since the last block takes effect now,
    // before the first frame.
    applyHandedOverCalls();

    bool sendOn[VoiceBlock::sendPairs];
    for (int k = 0; k < VoiceBlock::sendPairs; ++k)
        sendOn[k] = block.sendLeft[k] != nullptr && block.sendRight[k] != nullptr;

    if (transportChangePending != 0)
        pushEvent (EngineEventKind::transportChanged, 0);
    transportChangePending = 0;

    // A parked tape has no steady frames: playback only changes between blocks.
    const bool mayRun = steadyRuns && playbackEnabled != 0;

    for (uint32_t i = 0; i < block.numFrames; ++i)
    {
        // Steady frames from here take the tight loop (LoopVoiceSteady.cpp);
        // the frame after them, or this one when it is not steady, takes
        // every step below.
        if (mayRun && activeNotes.size() == 0)
        {
            i += processSteadyRun (block, i);
            if (i == block.numFrames)
                break;
        }

        const double phaseBefore = heads.activePhase();
        const double speed = tapeSpeed.advance();
        const double rate = clampPlaybackRate (rateRamp.next() * speed);

        recorder.setKeepGain (keepRamp.next());
        recorder.setWriteGain (writeRamp.next());

        // The active head and the write head take this frame's rate.
        heads.setRate (rate);

        if (playbackEnabled != 0)
            advanceResetTimer (rate);

        // A parked tape takes no recording: the recorder's counters, fades
        // and post-roll wait with it (record stays all idle, so nothing
        // below writes or reports) and go on when playback resumes.
        RecordFrameState record;
        if (playbackEnabled != 0)
        {
            if (recorderPaused != 0)
            {
                recorderPaused = 0;
                recorder.resumeAfterPause();
            }
            stepRecorder (record, rate);
        }
        else if (recorder.state() != RecorderState::Idle || recorder.isEnabled())
        {
            recorderPaused = 1;
        }
        // An idle recorder has no events, catch-up, post-roll or tail.
        const bool recorderIdle = record.before == RecorderState::Idle && record.after == RecorderState::Idle;

        const double sourceLeft = block.loopInputLeft != nullptr ? block.loopInputLeft[i] : block.liveInputLeft[i];
        const double sourceRight = block.loopInputRight != nullptr ? block.loopInputRight[i] : block.liveInputRight[i];

        // Events, the post-roll start, span growth and one catch-up frame.
        if (! recorderIdle)
            recordBeforeHeads (record, sourceLeft, sourceRight, i);

        // The heads are read and moved, then the write head writes behind.
        StereoFrame x;
        WriteRequest request;
        request.inputLeft = &sourceLeft;
        request.inputRight = &sourceRight;
        request.outputLeft = &x.left;
        request.outputRight = &x.right;
        request.frames = 1;
        request.keepGain = record.frame.keepGain;
        request.writeGain = record.frame.writeGain;
        request.keepFilterHz = keepFilterHz;
        heads.processFrames (request);

        if (! recorderIdle)
            writePostRollFrames (record);

        // The notes read the buffer the writer just wrote.
        if (activeNotes.size() > 0)
            renderNotes (rate, &x.left, &x.right);

        // The output stages run over the whole block below.
        block.outputLeft[i] = x.left;
        block.outputRight[i] = x.right;

        // Any move of the active head against its direction by more than half
        // a frame is a wrap: the edge crossfade, or a reset cut backwards.
        const double phaseAfter = heads.activePhase();
        const bool wrapped = (rate > 0.0 && phaseBefore > phaseAfter + 0.5) || (rate < 0.0 && phaseAfter > phaseBefore + 0.5);

        if (wrapped)
        {
            if (record.before == RecorderState::Recording)
            {
                postRoll.wrappedWhileRecording = 1;
                recorder.onLoopWrap();
            }

            shared->cycleCounter.fetch_add (1, std::memory_order_relaxed);
            pushEvent (EngineEventKind::loopWrapped, i);
        }

        // The last written frame, the mirrored tail, the end of a pass.
        if (! recorderIdle)
            finishRecordFrame (record);
    }

    renderOutputStages (block, sendOn);

    if (traceEnabled && sampleRate > 0.0)
        traceStatusLine (frameClock + block.numFrames);

    frameClock += block.numFrames;
    publishStatus();
    return EngineStatus::ok;
}

// Tape chain, post filters, volume and pan, sends: none of them feeds back
// into the heads or the recorder, so each runs over the block in turn on the
// head and note mix the frame loop left in the outputs.
void LoopVoice::renderOutputStages (const VoiceBlock& block, const bool* sendOn) noexcept
{
    const uint32_t n = block.numFrames;
    chain.process (block.outputLeft, block.outputRight, n);
    postFilters.process (block.outputLeft, block.outputRight, n);

    constexpr double quarterPi = 0.7853981633974483;

    const auto panGainsFor = [this] (double pan) noexcept
    {
        if (pan != panCached)
        {
            const double theta = (pan + 1.0) * quarterPi;
            panCached = pan;
            // cos(pi/2) is 6e-17 in doubles: hard left and right are exact.
            panGainLeft = pan >= 1.0 ? 0.0 : std::cos (theta);
            panGainRight = pan <= -1.0 ? 0.0 : std::sin (theta);
        }
    };

    // The usual case: no volume, pan or send is moving, so every frame takes
    // the same gains (the same products, in the same order, as below).
    if (volumeRamp.isAtRest() && panRamp.isAtRest() && sendRamps[0].isAtRest() && sendRamps[1].isAtRest()
        && sendRamps[2].isAtRest())
    {
        const double volume = volumeRamp.next();
        panGainsFor (panRamp.next());
        const Double2 panGains (panGainLeft, panGainRight);
        for (uint32_t i = 0; i < n; ++i)
            (Double2::load (block.outputLeft, block.outputRight, i) * panGains * volume).store (block.outputLeft, block.outputRight, i);

        const double s1 = sendRamps[0].next();
        const double sendLevels[VoiceBlock::sendPairs] = { s1, s1, sendRamps[1].next(), sendRamps[2].next() };
        for (int k = 0; k < VoiceBlock::sendPairs; ++k)
            if (sendOn[k])
                for (uint32_t i = 0; i < n; ++i)
                    (Double2::load (block.outputLeft, block.outputRight, i) * sendLevels[k]).store (block.sendLeft[k], block.sendRight[k], i);
        return;
    }

    for (uint32_t i = 0; i < n; ++i)
    {
        const double volume = volumeRamp.next();
        panGainsFor (panRamp.next());

        const double outLeft = block.outputLeft[i] * panGainLeft * volume;
        const double outRight = block.outputRight[i] * panGainRight * volume;
        block.outputLeft[i] = outLeft;
        block.outputRight[i] = outRight;

        const double s1 = sendRamps[0].next();
        const double s2 = sendRamps[1].next();
        const double s3 = sendRamps[2].next();
        const double sendLevels[VoiceBlock::sendPairs] = { s1, s1, s2, s3 };

        for (int k = 0; k < VoiceBlock::sendPairs; ++k)
        {
            if (sendOn[k])
            {
                block.sendLeft[k][i] = outLeft * sendLevels[k];
                block.sendRight[k][i] = outRight * sendLevels[k];
            }
        }
    }
}

void LoopVoice::traceStatusLine (uint64_t t) noexcept
{
    if (nextDebugFrame != 0 && t < nextDebugFrame)
        return;

    const auto s = heads.status();
    const auto& a = heads.activeHead();
    const auto& b = heads.inactiveHead();
    const int recorderState = static_cast<int> (recorder.state());

    std::fprintf (stderr,
                  "[HEADDBG voice=%u t=%.3fs req=%d aud=%d fullStop=%d recEn=%d recState=%d loop=[%u,%u) "
                  "active{phase=%.2f rate=%.4f state=%s} inactive{phase=%.2f rate=%.4f state=%s}\n",
                  voiceId, static_cast<double> (t) / sampleRate, s.requested, s.audible, s.fullyStopped,
                  recordEnabled != 0 ? 1 : 0, recorderState, windowStart, windowEnd,
                  a.phase(), a.rate(), headStateName (a.state()), b.phase(), b.rate(), headStateName (b.state()));

    const auto interval = std::llround (sampleRate * 0.25);
    nextDebugFrame = t + static_cast<uint64_t> (interval < 1 ? 1 : interval);
}

} // namespace kelo
