// The arithmetic of stepping and dragging footer values.

#include "FooterStepping.h"

#include "Semitones.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelo
{
namespace
{

using test::semitones;

TEST (FooterStepping, LoopLengthMovesByMillisecondsBelowTheKneeAndTenthsAbove)
{
    double v = 1.998;
    const std::pair<int, double> presses[] = { { +1, 1.999 }, { +1, 2.0 }, { +1, 2.1 }, { -1, 2.0 }, { -1, 1.999 } };
    for (const auto& [direction, expected] : presses)
    {
        v = stepLoopLength (v, direction, 1, 0.005, 60.0);
        EXPECT_NEAR (v, expected, 1e-12);
    }

    EXPECT_NEAR (stepLoopLength (1.999, +1, 3, 0.005, 60.0), 2.2, 1e-12); // the knee caps one step only
    EXPECT_NEAR (stepLoopLength (2.05, -1, 1, 0.005, 60.0), 2.0, 1e-12);
    EXPECT_EQ (stepLoopLength (60.0, +1, 1, 0.005, 60.0), 60.0);
    EXPECT_EQ (stepLoopLength (0.005, -1, 4, 0.005, 60.0), 0.005);
    EXPECT_NEAR (stepLoopLength (1.5, +1, 1, 0.005, 1.5), 1.5, 1e-12);   // a short buffer moves the knee down
    EXPECT_NEAR (stepLoopLength (1.2344, +1, 1, 0.005, 60.0), 1.235, 1e-12); // whole milliseconds below the knee
    EXPECT_NEAR (stepLoopLength (30.0, +1, 1, 60.0, 0.005), 30.1, 1e-12);  // bounds in either order
}

TEST (FooterStepping, FrequenciesMoveOneSemitonePerPress)
{
    EXPECT_DOUBLE_EQ (stepFrequencySemitone (1000.0, 1.0, 20.0, 18000.0), 1000.0 * semitones (1));
    EXPECT_DOUBLE_EQ (stepFrequencySemitone (1000.0, 5.5, 20.0, 18000.0), 1000.0 * semitones (1));
    EXPECT_DOUBLE_EQ (stepFrequencySemitone (1000.0, -2.0, 20.0, 18000.0), 1000.0 * semitones (-1));
    EXPECT_EQ (stepFrequencySemitone (18000.0, 1.0, 20.0, 18000.0), 18000.0);
    EXPECT_EQ (stepFrequencySemitone (0.0, 0.0, 20.0, 18000.0), 20.0);
    EXPECT_DOUBLE_EQ (stepFrequencySemitone (-3.0, 1.0, 20.0, 18000.0), 20.0 * semitones (1));
}

TEST (FooterStepping, RecordKeepFrequencyPassesThroughOff)
{
    const struct
    {
        double value, delta, expected;
    } cases[] = {
        { 0.0, -1.0, 20000.0 },                     // "All" down lands on the top
        { 0.0, -2.0, 20000.0 * semitones (-1) },    // and the second step goes on from there
        { 20000.0, 1.0, 0.0 },                      // the top up is "All"
        { 19000.0, 1.0, 0.0 },
        { 0.0, 1.0, 0.0 },                          // "All" up stays
        { std::nan (""), 1.0, 0.0 },
        { 1000.0, 1.0, 1000.0 * semitones (1) },
        { 1000.0, -2.0, 1000.0 * semitones (-2) },
        { 20.0, -1.0, 20.0 },
        { -5.0, 0.0, -5.0 },                        // no step, no change
    };
    for (const auto& c : cases)
    {
        const double result = stepRecordKeepFrequency (c.value, c.delta, 0.0, 20.0, 20000.0);
        EXPECT_NEAR (result, c.expected, 1e-9) << c.value << " by " << c.delta;
    }
}

TEST (FooterStepping, RateMovesByTenthsOfASemitoneAndLinearlyNearZero)
{
    const struct
    {
        double rate, delta, expected;
    } cases[] = {
        { 1.0, 3.0, semitones (0.3) },           // an accelerated press
        { 1.0, -1.0, semitones (-0.1) },
        { semitones (0.1004), 1.0, semitones (0.2) }, // snapped to the grid first
        { 0.1, -1.0, 0.09 },
        { -0.12, 1.0, -0.11 },
        { 0.125, -1.0, 0.12 },                   // the edge toward zero is linear
        { 0.125, 1.0, semitones (-35.9) },       // away from zero it is not
        { 0.05, -10.0, -0.05 },                  // may cross into reverse
        { -0.5, 1.0, -0.5 * semitones (-0.1) },  // toward zero in magnitude
        { 4.0, 1.0, 4.0 },
        { -4.0, -1.0, -4.0 },
        { 6.0, 0.0, 4.0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (stepRateTenthSemitone (c.rate, c.delta), c.expected, 1e-12) << c.rate << " by " << c.delta;
}

TEST (FooterStepping, RateMovesAlongTheChosenScale)
{
    const uint8_t major = 1, minor = 2, intervals = 3;
    const struct
    {
        double rate, delta;
        uint8_t mode;
        double expected;
    } cases[] = {
        { 1.0, 1.0, major, semitones (2) },
        { 1.0, 1.0, intervals, semitones (4) },
        { 1.0, -1.0, major, semitones (-1) },
        { 1.0, 2.0, major, semitones (4) },
        { semitones (2), 1.0, minor, semitones (3) },
        { semitones (3), 1.0, major, semitones (5) },  // off the scale: snap, then one degree on
        { semitones (1), 1.0, major, semitones (4) },  // halfway: the degree in the direction wins
        { semitones (1), -1.0, major, semitones (-1) },
        { -1.0, 1.0, major, -semitones (-1) },         // reverse: up moves toward zero
        { -1.0, -1.0, major, -semitones (2) },
        { 4.0, 1.0, major, 4.0 },
        { 0.1, -1.0, major, 0.09 },                    // the linear zone near zero is shared
        { 2.0, 0.0, intervals, 2.0 },
        { 1.0, 1.0, 9, semitones (2) },                // an unknown mode uses the major scale
    };
    for (const auto& c : cases)
        EXPECT_NEAR (stepRateOnScale (c.rate, c.delta, c.mode), c.expected, 1e-12)
            << c.rate << " by " << c.delta << " mode " << int (c.mode);
}

TEST (FooterStepping, BeatQuantaSnapAndStep)
{
    const double q = 0.5; // a quarter note at 120 BPM
    EXPECT_EQ (snapLoopLength (1.3, q), 1.5);
    EXPECT_EQ (snapLoopLength (1.25, q), 1.5); // halves away from zero
    EXPECT_EQ (snapLoopLength (0.1, q), 0.5);
    EXPECT_EQ (snapLoopLength (700.0, q), 600.0);
    EXPECT_EQ (snapLoopLength (700.0, 0.0), 600.0);
    EXPECT_EQ (snapLoopLength (-1.0, 0.0), 0.0);

    EXPECT_EQ (snapResetEvery (0.25, q), 0.0);
    EXPECT_EQ (snapResetEvery (0.26, q), 0.5);
    EXPECT_EQ (snapResetEvery (1.24, q), 1.0);
    EXPECT_EQ (snapResetEvery (61.0, q), 60.0);
    EXPECT_EQ (snapResetEvery (61.0, 0.0), 60.0);
    EXPECT_EQ (snapResetEvery (5.3, 0.0), 5.3);

    EXPECT_EQ (stepQuantizedResetEvery (0.0, +1, 1, q), 0.5);
    EXPECT_EQ (stepQuantizedResetEvery (0.5, -1, 1, q), 0.0); // down to off
    EXPECT_EQ (stepQuantizedResetEvery (1.0, +1, 2, q), 2.0);
    EXPECT_EQ (stepQuantizedResetEvery (60.0, +1, 1, q), 60.0);
    EXPECT_EQ (stepQuantizedResetEvery (1.1, -1, 1, q), 0.5);

    EXPECT_EQ (stepQuantizedLoopLength (1.5, +1, 1, q), 2.0);
    EXPECT_EQ (stepQuantizedLoopLength (1.3, +1, 1, q), 2.0);
    EXPECT_EQ (stepQuantizedLoopLength (0.5, -1, 3, q), 0.5);
    EXPECT_EQ (stepQuantizedLoopLength (600.0, +1, 1, q), 600.0);
    EXPECT_EQ (stepQuantizedLoopLength (3.0, -1, 2, 2.0), 2.0);
}

TEST (FooterStepping, DragPositionsGiveValuesFromTopToBottom)
{
    EXPECT_EQ (volumeFromDragPosition (0.0), 12.0);
    EXPECT_EQ (volumeFromDragPosition (0.5), 0.0);
    EXPECT_EQ (volumeFromDragPosition (1.0), -160.0);
    EXPECT_EQ (volumeFromDragPosition (0.25), 6.0);
    EXPECT_NEAR (volumeFromDragPosition (0.75), -6.0206, 1e-4);
    EXPECT_EQ (volumeFromDragPosition (-3.0), 12.0);

    EXPECT_EQ (rateFromDragPosition (0.0), 4.0);
    EXPECT_EQ (rateFromDragPosition (1.0), -4.0);
    EXPECT_EQ (rateFromDragPosition (0.5), 0.0); // no detent at 0
    EXPECT_EQ (rateFromDragPosition ((4.0 - 0.99) / 8.0), 1.0);
    EXPECT_EQ (rateFromDragPosition ((4.0 + 0.51) / 8.0), -0.5);
    const double pulled = rateFromDragPosition ((4.0 - 1.1) / 8.0);
    EXPECT_GT (pulled, 1.0);
    EXPECT_LT (pulled, 1.1 - 0.02); // pulled toward the detent
    EXPECT_NEAR (rateFromDragPosition ((4.0 - 1.2) / 8.0), 1.2, 1e-12); // beyond the pull

    EXPECT_EQ (loopLengthFromDragPosition (0.0, 0.005, 60.0), 60.0);
    EXPECT_NEAR (loopLengthFromDragPosition (0.7, 0.005, 60.0), 2.0, 1e-12); // 70 % of the travel above 2 s
    EXPECT_NEAR (loopLengthFromDragPosition (0.35, 0.005, 60.0), 31.0, 1e-9);
    EXPECT_NEAR (loopLengthFromDragPosition (0.8, 0.005, 60.0), 1.335, 1e-12);
    EXPECT_EQ (loopLengthFromDragPosition (1.0, 0.005, 60.0), 0.005);
    EXPECT_EQ (loopLengthFromDragPosition (0.0, 0.005, 1.5), 1.5); // no knee inside: linear
    EXPECT_NEAR (loopLengthFromDragPosition (0.5, 0.005, 1.005), 0.505, 1e-12);

    EXPECT_EQ (linearFromDragPosition (0.25, 0.0, 100.0), 75.0);
}

TEST (FooterStepping, HeldKeysAccelerateUpToEightfold)
{
    double now = 1000.0;
    KeyRepeatAcceleration acceleration ([&now] { return now; });

    for (int repeat = 0; repeat <= 30; ++repeat)
    {
        const double expected = std::min (1.0 + 0.25 * repeat, 8.0);
        EXPECT_EQ (acceleration.next (+1.0, +1), expected) << "repeat " << repeat;
        now += 100.0;
    }

    now += 100.0; // 200 ms since the last press: back to 1
    EXPECT_EQ (acceleration.next (+1.0, +1), 1.0);
    now += 50.0;
    EXPECT_EQ (acceleration.next (+1.0, +1), 1.25);
    now += 50.0;
    EXPECT_EQ (acceleration.next (-1.0, -1), -1.0); // the other direction starts again
    now += 159.0;
    EXPECT_EQ (acceleration.next (-1.0, -1), -1.25);
    now += 160.0;
    EXPECT_EQ (acceleration.next (-1.0, -1), -1.0);
}

TEST (FooterStepping, StepCountIsTheMagnitudeAtLeastOne)
{
    EXPECT_EQ (stepCount (0.0), 1);
    EXPECT_EQ (stepCount (-1.25), 1);
    EXPECT_EQ (stepCount (2.999999999999), 3);
    EXPECT_EQ (stepCount (-8.0), 8);
    EXPECT_EQ (stepCount (std::nan ("")), 1);
}

} // namespace
} // namespace kelo
