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

#include "StereoFrame.h"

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
    // One stereo sample in, its low-pass out.
    StereoFrame process (double left, double right) noexcept;

    double getCutoff() const noexcept { return lastCutoff; }

private:
    struct ChannelState
    {
        double previousInput = 0.0, s1 = 0.0, s2 = 0.0;
    };

    static double processChannel (ChannelState& state, double x, double a2, double b, double a3, double c) noexcept;

    ChannelState states[2];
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
    void setCutoff (double hz) noexcept;
    // The filter is off: each channel's state tracks the old value.
    void follow (double oldLeft, double oldRight) noexcept;
    // One old frame through the filter.
    StereoFrame process (double oldLeft, double oldRight) noexcept;

    double getCutoff() const noexcept { return cutoffHz; }
    double getCoefficient() const noexcept { return coefficient; }

private:
    double state[2] = { 0.0, 0.0 };
    uint8_t valid[2] = { 0, 0 };
    double sampleRate = 48000.0;
    double cutoffHz = 0.0;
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

    // The blend rule for one frame; the caller stores the result.
    StereoFrame blend (double oldLeft, double oldRight, double inLeft, double inRight, const WriteGains& gains) noexcept;

    WrittenFrameList& writtenFrames() noexcept { return written; }
    const WrittenFrameList& writtenFrames() const noexcept { return written; }

    double getWritePosition() const noexcept { return writePosition; }
    double getWriteDirection() const noexcept { return writeDirection; }
    bool isPositionValid() const noexcept { return writePositionValid != 0; }
    const KeepFilter& getKeepFilter() const noexcept { return keepFilter; }
    const WriteAntiAliasFilter& getAntiAlias() const noexcept { return antiAlias; }

private:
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

} // namespace kelo
