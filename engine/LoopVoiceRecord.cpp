// LoopVoice recording: the record request, the recorder's steps inside the
// frame loop, the post-roll writer with its catch-up frames, the recorded
// span and the tail mirrored past the window edge.

#include "LoopVoice.h"
#include "SampleAccess.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kelo
{

EngineStatus LoopVoice::setRecordEnabled (bool on) noexcept
{
    if (shared == nullptr)
        return EngineStatus::invalidState;

    if (handedOff())
        return postTransport ({ VoiceControlKind::setRecordEnabled, on ? 1.0 : 0.0, 0.0 });

    applyRecordEnabled (on);
    publishStatus();
    return EngineStatus::ok;
}

void LoopVoice::setPostRollSeconds (double seconds) noexcept
{
    if (std::isfinite (seconds))
        postParameter (VoiceParameter::postRollSeconds, clampSecondsTo20 (seconds));
}

void LoopVoice::setContinuousRecording (bool on) noexcept
{
    postParameter (VoiceParameter::continuousRecording, on ? 1.0 : 0.0);
}

EngineStatus LoopVoice::setRecordLengthFrames (uint64_t frames) noexcept
{
    if (frames == 0)
        return EngineStatus::invalidArgument;

    // The slot holds a double: lengths beyond 2^53 frames (millennia) are
    // held at that.
    constexpr uint64_t exactLimit = uint64_t { 1 } << 53;
    postParameter (VoiceParameter::recordLengthFrames, static_cast<double> (std::min (frames, exactLimit)));
    return EngineStatus::ok;
}

void LoopVoice::applyRecordEnabled (bool on) noexcept
{
    const uint8_t previous = recordEnabled;

    if (traceEnabled)
        std::fprintf (stderr, "[HEADDBG_CMD voice=%u t=%.3fs setRecordEnabled(%d) prev=%d state=%d\n",
                      voiceId, traceSeconds(), on ? 1 : 0, previous != 0 ? 1 : 0, static_cast<int> (recorder.state()));

    recordEnabled = on ? 1 : 0;
    recorder.setEnabled (on);

    if (on && previous == 0)
        postRoll.clearPassFields();

    syncWritingFlag();

    if (recordEnabled != previous)
        transportChangePending = 1;
}

void LoopVoice::syncWritingFlag() noexcept
{
    heads.setWriting (recordEnabled != 0 || recorder.state() == RecorderState::Stopping);
}

void LoopVoice::clearPostRoll() noexcept
{
    postRoll = PostRollPass {};
    postRoll.writeFrame = windowEnd;
}

// The tail is audio: the post-roll's seconds of the loop's own audio, which a
// fading head runs over past the window edge.
uint32_t LoopVoice::tailFramesFromSettings() const noexcept
{
    return static_cast<uint32_t> (Recorder::framesForSeconds (recorder.getPostRollSeconds(), tapeRate(), 0xFFFFFFFFu));
}

void LoopVoice::blendAt (uint32_t frame, double sourceLeft, double sourceRight, const RecorderFrame& gains) noexcept
{
    const auto out = heads.blendFrame (left[frame], right[frame], sourceLeft, sourceRight,
                                       gains.keepGain, gains.writeGain, keepFilterHz);
    storeSample (left[frame], out.left);
    storeSample (right[frame], out.right);
    widenRecordedSpan (frame);
}

//==============================================================================
// The frame loop's record steps, in their order.

void LoopVoice::stepRecorder (RecordFrameState& r, double rate) noexcept
{
    // Compared as locals: reading the two stored bytes back as one word
    // would stall on every frame.
    const auto before = recorder.state();
    recorder.step (r.frame, rate);
    const auto after = recorder.state();
    r.before = before;
    r.after = after;
    recordEnabled = recorder.isEnabled() ? 1 : 0;

    if (before == RecorderState::Idle && after == RecorderState::Recording)
    {
        postRoll.clearPassFields();
        postRoll.recordReverse = rate < 0.0 ? 1 : 0;
        postRoll.tailFrames = tailFramesFromSettings();
    }

    // Post-roll frames are written by the post-roll writer, not the head.
    heads.setWriting (r.frame.state == RecorderState::Recording);
}

void LoopVoice::recordBeforeHeads (RecordFrameState& r, double sourceLeft, double sourceRight, uint32_t offset) noexcept
{
    const bool finished = r.before != RecorderState::Idle && r.after == RecorderState::Idle;

    if (r.frame.stoppingStarted != 0 && r.after == RecorderState::Stopping)
        pushEvent (EngineEventKind::recordingStopping, offset);
    if (finished)
        pushEvent (EngineEventKind::recordingFinished, offset);

    if (r.frame.stoppingStarted != 0)
        beginPostRoll (r.frame, heads.activePhase());

    if (r.after != RecorderState::Stopping)
        return;

    // After the stop the input goes on into the loop as the write head laid
    // it down: at the tape's speed, the loop's own rate included, so the
    // post-roll and the fade-out play at the pitch they were played at. At
    // speed 1 on audio of the engine's rate that is one frame per frame.
    r.resampled = heads.resampleSource (sourceLeft, sourceRight, r.resampledLeft, r.resampledRight);

    if (postRoll.extendsSpan != 0)
    {
        postRoll.extendCount += static_cast<uint32_t> (r.resampled);

        if (postRoll.reverse == 0)
        {
            if (windowEnd < capacity)
            {
                const uint64_t end = std::min<uint64_t> (uint64_t { windowEnd } + postRoll.extendCount, capacity);
                recordedEnd = std::max (recordedEnd, static_cast<uint32_t> (end));
            }
        }
        else
        {
            recordedStart = std::min (recordedStart, windowStart - std::min (postRoll.extendCount, windowStart));
        }
    }

    // The frames between the write head's last frame and the post-roll's
    // start come first, before the heads read.
    while (r.taken < r.resampled && postRoll.catchUpPending())
    {
        const uint32_t f = postRoll.catchUpFrames[postRoll.catchUpIndex++];
        if (f < capacity)
            blendAt (f, r.resampledLeft[r.taken], r.resampledRight[r.taken], r.frame);
        ++r.taken;
    }
}

// The rest of this frame's resampled input, once the catch-up frames are
// done: the post-roll writer's frames, in its direction.
void LoopVoice::writePostRollFrames (RecordFrameState& r) noexcept
{
    if (r.after != RecorderState::Stopping || postRoll.catchUpPending())
        return;

    for (; r.taken < r.resampled && postRoll.active != 0; ++r.taken)
    {
        if (postRoll.writeFrame < capacity)
            blendAt (postRoll.writeFrame, r.resampledLeft[r.taken], r.resampledRight[r.taken], r.frame);

        // Not wrapped at the window: the post-roll runs on into the buffer
        // beyond the window edge, up to the buffer's ends.
        if (postRoll.reverse == 0)
        {
            if (uint64_t { postRoll.writeFrame } + 1 < capacity)
                ++postRoll.writeFrame;
            else
                postRoll.active = 0;
        }
        else
        {
            if (postRoll.writeFrame > 0)
                --postRoll.writeFrame;
            else
                postRoll.active = 0;
        }
    }
}

void LoopVoice::finishRecordFrame (const RecordFrameState& r) noexcept
{
    if (r.frame.state == RecorderState::Recording)
    {
        const auto& list = heads.writtenFrames();

        if (! list.empty())
        {
            postRoll.hasLastWritten = 1;
            postRoll.lastWrittenFrame = list.last();
        }

        mirrorTail (list);
    }

    if (r.before != RecorderState::Idle && r.after == RecorderState::Idle)
    {
        postRoll.clearPassFields();
        // A slow tape may not have reached every catch-up frame: the pass
        // is over, and nothing of it is written any more.
        postRoll.catchUpIndex = postRoll.catchUpCount = 0;
        postRoll.active = 0;
    }
}

//==============================================================================
void LoopVoice::beginPostRoll (const RecorderFrame& frame, double playPosition) noexcept
{
    postRoll.active = 1;
    postRoll.reverse = frame.reverse;
    postRoll.writeFrame = windowEnd;
    postRoll.catchUpIndex = postRoll.catchUpCount = 0;
    postRoll.extendsSpan = 0;
    postRoll.extendCount = 0;

    recordedContent = 1;
    contentStart = windowStart;
    contentEnd = windowEnd;
    postRoll.recordReverse = frame.reverse;
    postRoll.tailFrames = tailFramesFromSettings();

    const bool reverse = frame.reverse != 0;

    // The post-roll carries on from under the play head: the write head's
    // last frame plus its lag, or next to the head when it wrote nothing yet.
    if (postRoll.hasLastWritten != 0 && windowEnd > windowStart)
    {
        const int64_t lag = reverse ? -WriteHead::lagFrames : WriteHead::lagFrames;
        postRoll.writeFrame = wrapIndexIntoWindow (int64_t { postRoll.lastWrittenFrame } + lag, windowStart, windowEnd);
    }
    else
    {
        postRollStartFromPlay (playPosition, reverse);
    }

    buildCatchUpFrames();

    postRoll.extendsSpan = reverse ? (postRoll.writeFrame == windowStart ? 1 : 0)
                                   : (windowEnd > 0 && uint64_t { postRoll.writeFrame } + 1 == windowEnd ? 1 : 0);
}

void LoopVoice::postRollStartFromPlay (double playPosition, bool reverse) noexcept
{
    if (capacity == 0)
    {
        postRoll.writeFrame = 0;
        return;
    }

    double p = playPosition + (reverse ? 1.0 : -1.0);
    if (windowEnd > windowStart)
        p = wrapIntoWindowOf (p, windowStart, windowEnd);

    const double c = static_cast<double> (capacity);
    p = std::fmod (p, c);
    if (p < 0.0)
        p += c;

    postRoll.writeFrame = std::min (static_cast<uint32_t> (p), capacity - 1);
}

// The frames between the write head's last frame and the post-roll start,
// in order, so that the stop leaves no gap.
void LoopVoice::buildCatchUpFrames() noexcept
{
    postRoll.catchUpIndex = postRoll.catchUpCount = 0;
    const auto w = int64_t { postRoll.writeFrame };

    for (int64_t k = 7; k >= 1; --k)
    {
        const uint32_t f = wrapIndexIntoWindow (postRoll.reverse != 0 ? w + k : w - k, windowStart, windowEnd);
        if (f < capacity && postRoll.catchUpCount < PostRollPass::maxCatchUpFrames)
            postRoll.catchUpFrames[postRoll.catchUpCount++] = f;
    }
}

// Once a pass has wrapped, what it writes near the loop start is copied just
// past the window end (before the window start when recording backwards):
// a head that runs past the edge while it fades out hears the loop go on.
LoopVoice::TailMirror LoopVoice::tailMirror() const noexcept
{
    TailMirror m;

    if (left == nullptr || right == nullptr || capacity == 0 || postRoll.wrappedWhileRecording == 0
        || windowEnd <= windowStart)
        return m;

    const uint32_t tail = postRoll.tailFrames != 0 ? postRoll.tailFrames : tailFramesFromSettings();
    uint32_t c = std::min (windowEnd - windowStart, tail);
    if (c == 0)
        return m;

    if (postRoll.recordReverse == 0)
    {
        if (windowEnd >= capacity)
            return m;
        c = std::min (capacity - windowEnd, c);
        m.sourceStart = windowStart;
        m.destinationBase = windowEnd;
    }
    else
    {
        c = std::min (windowStart, c);
        if (c == 0)
            return m;
        m.sourceStart = windowEnd - c;
        m.destinationBase = windowStart - c;
    }

    m.count = c;
    return m;
}

void LoopVoice::mirrorTail (const WrittenFrameList& list) noexcept
{
    const TailMirror m = tailMirror();
    if (m.count != 0)
        mirrorFrames (m, list);
}

} // namespace kelo
