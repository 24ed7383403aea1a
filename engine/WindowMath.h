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
    double offset = std::fmod (frame - start, length);
    if (offset < 0.0)
        offset += length;
    return start + (offset >= length ? 0.0 : offset);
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
    return static_cast<uint32_t> (s + nonNegativeModulo (frame - s, static_cast<int64_t> (end) - s));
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
