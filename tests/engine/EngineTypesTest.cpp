/*
 * Checks the engine's small value types and helpers with table-driven cases: status text lookup,
 * VoiceHandle bit packing, LinearRamp lengths and stepping, the dB and cutoff conversions, and the
 * fixed-range clamps. Non-finite inputs come from TestNumbers as inf and nan, and each case shows
 * how these special values are mapped, rejected or passed through.
 */
#include "EngineTypes.h"
#include "TestNumbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelo
{
namespace
{
using test::inf;
using test::nan;

// Only codes 0 to 6 have names; 7 and every code above it map to unknown_status. Both the uint8_t
// and the EngineStatus overloads must agree.
TEST (EngineStatusText, EveryCodeHasItsTextAndOthersAreUnknown)
{
    const struct
    {
        int code;
        const char* text;
    } cases[] = {
        { 0, "ok" },
        { 1, "invalid_argument" },
        { 2, "invalid_voice_id" },
        { 3, "capacity_exceeded" },
        { 4, "null_pointer" },
        { 5, "queue_overflow" },
        { 6, "invalid_state" },
        { 7, "unknown_status" },
        { 200, "unknown_status" },
        { 255, "unknown_status" },
    };

    for (const auto& c : cases)
    {
        EXPECT_STREQ (engineStatusText (static_cast<uint8_t> (c.code)), c.text) << "code " << c.code;
        EXPECT_STREQ (engineStatusText (static_cast<EngineStatus> (c.code)), c.text) << "code " << c.code;
    }
}

TEST (VoiceHandle, PacksIndexLowAndGenerationHigh)
{
    // toBits puts the generation in the high 32 bits: {3, 7} gives 0x0000000700000003.
    // voiceHandleKey reverses the halves and gives 0x0000000300000007, and fromBits must undo
    // toBits.
    const VoiceHandle h { 3, 7 };
    EXPECT_EQ (h.toBits(), (uint64_t { 7 } << 32) | 3u);
    EXPECT_EQ (VoiceHandle::fromBits (h.toBits()), h);
    EXPECT_EQ (voiceHandleKey (h), (uint64_t { 3 } << 32) | 7u);

    // The invalid handle has an all-ones index and generation 0. Equality compares both fields, so
    // a change in either one makes the handles differ.
    EXPECT_EQ (VoiceHandle::invalid().index, 0xFFFFFFFFu);
    EXPECT_EQ (VoiceHandle::invalid().generation, 0u);
    EXPECT_NE (h, (VoiceHandle { 3, 8 }));
    EXPECT_NE (h, (VoiceHandle { 4, 7 }));
}

// Frames are seconds × rate rounded to the nearest integer, never below 1. For example, 0.0005 ×
// 48000 = 24 and 0.05 × 44100 = 2205. Zero, negative or NaN inputs give 1, while infinite or
// overflowing products saturate at 0xFFFFFFFF.
TEST (LinearRamp, RampLengthsFromSeconds)
{
    const struct
    {
        double seconds, rate;
        uint32_t frames;
    } cases[] = {
        { 0.0005, 48000.0, 24 },
        { 0.00001, 48000.0, 1 }, // llround(0.48) = 0, raised to 1
        { 0.0, 48000.0, 1 },
        { -1.0, 48000.0, 1 },
        { 1.0, 0.0, 1 },
        { 1.0, -48000.0, 1 },
        { 0.05, 44100.0, 2205 },
        { 0.0000104167, 48000.0, 1 }, // 0.5 rounds away from zero to 1
        { inf, 48000.0, 0xFFFFFFFFu },   // never converted to an integer
        { 1.0, inf, 0xFFFFFFFFu },
        { nan, 48000.0, 1 },
        { 1e300, 48000.0, 0xFFFFFFFFu },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (rampFramesFor (c.seconds, c.rate), c.frames) << c.seconds << " s at " << c.rate;
        // setRampSeconds must store the same length that rampFramesFor computes.
        LinearRamp ramp;
        ramp.setRampSeconds (c.seconds, c.rate);
        EXPECT_EQ (ramp.rampFrames, c.frames) << c.seconds << " s at " << c.rate;
    }
}

// Without any ramp length set, setTarget lands on the target at once, and next keeps returning it.
TEST (LinearRamp, OneFrameRampJumps)
{
    LinearRamp ramp;
    ramp.setTarget (0.8);
    EXPECT_EQ (ramp.current, 0.8);
    EXPECT_EQ (ramp.next(), 0.8);
}

// Starting from 0 with a 4-frame ramp, each next adds 0.25. Once the target is reached, further
// calls hold it.
TEST (LinearRamp, FourFrameRampReachesTargetOnFourthStep)
{
    LinearRamp ramp;
    ramp.rampFrames = 4;
    ramp.setTarget (1.0);

    const double expected[] = { 0.25, 0.5, 0.75, 1.0, 1.0 };
    for (double e : expected)
        EXPECT_DOUBLE_EQ (ramp.next(), e);
    EXPECT_EQ (ramp.current, 1.0); // exactly the target, no rounding residue
}

// After one step, current is 0.25. The new 2-frame ramp restarts from there: 0.25 + (1.0 − 0.25) /
// 2 = 0.625, then 1.0.
TEST (LinearRamp, RampSecondsRestartsTowardThePresentTarget)
{
    LinearRamp ramp;
    ramp.rampFrames = 4;
    ramp.setTarget (1.0);
    ramp.next(); // 0.25

    ramp.setRampSeconds (2.0 / 48000.0, 48000.0); // 2 frames from 0.25
    EXPECT_DOUBLE_EQ (ramp.next(), 0.625);
    EXPECT_EQ (ramp.next(), 1.0);

    // setTarget starts a 2-frame ramp toward 0. Setting 0 s then shortens the ramp to 1 frame, and
    // the ramp restarts, which lands on 0 immediately.
    ramp.setTarget (0.0);
    ramp.setRampSeconds (0.0, 48000.0); // immediate
    EXPECT_EQ (ramp.current, 0.0);
    EXPECT_EQ (ramp.rampFrames, 1u);
}

// A change as small as 1e-13 skips the 100-frame ramp. progress is set to rampFrames, which marks
// the ramp as finished.
TEST (LinearRamp, TinyChangeIsImmediate)
{
    LinearRamp ramp;
    ramp.rampFrames = 100;
    ramp.setTarget (1e-13);
    EXPECT_EQ (ramp.current, 1e-13);
    EXPECT_EQ (ramp.progress, 100u);
}

// The gain is 10^(dB / 20): 24 dB gives about 15.85 and −6 dB about 0.501. −∞ gives exactly 0, and
// NaN stays NaN.
TEST (Conversions, DbToGain)
{
    EXPECT_EQ (dbToGain (-inf), 0.0);
    EXPECT_EQ (dbToGain (0.0), 1.0);
    EXPECT_NEAR (dbToGain (24.0), 15.848931924611133, 1e-12);
    EXPECT_NEAR (dbToGain (-6.0), 0.501187233627272, 1e-12);
    EXPECT_TRUE (std::isnan (dbToGain (nan)));
}

// A non-finite or non-positive cutoff is sanitized to 0 and counts as off. Positive values are
// clamped into 20 to 20000 Hz, so 5 Hz becomes 20 Hz.
TEST (Conversions, CutoffSanitizingAgreesWithOffTest)
{
    const struct
    {
        double hz, sanitized;
        bool off;
    } cases[] = {
        { nan, 0.0, true },
        { inf, 0.0, true },
        { -inf, 0.0, true },
        { 0.0, 0.0, true },
        { -5.0, 0.0, true },
        { 5.0, 20.0, false },
        { 20.0, 20.0, false },
        { 1000.0, 1000.0, false },
        { 30000.0, 20000.0, false },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (sanitizeCutoffHz (c.hz), c.sanitized) << c.hz;
        EXPECT_EQ (isCutoffOff (c.hz), c.off) << c.hz;
    }
}

// Each clamp is checked one unit past both bounds, at ±∞ and at its midpoint. NaN must come back
// as NaN rather than being pinned to a bound.
TEST (Clamps, BoundsOfEveryFixedRangeAndNaNPassesThrough)
{
    const struct
    {
        const char* name;
        double (*clamp) (double);
        double min, max;
    } cases[] = {
        { "fade", clampFadeSeconds, 0.0, 10.0 },
        { "unit", clampUnit, 0.0, 1.0 },
        { "secondsTo20", clampSecondsTo20, 0.0, 20.0 },
        { "resetEvery", clampResetEverySeconds, 0.0, 60.0 },
        { "percent", clampPercent, 0.0, 100.0 },
        { "rate", clampPlaybackRate, -4.0, 4.0 },
        { "pan", clampPan, -1.0, 1.0 },
        { "bassBoost", clampBassBoostDb, 0.0, 24.0 },
        { "bassFrequency", clampBassFrequencyHz, 32.70319566257483, 261.6255653005986 },
        { "bassQ", clampBassQ, 0.25, 4.0 },
        { "bias", clampTapeBias, -2.0, 2.0 },
        { "pregain", clampTapePregain, 0.0, 16.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (c.clamp (c.min - 1.0), c.min);
        EXPECT_EQ (c.clamp (c.max + 1.0), c.max);
        EXPECT_EQ (c.clamp (-inf), c.min);
        EXPECT_EQ (c.clamp (inf), c.max);
        // The midpoint is always inside the range; for rate it is (−4 + 4) / 2 = 0.
        const double inside = (c.min + c.max) / 2.0;
        EXPECT_EQ (c.clamp (inside), inside);
        EXPECT_TRUE (std::isnan (c.clamp (nan)));
    }

    // The generic clampToRange follows the same rules as the named clamps.
    EXPECT_TRUE (std::isnan (clampToRange (nan, { 0.0, 1.0 })));
    EXPECT_EQ (clampToRange (2.0, { 0.0, 1.0 }), 1.0);
}

} // namespace
} // namespace kelo
