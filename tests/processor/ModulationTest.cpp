/*
 * Checks the LFO helpers and how host parameter moves reach loops. evaluateLfo is expected to
 * trace a sine between min and max. alignLfoPhase is expected to move the phase so that the LFO
 * passes through a given value at a given time, keeping its direction of travel. The last test
 * drives host parameters through a processor and reads the selected loop's settings back.
 */
#include "Modulation.h"
#include "ProcessorRig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelo
{
namespace
{

// Builds an enabled LFO. initialized=false gives one that was never set up.
LfoState lfo (double min, double max, double period, double phase, bool initialized = true)
{
    LfoState state;
    state.enabled = true;
    state.initialized = initialized;
    state.min = min;
    state.max = max;
    state.period = period;
    state.phase = phase;
    return state;
}

// The value is the centre plus half the range times sin(2π·t/period + phase). With bounds 0..1 and
// period 2, t=0.5 is a quarter period, which gives 1.0. A zero period is limited to 1 ms, so
// t=0.25 ms is again a quarter, reaching the top value 2.0. An uninitialized LFO gives 0.
TEST (Lfo, EvaluatesASineBetweenItsBounds)
{
    const double pi = juce::MathConstants<double>::pi;
    struct Case
    {
        LfoState lfo;
        double t;
        double expected;
    };
    const Case cases[] = {
        { lfo (0.0, 1.0, 2.0, 0.0, false), 0.5, 0.0 }, // never set up
        { lfo (0.0, 1.0, 2.0, 0.0), 0.0, 0.5 },
        { lfo (0.0, 1.0, 2.0, 0.0), 0.5, 1.0 },        // a quarter period
        { lfo (1.0, 0.0, 2.0, 0.0), 1.5, 0.0 },        // bounds in either order
        { lfo (-2.0, 2.0, 4.0, pi / 2.0), 0.0, 2.0 },
        { lfo (3.0, 3.0, 1.0, 0.0), 0.3, 3.0 },        // empty range: the centre
        { lfo (0.0, 2.0, 0.0, 0.0), 0.00025, 2.0 },    // period limited to 1 ms
    };
    for (const auto& c : cases)
        EXPECT_NEAR (evaluateLfo (c.lfo, c.t), c.expected, 1e-9) << c.t;
}

// Values outside 0..1 are clamped before alignment. The direction check is skipped near the bounds
// and where the slope is almost flat, since there the nearer slope may turn.
TEST (Lfo, PhaseAlignmentStartsFromTheParametersValueOnTheNearerSlope)
{
    const double now = 12345.678;
    for (const double value : { 0.1, 0.5, 0.93, -3.0, 7.0 })
        for (const double phase : { 0.0, 1.0, 2.5, 4.0 })
        {
            auto state = lfo (0.0, 1.0, 3.0, phase);
            const double before = evaluateLfo (state, now + 0.01) - evaluateLfo (state, now);
            alignLfoPhase (state, value, now);
            EXPECT_NEAR (evaluateLfo (state, now), juce::jlimit (0.0, 1.0, value), 1e-9) << value << " " << phase;

            // Same direction as before unless at a turning point.
            const double after = evaluateLfo (state, now + 0.01) - evaluateLfo (state, now);
            if (value > 0.05 && value < 0.95 && std::abs (before) > 1e-3)
            {
                EXPECT_EQ (before > 0.0, after > 0.0) << value << " " << phase;
            }
        }
}

// A host move made before a loop is selected only sets the baseline, so pan stays 0 after
// selection. After selection, moves land at the next block. Parameter 10's MIDI note 48 becomes
// 440·2^((48-69)/12), about 130.81 Hz. Mode 5.5 rounds to 6, both in the settings and in the loop
// entry.
TEST (HostParameterSync, MovesReachTheSelectedLoopButNotTheBaselineAtSelection)
{
    auto processor = test::makeProcessor();
    const auto loop = *test::smallLoop (*processor);
    processor->setHostParameterValue (0, 0.7); // before selection: the baseline
    processor->setSelectedLoop (loop);
    test::runBlock (*processor, 64, 0.0f);
    EXPECT_EQ (processor->getLoopSettings (loop)->pan, 0.0);

    processor->setHostParameterValue (0, -0.5);
    processor->setHostParameterValue (10, 48.0); // the bass frequency's host unit is a MIDI note
    processor->setHostParameterValue (25, 5.5);  // MIDI channel mode rounds halves to even
    test::runBlock (*processor, 64, 0.0f);

    const auto settings = *processor->getLoopSettings (loop);
    EXPECT_NEAR (settings.pan, -0.5, 1e-6);
    EXPECT_NEAR (settings.tapeBassFrequencyHz, 130.8127826502993, 1e-9);
    EXPECT_EQ (settings.midiChannelMode, 6u);
    EXPECT_EQ (processor->findLoopEntry (loop)->midiChannelMode, 6u);

    // No selection: nothing moves.
    processor->setSelectedLoop (std::nullopt);
    test::runBlock (*processor, 64, 0.0f);
    processor->setHostParameterValue (0, 0.25);
    test::runBlock (*processor, 64, 0.0f);
    EXPECT_NEAR (processor->getLoopSettings (loop)->pan, -0.5, 1e-6);
}

} // namespace
} // namespace kelo
