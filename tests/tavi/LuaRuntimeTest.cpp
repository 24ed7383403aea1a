/*
 * Tests LuaRuntime, which runs Lua chunks against a host API and drives clock coroutines and
 * metros from an injected time source. The fixture gives each test a runtime on a ManualClock and
 * collects what reaches its print and error callbacks. Tests call execute (directly or through
 * run) to load script state. They then call tickAt, which moves the clock to an absolute time and
 * ticks the runtime so that due sleeps, syncs and metro events fire. The last group stops runaway
 * scripts from a second thread through requestStop or beginInterrupt while execute is still
 * running.
 */
#include "DefaultRuntimeHostApi.h"
#include "LuaRuntime.h"

#include "tavi/ManualClock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <lua.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavi
{
namespace
{

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using Lines = std::vector<std::string>;

// A runtime on a hand-stepped clock (time 0 at construction, so beat b is at
// b / 2 seconds at 120 bpm) that records what reaches its two callbacks.
class LuaRuntimeTest : public ::testing::Test
{
protected:
    // Wiring the collectors here means every test sees output from the fixture's runtime without
    // any setup of its own.
    LuaRuntimeTest() { listen (runtime); }

    // Used again for runtimes a test builds itself, so their output lands in the same three
    // vectors as the fixture runtime's output.
    void listen (LuaRuntime& target)
    {
        // Output is split by stream name: only "stdout" counts as printed, and every other stream
        // goes to notices, such as the unsupported clock source message in ClockSource.
        target.setPrintCallback ([this] (const std::string& stream, const std::string& text) {
            (stream == "stdout" ? printed : notices).push_back (text);
        });
        // Messages are appended in arrival order, and one tick can add several, for example a
        // failure plus the tick's own summary line.
        target.setErrorCallback ([this] (const std::string& message) { errors.push_back (message); });
    }

    // Shorthand for chunks that must succeed; the chunk name is always run_segment.
    void run (const std::string& code)
    {
        const auto result = runtime.execute (code, "run_segment");
        // A fatal assertion inside a helper only returns from the helper, so the calling test
        // keeps going after a failed run and reports later mismatches too.
        ASSERT_TRUE (result.ok) << result.message;
    }

    // The lines printed since the last call.
    Lines takePrinted() { return std::exchange (printed, {}); }
    // std::exchange leaves an empty vector behind, so the next take sees only messages that
    // arrived after this call.
    Lines takeErrors() { return std::exchange (errors, {}); }

    // The argument is an absolute time, not a step: at the default 120 bpm, tickAt (0.25) puts the
    // clock at beat 0.5.
    void tickAt (double seconds)
    {
        // The clock has to move before tick, because tick reads the time source to decide which
        // timers and metros are due.
        time.setSeconds (seconds);
        runtime.tick();
    }

    // Declared before runtime so it is constructed first; runtime's initializer calls
    // time.source(), which would otherwise use an unbuilt clock.
    test::ManualClock time;
    // A null host makes the runtime build its own in-memory host; ANullHostBecomesAnInMemoryHost
    // checks its defaults.
    LuaRuntime runtime { nullptr, time.source() };
    Lines printed;
    Lines notices;
    Lines errors;
};

// One row of the execute table: the input chunk and name, then the expected ok flag, message and
// traceback.
struct ExecuteCase
{
    const char* name;
    std::string code;
    // Follows Lua's chunk name rules: a plain name shows up as [string "name"], "@" gives a
    // file-style prefix, and "=" is used literally.
    std::string chunkName;
    bool ok;
    std::string message;
    std::string traceback; // "*": the message, "stack traceback:" and any frames
};

TEST_F (LuaRuntimeTest, ExecuteReportsErrorsWithChunkNamesAndTracebacks)
{
    // The separator between the message and the frames in every failing traceback; it builds exact
    // expectations and the prefix check for "*" rows.
    const std::string trace = "\nstack traceback:\n\t";
    // Syntax errors expect an empty traceback because nothing ran. Non-string error values each
    // get their own message form: nil, a table with or without __tostring, numbers, and a string
    // holding NUL.
    const ExecuteCase cases[] = {
        { "empty chunk", "", "run_segment", true, "", "" },
        { "returned values", "return 1, 2, 3", "run_segment", true, "", "" },
        { "syntax error", "x = = 1", "run_segment", false, "[string \"run_segment\"]:1: unexpected symbol near '='", "" },
        { "error on line 1", "error(\"boom\")", "run_segment", false, "[string \"run_segment\"]:1: boom",
          "[string \"run_segment\"]:1: boom" + trace + "[C]: in function 'error'\n\t[string \"run_segment\"]:1: in main chunk" },
        { "error in a local function", "local function inner()\n  error('deep')\nend\ninner()", "run_segment", false,
          "[string \"run_segment\"]:2: deep",
          "[string \"run_segment\"]:2: deep" + trace
              + "[C]: in function 'error'\n\t[string \"run_segment\"]:2: in local 'inner'\n\t[string \"run_segment\"]:4: in main chunk" },
        { "runtime fault", "local t = nil\nreturn t.x", "run_segment", false,
          "[string \"run_segment\"]:2: attempt to index a nil value (local 't')",
          "[string \"run_segment\"]:2: attempt to index a nil value (local 't')" + trace + "[string \"run_segment\"]:2: in main chunk" },
        { "error(nil)", "error(nil)", "run_segment", false, "<no error object>",
          "<no error object>" + trace + "[C]: in function 'error'\n\t[string \"run_segment\"]:1: in main chunk" },
        { "error with a table", "error({})", "run_segment", false, "(error object is a table value)", "*" },
        { "error with __tostring", "error(setmetatable({}, {__tostring = function() return 'custom' end}))", "run_segment",
          false, "custom", "*" },
        { "error with an integer", "error(42)", "run_segment", false, "42", "*" },
        { "error with a float", "error(2.0)", "run_segment", false, "2.0", "*" },
        { "error with a NUL byte", "error('a\\0b', 0)", "run_segment", false, std::string ("a\0b", 3), "*" },
        { "run_file chunk", "error('boom')", "run_file", false, "[string \"run_file\"]:1: boom", "*" },
        { "file chunk name", "error('boom')", "@song.lua", false, "song.lua:1: boom", "*" },
        { "literal chunk name", "error('boom')", "=console", false, "console:1: boom", "*" },
    };

    for (const auto& c : cases)
    {
        // Labels every failure with the row's name, since all rows share one loop.
        SCOPED_TRACE (c.name);
        const auto result = runtime.execute (c.code, c.chunkName);
        EXPECT_EQ (result.ok, c.ok);
        EXPECT_EQ (result.message, c.message);
        // For "*" rows only the message and the separator are pinned; the frames that follow are
        // not compared.
        if (c.traceback == "*")
            EXPECT_THAT (result.traceback, StartsWith (c.message + trace));
        else
            EXPECT_EQ (result.traceback, c.traceback);
    }
}

// If execute left its results on the stack, 1000 runs returning three values would leave 3000
// extra slots. The error and syntax-error runs check the failure paths as well.
TEST_F (LuaRuntimeTest, TheStackIsBackWhereItStartedAfterEveryRun)
{
    lua_State* L = runtime.luaState();
    const int top = lua_gettop (L);
    for (int i = 0; i < 1000; ++i)
        runtime.execute ("return 1, 2, 3", "run_segment");
    runtime.execute ("error('x')", "run_segment");
    runtime.execute ("x = = 1", "run_segment");
    EXPECT_EQ (lua_gettop (L), top);
}

// string.dump turns a function into a binary chunk, and print passes its bytes through unchanged.
// Executing those bytes must then fail at load time, which is why the traceback is empty.
TEST_F (LuaRuntimeTest, PrecompiledChunksAreRefused)
{
    run ("print(string.dump(function() return 1 end))");
    // at (0) throws instead of reading past the end if print produced nothing.
    const auto bytecode = takePrinted().at (0);
    // Confirms the printed text is a dumped binary chunk before feeding it back.
    ASSERT_EQ (bytecode.substr (0, 4), "\x1bLua");

    const auto result = runtime.execute (bytecode, "run_segment");
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.message, "attempt to load a binary chunk (mode is 't')");
    EXPECT_TRUE (result.traceback.empty());
}

// A runtime error and a syntax error in between must not lose globals set by an earlier chunk.
TEST_F (LuaRuntimeTest, TheStateSurvivesScriptErrors)
{
    run ("kept = 'still here'");
    EXPECT_FALSE (runtime.execute ("error('fail')", "run_segment").ok);
    EXPECT_FALSE (runtime.execute ("x = = 1", "run_segment").ok);
    run ("print(kept)");
    EXPECT_THAT (takePrinted(), ElementsAre ("still here"));
}

// Checks that io, os and debug are loaded as well, and that the global string is the same table
// that package.loaded holds.
TEST_F (LuaRuntimeTest, EveryStandardLibraryIsLoaded)
{
    run ("for _, name in ipairs({'_G', 'package', 'coroutine', 'debug', 'io', 'math', 'os', 'string', 'table', 'utf8'}) do\n"
         "  assert(type(package.loaded[name]) == 'table', name)\n"
         "end\n"
         "assert(package.loaded.string == string)");
}

TEST_F (LuaRuntimeTest, PrintJoinsItsArgumentsWithTabs)
{
    // Each pair is a chunk and the single line it must print; NUL bytes and embedded newlines stay
    // inside one callback call.
    const std::pair<std::string, std::string> cases[] = {
        { "print(1, nil, true, 'x')", "1\tnil\ttrue\tx" },
        { "print()", "" },
        { "print('')", "" },
        { "print('two\\nlines')", "two\nlines" },
        { "print('a\\0b')", std::string ("a\0b", 3) },
        { "print(setmetatable({}, {__tostring = function() return 'obj' end}))", "obj" },
        { "print(math.maxinteger, -7)", "9223372036854775807\t-7" },
        // Floats as Lua 5.5 prints them.
        { "print(440.0, 0.5, 0.1 + 0.2, 1 / 3, -0.0, 1e100, 2^63, 3 / 1)",
          "440.0\t0.5\t0.30000000000000004\t0.33333333333333331\t-0.0\t1e+100\t9.2233720368547758e+18\t3.0" },
        { "print(math.huge, -math.huge)", "inf\t-inf" },
    };
    for (const auto& c : cases)
    {
        run (c.first);
        EXPECT_THAT (takePrinted(), ElementsAre (c.second)) << c.first;
    }
    // None of these calls may use the non-stdout stream.
    EXPECT_TRUE (notices.empty());

    // A __name metatable field names the value, and the address after "0x" changes from run to
    // run, so only the prefix is checked.
    run ("print(setmetatable({}, {__name = 'Thing'}))");
    EXPECT_THAT (takePrinted().at (0), StartsWith ("Thing: 0x"));
}

// A script can put any userdata where print looks for its runtime; only the
// runtime's own pointer is trusted, everything else silences print.
TEST_F (LuaRuntimeTest, PrintTrustsOnlyItsOwnRuntime)
{
    // Each value is stored into __tavi_host before print is called. Because run asserts success,
    // the clock.get_tempo() that follows shows the clock bindings still work while print is
    // silenced.
    const char* replacements[] = {
        "nil",
        "42",
        "io.stdout",
        "debug.upvalueid(clock.run, 1)",
    };
    for (const auto* replacement : replacements)
    {
        // A fresh state for each replacement, so one overwrite cannot affect the next.
        runtime.reset();
        run (std::string ("__tavi_host = ") + replacement + "\nprint('hidden')\nclock.get_tempo()");
        EXPECT_TRUE (takePrinted().empty()) << replacement;
    }

    runtime.reset();
    // Putting the saved value back revives print, which shows print checks __tavi_host on each
    // call rather than once.
    run ("local saved = __tavi_host\n__tavi_host = nil\nprint('hidden')\n__tavi_host = saved\nprint('shown')");
    EXPECT_THAT (takePrinted(), ElementsAre ("shown"));
}

TEST_F (LuaRuntimeTest, BindingsRefuseAForgedRuntimeUpvalue)
{
    // debug.setupvalue swaps the binding's first upvalue for a light userdata taken from
    // clock.run; the binding must then raise an error instead of using it.
    const auto result = runtime.execute ("debug.setupvalue(tavi.clock_get_tempo, 1, debug.upvalueid(clock.run, 1))\n"
                                         "return tavi.clock_get_tempo()",
                                         "run_segment");
    EXPECT_FALSE (result.ok);
    // EndsWith allows for whatever position prefix the Lua error carries.
    EXPECT_THAT (result.message, EndsWith ("tavi function called without its runtime"));
}

TEST_F (LuaRuntimeTest, PrintWithoutACallbackDoesNothing)
{
    // An empty std::function stands for "no listener"; print must then just drop the text.
    runtime.setPrintCallback ({});
    run ("print('nobody listens')");
    EXPECT_TRUE (printed.empty());
}

// io.write goes to the process's stdout, not the print callback; the flush pushes stdio's buffer
// out before the captured text is read.
TEST_F (LuaRuntimeTest, OnlyPrintReachesTheConsole)
{
    ::testing::internal::CaptureStdout();
    run ("io.write('straight to stdout\\n') io.stdout:flush()");
    EXPECT_EQ (::testing::internal::GetCapturedStdout(), "straight to stdout\n");
    EXPECT_TRUE (printed.empty());
}

// There are no expectations: the test passes if exceptions thrown by both callbacks never escape
// execute or tick. The sleeping coroutine makes the error callback fire from inside tick.
TEST_F (LuaRuntimeTest, ThrowingCallbacksStopAtTheRuntime)
{
    runtime.setPrintCallback ([] (const std::string&, const std::string&) { throw std::runtime_error ("console gone"); });
    runtime.setErrorCallback ([] (const std::string&) { throw std::runtime_error ("console gone"); });
    run ("print('a') print('b')");
    run ("clock.run(function() clock.sleep(0) error('late') end)");
    tickAt (1.0);
    run ("print('still running')");
}

TEST_F (LuaRuntimeTest, ANullHostBecomesAnInMemoryHost)
{
    // The built-in host starts at 120 bpm and gives the first loop id 1.
    EXPECT_EQ (runtime.hostApi().getTempo().value, 120.0);
    EXPECT_EQ (runtime.hostApi().createLoop ({}).loopId, 1);

    auto host = std::make_unique<DefaultRuntimeHostApi>();
    host->setTempo (75.0);
    const auto* given = host.get();
    // The runtime takes ownership of the given host; the address check shows it uses that object
    // rather than a copy.
    LuaRuntime withHost (std::move (host), time.source());
    EXPECT_EQ (&withHost.hostApi(), given);
    EXPECT_EQ (withHost.hostApi().getTempo().value, 75.0);
}

TEST_F (LuaRuntimeTest, ResetKeepsTempoHostAndCallbacksButStartsAFreshState)
{
    runtime.hostApi().createLoop ({});
    // Sets up every kind of pending work (a sleep, a sync, transport and metro handlers, a running
    // metro) so the reset can be shown to drop all of it.
    run ("clock.internal.set_tempo(90)\n"
         "answer = 42\n"
         "clock.run(function() clock.sleep(1) print('late') end)\n"
         "clock.run(function() clock.sync(1) print('late') end)\n"
         "clock.transport.start = function() print('transport') end\n"
         "metro.event.tick = function() print('tick') end\n"
         "metro.start(1, 0.5, 0, 0)");

    runtime.reset();
    EXPECT_EQ (runtime.clockScheduler().pendingTimers(), 0u);
    EXPECT_EQ (runtime.metroScheduler().activeMetros(), 0u);
    // Five seconds is past every timer and metro set above, so empty output shows they were
    // discarded, not just delayed.
    tickAt (5.0);
    EXPECT_TRUE (takePrinted().empty());
    EXPECT_TRUE (takeErrors().empty());

    // Expected output: tempo 90 survives, clock.run ids restart at 1, and the global, the thread
    // table and the transport handler are gone. clock.internal.start() prints nothing because no
    // start handler is left.
    run ("clock.internal.start()\n"
         "print(clock.get_tempo(), clock.run(function() end), answer, next(clock.threads), clock.transport.start)");
    EXPECT_THAT (takePrinted(), ElementsAre ("90.0\t1\tnil\tnil\tnil"));
    // The loop made before the reset is still listed, so the host itself was kept.
    EXPECT_EQ (runtime.hostApi().listLoops().loopIds.size(), 1u);
}

TEST_F (LuaRuntimeTest, FinalizersRunWhileTheRuntimeIsStillWhole)
{
    // A separate runtime, so the test can destroy it midway; the fixture outlives it, which keeps
    // listen's captured this valid.
    auto owned = std::make_unique<LuaRuntime> (nullptr, time.source());
    listen (*owned);
    ASSERT_TRUE (owned->execute ("keep = setmetatable({}, {__gc = function() print('bye', clock.get_tempo()) end})",
                                 "run_segment")
                     .ok);
    // Destroying the runtime runs the __gc finalizer; the expected "bye\t120.0" shows print and
    // the clock binding still work at that point.
    owned.reset();
    EXPECT_THAT (takePrinted(), ElementsAre ("bye\t120.0"));
}

TEST_F (LuaRuntimeTest, TempoAndBeatLength)
{
    // Tempos of zero and below are ignored, so the tempo stays 120. Beat length is 60 / tempo: 0.5
    // s at 120 and 0.666… s at 90.
    run ("print(clock.get_tempo(), clock.get_beat_sec())\n"
         "clock.internal.set_tempo(0)\n"
         "clock.internal.set_tempo(-10)\n"
         "print(clock.get_tempo())\n"
         "clock.internal.set_tempo(90)\n"
         "print(clock.get_tempo(), clock.get_beat_sec())");
    EXPECT_THAT (takePrinted(), ElementsAre ("120.0\t0.5", "120.0", "90.0\t0.66666666666666663"));
}

// The clock starts at 10 s, so sleep (0.5) is due at 10.5, and the sleep returns that time.
TEST_F (LuaRuntimeTest, ClockSleepResumesWithTheSteadyTime)
{
    time.setSeconds (10.0);
    run ("clock.run(function()\n"
         "  print('a')\n"
         "  local t = clock.sleep(0.5)\n"
         "  print('b', t)\n"
         "  clock.sleep(-1)\n"
         "  print('c')\n"
         "end)");
    EXPECT_THAT (takePrinted(), ElementsAre ("a"));

    tickAt (10.4);
    EXPECT_TRUE (takePrinted().empty());
    tickAt (10.5);
    EXPECT_THAT (takePrinted(), ElementsAre ("b\t10.5"));
    // The clock does not move here, yet the -1 sleep still finishes on this tick.
    tickAt (10.5); // a negative sleep resumes at the next tick
    EXPECT_THAT (takePrinted(), ElementsAre ("c"));

    // A finished coroutine is removed from clock.threads.
    run ("print(clock.threads[1])");
    EXPECT_THAT (takePrinted(), ElementsAre ("nil"));
    EXPECT_TRUE (errors.empty());
}

// Each case gets a fresh runtime whose clock starts at zero, so beat = seconds × 2, and every sync
// is made from beat 3.2. The offset is added to the next grid point: the next whole beat is 4,
// plus 0.5 is 4.5, minus 0.5 is 3.5. With a 0.25 grid the next point is 3.25.
TEST_F (LuaRuntimeTest, ClockSyncResumesOnTheBeatGrid)
{
    struct Case
    {
        const char* sync;
        double firesAtBeat;
        const char* printedBeat;
    };
    const Case cases[] = {
        { "clock.sync(1)", 4.0, "4.0" },
        { "clock.sync(4)", 4.0, "4.0" },
        { "clock.sync(1, 0.5)", 4.5, "4.5" },
        { "clock.sync(1, -0.5)", 3.5, "3.5" },
        { "clock.sync(0.25)", 3.25, "3.25" },
    };
    for (const auto& c : cases)
    {
        test::ManualClock clock;
        LuaRuntime fresh (nullptr, clock.source());
        listen (fresh);
        clock.setSeconds (3.2 / 2.0);
        ASSERT_TRUE (fresh.execute (std::string ("clock.run(function() print(") + c.sync + ") end)", "run_segment").ok);

        // One hundredth of a beat early nothing fires; exactly on the beat it does, and sync
        // returns that beat.
        clock.setSeconds ((c.firesAtBeat - 0.01) / 2.0);
        fresh.tick();
        EXPECT_TRUE (takePrinted().empty()) << c.sync;
        clock.setSeconds (c.firesAtBeat / 2.0);
        fresh.tick();
        EXPECT_THAT (takePrinted(), ElementsAre (c.printedBeat)) << c.sync;
    }
}

TEST_F (LuaRuntimeTest, RepeatedSyncsStayOnTheGrid)
{
    // Moves to beat 3.2 first, so the first sync targets beat 4.
    tickAt (3.2 / 2.0);
    run ("clock.run(function() for i = 1, 3 do print(i, clock.sync(1)) end end)");
    // Each sync resumes exactly on the next whole beat (4, 5, 6), so repeated syncs do not drift.
    for (const double beat : { 4.0, 5.0, 6.0 })
        tickAt (beat / 2.0);
    EXPECT_THAT (takePrinted(), ElementsAre ("1\t4.0", "2\t5.0", "3\t6.0"));
}

// At 120 bpm, beat 1 is due at 0.5 s. Half a beat has passed at 0.25 s, and at 60 bpm the
// remaining half beat takes 0.5 s, so the sync now fires at 0.75 s.
TEST_F (LuaRuntimeTest, TempoChangeMovesPendingSyncs)
{
    run ("clock.run(function() print(clock.sync(1)) end)"); // aims at beat 1
    tickAt (0.25);                                            // beat 0.5
    run ("clock.internal.set_tempo(60)");
    tickAt (0.74);
    EXPECT_TRUE (takePrinted().empty());
    tickAt (0.75); // beat 1 at 60 bpm: half a second after the change
    EXPECT_THAT (takePrinted(), ElementsAre ("1.0"));
}

TEST_F (LuaRuntimeTest, CoroutinesThatDoNotScheduleStayParked)
{
    // sync (0) and a bare coroutine.yield set no timer, and the empty function ends at once, so
    // nothing is pending.
    run ("clock.run(function() clock.sync(0) print('never') end)\n"
         "clock.run(function() coroutine.yield() print('by hand') end)\n"
         "clock.run(function() end)");
    EXPECT_EQ (runtime.clockScheduler().pendingTimers(), 0u);
    tickAt (100.0);
    // After 100 s the first two threads are still suspended. clock.resume (2) drives the second
    // one by hand, and clock.clear empties the thread table.
    run ("print(coroutine.status(clock.threads[1]), coroutine.status(clock.threads[2]), clock.threads[3])\n"
         "clock.resume(2)\n"
         "clock.clear()\n"
         "print(next(clock.threads))");
    EXPECT_THAT (takePrinted(), ElementsAre ("suspended\tsuspended\tnil", "by hand", "nil"));
}

TEST_F (LuaRuntimeTest, ClockErrorsReachTheCallerOrTheErrorCallback)
{
    // Before the first yield the coroutine runs inside clock.run.
    const auto early = runtime.execute ("clock.run(function() error('early') end)", "run_segment");
    EXPECT_FALSE (early.ok);
    EXPECT_THAT (early.message, EndsWith ("[string \"run_segment\"]:1: early"));
    EXPECT_THAT (early.message, StartsWith ("[string \"-- clock and metro...\"]:"));

    // Yielding a value the scheduler does not recognise fails the chunk right away.
    const auto badMode = runtime.execute ("clock.run(function() coroutine.yield(7) end)", "run_segment");
    EXPECT_FALSE (badMode.ok);
    EXPECT_THAT (badMode.message, EndsWith ("invalid clock scheduler mode"));

    // Later failures go to the error callback, followed by the tick's own
    // message; the failed coroutine keeps its (dead) entry.
    run ("failing = clock.run(function() clock.sleep(0) error('late failure') end)\n"
         "clock.run(function() clock.sleep(0) error({}) end)");
    // Both coroutines are due at 1 s. Each failure yields two messages, its own error and
    // "clock.resume callback failed"; sorting removes any dependence on which runs first.
    tickAt (1.0);
    auto reported = takeErrors();
    std::sort (reported.begin(), reported.end());
    ASSERT_EQ (reported.size(), 4u);
    EXPECT_EQ (reported[0], "(error object is a table value)");
    EXPECT_THAT (reported[1], EndsWith ("[string \"run_segment\"]:1: late failure"));
    EXPECT_EQ (reported[2], "clock.resume callback failed");
    EXPECT_EQ (reported[3], "clock.resume callback failed");
    // failing holds the id returned by clock.run; the dead coroutine is still stored under it.
    run ("print(coroutine.status(clock.threads[failing]))");
    EXPECT_THAT (takePrinted(), ElementsAre ("dead"));

    // Without a clock table each due timer gives exactly one message.
    run ("clock.run(function() clock.sleep(0) end)\nclock = nil");
    tickAt (2.0);
    EXPECT_THAT (takeErrors(), ElementsAre ("clock.resume callback failed"));
}

TEST_F (LuaRuntimeTest, MetroTicksCountIndicesAndStagesFromOne)
{
    // Metro 3 starts at stage 5, so its first event prints 6; metro 2 starts at stage 0, so its
    // first prints 1.
    run ("metro.event.tick = function(i, stage) print(i, stage) end\n"
         "metro.start(1, 0.1, 3, 0)\n"
         "metro.start(0, 1.0, 0, 0)\n" // index 0 is metro 1 too: replaces it
         "metro.start(2, 0.1, 3, 0)\n"
         "metro.start(3, 0.1, 0, 5)");
    // At 0.1 s metros 2 and 3 fire, while the replaced metro 1 (1.0 s period) does not; sorting
    // hides their firing order.
    tickAt (0.1);
    auto lines = takePrinted();
    std::sort (lines.begin(), lines.end());
    EXPECT_THAT (lines, ElementsAre ("2\t1", "3\t6"));

    run ("metro.stop(3)");
    // The 0.2 s and 0.3 s events of metro 2 both arrive in order, using up its count of three, and
    // the stopped metro 3 is silent.
    tickAt (0.35); // catch-up: every missed event with its own stage
    EXPECT_THAT (takePrinted(), ElementsAre ("2\t2", "2\t3"));
    tickAt (1.0);
    EXPECT_THAT (takePrinted(), ElementsAre ("1\t1"));
    // Metro 1, started with count 0, is still active after firing, while metro 2 ended after its
    // three events.
    EXPECT_EQ (runtime.metroScheduler().activeMetros(), 1u);
    run ("metro.clear()");
    EXPECT_EQ (runtime.metroScheduler().activeMetros(), 0u);
}

TEST_F (LuaRuntimeTest, MetroErrorsReachTheErrorCallback)
{
    run ("metro.event.tick = function(i) error('tick ' .. i) end\nmetro.start(1, 0.1, 1, 0)");
    tickAt (0.1);
    // A handler error gives the error itself, then the tick's generic message.
    EXPECT_THAT (takeErrors(), ElementsAre (EndsWith ("tick 1"), "metro.event.tick callback failed"));

    // Calling the raw binding with the metro table removed still schedules an event, but the tick
    // then has no handler to call.
    run ("metro = nil\ntavi.metro_start(1, 0.1, 1, 0)");
    tickAt (0.2);
    EXPECT_THAT (takeErrors(), ElementsAre ("metro.event.tick callback failed"));

    const auto missing = runtime.execute ("tavi.metro_start(1, 0.1)", "run_segment");
    EXPECT_FALSE (missing.ok);
    // Omitting the third argument fails argument checking in the binding itself.
    EXPECT_THAT (missing.message, HasSubstr ("bad argument #3 to 'metro_start'"));
}

TEST_F (LuaRuntimeTest, TransportStartsAndStopsTheBeatClock)
{
    // Three seconds is beat 6, but both handlers print beat 0.0, so starting resets the beat count
    // and no time passes before the stop.
    time.setSeconds (3.0); // beat 6
    run ("clock.transport.start = function() print('started', clock.get_beats()) end\n"
         "clock.transport.stop = function() print('stopped', clock.get_beats()) end\n"
         "clock.internal.start()\n"
         "clock.internal.stop()");
    EXPECT_THAT (takePrinted(), ElementsAre ("started\t0.0", "stopped\t0.0"));
    EXPECT_FALSE (runtime.clockScheduler().isRunning());

    // A failing or odd handler never fails the script that moved the clock.
    run ("clock.transport.start = function() error('handler failed') end\n"
         "clock.internal.start()\n"
         "clock.transport.stop = 5\n"
         "clock.internal.stop()\n"
         "print('after')");
    EXPECT_THAT (takePrinted(), ElementsAre ("after"));
    EXPECT_THAT (takeErrors(), ElementsAre (EndsWith ("handler failed")));

    // clock.clear also removes the transport handlers.
    run ("clock.clear()\nprint(clock.transport.start, clock.transport.stop)");
    EXPECT_THAT (takePrinted(), ElementsAre ("nil\tnil"));
}

TEST_F (LuaRuntimeTest, ClockSource)
{
    // The midi source is recorded even though a notice warns that it is unsupported.
    run ("clock.set_source('midi')");
    EXPECT_THAT (notices, ElementsAre ("clock source 'midi' is unsupported in first pass"));
    EXPECT_EQ (runtime.clockScheduler().source(), ClockScheduler::midiSource);
    run ("clock.set_source('internal')");
    EXPECT_EQ (runtime.clockScheduler().source(), ClockScheduler::internalSource);

    // A number is not a valid source, and an unknown name is rejected with the name in the
    // message.
    const auto invalid = runtime.execute ("tavi.clock_set_source(2)", "run_segment");
    EXPECT_EQ (invalid.message, "[string \"run_segment\"]:1: invalid clock source");
    const auto unknown = runtime.execute ("clock.set_source('smpte')", "run_segment");
    EXPECT_THAT (unknown.message, EndsWith ("unknown clock source: smpte"));
}

// Runs code that never returns on this thread while another thread stops it
// (by default, stops the runtime) once the script has printed. The watchdog
// ends the test program if the script does not stop.
ExecuteResult runUntilStopped (LuaRuntime& runtime, const std::string& code,
                               std::function<void()> stop = {})
{
    // By default the stopper calls requestStop; callers can pass another stop, such as
    // beginInterrupt.
    if (! stop)
        stop = [&runtime] { runtime.requestStop(); };
    std::promise<void> started;
    // The prepended print('started') fulfils this promise, proving execute is already running the
    // script before stop is called.
    runtime.setPrintCallback ([&started] (const std::string&, const std::string&) { started.set_value(); });
    std::promise<void> finished;
    // The stopper waits until the script is running, stops it from outside the executing thread,
    // then gives execute 60 s to return before aborting the process, so a hung script cannot hang
    // the test run.
    std::thread stopper ([&stop, startedFuture = started.get_future(), finishedFuture = finished.get_future()]() mutable {
        startedFuture.wait();
        stop();
        if (finishedFuture.wait_for (std::chrono::seconds (60)) != std::future_status::ready)
        {
            std::fprintf (stderr, "a runaway script did not stop\n");
            std::abort();
        }
    });

    // Blocks this thread inside the runaway script until the stopper's call takes effect.
    auto result = runtime.execute ("print('started')\n" + code, "run_segment");
    finished.set_value();
    // Joining before returning keeps stop and both promises alive for as long as the stopper uses
    // them.
    stopper.join();
    // The callback refers to the local started promise, which dies when this function returns.
    runtime.setPrintCallback ({});
    return result;
}

// The cases loop directly, inside pcall and nested pcall (so a stop must not be caught there),
// inside a clock coroutine before its first yield, inside coroutine.wrap, and through endless tail
// calls.
const char* const runaways[] = {
    "while true do end",
    "while true do pcall(function() while true do end end) end",
    "while true do pcall(pcall, function() while true do end end) end",
    "clock.run(function() while true do end end)",
    "coroutine.wrap(function() while true do end end)()",
    "local function f() return f() end f()",
};

TEST (LuaRuntimeStop, RunawayScriptsEndWhenTheRuntimeStops)
{
    for (const auto* code : runaways)
    {
        LuaRuntime runtime;
        const auto result = runUntilStopped (runtime, code);
        EXPECT_FALSE (result.ok) << code;
        EXPECT_THAT (result.message, EndsWith ("runtime stopped")) << code;

        // Stopping is for good: the next script ends the same way.
        const auto next = runtime.execute ("local n = 0 for i = 1, 1e12 do n = n + i end", "run_segment");
        EXPECT_THAT (next.message, EndsWith ("runtime stopped")) << code;
    }
}

// What a reset request does to a script that holds the runtime: it stops it
// for as long as the reset waits, the reset itself builds its fresh state,
// and afterwards scripts run to their end again.
TEST (LuaRuntimeStop, AnInterruptEndsRunawaysUntilItEnds)
{
    for (const auto* code : runaways)
    {
        LuaRuntime runtime;
        // An interrupt stops the script like requestStop, but only until endInterrupt is called.
        const auto result = runUntilStopped (runtime, code, [&runtime] { runtime.beginInterrupt(); });
        EXPECT_THAT (result.message, EndsWith ("runtime stopped")) << code;
        EXPECT_THAT (runtime.execute ("while true do end", "run_segment").message, EndsWith ("runtime stopped")) << code;

        // The reset must be able to build its fresh state even while the interrupt is still in
        // force.
        ASSERT_NO_THROW (runtime.reset()) << code;
        runtime.endInterrupt();
        EXPECT_FALSE (runtime.isInterrupted());
        // A million-step loop now runs to its end, so the runtime accepts work again once the
        // interrupt has ended.
        const auto next = runtime.execute ("local n = 0 for i = 1, 1000000 do n = n + 1 end assert(n == 1000000)", "run_segment");
        EXPECT_TRUE (next.ok) << code << ": " << next.message;
    }
}

} // namespace
} // namespace tavi
