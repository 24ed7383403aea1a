#pragma once

// The record write head: it follows the active playback head 8 frames behind
// in the head's direction and blends the record source into the loop, the old
// audio through the keep filter times the keep gain plus the input times the
// new gain. It writes at the tape speed: at rate r it lays down r buffer
// frames per input frame (Catmull-Rom resampled, low-passed first when the
// tape runs faster than 1), so a recording plays back unchanged at the speed
// it was made at.
//
// Threads: the audio thread only (TapeHeads drives it).

#include "Double2.h"
#include "SampleAccess.h"
#include "StereoFrame.h"
#include "WindowMath.h"

#include <cmath>
#include <cstdint>

namespace kelo
{

// Second-order Butterworth low-pass (trapezoidal state-variable form) on the
// input of a fast tape, so the resampler does not fold the top octave down.
class WriteAntiAliasFilter
{
public:
    static constexpr double k = 1.4142135623730951; // sqrt(2): Butterworth damping

    // States cleared, cutoff 0.48 x the rate.
    void prepare (double sampleRate) noexcept;
    // Limited to 20 Hz .. 0.48 x the rate; coefficients move only with a
    // change of 0.5 Hz or more.
    void setCutoff (double hz) noexcept;
    // One stereo sample in, its low-pass out; both channels as one pair.
    StereoFrame process (double left, double right) noexcept
    {
        const Double2 x (left, right);
        const Double2 v = x + previousInput - Double2 (2.0) * s2;
        const Double2 low = s2 + Double2 (c) * s1 + Double2 (a3) * v;
        s1 += Double2 (a2) * v - Double2 (b) * s1;
        s2 = low;
        previousInput = x;
        return { low.left(), low.right() };
    }

    double getCutoff() const noexcept { return lastCutoff; }

private:
    // Left and right in the two lanes.
    Double2 previousInput, s1, s2;
    double a2 = 0.0, b = 0.0, a3 = 0.0, c = 0.0;
    double sampleRate = 48000.0;
    double lastCutoff = 0.0;
};

// One-pole low-pass on the old audio a record pass keeps. It runs along the
// frames the writer visits, so passes with a low cutoff darken what they
// keep, like repeated passes over tape.
class KeepFilter
{
public:
    void prepare (double sampleRate) noexcept;
    // Off (0, negative, not finite) passes the old audio; otherwise the
    // coefficient follows the cutoff, recomputed only for a move of 0.5 Hz.
    // Set every written frame, mostly to the value it was set to last.
    void setCutoff (double hz) noexcept
    {
        if (cutoffHz > 0.0 && hz == requestedHz)
            return; // cutoffHz is already within 0.5 Hz of it
        changeCutoff (hz);
    }
    // The filter is off: each channel's state tracks the old value.
    void follow (double oldLeft, double oldRight) noexcept
    {
        state[0] = oldLeft;
        state[1] = oldRight;
        valid[0] = valid[1] = 1;
        cutoffHz = 0.0;
        coefficient = 1.0;
    }
    // One old frame through the filter.
    StereoFrame process (double oldLeft, double oldRight) noexcept
    {
        const double old[2] = { oldLeft, oldRight };
        double kept[2];

        for (int ch = 0; ch < 2; ++ch)
        {
            kept[ch] = valid[ch] != 0 ? state[ch] + (old[ch] - state[ch]) * coefficient : old[ch];
            valid[ch] = 1;
            state[ch] = kept[ch];
        }

        return { kept[0], kept[1] };
    }

    double getCutoff() const noexcept { return cutoffHz; }
    double getCoefficient() const noexcept { return coefficient; }

private:
    void changeCutoff (double hz) noexcept;

    double state[2] = { 0.0, 0.0 };
    uint8_t valid[2] = { 0, 0 };
    double sampleRate = 48000.0;
    double cutoffHz = 0.0;
    double requestedHz = 0.0; // the value last passed to setCutoff
    double coefficient = 1.0;
};

// Turns one input sample per frame into step output samples on average.
class WriteResampler
{
public:
    static constexpr int maxOutputs = 8;

    void reset() noexcept;
    void setStep (double step) noexcept;
    // Pushes x and fills out with the samples due now; returns their count.
    int push (double x, double* out) noexcept;

