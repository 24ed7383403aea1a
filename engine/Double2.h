#pragma once

// Two doubles handled as one value: the left and right channel of a frame.
// The loop's output stages (tape chain, post filters, volume and pan) treat
// both channels with the same operations in the same order, so they run on
// pairs. Compilers with vector extensions turn each operation into one
// instruction on both lanes; elsewhere it is two scalar operations with the
// same results. Double4 below does the same for four samples of one channel.
// The only place in the engine that knows about vector types.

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

//==============================================================================
// Four doubles as one value: four consecutive samples of one channel, for
// work that treats every sample alike over a block (the tape chain's
// saturations). Where the processor has 256-bit lanes this is one
// instruction per operation; elsewhere the compiler splits it into two pair
// operations (or four scalar ones), with the same results. Everything here
// is always inlined: a function built for 256-bit lanes must never call an
// out-of-line copy built for the baseline, which passes these values
// differently.
struct Double4
{
#if KELO_DOUBLE2_VECTOR
    typedef double Lanes __attribute__ ((vector_size (32)));
    typedef uint64_t Bits __attribute__ ((vector_size (32)));
    Lanes v;

    [[gnu::always_inline]] Double4 (double all) noexcept : v { all, all, all, all } {}
    [[gnu::always_inline]] explicit Double4 (Lanes lanes) noexcept : v (lanes) {}

    [[gnu::always_inline]] friend Double4 operator+ (Double4 a, Double4 b) noexcept { return Double4 (a.v + b.v); }
    [[gnu::always_inline]] friend Double4 operator- (Double4 a, Double4 b) noexcept { return Double4 (a.v - b.v); }
    [[gnu::always_inline]] friend Double4 operator* (Double4 a, Double4 b) noexcept { return Double4 (a.v * b.v); }
    [[gnu::always_inline]] friend Double4 operator/ (Double4 a, Double4 b) noexcept { return Double4 (a.v / b.v); }

    [[gnu::always_inline]] static Double4 load (const double* p) noexcept
    {
        Lanes lanes;
        std::memcpy (&lanes, p, sizeof lanes);
        return Double4 (lanes);
    }
    [[gnu::always_inline]] void store (double* p) const noexcept { std::memcpy (p, &v, sizeof v); }
#else
    double v[4];

    [[gnu::always_inline]] Double4 (double all) noexcept : v { all, all, all, all } {}

    template <typename Op>
    static Double4 each (Op op) noexcept
    {
        Double4 r (0.0);
        for (int k = 0; k < 4; ++k)
            r.v[k] = op (k);
        return r;
    }

    [[gnu::always_inline]] friend Double4 operator+ (Double4 a, Double4 b) noexcept { return each ([&] (int k) { return a.v[k] + b.v[k]; }); }
    [[gnu::always_inline]] friend Double4 operator- (Double4 a, Double4 b) noexcept { return each ([&] (int k) { return a.v[k] - b.v[k]; }); }
    [[gnu::always_inline]] friend Double4 operator* (Double4 a, Double4 b) noexcept { return each ([&] (int k) { return a.v[k] * b.v[k]; }); }
    [[gnu::always_inline]] friend Double4 operator/ (Double4 a, Double4 b) noexcept { return each ([&] (int k) { return a.v[k] / b.v[k]; }); }

    [[gnu::always_inline]] static Double4 load (const double* p) noexcept { return each ([p] (int k) { return p[k]; }); }
    [[gnu::always_inline]] void store (double* p) const noexcept { std::memcpy (p, v, sizeof v); }
#endif
};

#if KELO_DOUBLE2_VECTOR
[[gnu::always_inline]] inline Double4 absOf (Double4 x) noexcept
{
    const Double4::Bits signMask = (Double4::Bits) Double4 (-0.0).v;
    return Double4 ((Double4::Lanes) ((Double4::Bits) x.v & ~signMask));
}
[[gnu::always_inline]] inline Double4 copySignOf (Double4 magnitude, Double4 sign) noexcept
{
    const Double4::Bits signMask = (Double4::Bits) Double4 (-0.0).v;
    return Double4 ((Double4::Lanes) (((Double4::Bits) magnitude.v & ~signMask) | ((Double4::Bits) sign.v & signMask)));
}
[[gnu::always_inline]] inline Double4 atMost (Double4 x, Double4 limit) noexcept { return Double4 (x.v > limit.v ? limit.v : x.v); }
[[gnu::always_inline]] inline Double4 atLeast (Double4 x, Double4 limit) noexcept { return Double4 (x.v < limit.v ? limit.v : x.v); }
[[gnu::always_inline]] inline Double4 powerOfTwoFromLowBits (Double4 pattern) noexcept
{
    const Double4::Bits bits = (Double4::Bits) pattern.v;
    return Double4 ((Double4::Lanes) (((bits & 0xFFFu) + 1023u) << 52));
}
#else
[[gnu::always_inline]] inline Double4 absOf (Double4 x) noexcept { return Double4::each ([&] (int k) { return absOf (x.v[k]); }); }
[[gnu::always_inline]] inline Double4 copySignOf (Double4 m, Double4 s) noexcept
{
    return Double4::each ([&] (int k) { return copySignOf (m.v[k], s.v[k]); });
}
[[gnu::always_inline]] inline Double4 atMost (Double4 x, Double4 limit) noexcept
{
    return Double4::each ([&] (int k) { return atMost (x.v[k], limit.v[k]); });
}
[[gnu::always_inline]] inline Double4 atLeast (Double4 x, Double4 limit) noexcept
{
    return Double4::each ([&] (int k) { return atLeast (x.v[k], limit.v[k]); });
}
[[gnu::always_inline]] inline Double4 powerOfTwoFromLowBits (Double4 p) noexcept
{
    return Double4::each ([&] (int k) { return powerOfTwoFromLowBits (p.v[k]); });
}
#endif

} // namespace kelo
