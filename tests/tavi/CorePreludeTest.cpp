/*
 * Checks the table of embedded core Lua modules and how LuaRuntime's preludes expose lattice,
 * musicutil, sequins and util: as globals, through package.preload, after reset, on the runtime's
 * clock and from a disk folder named by TAVI_CORE_LUA_PATH. The CorePreludeTest fixture builds a
 * ManualClock, a LuaRuntime on that clock's time source and a RuntimeConsole that runs a chunk and
 * returns the line it printed. tickPulses sets the clock and then ticks the runtime, which is what
 * lets lattice coroutines advance between chunks. BareState runs LuaRuntime::loadPreludes on a
 * fresh lua_State and turns any thrown std::runtime_error into its text, so each failure message
 * and the stack depth can be checked.
 */
#include "EmbeddedCoreModules.h"
#include "LuaRuntime.h"

#include "tavi/ManualClock.h"
#include "tavi/RuntimeConsole.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavi
{
namespace
{

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Expects exactly four rows in this fixed order, each with chunk name "@core/<name>.lua", real
// source text, and a lookup that returns the row's own address rather than a copy.
TEST (EmbeddedCoreModuleTable, FourRowsWithTheirChunkNames)
{
    ASSERT_EQ (getEmbeddedCoreModuleCount(), 4u);
    const auto* rows = getEmbeddedCoreModules();
    const char* names[] = { "lattice", "musicutil", "sequins", "util" };
    for (std::size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (rows[i].name, names[i]);
        EXPECT_EQ (rows[i].chunkName, std::string ("@core/") + names[i] + ".lua");
        // Reads the byte just past the view's size, so the chunk name must sit in storage that
        // ends in a terminator and can be handed to the Lua C API as a C string.
        EXPECT_EQ (rows[i].chunkName.data()[rows[i].chunkName.size()], '\0');
        // More than 1000 bytes rules out an empty or placeholder row.
        EXPECT_GT (rows[i].source.size(), 1000u);
        EXPECT_EQ (findEmbeddedCoreModule (names[i]), &rows[i]);
    }
    // Lookup is exact: no case folding, no ".lua" suffix stripping and no match for an empty name.
    EXPECT_EQ (findEmbeddedCoreModule ("Util"), nullptr);
    EXPECT_EQ (findEmbeddedCoreModule ("util.lua"), nullptr);
    EXPECT_EQ (findEmbeddedCoreModule (""), nullptr);
    // A five-byte view "util" plus NUL must not match the four-byte "util", so the comparison uses
    // the whole view length and not a C-string compare.
    EXPECT_EQ (findEmbeddedCoreModule (std::string_view ("util\0", 5)), nullptr);
}

// A runtime on a hand-stepped clock whose chunks report one printed line.
class CorePreludeTest : public ::testing::Test
{
protected:
    // Runs the chunk through the console and returns the single line it printed.
    std::string printOf (const std::string& code) { return console.printOf (code); }
    void expectPrints (std::initializer_list<test::PrintCase> cases) { console.expectPrints (cases); }

    // Ticks just after each lattice pulse of 1/96 beat at 120 bpm (1/192 s)
    // from first to last: one tick per grid point gives one pulse per tick.
    void tickPulses (int first, int last, int step = 1)
    {
        // At 120 bpm a beat lasts 0.5 s, so a pulse of 1/96 beat lasts 0.5 / 96 = 1/192 s, about
        // 5.2 ms.
        constexpr double pulseSeconds = 0.5 / 96.0;
        for (int pulse = first; pulse <= last; pulse += step)
        {
            // The 0.01 pulse offset lands each tick just past its grid point, so rounding cannot
            // put it before the sync time; pulse 96 is set to 96.01 / 192 ≈ 0.50005 s, just past
            // beat 1.
            time.setSeconds ((pulse + 0.01) * pulseSeconds);
            runtime->tick();
        }
    }

    // Members are built in declaration order: the clock must exist before the runtime takes its
    // time source, and the runtime before the console binds to it.
    test::ManualClock time;
    std::unique_ptr<LuaRuntime> runtime = std::make_unique<LuaRuntime> (nullptr, time.source());
    test::RuntimeConsole console { *runtime };
};

TEST_F (CorePreludeTest, ModulesAreReadyInTheirGlobals)
{
    // The '@' in the chunk name makes Lua report error positions as "core/util.lua:<line>", which
    // the last case checks.
    expectPrints ({
        { "print(require('util') == util, require('musicutil') == musicutil, MusicUtil == musicutil)", "true\ttrue\ttrue" },
        { "print(require('sequins') == sequins, S == sequins, require('lattice') == lattice, Lattice == lattice)",
          "true\ttrue\ttrue\ttrue" },
        { "print(package.loaded.util == util, type(package.preload.lattice), package.preload.util == package.preload.sequins)",
          "true\tfunction\ttrue" },
        // The module text ran once: util publishes itself only while loading.
        { "util = nil print(require('util') ~= nil, util)", "true\tnil" },
        { "print(select(2, pcall(require('util').file_size)))", "core/util.lua:53: util.file_size requires a path" },
    });
}

TEST_F (CorePreludeTest, ThePreloadLoader)
{
    // The loader takes the module name as its argument and refuses empty, unknown and wrongly
    // cased names with its own messages; a missing argument is a standard Lua argument error.
    expectPrints ({
        { "print(pcall(package.preload.util, ''))", "false\tembedded core module name is empty" },
        { "print(pcall(package.preload.util, 'nope'))", "false\tembedded core module not found: nope" },
        { "print(pcall(package.preload.util, 'Util'))", "false\tembedded core module not found: Util" },
        { "print(select(2, pcall(package.preload.util)))", "bad argument #1 to '?' (string expected, got no value)" },
        // Each call runs the text again: a fresh table.
        { "local old = util local again = package.preload.util('util') "
          "print(type(again), again ~= old, again == util, again.round(7, 5))",
          "table\ttrue\ttrue\t5" },
    });
    // The expected text holds an embedded NUL, so it is built with an explicit length of 41 bytes;
    // a plain literal would stop at "a". The name is reported with all its bytes.
    EXPECT_EQ (printOf ("print(pcall(package.preload.util, 'a\\0b'))"),
               std::string ("false\tembedded core module not found: a\0b", 41));
}

TEST_F (CorePreludeTest, StubsAndTheirReturnAfterReset)
{
    // params:set and params.set return no values, get_time returns integer seconds and
    // microseconds below one million, and screen_text_extents returns the length of its argument's
    // text: 'abc' gives 3, 12345 gives 5, nil gives 3.
    expectPrints ({
        { "print(select('#', params:set('clock_reset', 1)), select('#', params.set()))", "0\t0" },
        { "local s, us = _norns.get_time() print(math.type(s), math.type(us), s >= 0, us >= 0 and us < 1000000)",
          "integer\tinteger\ttrue\ttrue" },
        { "print(_norns.screen_text_extents('abc'), _norns.screen_text_extents(12345), _norns.screen_text_extents(nil))",
          "3\t5\t3" },
        { "params = 5 _norns = 'gone' util = nil print(params)", "5" },
    });
    // reset brings back every global the previous chunk overwrote: params, _norns and util.
    runtime->reset();
    expectPrints ({ { "print(type(params), type(params.set), type(_norns.get_time), type(util))", "table\tfunction\tfunction\ttable" } });
}

// The examples the modules are built around, through the runtime's own
// preludes rather than the module tests' stand-ins.
TEST_F (CorePreludeTest, ModuleExamples)
{
    // In the lattice case a 1/4 division fires every 96 pulses, at t = 0, 96 and 192 within 200
    // pulses, and records t + 1, hence "1,97,193"; two major octaves from 60 give 15 notes ending
    // at 84.
    expectPrints ({
        { "print(MusicUtil.note_num_to_name(60, true), MusicUtil.note_num_to_name(61, true))", "C3\tC#3" },
        { "print(MusicUtil.note_num_to_freq(69), MusicUtil.freq_to_note_num(440), MusicUtil.freq_to_note_num(1))",
          "440.0\t69\t0" },
        { "print(table.concat(MusicUtil.generate_scale(60, 'major', 1), ','))", "60,62,64,65,67,69,71,72" },
        { "local s = MusicUtil.generate_scale(60, 'major', 2) print(#s, s[#s])", "15\t84" },
        { "print(table.concat(MusicUtil.generate_chord(60, 'Minor 7', 1), ','))", "63,67,70,72" },
        { "print(table.concat(MusicUtil.generate_chord_roman(60, 'Major', 'V7'), ','))", "67,71,74,77" },
        { "print(util.round(7, 5), util.round_up(7, 5), util.s_to_hms(3725))", "5\t10\t1:02:05" },
        { "print(util.wrap(13, 1, 12), util.wrap(0, 1, 12), util.dbamp(-81))", "1\t12\t0" },
        { "local s = S{ 1, 2, 3 } print(s(), s(), s(), s())", "1\t2\t3\t1" },
        { "local s = sequins{ 1, 2, 3 }:every(2) print(s(), s(), s(), s())", "skip\t1\tskip\t2" },
        { "local s = S{ 1, S{ 10, 20 }, 3 } local t = {} for i = 1, 6 do t[i] = s() end print(table.concat(t, ','))",
          "1,10,3,1,20,3" },
        { "local l = Lattice:new{ auto = false } local fired = {} "
          "l:new_sprocket{ division = 1/4, action = function(t) fired[#fired + 1] = t + 1 end } "
          "l:start() for _ = 1, 200 do l:pulse() end print(table.concat(fired, ','))",
          "1,97,193" },
    });
}

// The lattice's superclock is a real clock coroutine: it pulses once when
// started and then syncs to every 1/96 beat of the runtime's beat clock.
TEST_F (CorePreludeTest, LatticeRunsOnTheRuntimeClock)
{
    // The superclock is the first clock thread, id 1, and after its first pulse it waits suspended
    // on a sync.
    ASSERT_EQ (printOf ("fired = {}\n"
                        "lat = lattice:new()\n"
                        "quarter = lat:new_sprocket{ division = 1/4, action = function(t)\n"
                        "  fired[#fired + 1] = (t + 1) .. '@' .. math.floor(clock.get_beats() * 100 + 0.5) end }\n"
                        "eighths = 0\n"
                        "lat:new_sprocket{ division = 1/8, order = 1, action = function() eighths = eighths + 1 end }\n"
                        "lat:start()\n"
                        "print(lat.superclock_id, coroutine.status(clock.threads[lat.superclock_id]))"),
               "1\tsuspended");
    // The single pending timer is the superclock's sync.
    EXPECT_EQ (runtime->clockScheduler().pendingTimers(), 1u);

    // Start pulsed transport 0; 300 more ticks take it to 301. Quarters fire at 0, 96, 192 and
    // 288, which is beats 0 to 3 (shown ×100), and eighths every 48 pulses from 0 to 288 give 7.
    tickPulses (1, 300);
    EXPECT_EQ (printOf ("print(table.concat(fired, ' '), eighths, lat.transport)"),
               "1@0 97@100 193@200 289@300\t7\t301");

    // Stopped, the superclock goes on but nothing counts; started again the
    // sprockets go on from where they were.
    ASSERT_EQ (printOf ("lat:stop() print(lat.enabled)"), "false");
    // While stopped, 100 ticks leave the transport at 301.
    tickPulses (301, 400);
    // Starting again keeps the running superclock, id 1, rather than launching another.
    ASSERT_EQ (printOf ("lat:start() print(lat.transport, lat.superclock_id)"), "301\t1");
    // Resumed at tick 401 with transport 301, transport 384 is reached at tick 484, beat 484.01 /
    // 96 ≈ 5.04, hence "385@504"; 100 ticks leave the transport at 401.
    tickPulses (401, 500);
    EXPECT_EQ (printOf ("print(fired[5], lat.transport)"), "385@504\t401");

    // Half the tempo: the superclock's syncs follow the beat clock, so a tick
    // every old pulse period now pulses every other tick.
    ASSERT_EQ (printOf ("clock.internal.set_tempo(60) print(clock.get_tempo())"), "60.0");
    // At 60 bpm a pulse lasts 1/96 s, two old periods, so 40 ticks of the old period make 20
    // pulses: 401 becomes 421.
    tickPulses (501, 540);
    EXPECT_EQ (printOf ("print(lat.transport)"), "421");

    // Destroyed from inside its own action: the coroutine finishes the pulse,
    // schedules its last sync and is never resumed again.
    ASSERT_EQ (printOf ("quarter:set_action(function() lat:destroy() end) print(lat.enabled)"), "true");
    // A step of 2 gives one tick per pulse at the new tempo; the next quarter runs the action that
    // destroys the lattice.
    tickPulses (541, 800, 2);
    // Destroy leaves no superclock, no sprockets and no clock threads, and the final sync finds no
    // coroutine to resume, so no timer is left and nothing errs.
    EXPECT_EQ (printOf ("print(lat.enabled, lat.superclock_id, next(lat.sprockets), next(clock.threads))"), "false\tnil\tnil\tnil");
    EXPECT_EQ (runtime->clockScheduler().pendingTimers(), 0u);
    EXPECT_THAT (console.errors, ElementsAre());
}

TEST_F (CorePreludeTest, LatticeResetRestartsTheSuperclock)
{
    ASSERT_EQ (printOf ("fired = {}\n"
                        "lat = Lattice:new()\n"
                        "lat:new_sprocket{ division = 1/4, action = function(t) fired[#fired + 1] = t end }\n"
                        "lat:start()\n"
                        "print(lat.superclock_id)"),
               "1");
    tickPulses (1, 100);
    // hard_restart drops thread 1, launches superclock 2 and pulses once from transport 0, so the
    // transport reads 1.
    ASSERT_EQ (printOf ("lat:hard_restart() print(lat.superclock_id, clock.threads[1], lat.transport)"), "2\tnil\t1");
    tickPulses (101, 200);
    // Each run of 101 pulses (0 to 100) fires the quarter at 0 and 96, once before the restart and
    // once after.
    EXPECT_EQ (printOf ("print(table.concat(fired, ','), lat.transport)"), "0,96,0,96\t101");
    // Only the new superclock's sync is pending; the old one left no timer.
    EXPECT_EQ (runtime->clockScheduler().pendingTimers(), 1u);
    EXPECT_THAT (console.errors, ElementsAre());
}

// An action that fails in a later pulse ends the superclock's coroutine (the
// tick reports it); so does clock.clear. Starting the lattice again must run
// a new superclock rather than count on the ended one.
TEST_F (CorePreludeTest, LatticeStartsAgainAfterItsSuperclockEnded)
{
    // A 1/384 division fires every pulse, so count reaches 1 at start, 2 at tick 1 and errors at 3
    // on tick 2.
    ASSERT_EQ (printOf ("count = 0\n"
                        "lat = lattice:new()\n"
                        "lat:new_sprocket{ division = 1/384, action = function()\n"
                        "  count = count + 1\n"
                        "  if count == 3 then error('typo in action') end end }\n"
                        "lat:start()\n"
                        "print(lat.superclock_id)"),
               "1");
    tickPulses (1, 5);
    // The failing tick reports two errors: the action's message, then the resume failure.
    ASSERT_EQ (console.errors.size(), 2u);
    EXPECT_THAT (console.errors[0], EndsWith ("typo in action"));
    EXPECT_EQ (console.errors[1], "clock.resume callback failed");
    EXPECT_EQ (printOf ("print(count, coroutine.status(clock.threads[1]))"), "3\tdead");

    // The ended thread is removed, a new superclock 2 runs, and its start pulse makes count 4.
    ASSERT_EQ (printOf ("lat:start() print(lat.superclock_id, clock.threads[1], count)"), "2\tnil\t4");
    tickPulses (6, 10);
    EXPECT_EQ (printOf ("print(count)"), "9");

    // clock.clear ends superclock 2, so start launches 3 and pulses once: count 10.
    ASSERT_EQ (printOf ("clock.clear() lat:start() print(lat.superclock_id, count)"), "3\t10");
    tickPulses (11, 15);
    // Start on a live superclock changes nothing: id stays 3 and count only moves with the five
    // ticks, from 10 to 15.
    EXPECT_EQ (printOf ("lat:start() print(lat.superclock_id, count)"), "3\t15");
    EXPECT_EQ (console.errors.size(), 2u);
}

// A uniquely named folder under the system temp path, created on construction and removed with all
// its contents on destruction.
class TemporaryFolder
{
public:
    TemporaryFolder()
    {
        std::random_device random;
        path = std::filesystem::temp_directory_path() / ("kelo-core-lua-" + std::to_string (random()));
        std::filesystem::create_directories (path);
    }
    ~TemporaryFolder() { std::filesystem::remove_all (path); }

    // The temporary stream overwrites the file and is flushed and closed at the end of the
    // statement.
    void write (const char* name, const char* text) const { std::ofstream (path / name) << text; }

    std::filesystem::path path;
};

// The disk util.lua must not replace the embedded util, while a module only on disk resolves
// through package.path.
TEST_F (CorePreludeTest, ExtraModulesComeFromTheCoreLuaPath)
{
    TemporaryFolder folder;
    folder.write ("util.lua", "return { from_disk = true }");
    folder.write ("extra_module.lua", "return { answer = 42 }");

    ::setenv ("TAVI_CORE_LUA_PATH", folder.path.c_str(), 1);
    // The variable is set only around this reset and removed right after, so later resets in this
    // process do not see it.
    runtime->reset();
    ::unsetenv ("TAVI_CORE_LUA_PATH");

    // The path check takes the folder's length plus 7 for "/?.lua;", so package.path must start
    // with that folder entry.
    expectPrints ({
        { "print(util.from_disk, require('util') == util, type(util.round))", "nil\ttrue\tfunction" },
        { "print(require('extra_module').answer)", "42" },
        { ("print(package.path:sub(1, " + std::to_string (folder.path.string().size() + 7) + "))").c_str(),
          (folder.path.string() + "/?.lua;").c_str() },
    });

    ::setenv ("TAVI_CORE_LUA_PATH", "", 1);
    // An empty value adds no folder to package.path, so extra_module can no longer be found.
    runtime->reset();
    ::unsetenv ("TAVI_CORE_LUA_PATH");
    EXPECT_THAT (printOf ("print(pcall(require, 'extra_module'))"), StartsWith ("false\tmodule 'extra_module' not found"));
}

// The preludes on a bare state: each failure throws its own text.
struct BareState
{
    // A fresh state with only the standard libraries, so loadPreludes' failures show against
    // nothing else the runtime adds.
    BareState()
    {
        luaL_openlibs (L);
    }
    ~BareState() { lua_close (L); }

    void run (const char* code)
    {
        // On failure the message on top of the stack goes into the assertion text.
        ASSERT_EQ (luaL_dostring (L, code), LUA_OK) << lua_tostring (L, -1);
    }

    std::string failureOfPreludes()
    {
        try
        {
            LuaRuntime::loadPreludes (L);
        }
        catch (const std::runtime_error& e)
        {
            return e.what();
        }
        return "(no failure)";
    }

    // The member initializer creates the state before the constructor body opens the libraries on
    // it.
    lua_State* L = luaL_newstate();
};

TEST (LoadPreludes, FailuresThrowTheirTexts)
{
    {
        BareState bare;
        EXPECT_EQ (bare.failureOfPreludes(), "(no failure)");
        bare.run ("assert(type(clock.run) == 'function' and type(metro.start) == 'function')\n"
                  "assert(MusicUtil == musicutil and S == sequins and Lattice == lattice and type(util.wrap) == 'function')");
        // A successful load leaves the Lua stack empty.
        EXPECT_EQ (lua_gettop (bare.L), 0);
    }
    {
        BareState bare;
        // A __newindex that refuses new globals makes the clock/metro prelude fail on its first
        // global, "clock"; the stack is still left empty.
        bare.run ("setmetatable(_G, { __newindex = function(_, k) error('no new global ' .. k, 0) end })");
        EXPECT_EQ (bare.failureOfPreludes(), "failed to load builtin clock/metro lua: no new global clock");
        EXPECT_EQ (lua_gettop (bare.L), 0);
    }
    {
        BareState bare;
        bare.run ("package = nil");
        EXPECT_EQ (bare.failureOfPreludes(), "lua package table not available");
    }
    {
        BareState bare;
        bare.run ("package.preload = 'none'");
        EXPECT_EQ (bare.failureOfPreludes(), "lua package.preload table not available");
    }
    {
        BareState bare;
        // The failing require is reached from inside the core libraries chunk, so the message
        // carries that chunk's source name and line, then the library name and require's own text.
        bare.run ("require = function(name) error('cannot load ' .. name, 0) end");
        const auto failure = bare.failureOfPreludes();
        EXPECT_THAT (failure, StartsWith ("failed to load core lua libs: [string \"-- core libraries...\"]:"));
        EXPECT_THAT (failure, EndsWith (": failed to load core lib util: cannot load util"));
        EXPECT_EQ (lua_gettop (bare.L), 0);
    }
    {
        BareState bare;
        // An error object that is a table, not a string, still yields text: its tostring form
        // "table: 0x...".
        bare.run ("local real = require\n"
                  "require = function(name) if name == 'sequins' then error({}) end return real(name) end");
        EXPECT_THAT (bare.failureOfPreludes(), HasSubstr ("failed to load core lib sequins: table: 0x"));
    }
}

} // namespace
} // namespace tavi
