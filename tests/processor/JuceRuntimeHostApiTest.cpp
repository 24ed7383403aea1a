// The engine-backed host interface called directly: with no message manager
// its operations run on the calling thread.

#include "ProcessorRig.h"

#include "JuceRuntimeHostApi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>

namespace kelo
{
namespace
{

// Fixture that builds a VST3-wrapped processor prepared at 48 kHz with 256-frame blocks and wraps
// it in a JuceRuntimeHostApi; each test starts from one loop, id 1.
class JuceRuntimeHostApiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The host interface runs its operations on the calling thread only when no message
        // manager exists, so an instance left over from an earlier test must fail here rather than
        // change how every call below behaves.
        ASSERT_EQ (juce::MessageManager::getInstanceWithoutCreating(), nullptr);
        processor = test::makeProcessor (juce::AudioProcessor::wrapperType_VST3);
        processor->prepareToPlay (48000.0, 256);
        // The second argument is the call gate that the stopping case hands in; here it is null.
        api = std::make_unique<JuceRuntimeHostApi> (*processor, nullptr);
    }

    // Lets the processor apply and publish what it was handed.
    void settle()
    {
        // Four silent 256-frame blocks give the processor audio callbacks in which to apply queued
        // changes before publishControlState copies the result out; reads of published controls
        // must come after this.
        for (int i = 0; i < 4; ++i)
            test::runBlock (*processor, 256, 0.0f);
        processor->publishControlState();
    }

    // Host-facing loop ids in list order, as the API reports them, not processor handles.
    std::vector<std::int32_t> ids() { return api->listLoops().loopIds; }

    std::unique_ptr<KELOProcessor> processor;
    std::unique_ptr<JuceRuntimeHostApi> api;
};

TEST_F (JuceRuntimeHostApiTest, IdsFollowTheLoopListAndAreNeverReused)
{
    ASSERT_TRUE (test::smallLoop (*processor));
    // The fixture's loop plus two small ones gives ids 1, 2, 3; this keeps the handle behind id 2
    // so it can be removed by handle.
    const auto second = processor->getLoopHandles()[1];
    ASSERT_TRUE (test::smallLoop (*processor));
    EXPECT_EQ (ids(), (std::vector<std::int32_t> { 1, 2, 3 }));

    // Removing id 2 and adding a loop gives {1, 3, 4}: the new loop takes the next fresh id and 2
    // is not handed out again, so getLoop(2) answers the invalid-id error, as does id 0.
    ASSERT_TRUE (processor->removeLoop (second));
    ASSERT_TRUE (test::smallLoop (*processor));
    EXPECT_EQ (ids(), (std::vector<std::int32_t> { 1, 3, 4 }));
    EXPECT_EQ (api->getLoop (2).error, tavi::invalidLoopIdError);
    EXPECT_EQ (api->playLoop (0, true).error, tavi::invalidLoopIdError);

    tavi::LoopCreateOptions options;
    options.seconds = 1.0;
    // A one-second loop made through the API takes id 5; its reported seconds and alloc_seconds
    // must match the engine's window length and buffer length for the last handle, and pre and rec
    // start at 1.0.
    const auto created = api->createLoop (options);
    ASSERT_TRUE (created.ok) << created.error;
    EXPECT_EQ (created.loopId, 5);
    const auto state = api->getLoop (5);
    ASSERT_TRUE (state.ok) << state.error;
    const auto status = processor->getEngine().getLoopStatus (processor->getLoopHandles().back());
    EXPECT_EQ (state.state.seconds, status.windowLengthSeconds);
    EXPECT_EQ (state.state.alloc_seconds, status.bufferSeconds);
    EXPECT_EQ (state.state.pre, 1.0);
    EXPECT_EQ (state.state.rec, 1.0);

    // The duplicate of 5 takes 6, and deleting 6 brings the list back to {1, 3, 4, 5}.
    const auto copy = api->duplicateLoop (5);
    ASSERT_TRUE (copy.ok) << copy.error;
    EXPECT_EQ (copy.loopId, 6);
    ASSERT_TRUE (api->deleteLoop (6).ok);
    EXPECT_EQ (ids(), (std::vector<std::int32_t> { 1, 3, 4, 5 }));
}

