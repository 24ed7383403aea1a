#pragma once

// The two crossfading read heads of a loop. Only the active head carries the
// loop; whenever the position must jump (a wrap at the window edge, a jump,
// the reset timer) the active head fades out where it is while the other one
// fades in at the new position. Starting and stopping fade the heads too.
// The record write head follows the active head and writes behind it.

#include "EngineTypes.h"
#include "PlaybackHead.h"
#include "StereoFrame.h"
#include "WriteHead.h"

#include <cstdint>

namespace kelo
{

// One call of processFrames: the heads' mix goes to the outputs, the record
// source is written behind the active head while the writer runs.
struct WriteRequest
{
    const double* inputLeft = nullptr; // a missing channel records silence
    const double* inputRight = nullptr;
    double* outputLeft = nullptr; // may be null: the mix is dropped
    double* outputRight = nullptr;
    uint32_t frames = 0;
    double keepGain = 1.0;
    double writeGain = 1.0;
    double keepFilterHz = 0.0;
};

struct HeadsStatus
{
    uint8_t requested = 0;
    uint8_t audible = 0;
    uint8_t fullyStopped = 0;
    // The stop position while a stop is pending, else the active head's phase.
    double positionFrames = 0.0;
};

class TapeHeads
{
public:
    TapeHeads() noexcept;

    void configure (double sampleRate, double* left, double* right, uint32_t capacity,
                    uint32_t start, uint32_t end, double fadeSeconds) noexcept;
    void configurePlayback (uint32_t capacity, uint32_t start, uint32_t end, double sampleRate, double fadeSeconds) noexcept;

    // Clamped into the buffer; the heads are not moved.
    void setWindow (uint32_t start, uint32_t end) noexcept;
    // Another pair of buffers of the same capacity: heads, fades and the
    // writer carry on over it where they are.
    void setBuffers (double* leftBuffer, double* rightBuffer) noexcept { left = leftBuffer, right = rightBuffer; }
    // Another pair of buffers of another capacity, holding the same seconds
    // at scale times as many frames: the window becomes [start, end), and the
    // heads and a pending stop position keep their seconds, rounded to whole
    // frames so that a tape at speed 1 reads the new buffer's own samples.
    void rebind (double* leftBuffer, double* rightBuffer, uint32_t capacity, uint32_t start, uint32_t end,
                 double scale) noexcept;

    void setRequested (bool on) noexcept;
    void stopNow() noexcept;
    // This frame's rate: the active head's and the write head's.
    void setRate (double rate) noexcept
    {
        const double clamped = clampPlaybackRate (rate);
        writer.setRate (clamped);

        if (clamped != heads[activeIndex].rate())
            setActiveRate (clamped);
    }
    void setActiveRate (double rate) noexcept;
    void setFadeSeconds (double seconds) noexcept;
    // Fades keep their time in seconds; the heads keep their places.
    void changeSampleRate (double sampleRate) noexcept;
    // The rate the loop's audio plays at its pitch: buffer frames per second
    // at rate 1 (the engine's rate times the sample-rate ratio). A crossfade
    // in motion covers the fade time of this audio, so it takes the fade time
    // at any engine rate and never reads further past the window edge than a
    // stop's post-roll wrote. Not above 1: the engine's rate.
    void setTapeRate (double framesPerSecond) noexcept;
    void setWrapEnabled (bool on) noexcept { wrapEnabled = on; }

    // Crossfade to targetFrame (taken modulo the capacity) at the clamped rate.
    void cutTo (double targetFrame, double rate) noexcept;

    // One frame: both heads read at their phases, then advance, fade, and
    // cut back at the window edge.
    StereoFrame readAndAdvance() noexcept;

    //==========================================================================
    // Writing half
    void setWriting (bool on) noexcept { writer.setWriting (on); }
    void setWindowLimitedWrite (bool on) noexcept { writer.setWindowLimited (on); }

    // For each frame: the heads are read and moved, then the record source
    // is written. Nothing is written while playback is not requested: a
    // parked or stopping tape takes no recording, so the writer never blends
    // the same frames over and over, and it resumes where it left off.
    void processFrames (const WriteRequest& request) noexcept;

    // Steady: playing at full level on the active head alone, with the other
    // head stopped and nothing fading or stopping. Frames in this state take
    // the run below instead of processFrames.
    bool isSteady() const noexcept
    {
        return audible != 0 && requested != 0 && fullStopPending == 0 && left != nullptr && right != nullptr
               && capacityFrames != 0 && heads[activeIndex].state() == HeadState::Playing
               && heads[inactiveIndex].isStopped();
    }

    // A run of steady frames at the active head's rate (set for the run
    // beforehand). Each frame does what processFrames does for one frame, in
    // the same order, less the steps a steady frame skips anyway: the active
    // head is read and moved, then the source is written behind it and
    // afterWrite (the written frame list) runs. The run ends before a frame
    // in which the head would cross the window edge; returns the frames done.
    template <typename AfterWrite>
    uint32_t processSteadyRun (const double* inputLeft, const double* inputRight, double* outputLeft,
                               double* outputRight, uint32_t frames, const WriteGains& gains,
                               AfterWrite&& afterWrite) noexcept;

    // The record source of one frame as the write head would lay it down at
    // this frame's rate, for the writer that goes on after a stop (see
    // WriteHead::resample); returns how many buffer frames it makes.
    int resampleSource (double inLeft, double inRight, double* outLeft, double* outRight) noexcept
    {
        return writer.resample (inLeft, inRight, outLeft, outRight);
    }

