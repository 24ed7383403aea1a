#pragma once

// Positions relative to a loop window [start, end) in frames.

#include <cmath>
#include <cstdint>

namespace kelo
{

// start + ((frame - start) mod length), the remainder taken non-negative;
// start for an empty window.
inline double wrapIntoWindowOf (double frame, uint32_t start, uint32_t end) noexcept
{
    if (end <= start)
        return start;

    const double length = static_cast<double> (end - start);
    const double d = frame - start;
    double offset;

    // Within two lengths either side, fmod's exact remainder is one
    // subtraction or addition, itself exact (Sterbenz): the common case of a
    // frame near the window costs no division.
    if (d >= 0.0 && d < length)
        offset = d;
    else if (d >= length && d < 2.0 * length)
        offset = d - length;
    else if (d < 0.0 && d >= -length)
        offset = d;
    else if (d < -length && d >= -2.0 * length)
        offset = d + length;
    else
        offset = std::fmod (d, length);

    if (offset < 0.0)
        offset += length;
    return start + (offset >= length ? 0.0 : offset);
}

// std::floor for frame positions. A positive value below 2^52 truncates to
// the same whole number without a library call (the baseline x86-64 target
// has no rounding instruction); zero, negatives, huge values and NaN take
// std::floor, so every result is the same, down to the sign of zero.
inline double floorOf (double x) noexcept
{
    if (x > 0.0 && x < 4503599627370496.0)
        return static_cast<double> (static_cast<int64_t> (x));
    return std::floor (x);
}

// a mod m in 0 .. m - 1 for m > 0, whatever the sign of a.
inline int64_t nonNegativeModulo (int64_t a, int64_t m) noexcept
{
    const int64_t r = a % m;
    return r < 0 ? r + m : r;
}

// A frame index wrapped into [start, end) in signed 64-bit arithmetic, so
// offsets below the window start (an index minus the writer's lag) wrap
// instead of overflowing; start for an empty window.
inline uint32_t wrapIndexIntoWindow (int64_t frame, uint32_t start, uint32_t end) noexcept
{
    if (end <= start)
        return start;

    const auto s = static_cast<int64_t> (start);
    const auto e = static_cast<int64_t> (end);

    // A frame inside or one length beside the window needs no division.
    if (frame >= s && frame < e)
        return static_cast<uint32_t> (frame);
    if (frame < s && frame >= s - (e - s))
        return static_cast<uint32_t> (frame + (e - s));
    if (frame >= e && frame < e + (e - s))
        return static_cast<uint32_t> (frame - (e - s));

    return static_cast<uint32_t> (s + nonNegativeModulo (frame - s, e - s));
}

// Fractional part of (frame - start) / (end - start), in [0, 1); 0 for an
// empty window.
inline double windowPhaseOf (double frame, uint32_t start, uint32_t end) noexcept
{
    if (end <= start)
        return 0.0;

    const double x = (frame - start) / static_cast<double> (end - start);
    const double phase = x - std::floor (x);
    return phase >= 1.0 || phase < 0.0 ? 0.0 : phase;
}

} // namespace kelo