    // At step 1 with no fraction left, each push yields its own input and
    // the fraction stays 0: push reduced to what changes.
    bool atUnitStep() const noexcept { return step == 1.0 && phase == 0.0; }
    double pushAtUnitStep (double x) noexcept
    {
        newest = (newest + 1) & 3u;
        history[newest] = x;
        filled = filled < 4u ? filled + 1 : 4u;
        return x;
    }

private:
    double history[4] = {};
    uint32_t newest = 0;
    uint32_t filled = 0;
    double phase = 0.0;
    double step = 1.0;
    double inverseStep = 1.0;
};

// The frames one TapeHeads::processFrames call wrote, in write order.
struct WrittenFrameList
{
    static constexpr uint32_t capacity = 2048;

    uint32_t frames[capacity];
    uint32_t count = 0;
    uint8_t overflow = 0;

    void clear() noexcept { count = 0, overflow = 0; }
    void append (uint32_t frame) noexcept
    {
        if (count < capacity)
            frames[count++] = frame;
        else
            overflow = 1;
    }
    bool empty() const noexcept { return count == 0; }
    uint32_t last() const noexcept { return frames[count - 1]; }
};

// Where the write head's blended frames go and what it knows of the heads.
struct WriteTarget
{
    double* left = nullptr;
    double* right = nullptr;
    uint32_t capacity = 0;
    uint32_t windowStart = 0, windowEnd = 0; // the write window, not empty
    double playPhase = 0.0;                  // active head before it moved
    double playRate = 0.0;
};

struct WriteGains
{
    double keepGain = 1.0;
    double writeGain = 1.0;
    double keepFilterHz = 0.0;
};

// WriteGains as the blend uses them: both gains limited to 0 .. 1, and
// whether the keep filter is off. Worked out once for a run of frames.
struct BlendGains
{
    double keep = 1.0;
    double write = 1.0;
    bool keepFilterOff = true;
    double keepFilterHz = 0.0;

    static BlendGains of (const WriteGains& gains) noexcept;
};

class WriteHead
{
public:
    static constexpr int lagFrames = 8;
    static constexpr double maxDrift = 2.0;

    WriteHead() noexcept;

    // Everything to its configured state at the given rate.
    void reset (double sampleRate) noexcept;
    // The filters follow a new rate; position and writing state stay.
    void changeSampleRate (double sampleRate) noexcept;

    void setWriting (bool on) noexcept { writing = on ? 1 : 0; }
    bool isWriting() const noexcept { return writing != 0; }
    // This frame's clamped head rate.
    void setRate (double rate) noexcept { writeRate = rate; }
    double getRate() const noexcept { return writeRate; }
    void setWindowLimited (bool on) noexcept { windowLimitedWrite = on ? 1 : 0; }
    bool isWindowLimited() const noexcept { return windowLimitedWrite != 0; }

    // One input frame: filtered, resampled and blended in behind the head.
    void write (const WriteTarget& target, double inLeft, double inRight, const WriteGains& gains) noexcept;

    // One input frame through the anti-alias filter and the resamplers at
    // this frame's rate, whether or not the head writes: the buffer frames it
    // lays down now go to left[k], right[k] (room for maxOutputs each); returns
    // how many. The writer that goes on after a stop takes its input this way,
    // so it lays the input down at the tape's speed as the head did, carrying
    // on from the head's last resampled frame.
    int resample (double inLeft, double inRight, double* left, double* right) noexcept;

    // write() for a tape at speed 1 whose resamplers hold no fraction (see
    // canWriteAtUnitSpeed), with the target's buffers present: the same
    // steps on the same values, less those that change nothing at this
    // speed (the cutoff and step updates, the resampling).
    bool canWriteAtUnitSpeed() const noexcept
    {
        return writing != 0 && (writeRate == 1.0 || writeRate == -1.0) && resamplers[0].atUnitStep()
               && resamplers[1].atUnitStep();
    }
    [[gnu::always_inline]] void writeAtUnitSpeed (const WriteTarget& target, double inLeft, double inRight, const BlendGains& gains) noexcept
    {
        antiAlias.process (inLeft, inRight); // it only follows at this speed
        const double x[2] = { resamplers[0].pushAtUnitStep (inLeft), resamplers[1].pushAtUnitStep (inRight) };
        writeBehind (target, &x[0], &x[1], 1, gains);
    }

