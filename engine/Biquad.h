#pragma once

// One second-order section in direct form I, shared by the tape chain's bass
// shelf and the post filters.

#include "Double2.h"

#include <cstdint>

namespace kelo
{

struct BiquadCoefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

struct BiquadState
{
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
};

inline double processBiquad (const BiquadCoefficients& c, BiquadState& s, double x) noexcept
{
    const double y = c.b0 * x + c.b1 * s.x1 + c.b2 * s.x2 - c.a1 * s.y1 - c.a2 * s.y2;
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

// Both channels of a block through one section (the same coefficients, each
// channel its own state), in place.
inline void processBiquadBlock (const BiquadCoefficients& c, BiquadState& left, BiquadState& right,
                                double* l, double* r, uint32_t frames) noexcept
{
    const Double2 b0 (c.b0), b1 (c.b1), b2 (c.b2), a1 (c.a1), a2 (c.a2);
    Double2 x1 (left.x1, right.x1), x2 (left.x2, right.x2), y1 (left.y1, right.y1), y2 (left.y2, right.y2);

    for (uint32_t i = 0; i < frames; ++i)
    {
        const Double2 x = Double2::load (l, r, i);
        const Double2 y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        y.store (l, r, i);
    }

    left = { x1.left(), x2.left(), y1.left(), y2.left() };
    right = { x1.right(), x2.right(), y1.right(), y2.right() };
}

} // namespace kelo