TEST_F (JuceRuntimeHostApiTest, TempoAndEngineValues)
{
    // A zero tempo is refused with bpmMustBePositiveError before anything is stored.
    EXPECT_EQ (api->setTempo (0.0).error, tavi::bpmMustBePositiveError);
    EXPECT_EQ (api->setTempo (90.0).value, 90.0);
    EXPECT_EQ (api->getEngineState().state.bpm, 90.0);
    // The API's tempo is kept apart from the processor's quantize tempo: setting 90 here leaves
    // quantizeBpm at its default 120.
    EXPECT_EQ (processor->getGlobalParameters().quantizeBpm, 120.0); // the tempo stays the script's

    const auto before = processor->getGlobalParameters();
    tavi::EnginePropertyUpdate update;
    update.rv_shimmer = 25.0;
    // Only the fields set on an EnginePropertyUpdate are applied, so with only rv_shimmer set
    // every other global must equal the snapshot taken above.
    ASSERT_TRUE (api->setEngineProperties (update).ok);
    auto globals = processor->getGlobalParameters();
    EXPECT_EQ (globals.reverbShimmerPercent, 25.0);
    // Values no script has set keep the processor's own, not the cache's 0.
    EXPECT_EQ (globals.reverbInputLowpassHz, before.reverbInputLowpassHz);
    EXPECT_EQ (globals.wetDb, before.wetDb);
    EXPECT_EQ (api->getEngineState().state.rv_shimmer, 25.0);

    // The update is reset to {} so this call carries only rv_lpf; shimmer must still read 25
    // afterwards.
    update = {};
    update.rv_lpf = 8000.0;
    ASSERT_TRUE (api->setEngineProperties (update).ok);
    globals = processor->getGlobalParameters();
    EXPECT_EQ (globals.reverbInputLowpassHz, 8000.0);
    EXPECT_EQ (globals.reverbShimmerPercent, 25.0); // an earlier script value stays

    update = {};
    update.rv_predelay_slew = -1.0; // refused by the engine
    // The engine's own refusal text, invalid_argument, comes back as the API's error.
    EXPECT_EQ (api->setEngineProperties (update).error, "invalid_argument");
}

TEST_F (JuceRuntimeHostApiTest, LoopPropertiesReachTheEngineAndTheControls)
{
    ASSERT_EQ (ids(), (std::vector<std::int32_t> { 1 }));
    const auto loop = processor->getLoopHandles().front();

    // The minimum is set above the maximum; the checks below require the stored pair to end up
    // ordered and inside the loop's extent.
    tavi::LoopPropertyUpdate lfo;
    lfo.start_lfo_min = 3.0;
    lfo.start_lfo_max = 1.0;
    lfo.start_lfo_active = true;
    // A loop that the published control state does not know takes no LFO.
    processor->removeLoopControls (loop);
    settle();
    ASSERT_FALSE (processor->getPublishedLoopControls (loop));
    // Without published controls for the loop the LFO update fails with
    // loop_control_state_unavailable and leaves start_lfo_active false; restoring default
    // LoopControls and settling makes the same update succeed.
    EXPECT_EQ (api->setLoopProperties (1, lfo).error, "loop_control_state_unavailable");
    EXPECT_FALSE (api->getLoop (1).state.start_lfo_active);
    processor->setLoopControls (loop, LoopControls {});
    settle();
    ASSERT_TRUE (processor->getPublishedLoopControls (loop));
    ASSERT_TRUE (api->setLoopProperties (1, lfo).ok);

    const auto status = processor->getEngine().getLoopStatus (loop);
    const auto state = api->getLoop (1).state;
    // After the update, min is at most max and both lie within the engine's extent start and end
    // for the loop.
    EXPECT_LE (state.start_lfo_min, state.start_lfo_max);
    EXPECT_GE (state.start_lfo_min, status.extentStartSeconds);
    EXPECT_LE (state.start_lfo_max, status.extentEndSeconds);
    EXPECT_TRUE (state.start_lfo_active);
    settle();
    const auto controls = processor->getPublishedLoopControls (loop);
    ASSERT_TRUE (controls);
    // Once settled, entry 5 of the published lfos array is enabled and carries the same min and
    // max that getLoop reports.
    EXPECT_TRUE (controls->lfos[5].enabled);
    EXPECT_EQ (controls->lfos[5].min, state.start_lfo_min);
    EXPECT_EQ (controls->lfos[5].max, state.start_lfo_max);

    tavi::LoopPropertyUpdate values;
    values.pan = -0.5;
    values.db = -12.0;
    values.rate = 0.5;
    ASSERT_TRUE (api->setLoopProperties (1, values).ok);
    // Pan, level and rate show in the applied loop state at once, without running any blocks.
    const auto applied = processor->getAppliedLoopState (loop);
    ASSERT_TRUE (applied);
    EXPECT_EQ (applied->pan, -0.5);
    EXPECT_EQ (applied->volumeDb, -12.0);
    EXPECT_EQ (applied->playbackRate, 0.5);

    // The running start LFO pushes the loop's record every block; the
    // script's values are in it.
    settle();
    EXPECT_EQ (processor->getAppliedLoopState (loop)->pan, -0.5);
    EXPECT_EQ (processor->getAppliedLoopState (loop)->volumeDb, -12.0);
    // After the blocks ran, the engine's pan target has followed the script's -0.5.
    EXPECT_NEAR (processor->getEngine().getLoopStatus (loop).panTarget, -0.5, 1e-12);

    // jumpLoopN refuses 1.5 with invalid_argument, while jumpLoop accepts -1.5 seconds.
    EXPECT_EQ (api->jumpLoopN (1, 1.5).error, "invalid_argument");
    EXPECT_TRUE (api->jumpLoop (1, -1.5).ok);
}

