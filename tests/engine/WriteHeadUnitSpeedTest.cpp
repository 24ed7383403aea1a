// The write head's speed-1 write against its general write: over a pass that
// starts from a fresh writer, leaves speed 1 for slower, faster and backward
// tapes and comes back (with and without a fraction left in the resamplers),
// both leave the same buffers and write the same frames, bit for bit.

#include "WriteHead.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace kelo
{
namespace
{

constexpr uint32_t capacity = 3000, windowStart = 1000, windowEnd = 1900;

struct Writer
{
    WriteHead head;
    std::vector<double> left = std::vector<double> (capacity), right = std::vector<double> (capacity);
    std::vector<uint32_t> frames;

    Writer()
    {
        head.reset (48000.0);
        head.setWriting (true);
        for (uint32_t i = 0; i < capacity; ++i)
        {
            left[i] = 0.4 * std::sin (0.031 * i);
            right[i] = 0.3 * std::cos (0.017 * i);
        }
    }

    // Returns whether the speed-1 write took the frame.
    bool write (double playPhase, double rate, double in, const WriteGains& gains, bool unitSpeedAllowed)
    {
        WriteTarget target { left.data(), right.data(), capacity, windowStart, windowEnd, playPhase, rate };
        head.setRate (rate);
        head.writtenFrames().clear();

        const bool unit = unitSpeedAllowed && head.canWriteAtUnitSpeed();
        if (unit)
            head.writeAtUnitSpeed (target, in, -0.5 * in, BlendGains::of (gains));
        else
            head.write (target, in, -0.5 * in, gains);

        const auto& list = head.writtenFrames();
        frames.insert (frames.end(), list.frames, list.frames + list.count);
        return unit;
    }
};

bool sameBits (const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (double)) == 0;
}

TEST (WriteHeadUnitSpeedTest, SpeedOneWriteMatchesTheGeneralWrite)
{
    const struct
    {
        double rate;
        int frames;
        double keepFilterHz;
    } segments[] = {
        { 1.0, 2, 0.0 },       // from a fresh writer: the resampler history
        { 1.5, 5, 0.0 },       // is not full yet when the tape speeds up
        { 1.0, 60, 0.0 },      // a half-frame fraction left, which speed 1
                               // keeps: the general write interpolates
        { 0.5, 33, 0.0 },      // back to no fraction
        { 1.0, 80, 2500.0 },
        { 1.5, 22, 2500.0 },   // a fast tape low-passed
        { 1.0, 90, 1200.0 },
        { -1.0, 120, 1200.0 }, // a turn moves the writer
        { -1.5, 10, 1200.0 },  // the first frame at a new speed
        { -1.0, 50, 0.0 },
        { 2.25, 16, 0.0 },
        { 1.0, 1000, 0.0 },    // across the window edge
    };

    Writer general, unit;
    double phase = windowStart + 20.25;
    int unitFrames = 0, n = 0;

    for (const auto& s : segments)
    {
        const WriteGains gains { 0.8, 0.6, s.keepFilterHz };

        for (int k = 0; k < s.frames; ++k, ++n)
        {
            const double in = 0.25 * std::sin (0.05 * n) + 1e-4 * n;
            general.write (phase, s.rate, in, gains, false);
            unitFrames += unit.write (phase, s.rate, in, gains, true) ? 1 : 0;

            phase += s.rate;
            if (phase >= windowEnd)
                phase -= windowEnd - windowStart;
            else if (phase < windowStart)
                phase += windowEnd - windowStart;
        }

        SCOPED_TRACE (testing::Message() << "after rate " << s.rate);
        ASSERT_TRUE (sameBits (general.left, unit.left));
        ASSERT_TRUE (sameBits (general.right, unit.right));
        ASSERT_EQ (general.frames, unit.frames);
    }

    // The speed-1 write took most speed-1 frames, not those with a fraction.
    EXPECT_GT (unitFrames, 1000);
    EXPECT_LT (unitFrames, 1402);
}

} // namespace
} // namespace kelo
