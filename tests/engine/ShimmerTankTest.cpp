/*
 * Each test prepares its own shimmer tank at a sample rate, runs a whole input buffer through
 * process() in one call, and measures the result with the RMS and single-frequency power helpers.
 * Sizes and delay lengths depend on the prepared rate, so no tank is shared across rates. Most
 * behavioural checks feed two tanks the same input and compare their outputs exactly. These cover
 * amount limits, non-finite input, reset, tail decay, null-buffer guards and allocation-free
 * processing.
 */
#include "ShimmerTank.h"

#include "AllocationCounter.h"
#include "TestSignals.h"
#include "TestNumbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kelo
{
namespace
{
using test::nan;
using test::inf;
using test::twoPi;

// Both channels are zero-filled to the same length, and run() sizes its output from the left one,
// so the two vectors must stay equally long.
struct Stereo
{
    std::vector<double> left, right;
    explicit Stereo (size_t n) : left (n, 0.0), right (n, 0.0) {}
};

// One process() call covers the whole input, so every test here sees a single block, and the
// amount is passed through unchanged for the tank to limit.
Stereo run (ShimmerTank& tank, const Stereo& in, double amount)
{
    Stereo out (in.left.size());
    tank.process (in.left.data(), in.right.data(), out.left.data(), out.right.data(),
                  static_cast<uint32_t> (in.left.size()), amount);
    return out;
}

// Writes the same sine to both channels, so a tank that treats the channels alike must give
// identical left and right outputs.
Stereo sine (size_t n, double hz, double rate, double level = 0.5)
{
    Stereo s (n);
    for (size_t i = 0; i < n; ++i)
        s.left[i] = s.right[i] = level * std::sin (twoPi * hz * static_cast<double> (i) / rate);
    return s;
}

// A deterministic noise burst followed by silence.
Stereo burst (size_t burstFrames, size_t totalFrames)
{
    Stereo s (totalFrames);
    // A fixed seed makes every call give the same burst, so outputs from separately prepared tanks
    // can be compared bit for bit.
    uint32_t seed = 12345;
    test::fillNoise (s.left, s.right, seed, 0.5, burstFrames);
    return s;
}

// Power of one frequency in a stretch of signal (Goertzel).
double powerAt (const std::vector<double>& x, size_t from, size_t count, double hz, double rate)
{
    // Goertzel recurrence: after count steps, s1² + s2² − c·s1·s2 is the squared DFT magnitude at
    // hz. Dividing by count² keeps it independent of the stretch length; for example, a sine of
    // amplitude A sitting on a whole bin gives about A²/4.
    const double coefficient = 2.0 * std::cos (twoPi * hz / rate);
    double s1 = 0.0, s2 = 0.0;
    for (size_t i = from; i < from + count; ++i)
    {
        const double s0 = x[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / static_cast<double> (count * count);
}

// Callers always pass a positive count, since a zero count would divide zero by zero.
double rms (const std::vector<double>& x, size_t from, size_t count)
{
    double sum = 0.0;
    for (size_t i = from; i < from + count; ++i)
        sum += x[i] * x[i];
    return std::sqrt (sum / static_cast<double> (count));
}

// Expected sizes scale from the 192 kHz reference by rate / 192000 and are rounded, as the table
// shows: 28000 × 0.2296875 = 6431.25 gives the 44.1 kHz old offset 6431, and 32000 × 0.25 gives
// the 48 kHz new offset 8000. The buffer is a power of two holding the grain, with 1024 as the
// least.
TEST (ShimmerTank, SizesAndDelayLengthsFollowTheRate)
{
    using Lengths = std::array<uint32_t, ShimmerTank::numDelays>;
    const struct
    {
        double rate;
        double expectedRate;
        uint32_t bufferSize;
        int32_t grainLength, oldOffset, newOffset;
        Lengths lengths;
    } cases[] = {
        { 48000.0, 48000.0, 32768, 32768, 7000, 8000, { 142, 379, 107, 277, 672, 1800, 4453, 908, 2656, 3163 } },
        // ceil(0.2296875 x 131072) = 30106 still rounds up to 32768 slots.
        { 44100.0, 44100.0, 32768, 30106, 6431, 7350, { 130, 348, 98, 254, 617, 1654, 4091, 834, 2440, 2906 } },
        { 192000.0, 192000.0, 131072, 131072, 28000, 32000, ShimmerTank::referenceDelayLengths },
        // Tiny rates keep the 1024-slot floor and delays of at least 2.
        { 100.0, 100.0, 1024, 68, 15, 17, { 2, 2, 2, 2, 2, 4, 9, 2, 6, 7 } },
        // Rates that are not positive finite numbers fall back to 48000.
        { 0.0, 48000.0, 32768, 32768, 7000, 8000, { 142, 379, 107, 277, 672, 1800, 4453, 908, 2656, 3163 } },
        { -44100.0, 48000.0, 32768, 32768, 7000, 8000, { 142, 379, 107, 277, 672, 1800, 4453, 908, 2656, 3163 } },
        { nan, 48000.0, 32768, 32768, 7000, 8000, { 142, 379, 107, 277, 672, 1800, 4453, 908, 2656, 3163 } },
        { inf, 48000.0, 32768, 32768, 7000, 8000, { 142, 379, 107, 277, 672, 1800, 4453, 908, 2656, 3163 } },
    };

    for (const auto& c : cases)
    {
        // A fresh tank for each case means an earlier prepare() cannot leave sizes behind.
        ShimmerTank tank;
        tank.prepare (c.rate);
        EXPECT_EQ (tank.getSampleRate(), c.expectedRate) << c.rate;
        EXPECT_DOUBLE_EQ (tank.getRateScale(), c.expectedRate / 192000.0) << c.rate;
        EXPECT_EQ (tank.getBufferSize(), c.bufferSize) << c.rate;
        EXPECT_EQ (tank.getGrainLength(), c.grainLength) << c.rate;
        EXPECT_EQ (tank.getGrainOldOffset(), c.oldOffset) << c.rate;
        EXPECT_EQ (tank.getGrainNewOffset(), c.newOffset) << c.rate;
        EXPECT_EQ (tank.getDelayLengths(), c.lengths) << c.rate;
    }
}

TEST (ShimmerTank, OutputIsTheInputOneOctaveUp)
{
    constexpr double rate = 48000.0;
    const size_t n = 96000;

    for (const double hz : { 300.0, 750.0 })
    {
        ShimmerTank tank;
        tank.prepare (rate);
        const auto out = run (tank, sine (n, hz, rate), 1.0);

        // Skip the first half second while the network fills.
        const size_t from = 24000, count = n - from;
        const double octave = powerAt (out.left, from, count, 2.0 * hz, rate);
        const double fundamental = powerAt (out.left, from, count, hz, rate);
        const double fifth = powerAt (out.left, from, count, 1.5 * hz, rate);

        EXPECT_GT (octave, 0.0) << hz;
        // The octave must be at least 30 dB above both the input frequency and the fifth, so a
        // tank passing the dry signal or shifting by some other interval fails.
        EXPECT_GT (octave, 1000.0 * fundamental) << hz;
        EXPECT_GT (octave, 1000.0 * fifth) << hz;
        EXPECT_EQ (out.left, out.right) << hz;
    }
}

TEST (ShimmerTank, AmountIsLimitedAndNaNAmountSilencesOnlyTheOutput)
{
    const auto in = burst (4800, 24000);

    ShimmerTank atTwo, atThree;
    atTwo.prepare (48000.0);
    atThree.prepare (48000.0);
    // Amounts 2 and 3 give the same output, so the amount is capped at or below 2. The negative
    // amount below gives silence, so the lower limit sits at or above zero.
    const auto two = run (atTwo, in, 2.0);
    EXPECT_EQ (run (atThree, in, 3.0).left, two.left);
    EXPECT_GT (rms (two.left, 0, two.left.size()), 0.0);

    ShimmerTank atNegative;
    atNegative.prepare (48000.0);
    const auto negative = run (atNegative, in, -1.0);
    EXPECT_EQ (rms (negative.left, 0, negative.left.size()), 0.0);

    // A NaN amount gives silence, but the network still takes the burst in,
    // so a later block with an audible amount still rings.
    ShimmerTank muted;
    muted.prepare (48000.0);
    const auto silent = run (muted, in, nan);
    EXPECT_EQ (rms (silent.left, 0, silent.left.size()), 0.0);
    EXPECT_EQ (rms (silent.right, 0, silent.right.size()), 0.0);

    // Same tank, now with silent input: any sound here can only come from the burst taken in while
    // the output was muted.
    const auto after = run (muted, Stereo (24000), 1.0);
    EXPECT_GT (rms (after.left, 0, after.left.size()), 1e-4);
}

TEST (ShimmerTank, NonFiniteInputCountsAsZero)
{
    auto clean = burst (4800, 24000);
    auto poisoned = clean;
    // Each poisoned position is zeroed in the clean copy, so equal outputs prove that NaN and both
    // infinities are read as zero. The right channel is poisoned one frame later, at most frame
    // 23032, which stays in range.
    for (size_t i = 100; i < 24000; i += 997)
    {
        clean.left[i] = 0.0;
        clean.right[i + 1] = 0.0;
        poisoned.left[i] = (i % 2 == 0) ? nan : inf;
        poisoned.right[i + 1] = -inf;
    }

    ShimmerTank a, b;
    a.prepare (48000.0);
    b.prepare (48000.0);
    const auto expected = run (a, clean, 1.0);
    const auto got = run (b, poisoned, 1.0);

    EXPECT_EQ (got.left, expected.left);
    for (const double v : got.left)
        ASSERT_TRUE (std::isfinite (v));
}

TEST (ShimmerTank, TailDecaysAfterABurst)
{
    ShimmerTank tank;
    tank.prepare (48000.0);
    const size_t second = 48000;
    const auto out = run (tank, burst (4800, 6 * second), 2.0);

    // Each one-second window must be quieter than the one before, and the sixth must fall below 5
    // % of the first.
    double previous = rms (out.left, 0, second);
    EXPECT_GT (previous, 1e-3);
    for (size_t s = 1; s < 6; ++s)
    {
        const double now = rms (out.left, s * second, second);
        EXPECT_LT (now, previous) << "second " << s;
        previous = now;
    }
    EXPECT_LT (previous, 0.05 * rms (out.left, 0, second));
}

TEST (ShimmerTank, ResetStartsTheSameSequenceAgain)
{
    const auto in = burst (24000, 48000);

    ShimmerTank fresh;
    fresh.prepare (48000.0);
    const auto expected = run (fresh, in, 1.0);

    ShimmerTank used;
    used.prepare (48000.0);
    run (used, sine (30000, 440.0, 48000.0), 2.0);
    // After reset the grain offsets are back at their prepared 48 kHz values. The bit-exact match
    // with a fresh tank shows that nothing from the 440 Hz run still affects the output.
    used.reset();
    EXPECT_EQ (used.getGrainOldOffset(), 7000);
    EXPECT_EQ (used.getGrainNewOffset(), 8000);
    EXPECT_EQ (run (used, in, 1.0).left, expected.left);
}

TEST (ShimmerTank, UnpreparedOrMissingBuffersWriteNothing)
{
    const auto in = burst (256, 256);

    ShimmerTank unprepared;
    Stereo out (256);
    // The output is pre-filled with 7.0 so that any write shows. An unprepared tank zeroes the
    // left output, but a prepared tank given any null buffer leaves the 7.0 in place.
    std::fill (out.left.begin(), out.left.end(), 7.0);
    unprepared.process (in.left.data(), in.right.data(), out.left.data(), out.right.data(), 256, 1.0);
    EXPECT_EQ (out.left, std::vector<double> (256, 0.0));

    ShimmerTank tank;
    tank.prepare (48000.0);
    std::fill (out.left.begin(), out.left.end(), 7.0);
    tank.process (in.left.data(), nullptr, out.left.data(), out.right.data(), 256, 1.0);
    tank.process (nullptr, in.right.data(), out.left.data(), out.right.data(), 256, 1.0);
    tank.process (in.left.data(), in.right.data(), nullptr, out.right.data(), 256, 1.0);
    EXPECT_EQ (out.left, std::vector<double> (256, 7.0));
}

TEST (ShimmerTank, ProcessAllocatesNothing)
{
    ShimmerTank tank;
    tank.prepare (48000.0);
    const auto in = burst (48000, 48000);
    Stereo out (48000);

    test::ScopedAllocationCounter counter;
    // Long enough for several grains, each of which draws from the generator.
    tank.process (in.left.data(), in.right.data(), out.left.data(), out.right.data(), 48000, 1.5);
    // reset() runs inside the counter's scope too, so it must not allocate or wait on a lock
    // either.
    tank.reset();
    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_EQ (counter.lockWaits(), 0u);
}
} // namespace
} // namespace kelo