// One operation on a prepared processor: what it answers, and what it left.
struct HostCase
{
    // Printed by PrintTo and used as the generated test's name.
    const char* name;
    std::function<std::string (KELOProcessor&, JuceRuntimeHostApi&)> act; // the error text, empty when ok
    std::string expectedError;
    // Optional follow-up checks run after act; an empty function is skipped.
    std::function<void (KELOProcessor&, JuceRuntimeHostApi&)> check;
};

// Lets googletest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo (const HostCase& c, std::ostream* out)
{
    *out << c.name;
}

// Parameterized over HostCase while reusing the fixture's processor and API.
class HostOperationTest : public JuceRuntimeHostApiTest, public ::testing::WithParamInterface<HostCase>
{
};

// Loop 2 of the table's cases: a 2-second window, applied.
std::int32_t twoSecondLoop (KELOProcessor& processor, JuceRuntimeHostApi& api)
{
    // Creates the loop through the API, then runs four blocks so the engine has applied the
    // 2-second window before a case acts on it; beside the fixture's loop 1 it takes id 2.
    tavi::LoopCreateOptions options;
    options.seconds = 2.0;
    const auto created = api.createLoop (options);
    EXPECT_TRUE (created.ok) << created.error;
    for (int i = 0; i < 4; ++i)
        test::runBlock (processor, 256, 0.0f);
    EXPECT_NEAR (processor.getEngine().getLoopStatus (processor.getLoopHandles().back()).windowLengthSeconds, 2.0, 1e-9);
    return created.loopId;
}

double windowPhaseOfLast (KELOProcessor& processor)
{
    // The newest handle is the loop each case just created.
    return processor.getEngine().getLoopStatus (processor.getLoopHandles().back()).windowPhase;
}

