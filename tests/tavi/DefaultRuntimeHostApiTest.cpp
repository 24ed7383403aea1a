/*
 * Checks DefaultRuntimeHostApi, an in-memory host that keeps loop records, a tempo and engine
 * values without any audio behind them. Loop ids come from a counter starting at 1 that never
 * reuses a deleted id, the list is returned ascending, and any id naming no loop fails with
 * "invalid loop_id". Create options and property updates are stored without validation, updates
 * change only their present fields, and duplicate copies a whole record under a new id. Jumps wrap
 * positions into the loop length, tempo must be positive and is mirrored in the engine state, and
 * engine updates also change only their present fields.
 */
#include "DefaultRuntimeHostApi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tavi
{
namespace
{

// Only the length is set; every other option keeps its default.
LoopCreateOptions loopOfSeconds (double seconds)
{
    LoopCreateOptions options;
    options.seconds = seconds;
    return options;
}

void expectDefaultEngineState (const EngineState& state)
{
    EXPECT_EQ (state.bpm, 120.0);
// TAVI_ENGINE_FIELDS applies the macro to each engine field name, so each field gets its own
// expectation labelled with its name; bpm is checked on its own as 120.
#define TAVI_EXPECT_ZERO(name) EXPECT_EQ (state.name, 0.0) << #name;
    TAVI_ENGINE_FIELDS (TAVI_EXPECT_ZERO)
#undef TAVI_EXPECT_ZERO
}

TEST (DefaultRuntimeHostApi, NewObjectHasNoLoopsTempo120AndZeroEngineValues)
{
    auto host = makeDefaultRuntimeHostApi();
    const auto list = host->listLoops();
    EXPECT_TRUE (list.ok);
    EXPECT_TRUE (list.loopIds.empty());

    const auto tempo = host->getTempo();
    EXPECT_TRUE (tempo.ok);
    EXPECT_EQ (tempo.value, 120.0);
    EXPECT_TRUE (tempo.error.empty());

    const auto engine = host->getEngineState();
    EXPECT_TRUE (engine.ok);
    expectDefaultEngineState (engine.state);
}

TEST (DefaultRuntimeHostApi, IdsCountUpAndAreNeverReused)
{
    DefaultRuntimeHostApi host;
    EXPECT_EQ (host.createLoop (loopOfSeconds (1.0)).loopId, 1);
    EXPECT_EQ (host.createLoop (loopOfSeconds (1.0)).loopId, 2);
    // Deleting id 1 does not free it: the next create gets 3.
    EXPECT_TRUE (host.deleteLoop (1).ok);
    EXPECT_EQ (host.createLoop (loopOfSeconds (1.0)).loopId, 3);
    EXPECT_EQ (host.listLoops().loopIds, (std::vector<std::int32_t> { 2, 3 }));

    // A failed duplicate uses up no id.
    const auto missing = host.duplicateLoop (7);
    EXPECT_FALSE (missing.ok);
    EXPECT_EQ (missing.loopId, 0);
    EXPECT_EQ (missing.error, "invalid loop_id");
    // The failed duplicate of 7 consumed no id, so duplicating 2 gets 4 and the next create 5.
    EXPECT_EQ (host.duplicateLoop (2).loopId, 4);
    EXPECT_EQ (host.createLoop (loopOfSeconds (1.0)).loopId, 5);
}

TEST (DefaultRuntimeHostApi, ListIsAscendingWhateverTheTableOrder)
{
    DefaultRuntimeHostApi host;
    for (int i = 0; i < 40; ++i)
        host.createLoop (loopOfSeconds (1.0));
    // Deletes ids 1, 4, ..., 40, which is 14 of the 40 loops, leaving 26.
    for (int id = 1; id <= 40; id += 3)
        host.deleteLoop (id);

    const auto ids = host.listLoops().loopIds;
    ASSERT_EQ (ids.size(), 26u);
    // The list comes out ascending whatever order the host stores its loops in.
    EXPECT_TRUE (std::is_sorted (ids.begin(), ids.end()));
}

// Every loop operation fails the same way on an id that names no loop: id 0,
// a negative id, a deleted id.
TEST (DefaultRuntimeHostApi, LoopOperationsOnUnknownIdsFailWithInvalidLoopId)
{
    DefaultRuntimeHostApi host;
    host.createLoop (loopOfSeconds (2.0));
    host.deleteLoop (1);

    // Each operation is wrapped to return just its ok flag and error text, so all of them can be
    // checked the same way.
    const std::vector<std::pair<const char*, std::function<std::pair<bool, std::string> (std::int32_t)>>> operations {
        { "duplicateLoop", [&] (std::int32_t id) { auto r = host.duplicateLoop (id); return std::make_pair (r.ok, r.error); } },
        { "deleteLoop", [&] (std::int32_t id) { auto r = host.deleteLoop (id); return std::make_pair (r.ok, r.error); } },
        { "clearLoop", [&] (std::int32_t id) { auto r = host.clearLoop (id); return std::make_pair (r.ok, r.error); } },
        { "setLoopProperties", [&] (std::int32_t id) { auto r = host.setLoopProperties (id, {}); return std::make_pair (r.ok, r.error); } },
        { "getLoop", [&] (std::int32_t id) { auto r = host.getLoop (id); return std::make_pair (r.ok, r.error); } },
        { "recordLoop", [&] (std::int32_t id) { auto r = host.recordLoop (id, true); return std::make_pair (r.ok, r.error); } },
        { "playLoop", [&] (std::int32_t id) { auto r = host.playLoop (id, true); return std::make_pair (r.ok, r.error); } },
        { "jumpLoop", [&] (std::int32_t id) { auto r = host.jumpLoop (id, 1.0); return std::make_pair (r.ok, r.error); } },
        { "jumpLoopN", [&] (std::int32_t id) { auto r = host.jumpLoopN (id, 0.5); return std::make_pair (r.ok, r.error); } },
    };

    for (const auto& operation : operations)
    {
        // 0 was never issued, -1 is negative and 1 was deleted above.
        for (const std::int32_t id : { 0, -1, 1 })
        {
            const auto [ok, error] = operation.second (id);
            EXPECT_FALSE (ok) << operation.first << " id " << id;
            EXPECT_EQ (error, "invalid loop_id") << operation.first << " id " << id;
        }
    }

    // A failed getLoop still returns a default-filled state: loop_id 0, pre 1.0, rate_lfo_min 1.0,
    // pan_lfo_period 2.0, not playing.
    const auto failed = host.getLoop (0);
    EXPECT_EQ (failed.state.loop_id, 0);
    EXPECT_EQ (failed.state.pre, 1.0);
    EXPECT_EQ (failed.state.rate_lfo_min, 1.0);
    EXPECT_EQ (failed.state.pan_lfo_period, 2.0);
    EXPECT_FALSE (failed.state.playing);
}

TEST (DefaultRuntimeHostApi, CreateStoresEveryOptionUnvalidated)
{
    DefaultRuntimeHostApi host;
    LoopCreateOptions options = loopOfSeconds (-3.0);
    options.db = -6.0;
    options.pan = 0.25;
    options.start_lfo_active = true;
    options.rate = -2.0;
    options.rate_lfo_max = 4.0;
    const auto id = host.createLoop (options).loopId;

    const auto loop = host.getLoop (id);
    ASSERT_TRUE (loop.ok);
    EXPECT_EQ (loop.state.loop_id, id);
    // A negative length is kept as given, and alloc_seconds starts equal to seconds.
    EXPECT_EQ (loop.state.seconds, -3.0);
    EXPECT_EQ (loop.state.alloc_seconds, -3.0);
    EXPECT_EQ (loop.state.db, -6.0);
    EXPECT_EQ (loop.state.pan, 0.25);
    EXPECT_TRUE (loop.state.start_lfo_active);
    EXPECT_EQ (loop.state.rate, -2.0);
    EXPECT_EQ (loop.state.rate_lfo_max, 4.0);
    EXPECT_EQ (loop.state.pos, 0.0);
    EXPECT_FALSE (loop.state.playing);
    EXPECT_FALSE (loop.state.recording);
}

TEST (DefaultRuntimeHostApi, SetLoopPropertiesChangesOnlyPresentFields)
{
    DefaultRuntimeHostApi host;
    const auto id = host.createLoop (loopOfSeconds (8.0)).loopId;

    LoopPropertyUpdate update;
    update.seconds = 2.0;
    update.pan = -1.0;
    update.db_lfo_active = true;
    ASSERT_TRUE (host.setLoopProperties (id, update).ok);

    const auto loop = host.getLoop (id).state;
    EXPECT_EQ (loop.seconds, 2.0);
    // Changing seconds leaves alloc_seconds at the created length of 8.
    EXPECT_EQ (loop.alloc_seconds, 8.0);
    EXPECT_EQ (loop.pan, -1.0);
    EXPECT_TRUE (loop.db_lfo_active);
    EXPECT_EQ (loop.db, 0.0);
    EXPECT_EQ (loop.pre, 1.0);
}

TEST (DefaultRuntimeHostApi, DuplicateCopiesTheWholeRecordUnderANewId)
{
    DefaultRuntimeHostApi host;
    const auto source = host.createLoop (loopOfSeconds (4.0)).loopId;
    host.playLoop (source, true);
    host.recordLoop (source, true);
    host.jumpLoop (source, 1.0);

    const auto copy = host.duplicateLoop (source);
    ASSERT_TRUE (copy.ok);
    const auto state = host.getLoop (copy.loopId).state;
    EXPECT_EQ (state.loop_id, copy.loopId);
    EXPECT_TRUE (state.playing);
    EXPECT_TRUE (state.recording);
    // The copy takes the source's playing, recording and position flags as well; the source itself
    // stays.
    EXPECT_EQ (state.pos, 1.0);
    EXPECT_TRUE (host.getLoop (source).ok);
}

TEST (DefaultRuntimeHostApi, RecordAndPlayAreIndependent)
{
    DefaultRuntimeHostApi host;
    const auto id = host.createLoop (loopOfSeconds (4.0)).loopId;
    host.recordLoop (id, true);
    EXPECT_TRUE (host.getLoop (id).state.recording);
    EXPECT_FALSE (host.getLoop (id).state.playing);
    host.playLoop (id, true);
    host.recordLoop (id, false);
    EXPECT_FALSE (host.getLoop (id).state.recording);
    EXPECT_TRUE (host.getLoop (id).state.playing);
}

TEST (DefaultRuntimeHostApi, JumpPositions)
{
    struct Case
    {
        double loopSeconds;
        bool normalized;
        double argument;
        double expectedPos;
        double expectedPosNorm;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // jump wraps seconds into [0, length): 5 on a 4 s loop gives 1, -1 gives 3, 8 gives 0, and
    // pos_norm is pos / length. jumpn stores pos_norm as given and sets pos = pos_norm × length,
    // with no clamp: 1.5 gives 6.
    const Case cases[] = {
        { 4.0, false, 5.0, 1.0, 0.25 },
        { 4.0, false, -1.0, 3.0, 0.75 },
        { 4.0, false, 2.0, 2.0, 0.5 },
        { 4.0, false, 8.0, 0.0, 0.0 },
        { 0.0, false, 5.0, 5.0, 0.0 },          // no length: pos as given, pos_norm stays
        { 4.0, false, HUGE_VAL, HUGE_VAL, 0.0 }, // not finite: pos as given
        { 0.0, true, 0.5, 0.0, 0.5 },           // no length: pos stays
        { 4.0, true, 0.5, 2.0, 0.5 },
        { 4.0, true, 1.5, 6.0, 1.5 },           // unclamped
    };

    for (const auto& c : cases)
    {
        DefaultRuntimeHostApi host;
        const auto id = host.createLoop (loopOfSeconds (c.loopSeconds)).loopId;
        const auto result = c.normalized ? host.jumpLoopN (id, c.argument) : host.jumpLoop (id, c.argument);
        EXPECT_TRUE (result.ok);
        const auto state = host.getLoop (id).state;
        SCOPED_TRACE (testing::Message() << "seconds " << c.loopSeconds << (c.normalized ? " jumpn " : " jump ") << c.argument);
        EXPECT_DOUBLE_EQ (state.pos, c.expectedPos);
        EXPECT_DOUBLE_EQ (state.pos_norm, c.expectedPosNorm);
    }

    // A NaN jump is stored as pos while pos_norm keeps 0.
    DefaultRuntimeHostApi host;
    const auto id = host.createLoop (loopOfSeconds (4.0)).loopId;
    host.jumpLoop (id, nan);
    EXPECT_TRUE (std::isnan (host.getLoop (id).state.pos));
    EXPECT_EQ (host.getLoop (id).state.pos_norm, 0.0);
}

TEST (DefaultRuntimeHostApi, TempoMustBePositive)
{
    DefaultRuntimeHostApi host;
    // Zero, a negative value and NaN are all refused with the same message, a value of 0 and the
    // tempo left at 120.
    for (const double bpm : { 0.0, -1.0, std::numeric_limits<double>::quiet_NaN() })
    {
        const auto result = host.setTempo (bpm);
        EXPECT_FALSE (result.ok) << bpm;
        EXPECT_EQ (result.value, 0.0) << bpm;
        EXPECT_EQ (result.error, "bpm must be > 0") << bpm;
        EXPECT_EQ (host.getTempo().value, 120.0) << bpm;
    }

    const auto set = host.setTempo (90.0);
    EXPECT_TRUE (set.ok);
    EXPECT_EQ (set.value, 90.0);
    EXPECT_EQ (host.getTempo().value, 90.0);
    // The tempo also shows as the engine state's bpm.
    EXPECT_EQ (host.getEngineState().state.bpm, 90.0);
}

TEST (DefaultRuntimeHostApi, EnginePropertiesChangeOnlyPresentValues)
{
    DefaultRuntimeHostApi host;
    EnginePropertyUpdate update;
    update.wet_db = -3.0;
    update.rv_shimmer_slew = 0.5;
    // No range check: a 1 MHz low-pass value is kept as given.
    update.rv_lpf = 1.0e6; // not validated
    ASSERT_TRUE (host.setEngineProperties (update).ok);

    const auto state = host.getEngineState().state;
    EXPECT_EQ (state.wet_db, -3.0);
    EXPECT_EQ (state.rv_shimmer_slew, 0.5);
    EXPECT_EQ (state.rv_lpf, 1.0e6);
    EXPECT_EQ (state.dry_db, 0.0);
    EXPECT_EQ (state.bpm, 120.0);
}

} // namespace
} // namespace tavi