    // The blend rule for one frame; the caller stores the result.
    StereoFrame blend (double oldLeft, double oldRight, double inLeft, double inRight, const WriteGains& gains) noexcept
    {
        return blend (oldLeft, oldRight, inLeft, inRight, BlendGains::of (gains));
    }
    StereoFrame blend (double oldLeft, double oldRight, double inLeft, double inRight, const BlendGains& gains) noexcept
    {
        if (gains.keep <= 0.0)
            return { gains.write * inLeft, gains.write * inRight };

        StereoFrame kept { oldLeft, oldRight };

        if (gains.keepFilterOff)
        {
            keepFilter.follow (oldLeft, oldRight);
        }
        else
        {
            keepFilter.setCutoff (gains.keepFilterHz);
            kept = keepFilter.process (oldLeft, oldRight);
        }

        return { kept.left * gains.keep + gains.write * inLeft, kept.right * gains.keep + gains.write * inRight };
    }

    WrittenFrameList& writtenFrames() noexcept { return written; }
    const WrittenFrameList& writtenFrames() const noexcept { return written; }

    double getWritePosition() const noexcept { return writePosition; }
    double getWriteDirection() const noexcept { return writeDirection; }
    bool isPositionValid() const noexcept { return writePositionValid != 0; }
    // The heads moved to other frames of another buffer: the next written
    // frame goes behind the head again instead of running on.
    void forgetPosition() noexcept { writePositionValid = 0; }
    const KeepFilter& getKeepFilter() const noexcept { return keepFilter; }
    const WriteAntiAliasFilter& getAntiAlias() const noexcept { return antiAlias; }

private:
    // The resampled frames (left[k], right[k]) blended in from lagFrames
    // behind the play head, or from where the writer is while it keeps up.
    // It and writeAtUnitSpeed are forced inline: the steady run calls them
    // once a frame, and out of line the call and its spills cost a few
    // percent of the whole engine.
    [[gnu::always_inline]] void writeBehind (const WriteTarget& target, const double* left, const double* right,
                                             int count, const BlendGains& gains) noexcept;

    uint8_t writing = 0;
    uint8_t windowLimitedWrite = 1;
    double writePosition = 0.0;
    double writeDirection = 1.0;
    uint8_t writePositionValid = 0;
    double writeRate = 1.0;
    double sampleRate = 48000.0;
    WriteAntiAliasFilter antiAlias;
    KeepFilter keepFilter;
    WriteResampler resamplers[2];
    WrittenFrameList written;
};

inline void WriteHead::writeBehind (const WriteTarget& target, const double* left, const double* right, int count,
                                    const BlendGains& gains) noexcept
{
    const uint32_t start = windowLimitedWrite != 0 ? target.windowStart : 0;
    const uint32_t end = windowLimitedWrite != 0 ? target.windowEnd : target.capacity;
    const double length = static_cast<double> (end - start);
    const int direction = target.playRate >= 0.0 ? 1 : -1;

    // lagFrames behind the play head in its direction; the whole frames wrap
    // in signed arithmetic, the fraction rides along.
    const double whole = floorOf (target.playPhase);
    const double behind = wrapIndexIntoWindow (static_cast<int64_t> (whole) - lagFrames * direction, start, end)
                          + (target.playPhase - whole);

    // The writer runs on while it stays within a small drift of that place;
    // a cut of the heads or a turn moves it there at once.
    bool runsOn = false;

    if (writePositionValid != 0 && writeDirection == direction)
    {
        // Both places lie in the window: their difference is within one
        // length, where fmod would return it unchanged.
        double distance = behind - wrapIntoWindowOf (writePosition, start, end);
        if (! (std::abs (distance) < length))
            distance = std::fmod (distance, length);
        if (distance > 0.5 * length)
            distance -= length;
        else if (distance <= -0.5 * length)
            distance += length;
        runsOn = std::abs (distance) <= maxDrift;
    }

    if (! runsOn)
    {
        writePosition = behind;
        writeDirection = direction;
        writePositionValid = 1;
    }

    for (int k = 0; k < count; ++k)
    {
        const uint32_t f = wrapIndexIntoWindow (static_cast<int64_t> (floorOf (writePosition)), start, end);
        written.append (f);
        const auto out = blend (target.left[f], target.right[f], left[k], right[k], gains);
        storeSample (target.left[f], out.left);
        storeSample (target.right[f], out.right);
        writePosition += direction;
    }

    writePosition = wrapIntoWindowOf (writePosition, start, end);
}

} // namespace kelo
