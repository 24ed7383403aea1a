/*
 * Tests ClockScheduler and MetroScheduler against a manual clock that the tests set by hand, so
 * each deadline is reached exactly. nextSyncBeat is checked on fixed cases, against a search that
 * steps one spacing at a time, and on extreme inputs. The ClockScheduler tests cover sleeps,
 * beat-grid syncs, tempo changes, stop and start, cancellation and the source setting. The
 * MetroScheduler tests cover periodic events, counts, restarts and the catch-up bound. Due timers
 * are drained through collectDue into vectors of pairs, so a test compares a whole batch at once.
 */
#include "ClockScheduler.h"
#include "MetroScheduler.h"

#include "tavi/ManualClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace tavi
{
namespace
{

using Fired = std::vector<std::pair<std::int32_t, double>>;

// Sorting by id removes any dependence on the order in which collectDue reports timers that fall
// due together.
Fired collect (ClockScheduler& clocks)
{
    Fired fired;
    clocks.collectDue ([&] (std::int32_t id, double value) { fired.emplace_back (id, value); });
    std::sort (fired.begin(), fired.end());
    return fired;
}

// Left unsorted, because the order of stages a metro emits is what these tests check.
std::vector<std::pair<std::int32_t, std::int32_t>> collect (MetroScheduler& metros)
{
    std::vector<std::pair<std::int32_t, std::int32_t>> events;
    metros.collectDue ([&] (std::int32_t index, std::int32_t stage) { events.emplace_back (index, stage); });
    return events;
}

// The grid search as a plain loop of whole spacings, for comparison (equal up
// to the rounding of repeated additions).
double nextSyncBeatByStepping (double fromBeat, double syncBeats, double offset)
{
    if (syncBeats <= 0.0)
        return fromBeat;
    // The 1e-9 nudge makes a from that sits on a grid point, or just under one, aim for the next
    // point: from 4.0 with spacing 1 gives ceil(4.000000001) = 5.
    const double c = fromBeat + 1.0e-9;
    double t = std::ceil (c / syncBeats) * syncBeats + offset;
    // A negative offset can leave t behind c, so the loop steps forward: from 3.2, spacing 1 and
    // offset -2.5 give t = 4 - 2.5 = 1.5, then 2.5, then 3.5.
    while (c > t)
        t += syncBeats;
    // Clamps to beat 0: from -3 with spacing 1 gives ceil(-2.999999999) = -2 and returns 0.
    return std::max (0.0, t);
}

TEST (NextSyncBeat, FindsTheNextGridPoint)
{
    struct Case
    {
        double from, spacing, offset, expected;
    };
    // Case 3.2 with offset 2.5 gives ceil 4 + 2.5 = 6.5, which passes over points 5 and 6.
    const Case cases[] = {
        { 3.2, 1.0, 0.0, 4.0 },
        { 3.2, 4.0, 0.0, 4.0 },
        { 3.2, 1.0, 0.5, 4.5 },
        { 3.2, 1.0, -0.5, 3.5 },
        { 4.0, 1.0, 0.0, 5.0 },          // exactly on a beat: the next one
        { 4.0 - 1.0e-10, 1.0, 0.0, 5.0 }, // within 1e-9 of it, too
        { 3.2, 1.0, 2.5, 6.5 },          // an offset beyond the spacing skips points
        { 3.2, 1.0, -2.5, 3.5 },         // a negative one never lands before from
        { 0.0, 0.25, 0.0, 0.25 },
        { 0.0, 1.0, -5.0, 1.0 },
        { -3.0, 1.0, 0.0, 0.0 },         // never below 0
        { 3.2, 0.0, 0.0, 3.2 },          // no spacing: from itself
        { 3.2, -1.0, 0.0, 3.2 },
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (nextSyncBeat (c.from, c.spacing, c.offset), c.expected)
            << "from " << c.from << " spacing " << c.spacing << " offset " << c.offset;
}

TEST (NextSyncBeat, MatchesSteppingOneSpacingAtATime)
{
    // About 25 start points, 7 spacings and 6 offsets are tried. The spacings include one third,
    // which has no exact binary value, and the 1e-12 tolerance absorbs the drift from the stepping
    // loop's repeated additions.
    for (double from = 0.0; from < 9.0; from += 0.37)
        for (const double spacing : { 0.125, 0.25, 1.0 / 3.0, 0.5, 1.0, 1.5, 4.0 })
            for (const double offset : { -7.3, -2.0, -0.5, 0.0, 0.25, 3.0 })
                EXPECT_NEAR (nextSyncBeat (from, spacing, offset), nextSyncBeatByStepping (from, spacing, offset), 1.0e-12)
                    << from << " " << spacing << " " << offset;
}

// Values a script can pass that would stall a one-spacing-at-a-time search.
TEST (NextSyncBeat, ExtremeValuesReturnAtOnce)
{
    // In the stepping search these inputs would take about 1e18 or 1e36 steps, so only a bound on
    // the answer is checked.
    EXPECT_GE (nextSyncBeat (3.2, 1.0, -1.0e18), 3.2);
    EXPECT_GE (nextSyncBeat (1.0e6, 1.0e-30, 0.0), 1.0e6);
    // An infinite spacing or a NaN offset yields HUGE_VAL, a target that no beat reaches.
    EXPECT_EQ (nextSyncBeat (3.2, HUGE_VAL, 0.0), HUGE_VAL);
    EXPECT_EQ (nextSyncBeat (3.2, 1.0, std::numeric_limits<double>::quiet_NaN()), HUGE_VAL);
}

// The clock is declared first, so it is constructed before the scheduler that is built from its
// source.
class ClockSchedulerTest : public ::testing::Test
{
protected:
    // Seconds at 120 bpm: beat b is at b / 2 seconds.
    void atBeat (double beat) { time.setSeconds (beat / 2.0); }

    test::ManualClock time;
    ClockScheduler clocks { time.source() };
};

TEST_F (ClockSchedulerTest, StartsAt120BpmRunningFromConstruction)
{
    EXPECT_EQ (clocks.tempo(), 120.0);
    EXPECT_TRUE (clocks.isRunning());
    EXPECT_EQ (clocks.currentBeats(), 0.0);
    // Counting from time 0 at construction, 1.5 s at 120 bpm is 3 beats.
    time.setSeconds (1.5);
    EXPECT_DOUBLE_EQ (clocks.currentBeats(), 3.0);
}

TEST_F (ClockSchedulerTest, SleepFiresAtItsDeadlineWithTheSteadyTimeInSeconds)
{
    time.setSeconds (10.0);
    clocks.scheduleSleep (1, 0.5);
    clocks.scheduleSleep (2, 0.0);
    clocks.scheduleSleep (3, -4.0);
    clocks.scheduleSleep (4, std::numeric_limits<double>::quiet_NaN());
    clocks.scheduleSleep (5, 1.0e300); // never, and no overflow

    // Sleeps 2, 3 and 4 (zero, negative and NaN delays) fire at once, each reporting the current
    // 10 s. Sleep 5 is the one timer still pending at the end.
    EXPECT_EQ (collect (clocks), (Fired { { 2, 10.0 }, { 3, 10.0 }, { 4, 10.0 } }));
    time.setSeconds (10.4);
    EXPECT_TRUE (collect (clocks).empty());
    time.setSeconds (10.5);
    EXPECT_EQ (collect (clocks), (Fired { { 1, 10.5 } }));
    EXPECT_EQ (clocks.pendingTimers(), 1u);
}

TEST_F (ClockSchedulerTest, SyncFiresOnTheGridWithTheBeatPosition)
{
    atBeat (3.2);
    clocks.scheduleSync (1, 1.0, 0.0);
    clocks.scheduleSync (2, 4.0, 0.0);
    clocks.scheduleSync (3, 1.0, 0.5);
    clocks.scheduleSync (4, 1.0, -0.5);
    clocks.scheduleSync (5, 0.0, 0.0); // schedules nothing
    EXPECT_EQ (clocks.pendingTimers(), 4u);

    // From beat 3.2 the targets are 4, 4, 4.5 and 3.5, so sync 4, with its negative offset, comes
    // first.
    atBeat (3.5);
    EXPECT_EQ (collect (clocks), (Fired { { 4, 3.5 } }));
    atBeat (4.0);
    EXPECT_EQ (collect (clocks), (Fired { { 1, 4.0 }, { 2, 4.0 } }));
    atBeat (4.5);
    EXPECT_EQ (collect (clocks), (Fired { { 3, 4.5 } }));
}

TEST_F (ClockSchedulerTest, SyncAgainOnAPendingSyncAimsFromItsTarget)
{
    atBeat (3.2);
    clocks.scheduleSync (1, 1.0, 0.0); // beat 4
    clocks.scheduleSync (1, 1.0, 0.0); // from 4: beat 5
    atBeat (4.0);
    EXPECT_TRUE (collect (clocks).empty());
    atBeat (5.0);
    EXPECT_EQ (collect (clocks), (Fired { { 1, 5.0 } }));
}

TEST_F (ClockSchedulerTest, CallbacksMayScheduleOnTheSameScheduler)
{
    atBeat (3.2);
    clocks.scheduleSync (1, 1.0, 0.0);
    atBeat (4.0);
    // A sync scheduled from inside the callback is kept for a later collection rather than fired
    // in this one.
    clocks.collectDue ([&] (std::int32_t id, double) { clocks.scheduleSync (id, 1.0, 0.0); });
    EXPECT_EQ (clocks.pendingTimers(), 1u);
    atBeat (5.0);
    EXPECT_EQ (collect (clocks), (Fired { { 1, 5.0 } }));
}

TEST_F (ClockSchedulerTest, TempoChangeKeepsThePositionAndReaimsSyncs)
{
    atBeat (7.5);
    clocks.scheduleSync (1, 1.0, 0.0); // beat 8
    time.setSeconds (4.0);             // beat 8 at 120 bpm
    // Nothing was collected at beat 8, so the sync due there is still pending when the tempo
    // changes, and it does not fire at beat 8 afterwards.
    clocks.setTempo (60.0);
    EXPECT_DOUBLE_EQ (clocks.currentBeats(), 8.0);
    EXPECT_EQ (clocks.tempo(), 60.0);

    // Re-aimed from beat 8: the next point is 9, one second later at 60 bpm.
    time.setSeconds (4.9);
    EXPECT_TRUE (collect (clocks).empty());
    time.setSeconds (5.0);
    const auto fired = collect (clocks);
    ASSERT_EQ (fired.size(), 1u);
    EXPECT_DOUBLE_EQ (fired[0].second, 9.0);
}

TEST_F (ClockSchedulerTest, TempoThatIsNotPositiveAndFiniteIsIgnored)
{
    // Every value is tried on the same scheduler, so accepting any one of them would also fail the
    // checks that follow it.
    for (const double bpm : { 0.0, -60.0, std::numeric_limits<double>::quiet_NaN(), HUGE_VAL })
    {
        clocks.setTempo (bpm);
        EXPECT_EQ (clocks.tempo(), 120.0) << bpm;
    }
}

TEST_F (ClockSchedulerTest, StoppedClockReadsZeroAndHoldsSyncsButNotSleeps)
{
    atBeat (3.2);
    clocks.scheduleSync (1, 1.0, 0.0);
    clocks.stop();
    EXPECT_FALSE (clocks.isRunning());
    EXPECT_EQ (clocks.currentBeats(), 0.0);

    clocks.scheduleSleep (2, 1.0);
    time.advance (10.0);
    // Sleeps run on steady seconds even while the clock is stopped, and report the clock's
    // nanoseconds converted to seconds.
    EXPECT_EQ (collect (clocks), (Fired { { 2, time.nowNanos() / 1.0e9 } }));
    // The held sync is the one timer left.
    EXPECT_EQ (clocks.pendingTimers(), 1u);
}

TEST_F (ClockSchedulerTest, StartRestartsTheCountAndKeepsPendingTargets)
{
    atBeat (3.2);
    clocks.scheduleSync (1, 1.0, 0.0); // beat 4
    atBeat (6.0);
    // start resets the count to 0 at 3 s and keeps the sync's target of beat 4, so the sync fires
    // 2 s later at the new count.
    clocks.start();
    EXPECT_EQ (clocks.currentBeats(), 0.0);

    time.advance (1.5); // beat 3 of the new count
    EXPECT_TRUE (collect (clocks).empty());
    time.advance (0.5); // beat 4
    EXPECT_EQ (collect (clocks).size(), 1u);
}

TEST_F (ClockSchedulerTest, CancelAndClearRemoveTimers)
{
    clocks.scheduleSleep (1, 0.0);
    clocks.scheduleSleep (2, 0.0);
    clocks.scheduleSleep (3, 0.0);
    clocks.cancel (2);
    // Cancelling id 99, which has no timer, leaves the other timers in place.
    clocks.cancel (99);
    EXPECT_EQ (collect (clocks), (Fired { { 1, 0.0 }, { 3, 0.0 } }));

    clocks.scheduleSleep (1, 0.0);
    clocks.scheduleSync (2, 1.0, 0.0);
    clocks.clear();
    EXPECT_EQ (clocks.pendingTimers(), 0u);
}

TEST_F (ClockSchedulerTest, SourceIsStoredOnly)
{
    EXPECT_EQ (clocks.source(), ClockScheduler::internalSource);
    // setSourceMidi returns false, yet the source is still recorded as midi.
    EXPECT_FALSE (clocks.setSourceMidi());
    EXPECT_EQ (clocks.source(), ClockScheduler::midiSource);
    clocks.setSourceInternal();
    EXPECT_EQ (clocks.source(), ClockScheduler::internalSource);
}

class MetroSchedulerTest : public ::testing::Test
{
protected:
    using Events = std::vector<std::pair<std::int32_t, std::int32_t>>;

    test::ManualClock time;
    MetroScheduler metros { time.source() };
};

TEST_F (MetroSchedulerTest, FirstEventComesOnePeriodAfterTheStart)
{
    // Arguments are index, period, count and start stage; with count 0 the metro goes on emitting
    // stages.
    metros.start (0, 0.1, 0, 0);
    time.setSeconds (0.09);
    EXPECT_TRUE (collect (metros).empty());
    time.setSeconds (0.1);
    EXPECT_EQ (collect (metros), (Events { { 0, 0 } }));
    time.setSeconds (0.2);
    EXPECT_EQ (collect (metros), (Events { { 0, 1 } }));
}

TEST_F (MetroSchedulerTest, ALateCollectionEmitsEveryMissedEventAndKeepsThePhase)
{
    metros.start (2, 0.1, 0, 0);
    time.setSeconds (0.35);
    // By 0.35 s three periods have passed, so one collection emits stages 0 to 2, and the next
    // deadline stays on the original grid at 0.4 s.
    EXPECT_EQ (collect (metros), (Events { { 2, 0 }, { 2, 1 }, { 2, 2 } }));
    time.setSeconds (0.39);
    EXPECT_TRUE (collect (metros).empty());
    time.setSeconds (0.4);
    EXPECT_EQ (collect (metros), (Events { { 2, 3 } }));
}

TEST_F (MetroSchedulerTest, CountEndsTheMetro)
{
    struct Case
    {
        std::int32_t count, stage;
        std::vector<std::int32_t> stages;
    };
    // Stages run from the start stage up to count - 1, so count 3 from stage 1 gives 1 and 2. By
    // 10 s every case has ended and left no active metro.
    const Case cases[] = {
        { 1, 0, { 0 } },
        { 3, 0, { 0, 1, 2 } },
        { 3, 1, { 1, 2 } },
        { 3, -5, { 0, 1, 2 } }, // a negative stage starts at 0
        { 3, 3, { 3 } },        // already at its count: one event
    };
    for (const auto& c : cases)
    {
        MetroScheduler metro (time.source());
        time.setSeconds (0.0);
        metro.start (0, 0.1, c.count, c.stage);
        time.setSeconds (10.0);
        std::vector<std::int32_t> stages;
        metro.collectDue ([&] (std::int32_t, std::int32_t stage) { stages.push_back (stage); });
        EXPECT_EQ (stages, c.stages) << "count " << c.count << " stage " << c.stage;
        EXPECT_EQ (metro.activeMetros(), 0u);
    }
}

TEST_F (MetroSchedulerTest, PeriodThatIsNotPositiveChangesNothing)
{
    metros.start (0, 0.1, 0, 0);
    // Invalid periods neither replace metro 0, which still fires stage 0 at 0.1 s, nor start metro
    // 1.
    for (const double period : { 0.0, -1.0, std::numeric_limits<double>::quiet_NaN() })
        metros.start (0, period, 1, 7);
    metros.start (1, 0.0, 0, 0);
    EXPECT_EQ (metros.activeMetros(), 1u);
    time.setSeconds (0.1);
    EXPECT_EQ (collect (metros), (Events { { 0, 0 } }));
}

TEST_F (MetroSchedulerTest, RestartReplacesAndStopRemoves)
{
    metros.start (0, 0.1, 0, 0);
    time.setSeconds (0.05);
    // Restarting at 0.05 s replaces the old metro, so its first event comes one new period later,
    // at 1.05 s, with stage 4.
    metros.start (0, 1.0, 0, 4);
    time.setSeconds (1.0);
    EXPECT_TRUE (collect (metros).empty());
    time.setSeconds (1.05);
    EXPECT_EQ (collect (metros), (Events { { 0, 4 } }));

    metros.start (1, 0.1, 0, 0);
    metros.stop (0);
    EXPECT_EQ (metros.activeMetros(), 1u);
    metros.clear();
    EXPECT_EQ (metros.activeMetros(), 0u);
}

// A period far below the cost of one event must not make collections grow
// without bound (or, below a nanosecond, never end).
TEST_F (MetroSchedulerTest, TinyPeriodsStayBoundedPerCollection)
{
    for (const double period : { 1.0e-15, 1.0e-9, 1.0e-7 })
    {
        MetroScheduler metro (time.source());
        time.setSeconds (0.0);
        // Even a period of 1e-7 leaves 1e7 events due at 1 s, yet one collection stops after
        // maxCatchUpEvents, with stages 0 to maxCatchUpEvents - 1.
        metro.start (0, period, 0, 0);
        time.setSeconds (1.0);
        std::size_t events = 0;
        std::int32_t lastStage = -1;
        metro.collectDue ([&] (std::int32_t, std::int32_t stage) { ++events; lastStage = stage; });
        EXPECT_EQ (events, static_cast<std::size_t> (MetroScheduler::maxCatchUpEvents)) << period;
        EXPECT_EQ (lastStage, MetroScheduler::maxCatchUpEvents - 1) << period;

        // Skipped ahead: the next collection at the same time has nothing due.
        EXPECT_TRUE (collect (metro).empty()) << period;
    }
}

} // namespace
} // namespace tavi
