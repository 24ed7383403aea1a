#pragma once

// The record state machine of a loop: when it records and with which keep
// and new gains. A pass fades the input in over 10 ms (sine) against the old
// audio (cosine), runs until the request is withdrawn or the record length is
// reached, goes on for the post-roll at the gains latched at the stop, and
// fades out with the mirror image of the fade-in. The write head and the
// post-roll writer of the voice apply the gains it yields.
//
// Threads: the audio thread steps it; the voice applies settings handed over
// from other threads at its block start.

#include "EngineTypes.h"

#include <cstdint>

namespace kelo
{

enum class RecorderState : uint8_t
{
    Idle = 0,
    Recording = 1,
    Stopping = 2,
};

// What one step yields for its frame.
struct RecorderFrame
{
    RecorderState state = RecorderState::Idle;
    double keepGain = 1.0;
    double writeGain = 0.0;
    uint8_t stoppingStarted = 0; // the recorder entered Stopping in this frame
    uint8_t reverse = 0;         // the loop ran backwards when the stop came
};

class Recorder
{
public:
    // "invalid_argument" for a rate that is not positive; else the rate and
    // the 10 ms fade length.
    EngineStatus prepare (double sampleRate) noexcept;

    // One frame: starts, stops and fades, then counts the frame.
    void step (RecorderFrame& out, double rate) noexcept;
    // The fade-in of a pass ends at its first wrap.
    void onLoopWrap() noexcept;
    // How many frames from now step() yields one and the same frame with no
    // change of state (idle with recording off, or recording past the fade-in
    // and short of the record length), and that frame; 0 otherwise.
    uint64_t steadyFrames (RecorderFrame& frame) const noexcept
    {
        frame = RecorderFrame {};

        if (recorderState == RecorderState::Idle)
            return enabled == 0 ? UINT64_MAX : 0;
        if (recorderState != RecorderState::Recording || enabled == 0 || fadeInDone == 0)
            return 0;

        frame.state = RecorderState::Recording;
        frame.keepGain = keepGain;
        frame.writeGain = writeGain;

        if (continuous != 0)
            return UINT64_MAX;

        const uint64_t done = frameCounter - startFrame;
        return done < recordLengthFrames ? recordLengthFrames - done : 0;
    }
    // Counts frames that steadyFrames allowed, as that many steps would.
    void skipSteadyFrames (uint64_t frames) noexcept { frameCounter += frames; }
    // A pass that the tape paused goes on with a new fade-in from the gains
    // of now, so the splice where it resumes does not click.
    void resumeAfterPause() noexcept;

    RecorderState state() const noexcept { return recorderState; }
    bool isEnabled() const noexcept { return enabled != 0; }
    void setEnabled (bool on) noexcept { enabled = on ? 1 : 0; }
    void setKeepGain (double gain) noexcept { keepGain = clampUnit (gain); }
    void setWriteGain (double gain) noexcept { writeGain = clampUnit (gain); }
    void setPostRollSeconds (double seconds) noexcept { postRollSeconds = clampSecondsTo20 (seconds); }
    void setContinuous (bool on) noexcept { continuous = on ? 1 : 0; }
    // "invalid_argument" for 0, which stores nothing.
    EngineStatus setRecordLengthFrames (uint64_t frames) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    double getPostRollSeconds() const noexcept { return postRollSeconds; }
    bool isContinuous() const noexcept { return continuous != 0; }
    uint64_t getRecordLengthFrames() const noexcept { return recordLengthFrames; }
    uint64_t getFadeFrames() const noexcept { return fadeFrames; }
    uint64_t getPostRollFrames() const noexcept { return postRollFrames; }

    // max(1, llround(seconds x rate)), capped at maxFrames; 1 when either is
    // not positive. The post-roll length and the voice's tail length.
    static uint64_t framesForSeconds (double seconds, double sampleRate, uint64_t maxFrames) noexcept;

private:
    // Position in a fade of count frames so far, as an angle 0 .. pi/2.
    double fadeAngle (uint64_t count) const noexcept;

    double sampleRate = 48000.0;
    uint8_t continuous = 1;
    uint8_t enabled = 0;
    double postRollSeconds = 0.0;
    double writeGain = 1.0;
    double keepGain = 1.0;
    uint64_t recordLengthFrames = 1;
    RecorderState recorderState = RecorderState::Idle;
    uint64_t frameCounter = 0;
    uint64_t startFrame = 0;
    uint64_t fadeFrames = 480;
    uint8_t fadeInDone = 1;
    uint64_t fadeInCount = 0;
    double keepAtStart = 1.0, writeAtStart = 1.0;
    uint8_t reverse = 0;
    uint8_t fadingOut = 0;
    uint64_t postRollFrames = 0;
    uint64_t postRollCount = 0;
    uint64_t fadeOutCount = 0;
    double keepAtStop = 1.0, writeAtStop = 1.0;
};

// The voice's bookkeeping around a record pass: the post-roll writer that
// goes on after a stop, the frames it fills first, the recorded span's growth
// past the window edge and the tail mirrored past the window.
struct PostRollPass
{
    static constexpr uint32_t maxCatchUpFrames = 8;

    uint8_t active = 0;
    uint8_t reverse = 0;
    uint32_t writeFrame = 0;
    uint32_t catchUpFrames[maxCatchUpFrames] = {};
    uint32_t catchUpIndex = 0, catchUpCount = 0;
    uint8_t extendsSpan = 0;
    uint32_t extendCount = 0;
    uint8_t wrappedWhileRecording = 0;
    uint8_t recordReverse = 0;
    uint32_t tailFrames = 0;
    uint8_t hasLastWritten = 0;
    uint32_t lastWrittenFrame = 0;

    bool catchUpPending() const noexcept { return catchUpIndex < catchUpCount; }

    // The fields that describe one pass; a new pass or window starts them over.
    void clearPassFields() noexcept
    {
        wrappedWhileRecording = recordReverse = extendsSpan = hasLastWritten = 0;
        tailFrames = extendCount = lastWrittenFrame = 0;
    }
};

} // namespace kelo
