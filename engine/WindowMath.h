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
