#pragma once

// Two doubles handled as one value: the left and right channel of a frame.
// The loop's output stages (tape chain, post filters, volume and pan) treat
// both channels with the same operations in the same order, so they run on
// pairs. Compilers with vector extensions turn each operation into one
// instruction on both lanes; elsewhere it is two scalar operations with the
// same results. The only place in the engine that knows about vector types.

#include <cmath>
#include <cstdint>
#include <cstring>

namespace kelo
{

#if defined(__GNUC__) || defined(__clang__)
 #define KELO_DOUBLE2_VECTOR 1
#endif

struct Double2
{
#if KELO_DOUBLE2_VECTOR
    typedef double Lanes __attribute__ ((vector_size (16)));
    typedef uint64_t Bits __attribute__ ((vector_size (16)));
    Lanes v;

    Double2() noexcept : v { 0.0, 0.0 } {}
    Double2 (double both) noexcept : v { both, both } {}
    Double2 (double l, double r) noexcept : v { l, r } {}
    explicit Double2 (Lanes lanes) noexcept : v (lanes) {}

    double left() const noexcept { return v[0]; }
    double right() const noexcept { return v[1]; }

    friend Double2 operator+ (Double2 a, Double2 b) noexcept { return Double2 (a.v + b.v); }
    friend Double2 operator- (Double2 a, Double2 b) noexcept { return Double2 (a.v - b.v); }
    friend Double2 operator* (Double2 a, Double2 b) noexcept { return Double2 (a.v * b.v); }
    friend Double2 operator/ (Double2 a, Double2 b) noexcept { return Double2 (a.v / b.v); }
#else
    double l, r;

    Double2() noexcept : l (0.0), r (0.0) {}
    Double2 (double both) noexcept : l (both), r (both) {}
    Double2 (double left, double right) noexcept : l (left), r (right) {}

    double left() const noexcept { return l; }
    double right() const noexcept { return r; }

    friend Double2 operator+ (Double2 a, Double2 b) noexcept { return { a.l + b.l, a.r + b.r }; }
    friend Double2 operator- (Double2 a, Double2 b) noexcept { return { a.l - b.l, a.r - b.r }; }
    friend Double2 operator* (Double2 a, Double2 b) noexcept { return { a.l * b.l, a.r * b.r }; }
    friend Double2 operator/ (Double2 a, Double2 b) noexcept { return { a.l / b.l, a.r / b.r }; }
#endif

    Double2& operator+= (Double2 b) noexcept { return *this = *this + b; }
    Double2& operator*= (Double2 b) noexcept { return *this = *this * b; }

    static Double2 load (const double* l, const double* r, uint32_t i) noexcept { return { l[i], r[i] }; }
    void store (double* l, double* r, uint32_t i) const noexcept
    {
        l[i] = left();
        r[i] = right();
    }
};

//==============================================================================
// Lane-wise helpers, each also for a plain double so that one template serves
// a single value and a pair alike. The selects keep a NaN in x.

inline double absOf (double x) noexcept { return std::fabs (x); }
inline double copySignOf (double magnitude, double sign) noexcept { return std::copysign (magnitude, sign); }
// limit > x ? ... : x pattern: x when x is NaN.
inline double atMost (double x, double limit) noexcept { return x > limit ? limit : x; }
inline double atLeast (double x, double limit) noexcept { return x < limit ? limit : x; }
// a where x > y, b elsewhere (also where either is NaN). For a pair it is a
// mask, never a branch: a comparison that goes either way from one frame to
// the next costs no misprediction.
inline double whereGreater (double x, double y, double a, double b) noexcept { return x > y ? a : b; }
// 2^n for the integer n in the low 12 bits of a double's pattern, 0 <= n < 1024.
inline double powerOfTwoFromLowBits (double pattern) noexcept
{
    uint64_t bits;
    std::memcpy (&bits, &pattern, sizeof bits);
    const uint64_t scaleBits = ((bits & 0xFFFu) + 1023u) << 52;
    double scale;
    std::memcpy (&scale, &scaleBits, sizeof scale);
    return scale;
}

#if KELO_DOUBLE2_VECTOR
inline Double2 absOf (Double2 x) noexcept
{
    const Double2::Bits signMask = { 0x8000000000000000u, 0x8000000000000000u };
    return Double2 ((Double2::Lanes) ((Double2::Bits) x.v & ~signMask));
}
inline Double2 copySignOf (Double2 magnitude, Double2 sign) noexcept
{
    const Double2::Bits signMask = { 0x8000000000000000u, 0x8000000000000000u };
    return Double2 ((Double2::Lanes) (((Double2::Bits) magnitude.v & ~signMask) | ((Double2::Bits) sign.v & signMask)));
}
inline Double2 atMost (Double2 x, Double2 limit) noexcept { return Double2 (x.v > limit.v ? limit.v : x.v); }
inline Double2 atLeast (Double2 x, Double2 limit) noexcept { return Double2 (x.v < limit.v ? limit.v : x.v); }
inline Double2 whereGreater (Double2 x, Double2 y, Double2 a, Double2 b) noexcept { return Double2 (x.v > y.v ? a.v : b.v); }
inline Double2 powerOfTwoFromLowBits (Double2 pattern) noexcept
{
    const Double2::Bits bits = (Double2::Bits) pattern.v;
    return Double2 ((Double2::Lanes) (((bits & 0xFFFu) + 1023u) << 52));
}
#else
inline Double2 absOf (Double2 x) noexcept { return { absOf (x.l), absOf (x.r) }; }
inline Double2 copySignOf (Double2 m, Double2 s) noexcept { return { copySignOf (m.l, s.l), copySignOf (m.r, s.r) }; }
inline Double2 atMost (Double2 x, Double2 limit) noexcept { return { atMost (x.l, limit.l), atMost (x.r, limit.r) }; }
inline Double2 atLeast (Double2 x, Double2 limit) noexcept { return { atLeast (x.l, limit.l), atLeast (x.r, limit.r) }; }
inline Double2 whereGreater (Double2 x, Double2 y, Double2 a, Double2 b) noexcept
{
    return { whereGreater (x.l, y.l, a.l, b.l), whereGreater (x.r, y.r, a.r, b.r) };
}
inline Double2 powerOfTwoFromLowBits (Double2 p) noexcept { return { powerOfTwoFromLowBits (p.l), powerOfTwoFromLowBits (p.r) }; }
#endif

} // namespace kelo
