#pragma once

// The tape chain's saturation curve: tanh, computed here rather than by the
// C library because every playing loop evaluates it four times per frame and
// the library's tanh (through expm1) was the largest single cost of the
// engine. Within a few units in the last place of std::tanh everywhere, odd,
// non-decreasing and never beyond 1; NaN passes through.
//
// tanh(a) = e / (e + 2) with e = expm1(2a), for a = |x| limited to 20 (where
// tanh is 1 to the last bit). expm1 is 2^n (1 + q) - 1 with n = floor (2a /
// ln 2) and q = exp(r) - 1 a polynomial in the remainder 0 <= r < ln 2;
// written as 2^n q + (2^n - 1) it keeps its relative accuracy near 0, so
// small signals pass unchanged.
//
// Tests render the engine with the exact library curve for comparison: the
// switch below makes every tape chain use std::tanh from its next block.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kelo
{

inline double saturate (double x) noexcept
{
    const double a = std::fabs (x);
    const double y = 2.0 * (a > 20.0 ? 20.0 : a); // NaN stays NaN throughout

    // n = floor (y / ln 2), found by rounding y / ln 2 - 1/2 through the
    // 1.5 x 2^52 shifter: the low bits of the sum hold n, and no
    // float-to-integer conversion can overflow. A tie may give n one lower
    // or higher; the remainder's clamps below absorb it.
    constexpr double log2e = 1.4426950408889634;
    constexpr double ln2Hi = 6.93147180369123816490e-01; // ln 2 in two parts:
    constexpr double ln2Lo = 1.90821492927058770002e-10; // n x ln2Hi is exact
    constexpr double shifter = 6755399441055744.0;

    const double shifted = (y * log2e - 0.5) + shifter;
    const double n = shifted - shifter;
    double r = (y - n * ln2Hi) - n * ln2Lo;
    r = r < 0.0 ? 0.0 : r;

    uint64_t bits;
    std::memcpy (&bits, &shifted, sizeof bits);
    const uint64_t scaleBits = ((bits & 0xFFFu) + 1023u) << 52; // 2^n, n in 0 .. 57
    double scale;
    std::memcpy (&scale, &scaleBits, sizeof scale);

    // q = exp(r) - 1 by its Taylor series to r^15 (the rest is below 2e-16
    // for r < ln 2), grouped to shorten the dependency chain. With r >= 0
    // and positive coefficients every partial result only grows with r, so
    // q is non-decreasing in spite of rounding; limited to 1, so that
    // 2^n (1 + q) never passes 2^(n+1), where the next n starts.
    const double r2 = r * r;
    const double r4 = r2 * r2;
    const double r8 = r4 * r4;
    const double p0 = 1.0 + r * 0.5;
    const double p1 = 0.16666666666666666 + r * 0.041666666666666664;
    const double p2 = 0.008333333333333333 + r * 0.001388888888888889;
    const double p3 = 0.0001984126984126984 + r * 2.48015873015873e-05;
    const double p4 = 2.7557319223985893e-06 + r * 2.755731922398589e-07;
    const double p5 = 2.505210838544172e-08 + r * 2.08767569878681e-09;
    const double p6 = 1.6059043836821613e-10 + r * 1.1470745597729725e-11;
    const double p7 = 7.647163731819816e-13;
    const double low = (p0 + r2 * p1) + r4 * (p2 + r2 * p3);
    const double high = (p4 + r2 * p5) + r4 * (p6 + r2 * p7);
    double q = r * (low + r8 * high);
    q = q > 1.0 ? 1.0 : q;

    // expm1 (y) = 2^n q + (2^n - 1): exact scaling, so it keeps q's relative
    // accuracy near 0 and only grows with y. tanh = e / (e + 2), evaluated
    // as 1 / (1 + 2 / e) so that each rounding step keeps the order.
    const double e = scale * q + (scale - 1.0);
    return std::copysign (1.0 / (1.0 + 2.0 / e), x);
}

namespace saturation
{
    inline std::atomic<bool>& exactCurveSwitch() noexcept
    {
        static std::atomic<bool> exact { false };
        return exact;
    }

    // For tests: every tape chain uses std::tanh from its next block.
    inline void useExactCurve (bool exact) noexcept { exactCurveSwitch().store (exact, std::memory_order_relaxed); }
    inline bool exactCurveInUse() noexcept { return exactCurveSwitch().load (std::memory_order_relaxed); }
} // namespace saturation

} // namespace kelo
