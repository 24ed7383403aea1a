/*
 * Checks the Lua "o" bindings of LuaRuntime against RecordingHost, which forwards to an in-memory
 * DefaultRuntimeHostApi while it counts calls, keeps the last create options, loop update and
 * engine update, and can make tempo calls fail or throw. The fixture hands that host to the
 * runtime and runs chunks through a RuntimeConsole; after each chunk the tests read what reached
 * the host. The cases cover option aliases and defaults, the rule that turns beats into seconds
 * with the host tempo, argument checks that refuse a call before any host call, the shape of o.get
 * tables, loop actions, how the host tempo and the clock tempo relate, the runtime upvalue each
 * function carries, and clock source notices.
 */
#include "DefaultRuntimeHostApi.h"
#include "LuaRuntime.h"

#include "tavi/RuntimeConsole.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tavi
{
namespace
{

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// The in-memory host, with a record of what the bindings handed it and
// switches that make the tempo fail or throw.
class RecordingHost final : public RuntimeHostApi
{
public:
    // Counts every call into the host, tempo calls included, so tests can prove a refused call
    // never reached it.
    int calls = 0;
    std::optional<LoopCreateOptions> created;
    std::optional<std::pair<std::int32_t, LoopPropertyUpdate>> loopUpdate;
    std::optional<EnginePropertyUpdate> engineUpdate;
    // When set, both tempo calls return failure with this text and never reach the inner host.
    std::optional<std::string> tempoFailure;
    // Checked before tempoFailure, so throwing wins when both are set.
    bool throwOnTempo = false;

    HostIdResult createLoop (const LoopCreateOptions& options) override
    {
        ++calls;
        created = options;
        return inner.createLoop (options);
    }
    // The comma operator counts the call, then returns the inner host's result.
    HostIdResult duplicateLoop (std::int32_t id) override { return ++calls, inner.duplicateLoop (id); }
    HostResult deleteLoop (std::int32_t id) override { return ++calls, inner.deleteLoop (id); }
    HostResult clearLoop (std::int32_t id) override { return ++calls, inner.clearLoop (id); }
    HostLoopListResult listLoops() override { return ++calls, inner.listLoops(); }
    HostResult setLoopProperties (std::int32_t id, const LoopPropertyUpdate& update) override
    {
        ++calls;
        loopUpdate.emplace (id, update);
        return inner.setLoopProperties (id, update);
    }
    HostLoopStateResult getLoop (std::int32_t id) override { return ++calls, inner.getLoop (id); }
    HostResult recordLoop (std::int32_t id, bool enable) override { return ++calls, inner.recordLoop (id, enable); }
    HostResult playLoop (std::int32_t id, bool enable) override { return ++calls, inner.playLoop (id, enable); }
    HostResult jumpLoop (std::int32_t id, double seconds) override { return ++calls, inner.jumpLoop (id, seconds); }
    HostResult jumpLoopN (std::int32_t id, double position) override { return ++calls, inner.jumpLoopN (id, position); }
    HostNumberResult setTempo (double bpm) override { return tempo ([&] { return inner.setTempo (bpm); }); }
    HostNumberResult getTempo() override { return tempo ([&] { return inner.getTempo(); }); }
    HostResult setEngineProperties (const EnginePropertyUpdate& update) override
    {
        ++calls;
        engineUpdate = update;
        return inner.setEngineProperties (update);
    }
    HostEngineStateResult getEngineState() override { return ++calls, inner.getEngineState(); }

private:
    template <typename Operation>
    HostNumberResult tempo (Operation&& operation)
    {
        // Shared by setTempo and getTempo: count, then throw or fail if switched, otherwise run
        // the inner call.
        ++calls;
        if (throwOnTempo)
            throw std::runtime_error ("host broke");
        if (tempoFailure)
            return { false, 0.0, *tempoFailure };
        return operation();
    }

    DefaultRuntimeHostApi inner;
};

// Each case prints one line; the host's record is checked between tables.
class LoopBindingsTest : public ::testing::Test
{
protected:
    std::string printOf (const std::string& code) { return console.printOf (code); }
    void expectPrints (std::initializer_list<test::PrintCase> cases) { console.expectPrints (cases); }

    // The test keeps a raw pointer while the runtime owns the host through the unique_ptr;
    // declared first, it is set before the runtime takes it.
    RecordingHost* host = new RecordingHost;
    LuaRuntime runtime { std::unique_ptr<RuntimeHostApi> (host) };
    test::RuntimeConsole console { runtime };
};

TEST_F (LoopBindingsTest, CreateReadsOptionsWithDefaultsAndTheLengthRule)
{
    struct Case
    {
        const char* code;
        const char* printed;
        double seconds;
    };
    // With no usable length the default is 10 s. beats win over seconds: 4 beats at 120 bpm is 4 ×
    // 0.5 = 2 s. Zero or negative seconds and zero beats are ignored, and numeric strings are
    // converted.
    const Case created[] = {
        { "print(o.create())", "1", 10.0 },
        { "print(o.create({}))", "2", 10.0 },
        { "print(o.create{ beats = 4, seconds = 7 })", "3", 2.0 },
        { "print(o.create{ seconds = 0 })", "4", 10.0 },
        { "print(o.create{ seconds = -3 })", "5", 10.0 },
        { "print(o.create{ seconds = 2.5, beats = 0 })", "6", 2.5 },
        { "print(o.create{ seconds = '4' })", "7", 4.0 },
    };
    for (const auto& c : created)
    {
        EXPECT_EQ (printOf (c.code), c.printed) << c.code;
        ASSERT_TRUE (host->created) << c.code;
        EXPECT_EQ (host->created->seconds, c.seconds) << c.code;
        host->created.reset();
    }

    ASSERT_EQ (printOf ("print(o.create())"), "8");
    // Default-built options, to compare rate_lfo_active against the struct's own default.
    const LoopCreateOptions defaults;
    EXPECT_EQ (host->created->pre, 1.0);
    EXPECT_EQ (host->created->rate_lfo_min, 1.0);
    EXPECT_EQ (host->created->pan_lfo_period, 2.0);
    EXPECT_EQ (host->created->rate_lfo_active, defaults.rate_lfo_active);

    // lfo_period, lfo_min, lfo_max and lfo_active set the rate_lfo_* options; db_lfo_active, never
    // given, stays false.
    ASSERT_EQ (printOf ("print(o.create{ pan = '0.5', fade = 0.1, db = -6, rate = -1, lfo_period = 4, lfo_min = 0.5,"
                        " rate_lfo_max = 2, lfo_max = 9, pan_lfo_active = true, lfo_active = true })"),
               "9");
    EXPECT_EQ (host->created->pan, 0.5);
    EXPECT_EQ (host->created->fade, 0.1);
    EXPECT_EQ (host->created->db, -6.0);
    EXPECT_EQ (host->created->rate, -1.0);
    EXPECT_EQ (host->created->rate_lfo_period, 4.0);
    EXPECT_EQ (host->created->rate_lfo_min, 0.5);
    EXPECT_EQ (host->created->rate_lfo_max, 2.0); // the full key wins over its alias
    EXPECT_TRUE (host->created->pan_lfo_active);
    EXPECT_TRUE (host->created->rate_lfo_active);
    EXPECT_FALSE (host->created->db_lfo_active);

    // The full key wins over the alias even when it is false.
    ASSERT_EQ (printOf ("print(o.create{ lfo_active = true, rate_lfo_active = false })"), "10");
    EXPECT_FALSE (host->created->rate_lfo_active);
}

TEST_F (LoopBindingsTest, CreateRefusesBadOptionsWithoutTouchingTheHost)
{
    // Non-table options, non-numeric or NaN values and non-boolean switches are refused with nil
    // and a message. The last two cases show the order: rate is judged before the switches, pan
    // after them.
    expectPrints ({
        { "print(o.create(nil))", "nil\to.create expects table options" },
        { "print(o.create(5))", "nil\to.create expects table options" },
        { "print(o.create('seconds'))", "nil\to.create expects table options" },
        { "print(o.create{ pan = {} })", "nil\to.create options must be numeric" },
        { "print(o.create{ pan = 0/0 })", "nil\to.create options must be numeric" },
        { "print(o.create{ beats = 'four' })", "nil\to.create options must be numeric" },
        { "print(o.create{ rate = 'fast' })", "nil\to.create options must be numeric" },
        { "print(o.create{ start_lfo_max = true })", "nil\to.create options must be numeric" },
        { "print(o.create{ lfo_min = {} })", "nil\to.create options must be numeric" },
        { "print(o.create{ rate_lfo_min = 1, lfo_min = 'x' })", "nil\to.create options must be numeric" },
        { "print(o.create{ pan_lfo_active = 1 })", "nil\tpan_lfo_active must be boolean" },
        { "print(o.create{ start_lfo_active = 'yes' })", "nil\tstart_lfo_active must be boolean" },
        { "print(o.create{ lfo_active = 'yes' })", "nil\trate_lfo_active must be boolean" },
        { "print(o.create{ rate_lfo_active = true, lfo_active = 0 })", "nil\trate_lfo_active must be boolean" },
        // The plain values are judged after the switches.
        { "print(o.create{ pan = {}, db_lfo_active = 5 })", "nil\tdb_lfo_active must be boolean" },
        { "print(o.create{ rate = {}, db_lfo_active = 5 })", "nil\to.create options must be numeric" },
    });
    // None of these refusals made any host call.
    EXPECT_EQ (host->calls, 0);

    // Beats need the host tempo, so a tempo failure aborts the create with the host's text, and
    // createLoop is never called.
    host->tempoFailure = "engine_unavailable";
    expectPrints ({ { "print(o.create{ beats = 4 })", "nil\tengine_unavailable" } });
    EXPECT_FALSE (host->created);
    host->tempoFailure = "";
    // An empty failure text still comes back as the second result.
    expectPrints ({ { "print(o.create{ beats = 4 })", "nil\t" } });
}

TEST_F (LoopBindingsTest, SetChangesLoopsOrTheEngine)
{
    ASSERT_EQ (printOf ("print(o.create())"), "1");

    // Unlike create, set passes seconds 0 as given, with no default and no length rule.
    ASSERT_EQ (printOf ("print(o.set(1, { seconds = 0, pan = '-1', lfo_max = 3, length_lfo_active = true }))"), "true");
    ASSERT_TRUE (host->loopUpdate);
    EXPECT_EQ (host->loopUpdate->first, 1);
    const auto& update = host->loopUpdate->second;
    EXPECT_EQ (update.seconds, 0.0); // passed unchanged: no default, no length rule
    EXPECT_EQ (update.pan, -1.0);
    EXPECT_EQ (update.rate_lfo_max, 3.0);
    EXPECT_EQ (update.length_lfo_active, true);
    EXPECT_FALSE (update.fade || update.rate || update.rate_lfo_active || update.pan_lfo_active);

    // The id string '1' is converted; 2 beats at 120 bpm is 1 s and overrides seconds 9.
    ASSERT_EQ (printOf ("print(o.set('1', { beats = 2, seconds = 9 }))"), "true");
    EXPECT_EQ (host->loopUpdate->second.seconds, 1.0);
    // Negative beats are ignored, so seconds 9 goes through.
    ASSERT_EQ (printOf ("print(o.set(1, { beats = -2, seconds = 9 }))"), "true");
    EXPECT_EQ (host->loopUpdate->second.seconds, 9.0);

    // A single table updates the engine. bpm is not among the engine fields, so the update arrives
    // with every field absent and the engine bpm stays 120, as the o.get() case below shows.
    ASSERT_EQ (printOf ("print(o.set({ bpm = 140 }))"), "true");
    ASSERT_TRUE (host->engineUpdate);
#define TAVI_EXPECT_ABSENT(name) EXPECT_FALSE (host->engineUpdate->name) << #name;
    TAVI_ENGINE_FIELDS (TAVI_EXPECT_ABSENT)
#undef TAVI_EXPECT_ABSENT

    expectPrints ({
        { "print(o.set({ in_db = -6, rv_shimmer = '30', rv_mod_depth_slew = 0.25 }))", "true" },
        { "local e = o.get() print(e.in_db, e.rv_shimmer, e.rv_mod_depth_slew, e.dry_db, e.bpm)", "-6.0\t30.0\t0.25\t0.0\t120.0" },
        { "local l = o.get(1) print(l.seconds, l.pan, l.rate_lfo_max, l.length_lfo_active)", "9.0\t-1.0\t3.0\ttrue" },
    });

    // None of the refused forms below reaches the host. The last loop case shows numeric values
    // are judged before switches and beats.
    const int calls = host->calls;
    expectPrints ({
        { "print(o.set({ in_db = 'loud' }))", "nil\tengine property values must be numeric" },
        { "print(o.set({ wet_db = 0/0 }))", "nil\tengine property values must be numeric" },
        { "print(o.set(1, { pan = {} }))", "nil\tloop property values must be numeric" },
        { "print(o.set(1, { seconds = 'long' }))", "nil\tloop property values must be numeric" },
        { "print(o.set(1, { rate_lfo_period = 1, lfo_period = false }))", "nil\tloop property values must be numeric" },
        { "print(o.set(1, { db_lfo_active = 0 }))", "nil\tdb_lfo_active must be boolean" },
        { "print(o.set(1, { lfo_active = 'on' }))", "nil\trate_lfo_active must be boolean" },
        { "print(o.set(1, { beats = 'x' }))", "nil\tbeats must be numeric" },
        { "print(o.set(1, { pan = {}, beats = 'x', db_lfo_active = 0 }))", "nil\tloop property values must be numeric" },
        { "print(o.set())", "nil\to.set expects o.set(props) or o.set(loop_id, props)" },
        { "print(o.set(1))", "nil\to.set expects o.set(props) or o.set(loop_id, props)" },
        { "print(o.set(nil))", "nil\to.set expects o.set(props) or o.set(loop_id, props)" },
        { "print(o.set(1, 2))", "nil\to.set expects o.set(props) or o.set(loop_id, props)" },
        { "print(o.set({}, {}))", "nil\to.set expects o.set(props) or o.set(loop_id, props)" },
        { "print(o.set('one', {}))", "nil\to.set expects o.set(props) or o.set(loop_id, props)" },
        { "print(o.set(1, {}, 3))", "nil\to.set expects o.set(props) or o.set(loop_id, props)" },
    });
    EXPECT_EQ (host->calls, calls);

    // The tempo is asked for only when beats must be converted; 1.5 has no exact integer so it
    // becomes id 0, and 99 names no loop.
    host->tempoFailure = "engine_unavailable";
    expectPrints ({
        { "print(o.set(1, { beats = 4 }))", "nil\tengine_unavailable" },
        { "print(o.set(1.5, { pan = 0 }))", "nil\tinvalid loop_id" }, // no exact integer: id 0
        { "print(o.set(99, {}))", "nil\tinvalid loop_id" },
    });
}

TEST_F (LoopBindingsTest, GetAnswersTablesOfTheRightKinds)
{
    ASSERT_EQ (printOf ("print(o.create{ seconds = 4, pan_lfo_active = true })"), "1");
    expectPrints ({
        { "local n = 0 for _ in pairs(o.get()) do n = n + 1 end print(n)", "23" },
        { "local n = 0 for _ in pairs(o.get(1)) do n = n + 1 end print(n)", "38" },
        { "local l = o.get(1) print(math.type(l.loop_id), l.loop_id, l.playing, l.recording, l.seconds, l.alloc_seconds)",
          "integer\t1\tfalse\tfalse\t4.0\t4.0" },
        { "local l = o.get('1') print(l.pos, l.pos_norm, l.pre, l.rate, l.pan_lfo_active, l.rate_lfo_active, l.beats, l.lfo_min)",
          "0.0\t0.0\t1.0\t1.0\ttrue\tfalse\tnil\tnil" },
        { "print(o.get(1, 2))", "nil\to.get expects no args or loop_id" },
        { "print(o.get('x'))", "nil\to.get expects no args or loop_id" },
        { "print(o.get(nil))", "nil\to.get expects no args or loop_id" },
        { "print(o.get({}))", "nil\to.get expects no args or loop_id" },
        { "print(o.get(99))", "nil\tinvalid loop_id" },
        { "print(o.get(4294967297).loop_id)", "1" }, // ids are taken as 32 bits
    });
}

TEST_F (LoopBindingsTest, LoopActions)
{
    // Delete and clear return true or nil plus a message; record and play without a flag turn the
    // state off, and 1 counts as true. On a 10 s loop jump 12.5 wraps to 2.5 and jumpn 0.5 gives
    // 5.0; deleting 4294967297 removes loop 1.
    expectPrints ({
        { "print(o.create(), o.create())", "1\t2" },
        { "print(o.duplicate(1), math.type(o.duplicate(2)))", "3\tinteger" },
        { "print(table.concat(o.list(), ','))", "1,2,3,4" },
        { "print(o.delete(2), o.delete(2))", "true\tnil\tinvalid loop_id" },
        { "print(table.concat(o.list(), ','), #o.list())", "1,3,4\t3" },
        { "print(o.duplicate(2))", "nil\tinvalid loop_id" },
        { "print(o.clear(1), o.clear(0))", "true\tnil\tinvalid loop_id" },
        { "print(o.record(1, true), o.get(1).recording)", "true\ttrue" },
        { "print(o.record(1), o.get(1).recording)", "true\tfalse" },
        { "print(o.play(1, 1), o.get(1).playing)", "true\ttrue" },
        { "print(o.play(1), o.get(1).playing)", "true\tfalse" },
        { "print(o.jump(1, 12.5), o.get(1).pos)", "true\t2.5" },
        { "print(o.jumpn(1, '0.5'), o.get(1).pos)", "true\t5.0" },
        { "print(o.jump(7, 1))", "nil\tinvalid loop_id" },
        { "print(o.delete(4294967297), #o.list())", "true\t2" },
    });

    // Bad argument types are Lua argument errors raised before any host call, as the unchanged
    // count shows.
    const int calls = host->calls;
    EXPECT_THAT (printOf ("o.jump(1)"), HasSubstr ("bad argument #2 to 'jump' (number expected, got no value)"));
    EXPECT_THAT (printOf ("o.duplicate('a')"), HasSubstr ("bad argument #1 to 'duplicate' (number expected, got string)"));
    EXPECT_THAT (printOf ("o.play(1.5)"), HasSubstr ("bad argument #1 to 'play' (number has no integer representation)"));
    EXPECT_THAT (printOf ("o.delete()"), HasSubstr ("bad argument #1 to 'delete'"));
    EXPECT_EQ (host->calls, calls);
}

TEST_F (LoopBindingsTest, TheHostTempoAndTheClockTempo)
{
    // o.bpm sets both tempos, while clock.internal.set_tempo changes only the clock's; o.bpm(0)
    // returns nil and the host's message.
    expectPrints ({
        { "print(o.bpm(), clock.get_tempo())", "120.0\t120.0" },
        { "print(o.bpm(90), clock.get_tempo())", "90.0\t90.0" },
        { "clock.internal.set_tempo(100) print(o.bpm(), clock.get_tempo())", "90.0\t100.0" },
        { "print(o.bpm(), clock.get_tempo(), o.bpm(0))", "90.0\t100.0\tnil\tbpm must be > 0" },
        { "print(o.bpm('95'), o.get().bpm)", "95.0\t95.0" },
        { "print(o.create{ beats = 2 }, o.get(1).seconds)", "1\t1.263157894736842" },
    });
    EXPECT_THAT (printOf ("o.bpm(nil)"), HasSubstr ("bad argument #1 to 'bpm' (number expected, got nil)"));

    host->tempoFailure = "engine_unavailable";
    // A failed set leaves the clock tempo at 95.
    expectPrints ({
        { "local a, b = o.bpm(130) print(a, b, clock.get_tempo())", "nil\tengine_unavailable\t95.0" },
        { "print(o.bpm())", "nil\tengine_unavailable" },
    });

    // An exception from the host is a Lua error in the script, never a crash.
    host->throwOnTempo = true;
    // The host's exception is caught and raised in Lua as an error ending in "internal error".
    EXPECT_THAT (printOf ("o.bpm(100)"), EndsWith ("internal error"));
    host->throwOnTempo = false;
    host->tempoFailure.reset();
    // With both switches off the stored tempo of 95 is read again.
    expectPrints ({ { "print(o.bpm())", "95.0" } });
}

TEST_F (LoopBindingsTest, EveryFunctionCarriesItsRuntime)
{
    // o holds 12 functions and tavi 12 entries; each function has exactly one upvalue, the
    // runtime. print has no upvalue, so its line is empty.
    expectPrints ({
        { "local names = {} for k, v in pairs(o) do assert(type(v) == 'function') names[#names + 1] = k end "
          "table.sort(names) print(table.concat(names, ' '))",
          "bpm clear create delete duplicate get jump jumpn list play record set" },
        { "local names = {} for k in pairs(tavi) do names[#names + 1] = k end table.sort(names) print(#names, names[1], names[12])",
          "12\tclock_cancel\tmetro_stop" },
        { "for _, t in ipairs({ o, tavi }) do for k, f in pairs(t) do "
          "  assert(debug.getupvalue(f, 1) ~= nil and debug.getupvalue(f, 2) == nil, k) end end "
          "print(debug.getupvalue(print, 1))",
          "" },
    });
    // Replacing that upvalue with some other value makes the call fail with this message instead
    // of using it.
    EXPECT_THAT (printOf ("debug.setupvalue(o.list, 1, debug.upvalueid(clock.run, 1)) o.list()"),
                 EndsWith ("tavi function called without its runtime"));
}

TEST_F (LoopBindingsTest, ClockSourceNotices)
{
    // Source 1 is accepted with a notice that it is unsupported, and source 0 with no notice.
    expectPrints ({ { "tavi.clock_set_source(1) tavi.clock_set_source(0) print('back')", "back" } });
    EXPECT_THAT (console.notices, ElementsAre ("clock source 'midi' is unsupported in first pass"));
    // Source 2 is a Lua error, and metro_start needs a third argument.
    EXPECT_THAT (printOf ("tavi.clock_set_source(2)"), EndsWith ("invalid clock source"));
    EXPECT_THAT (printOf ("tavi.metro_start(1, 0.5)"), HasSubstr ("bad argument #3 to 'metro_start'"));
}

} // namespace
} // namespace tavi
