#pragma once

// One read head over a loop buffer: a fractional phase, a rate and a fade
// gain. Two of them crossfade inside TapeHeads.

#include "Double2.h"
#include "WindowMath.h"

#include <cmath>
#include <cstdint>

namespace kelo
{

enum class HeadState : uint8_t
{
    Stopped = 0,
    FadeIn = 1,
    Playing = 2,
    FadeOut = 3,
};

// "Stopped", "FadeIn", "Playing", "FadeOut"; "Unknown" for any other value.
const char* headStateName (uint8_t state) noexcept;
inline const char* headStateName (HeadState state) noexcept { return headStateName (static_cast<uint8_t> (state)); }

// The four-point cubic through y0 and y1 with Catmull-Rom tangents; for one
// value or both channels at once (Double2.h).
template <typename Value>
inline Value catmullRom (Value yMinus1, Value y0, Value y1, Value y2, Value t) noexcept
{
    const Value c1 = Value (0.5) * (y1 - yMinus1);
    const Value c2 = yMinus1 - Value (2.5) * y0 + Value (2.0) * y1 - Value (0.5) * y2;
    const Value c3 = Value (0.5) * (y2 - yMinus1) + Value (1.5) * (y0 - y1);
    return y0 + t * (c1 + t * (c2 + t * c3));
}

// Catmull-Rom reads at a fractional frame: i = floor(frame), the four
// neighbours i - 1 .. i + 2 taken modulo the capacity. 0 for a missing
// buffer or capacity 0. The stereo form reads both channels as one pair.
// Inline: the heads and every sounding note read twice per frame.
inline void readCubicStereo (const double* left, const double* right, uint32_t capacity, double frame,
                             double& outLeft, double& outRight) noexcept
{
    if (left == nullptr || right == nullptr || capacity == 0)
    {
        outLeft = outRight = 0.0;
        return;
    }

    const double base = floorOf (frame);
    double t = frame - base;
    t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);

    const auto c = static_cast<int64_t> (capacity);
    const auto i = static_cast<int64_t> (base);
    int64_t i0 = i - 1, i1 = i, i2 = i + 1, i3 = i + 2;

    if (! (i >= 1 && i + 2 < c))
    {
        i0 = nonNegativeModulo (i0, c);
        i1 = nonNegativeModulo (i1, c);
        i2 = nonNegativeModulo (i2, c);
        i3 = nonNegativeModulo (i3, c);
    }

    const Double2 out = catmullRom (Double2 (left[i0], right[i0]), Double2 (left[i1], right[i1]),
                                    Double2 (left[i2], right[i2]), Double2 (left[i3], right[i3]), Double2 (t));
    outLeft = out.left();
    outRight = out.right();
}

double readCubic (const double* buffer, uint32_t capacity, double frame) noexcept;

// The audible level of a fade gain g: sin(s x pi/2) with the smoothstep
// s = (3 - 2g) g^2. Since s(1 - g) = 1 - s(g), two heads whose gains sum to 1
// have levels sin and cos of one angle: their powers always sum to 1.
inline double crossfadeLevel (double gain) noexcept
{
    // The ends are exact, and a playing head skips the sine.
    if (gain >= 1.0)
        return 1.0;
    if (gain <= 0.0)
        return 0.0;

    constexpr double halfPi = 1.5707963267948966;
    const double s = (3.0 - 2.0 * gain) * gain * gain;
    return std::sin (s * halfPi);
}

class PlaybackHead
{
public:
    void reset() noexcept;

    void setState (HeadState newState) noexcept { headState = newState; }
    void setPhase (double newPhase) noexcept { headPhase = newPhase; }
    void setRate (double newRate) noexcept { headRate = newRate; }
    void setGain (double newGain) noexcept;
    void setGainStep (double step) noexcept { headGainStep = step; }

    HeadState state() const noexcept { return headState; }
    double phase() const noexcept { return headPhase; }
    double rate() const noexcept { return headRate; }
    double gain() const noexcept { return headGain; }
    double gainStep() const noexcept { return headGainStep; }
    bool isStopped() const noexcept { return headState == HeadState::Stopped; }

    double level() const noexcept { return crossfadeLevel (headGain); }

    // One frame of fade: FadeIn climbs to Playing at gain 1, FadeOut falls to
    // Stopped at gain 0.
    // A fade ends on the step that reaches its bound up to rounding (within
    // half a step), so n steps of 1/n take exactly n frames.
    void stepGain() noexcept
    {
        if (headState == HeadState::FadeIn)
        {
            headGain += headGainStep;

            if (headGain >= 1.0 - 0.5 * headGainStep)
            {
                headGain = 1.0;
                headState = HeadState::Playing;
            }
        }
        else if (headState == HeadState::FadeOut)
        {
            headGain -= headGainStep;

            if (headGain <= 0.5 * headGainStep)
            {
                headGain = 0.0;
                headState = HeadState::Stopped;
            }
        }
    }

    // phase += rate. wrapped tells whether the head crossed the window edge in
    // its direction; the phase itself is not wrapped here.
    void advance (uint32_t windowStart, uint32_t windowEnd, bool* wrapped) noexcept
    {
        headPhase += headRate;

        if (wrapped != nullptr)
            *wrapped = (headRate >= 0.0 && headPhase >= static_cast<double> (windowEnd))
                       || (headRate < 0.0 && headPhase < static_cast<double> (windowStart));
    }

    // Catmull-Rom read at the phase; indices wrap modulo the capacity, so
    // reads near the window edges use the buffer's neighbouring frames.
    double read (const double* buffer, uint32_t capacity) const noexcept;
    // Both channels at once, sharing the index arithmetic.
    void readStereo (const double* left, const double* right, uint32_t capacity, double& outLeft, double& outRight) const noexcept
    {
        readCubicStereo (left, right, capacity, headPhase, outLeft, outRight);
    }

private:
    HeadState headState = HeadState::Stopped;
    double headPhase = 0.0;
    double headRate = 1.0;
    double headGain = 0.0;
    double headGainStep = 0.0;
};

} // namespace kelo