    // The blend rule for one frame (catch-up and post-roll writes).
    StereoFrame blendFrame (double oldLeft, double oldRight, double inLeft, double inRight,
                            double keepGain, double writeGain, double keepFilterHz) noexcept;

    // The frames the last processFrames call wrote.
    const WrittenFrameList& writtenFrames() const noexcept { return writer.writtenFrames(); }
    const WriteHead& getWriter() const noexcept { return writer; }

    HeadsStatus status() const noexcept;

    const PlaybackHead& activeHead() const noexcept { return heads[activeIndex]; }
    const PlaybackHead& inactiveHead() const noexcept { return heads[inactiveIndex]; }
    double activePhase() const noexcept { return activeHead().phase(); }
    double activeRate() const noexcept { return activeHead().rate(); }
    HeadState activeState() const noexcept { return activeHead().state(); }
    double inactivePhase() const noexcept { return inactiveHead().phase(); }
    double inactiveRate() const noexcept { return inactiveHead().rate(); }
    HeadState inactiveState() const noexcept { return inactiveHead().state(); }

    uint32_t getActiveIndex() const noexcept { return activeIndex; }
    uint32_t getInactiveIndex() const noexcept { return inactiveIndex; }
    uint32_t getWindowStart() const noexcept { return windowStart; }
    uint32_t getWindowEnd() const noexcept { return windowEnd; }
    double getFadeSeconds() const noexcept { return fadeSeconds; }
    bool isAudible() const noexcept { return audible != 0; }
    bool isRequested() const noexcept { return requested != 0; }
    bool isStopPending() const noexcept { return fullStopPending != 0; }
    double getStopPosition() const noexcept { return stopPosition; }

    // While a stop is pending, keep its resume position inside the window
    // at its offset modulo the window length, as a cut would.
    void wrapStopPositionIntoWindow() noexcept;

private:
    // Where the writer writes: this loop's buffers and window, behind a head
    // at the given place and rate.
    WriteTarget writeTarget (double playPhase, double playRate) const noexcept
    {
        WriteTarget target;
        target.left = left;
        target.right = right;
        target.capacity = capacityFrames;
        target.windowStart = windowStart;
        target.windowEnd = windowEnd;
        target.playPhase = playPhase;
        target.playRate = playRate;
        return target;
    }

    void cut (double targetFrame, double rate) noexcept;
    void cutOnWrap() noexcept;
    void finishFullStop() noexcept;
    void placeHead (PlaybackHead& head, double phase, double rate) noexcept;
    void updateGainStep (PlaybackHead& head) noexcept;
    void updateGainSteps() noexcept;
    void swapRoles() noexcept;
    double wrapToBuffer (double frame) const noexcept;
    bool isPastEdge (const PlaybackHead& head) const noexcept;
    void fadeOutForCut (PlaybackHead& outgoing, const PlaybackHead& taken) noexcept;
    void traceCut (const char* kind, double target, const PlaybackHead& oldActive, HeadState oldInactiveState) const noexcept;

    PlaybackHead heads[2];
    WriteHead writer;
    uint32_t activeIndex = 0, inactiveIndex = 1;
    double* left = nullptr;
    double* right = nullptr;
    uint32_t capacityFrames = 0;
    uint32_t windowStart = 0, windowEnd = 1;
    double sampleRate = 48000.0;
    double tapeRate = 48000.0;
    double fadeSeconds = 0.01;
    uint8_t audible = 0;
    uint8_t requested = 0;
    uint8_t fullStopPending = 0;
    double stopPosition = 0.0;
    uint8_t wrapEnabled = 1;
    bool traceEnabled = false;
};

template <typename AfterWrite>
uint32_t TapeHeads::processSteadyRun (const double* inputLeft, const double* inputRight, double* outputLeft,
                                      double* outputRight, uint32_t frames, const WriteGains& gains,
                                      AfterWrite&& afterWrite) noexcept
{
    PlaybackHead& head = heads[activeIndex];
    heads[inactiveIndex].setGain (0.0);

    const double rate = head.rate();
    const double level = head.level();
    const bool forward = rate >= 0.0;
    const double edge = forward ? static_cast<double> (windowEnd) : static_cast<double> (windowStart);
    const bool writes = writer.isWriting();
    const BlendGains blendGains = BlendGains::of (gains);

    WriteTarget target = writeTarget (0.0, rate);

    writer.writtenFrames().clear();
    uint32_t i = 0;

    // The phase stays in a register over the run (the buffer stores below
    // could alias it as far as the compiler knows) and is stored at the end.
    double phase = head.phase();

    for (; i < frames; ++i)
    {
        const double next = phase + rate;

        if (forward ? next >= edge : next < edge)
            break; // a wrap: the general frame step cuts

        double l = 0.0, r = 0.0;
        readCubicStereo (target.left, target.right, target.capacity, phase, l, r);
        outputLeft[i] = 0.0 + l * level;
        outputRight[i] = 0.0 + r * level;

        if (writes)
        {
            target.playPhase = phase;
            writer.writtenFrames().clear();

            if (writer.canWriteAtUnitSpeed())
                writer.writeAtUnitSpeed (target, inputLeft[i], inputRight[i], blendGains);
            else
                writer.write (target, inputLeft[i], inputRight[i], gains);

            afterWrite (writer.writtenFrames());
        }

        phase = next;
    }

    head.setPhase (phase);
    return i;
}

} // namespace kelo
