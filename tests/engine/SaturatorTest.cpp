// The tape chain's saturator against std::tanh: accuracy over the whole
// double range, oddness, order and bounds, and what it does with the values
// at the edges of the format.

#include "Saturator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace kelo
{
namespace
{

constexpr double maxError = 1e-6; // what the tape chain may differ by
using limits = std::numeric_limits<double>;

// Sorted non-negative magnitudes: a fine linear sweep over the curve's
// working range, a geometric one from the smallest subnormal to the largest
// double, and consecutive doubles around every place where the computation
// changes its exponent (multiples of ln 2 / 2) and where it stops at 1.
std::vector<double> magnitudes()
{
    std::vector<double> m;
    for (double x = 0.0; x < 25.0; x += 1.0 / 65536.0)
        m.push_back (x);
    for (double x = limits::denorm_min(); x < limits::min(); x *= 2.0)
        m.push_back (x);
    for (double x = limits::min(); x < limits::max() / 1.01; x *= 1.01)
        m.push_back (x);
    m.push_back (limits::max());

    std::vector<double> edges { 20.0, limits::min() };
    for (int k = 1; k < 60; ++k)
        edges.push_back (0.5 * 0.6931471805599453 * k);
    for (double edge : edges)
    {
        double x = edge;
        for (int i = 0; i < 300; ++i)
            x = std::nextafter (x, 0.0);
        for (int i = 0; i < 600; ++i, x = std::nextafter (x, limits::infinity()))
            m.push_back (x);
    }

    std::sort (m.begin(), m.end());
    return m;
}

TEST (SaturatorTest, FollowsTanhOverTheWholeRangeOddMonotonicAndBounded)
{
    const auto m = magnitudes();
    ASSERT_GT (m.size(), 1500000u);

    double worst = 0.0, worstAt = 0.0, previous = 0.0;
    size_t outOfOrder = 0, notOdd = 0, beyondOne = 0;

    for (double x : m)
    {
        const double y = saturate (x);
        const double error = std::abs (y - std::tanh (x));
        if (error > worst)
            worst = error, worstAt = x;
        outOfOrder += y < previous ? 1 : 0;
        notOdd += saturate (-x) != -y ? 1 : 0;
        beyondOne += std::abs (y) > 1.0 ? 1 : 0;
        previous = y;
    }

    EXPECT_LE (worst, maxError) << "at " << worstAt;
    // Much closer in fact: the tape chain's reference scene relies on it.
    EXPECT_LE (worst, 1e-15) << "at " << worstAt;
    EXPECT_EQ (outOfOrder, 0u);
    EXPECT_EQ (notOdd, 0u);
    EXPECT_EQ (beyondOne, 0u);
}

TEST (SaturatorTest, SmallSignalsKeepTheirRelativeAccuracy)
{
    // Quiet passages come out as they went in, not rounded to a floor.
    for (double x = 1e-300; x < 0.5; x *= 1.001)
        ASSERT_NEAR (saturate (x) / std::tanh (x), 1.0, 1e-14) << x;
}

TEST (SaturatorTest, EdgesOfTheFormat)
{
    const struct { double in, out; } cases[] = {
        { 0.0, 0.0 },
        { limits::infinity(), 1.0 },
        { -limits::infinity(), -1.0 },
        { limits::max(), 1.0 },
        { limits::lowest(), -1.0 },
        { 20.0, 1.0 },
        { 1e6, 1.0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (saturate (c.in), c.out) << c.in;

    EXPECT_TRUE (std::signbit (saturate (-0.0)));
    EXPECT_FALSE (std::signbit (saturate (0.0)));

    // Subnormal inputs give a result within their own size of tanh, with
    // their sign.
    for (double x : { limits::denorm_min(), limits::min() / 3.0, limits::min() })
    {
        EXPECT_LE (std::abs (saturate (x) - std::tanh (x)), x);
        EXPECT_LE (std::abs (saturate (-x) - std::tanh (-x)), x);
        EXPECT_FALSE (std::signbit (saturate (x)));
        EXPECT_TRUE (std::signbit (saturate (-x)));
    }

    EXPECT_TRUE (std::isnan (saturate (limits::quiet_NaN())));
    EXPECT_TRUE (std::isnan (saturate (-limits::quiet_NaN())));
}

// The block form (the four-lane variant where the processor has one) and
// the pair and four-lane values give exactly the bits of the single-value
// curve, for every length a block's tail can leave and for the values at
// the format's edges, NaN and both zeros among them.
TEST (SaturatorTest, BlocksPairsAndFoursGiveTheSingleValuesBits)
{
    std::vector<double> values;
    for (double x : magnitudes())
        if (values.empty() || x > values.back() * 1.0001 + 1e-3)
            values.insert (values.end(), { x, -x });
    values.insert (values.end(), { 0.0, -0.0, limits::quiet_NaN(), -limits::infinity(), 0.25, -20.0 });
    ASSERT_GT (values.size(), 10000u);

    const auto sameBits = [] (double a, double b) {
        return (std::isnan (a) && std::isnan (b)) || (a == b && std::signbit (a) == std::signbit (b));
    };

    for (const size_t length : { values.size(), size_t (1), size_t (2), size_t (3), size_t (5), size_t (6), size_t (7) })
    {
        SCOPED_TRACE (length);
        for (size_t start = 0; start + length <= values.size(); start += std::max<size_t> (length, 997))
        {
            std::vector<double> block (values.begin() + long (start), values.begin() + long (start + length));
            saturateBlock (block.data(), static_cast<uint32_t> (block.size()));
            for (size_t i = 0; i < length; ++i)
                ASSERT_TRUE (sameBits (block[i], saturate (values[start + i]))) << values[start + i];
        }
    }

    for (size_t i = 0; i + 4 <= values.size(); i += 4)
    {
        double four[4];
        saturate (Double4::load (&values[i])).store (four);
        const Double2 pair = saturate (Double2 (values[i], values[i + 1]));
        for (size_t k = 0; k < 4; ++k)
            ASSERT_TRUE (sameBits (four[k], saturate (values[i + k]))) << values[i + k];
        ASSERT_TRUE (sameBits (pair.left(), saturate (values[i])) && sameBits (pair.right(), saturate (values[i + 1])));
    }
}

} // namespace
} // namespace kelo
