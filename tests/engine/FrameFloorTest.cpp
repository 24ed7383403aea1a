// floorOf against std::floor, bit for bit, at the edges of its short path.

#include "WindowMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace kelo
{
namespace
{

TEST (FrameFloorTest, MatchesStdFloorBitForBit)
{
    // At and above 2^52 every double is a whole number, so floor must hand it back unchanged; the
    // value just below 2^52 and the one just above test both sides of that bound.
    const double twoTo52 = 4503599627370496.0;
    const double values[] = {
        0.0, -0.0, 0.25, 1.0, 1.5, 0.9999999999999999, 95999.75, 119999.99999999999,
        std::nextafter (twoTo52, 0.0), twoTo52, twoTo52 + 2.0, 1e300,
        -0.25, -1.0, -1.5, -95999.75, -twoTo52 - 2.0, -1e300,
        std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
    };

    for (const double x : values)
    {
        const double expected = std::floor (x), actual = floorOf (x);
        // Comparing bytes rather than using == tells -0.0 apart from 0.0. So floor(-0.0) must keep
        // its sign, while floor(-0.25) and floor(-denorm_min) must both give -1.0.
        EXPECT_EQ (std::memcmp (&expected, &actual, sizeof (double)), 0) << x;
    }

    // NaN never compares equal and its bits may differ, so only NaN-ness is checked.
    EXPECT_TRUE (std::isnan (floorOf (std::numeric_limits<double>::quiet_NaN())));
}

} // namespace
} // namespace kelo