TEST_P (HostOperationTest, AnswersAndLeaves)
{
    const auto& c = GetParam();
    // act returns the operation's error text, so an empty expectedError means the operation
    // succeeded.
    EXPECT_EQ (c.act (*processor, *api), c.expectedError);
    if (c.check)
        c.check (*processor, *api);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, HostOperationTest,
    ::testing::Values (
        // Seconds count from the window's start, wrapped into the window.
        HostCase { "jump_back_one_and_a_half_seconds",
                   [] (KELOProcessor& p, JuceRuntimeHostApi& api) { return api.jumpLoop (twoSecondLoop (p, api), -1.5).error; },
                   "",
                   [] (KELOProcessor& p, JuceRuntimeHostApi&) { EXPECT_NEAR (windowPhaseOfLast (p), 0.25, 1e-6); } },
        HostCase { "jump_to_nan_seconds_lands_on_the_start",
                   [] (KELOProcessor& p, JuceRuntimeHostApi& api)
                   {
                       const auto id = twoSecondLoop (p, api);
                       // Moving to phase 0.5 first shows the NaN jump really moves the loop back
                       // to 0 rather than leaving it where it was.
                       EXPECT_TRUE (api.jumpLoopN (id, 0.5).ok);
                       return api.jumpLoop (id, std::numeric_limits<double>::quiet_NaN()).error;
                   },
                   "",
                   [] (KELOProcessor& p, JuceRuntimeHostApi&) { EXPECT_NEAR (windowPhaseOfLast (p), 0.0, 1e-9); } },
        HostCase { "clear",
                   [] (KELOProcessor& p, JuceRuntimeHostApi& api) { return api.clearLoop (twoSecondLoop (p, api)).error; },
                   "",
                   [] (KELOProcessor&, JuceRuntimeHostApi& api) { EXPECT_EQ (api.clearLoop (99).error, tavi::invalidLoopIdError); } },
        // A creation that fails takes no id: the next loop gets the one after
        // the last that exists.
        HostCase { "create_when_full_then_after_a_removal",
                   [] (KELOProcessor& p, JuceRuntimeHostApi& api)
                   {
                       // Fills the processor to 16 loops with small loops, so the next 10-second
                       // creation has no room left.
                       while (p.getLoopHandles().size() < 16)
                           EXPECT_TRUE (test::smallLoop (p));
                       tavi::LoopCreateOptions options;
                       options.seconds = 10.0; // the scripts' default length
                       // At 16 loops a creation fails with create_loop_failed.
                       EXPECT_EQ (api.createLoop (options).error, "create_loop_failed");
                       const auto ids = api.listLoops().loopIds;
                       // Deleting the fourth id frees a slot; the next loop's id is one past the
                       // last existing id (ids ending in 16 give 17), so the failed creation used
                       // none.
                       EXPECT_TRUE (api.deleteLoop (ids[3]).ok);
                       const auto created = api.createLoop (options);
                       EXPECT_EQ (created.loopId, ids.back() + 1);
                       return created.error;
                   },
                   "",
                   [] (KELOProcessor& p, JuceRuntimeHostApi&) { EXPECT_EQ (p.getLoopHandles().size(), 16u); } },
        // A length the engine refuses fails the creation with the engine's
        // word for it; the loop made before stays, with its id.
        HostCase { "create_with_no_length",
                   [] (KELOProcessor&, JuceRuntimeHostApi& api) { return api.createLoop ({}).error; },
                   "invalid_argument",
                   [] (KELOProcessor& p, JuceRuntimeHostApi& api)
                   {
                       // After the refused creation, the processor's handles and the API's ids
                       // still agree, two each.
                       EXPECT_EQ (p.getLoopHandles().size(), 2u);
                       EXPECT_EQ (api.listLoops().loopIds.size(), 2u);
                   } },
        // Once the runtime host has begun to stop, every operation answers
        // at once without touching the processor.
        HostCase { "every_operation_once_stopping_has_begun",
                   [] (KELOProcessor& p, JuceRuntimeHostApi&)
                   {
                       // A second API over the same processor with its own gate; cancelling the
                       // gate before any call stands for a host that has begun to stop.
                       auto gate = std::make_shared<RuntimeCallGate>();
                       JuceRuntimeHostApi stopping (p, gate);
                       gate->cancel();
                       // Gathers the errors of all fifteen operations; the loop returns the first
                       // one that differs, so a failure names the wrong answer.
                       const std::string errors[] = {
                           stopping.createLoop ({}).error, stopping.duplicateLoop (1).error, stopping.deleteLoop (1).error,
                           stopping.clearLoop (1).error, stopping.listLoops().error, stopping.setLoopProperties (1, {}).error,
                           stopping.getLoop (1).error, stopping.recordLoop (1, true).error, stopping.playLoop (1, true).error,
                           stopping.jumpLoop (1, 0.0).error, stopping.jumpLoopN (1, 0.0).error, stopping.setTempo (90.0).error,
                           stopping.getTempo().error, stopping.setEngineProperties ({}).error, stopping.getEngineState().error,
                       };
                       for (const auto& error : errors)
                           if (error != "engine_unavailable")
                               return error;
                       // Every call answered engine_unavailable; the check then confirms the
                       // processor still holds its one loop, so createLoop made nothing.
                       return std::string ("engine_unavailable");
                   },
                   "engine_unavailable",
                   [] (KELOProcessor& p, JuceRuntimeHostApi&) { EXPECT_EQ (p.getLoopHandles().size(), 1u); } }),
    [] (const auto& test) { return std::string (test.param.name); });

} // namespace
} // namespace kelo
