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

#include "Double2.h"

#include <atomic>
#include <cstdint>

namespace kelo
{

// One value, or both channels of a frame at once (Double2.h).
// Always inlined, so that the block variant built for 256-bit lanes has its
// own copy (Double2.h).
template <typename Value>
[[gnu::always_inline]] inline Value saturate (Value x) noexcept
{
    const Value a = atMost (absOf (x), Value (20.0)); // NaN stays NaN throughout

    // n = floor (2a / ln 2), found by rounding 2a / ln 2 - 1/2 through the
    // 1.5 x 2^52 shifter: the low bits of the sum hold n, and no
    // float-to-integer conversion can overflow. A tie may give n one lower
    // or higher; the remainder's limits below absorb it. 2a / ln 2 is taken
    // from a directly so that it does not wait for 2a.
    constexpr double twoLog2e = 2.8853900817779268;
    constexpr double ln2Hi = 6.93147180369123816490e-01; // ln 2 in two parts:
    constexpr double ln2Lo = 1.90821492927058770002e-10; // n x ln2Hi is exact
    constexpr double shifter = 6755399441055744.0;

    const Value shifted = (a * twoLog2e - 0.5) + shifter;
    const Value n = shifted - shifter;
    const Value r = atLeast (((a + a) - n * ln2Hi) - n * ln2Lo, Value (0.0));
    const Value scale = powerOfTwoFromLowBits (shifted); // 2^n, n in 0 .. 57

    // q = exp(r) - 1 = r p(r), p of degree 10 fitted to (e^r - 1) / r on
    // [0, ln 2) at Chebyshev nodes (relative error 2.4e-17, a third of the
    // terms of the Taylor series for the same accuracy), grouped to shorten
    // the dependency chain. With r >= 0 and positive coefficients every
    // partial result only grows with r, so q is non-decreasing in spite of
    // rounding; limited to 1, so that 2^n (1 + q) never passes 2^(n+1),
    // where the next n starts.
    const Value r2 = r * r;
    const Value r4 = r2 * r2;
    const Value r8 = r4 * r4;
    const Value p0 = Value (1.0) + r * 0.49999999999999178;
    const Value p1 = Value (0.16666666666714136) + r * 0.041666666655974495;
    const Value p2 = Value (0.0083333334565343208) + r * 0.0013888880625583357;
    const Value p3 = Value (0.00019841614497801213) + r * 2.4792387356848788e-05;
    const Value p4 = Value (2.7714178832620322e-06) + r * 2.5914869158142274e-07;
    const Value p5 = Value (3.4506182849129e-08);
    const Value low = (p0 + r2 * p1) + r4 * (p2 + r2 * p3);
    const Value high = p4 + r2 * p5;
    const Value q = atMost (r * (low + r8 * high), Value (1.0));

    // expm1 (2a) = 2^n q + (2^n - 1): exact scaling, so it keeps q's relative
    // accuracy near 0 and only grows with a. tanh = e / (e + 2), evaluated
    // as 1 / (1 + 2 / e) so that each rounding step keeps the order.
    const Value e = scale * q + (scale - 1.0);
    return copySignOf (Value (1.0) / (Value (1.0) + Value (2.0) / e), x);
}

// Every sample of a block through the curve, in place: the same result as
// saturate() on each sample. Four samples at a time; on processors with
// 256-bit lanes a variant that uses them is chosen when the program loads.
void saturateBlock (double* samples, uint32_t count) noexcept;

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
