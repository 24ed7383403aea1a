// The processor's accessors and state patches: the limits a patch applies,
// the newest global values, erasing a loop's state, and what readers on
// other threads see of the live state.

#include "ProcessorRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>

namespace kelo
{
namespace
{

using Access = KELOProcessorTestAccess;

// Runs f on a thread that owns nothing of the processor, as the editor and
// the scripting bridge do.
template <typename F>
auto onOtherThread (F&& f)
{
    // The result is default-built and then assigned inside the thread, so f must return a
    // default-constructible value; callers with nothing to return give back 0. Joining before the
    // return keeps the captured references valid for as long as the thread runs.
    decltype (f()) result {};
    std::thread reader ([&] { result = f(); });
    reader.join();
    return result;
}

// Copies the published globals, so every field other than the two given keeps its published value,
// then hands the whole set back as an edit.
void setGlobals (KELOProcessor& p, std::optional<double> thresholdDb, std::optional<bool> chain)
{
    auto globals = p.getPublishedGlobalSettings();
    globals.recordThresholdDb = thresholdDb;
    globals.recordChainEnabled = chain;
    p.setGlobalSettings (globals);
}

TEST (Accessors, PatchOnALoopWithoutAppliedStateStartsFromTheDefaultRecord)
{
    auto processor = test::makeProcessor();
    const auto loop = *test::smallLoop (*processor);
    // Erasing first removes any applied record, so the patch below has to build one.
    processor->eraseLoopState (loop);
    ASSERT_FALSE (processor->getAppliedLoopState (loop).has_value());

    LoopStatePatch patch;
    patch.pan = 0.25;
    patch.volumeRampSeconds = 0.2;
    // Only pan and the volume ramp are set; the other fields are checked against a default
    // AppliedLoopState.
    processor->patchAppliedLoopState (loop, patch);

    const auto state = processor->getAppliedLoopState (loop);
    ASSERT_TRUE (state.has_value());
    const AppliedLoopState defaults;
    EXPECT_EQ (state->pan, 0.25);
    EXPECT_EQ (state->volumeRampSeconds, 0.2);
    EXPECT_EQ (state->panRampSeconds, defaults.panRampSeconds);
    EXPECT_EQ (state->volumeDb, defaults.volumeDb);
    EXPECT_EQ (state->fadeTimeSeconds, defaults.fadeTimeSeconds);
    EXPECT_EQ (state->postLowpassHz, defaults.postLowpassHz);
    EXPECT_EQ (state->midiChannelMode, defaults.midiChannelMode);
}

TEST (Accessors, PatchLimitsItsFieldsAndCopiesTheModesIntoTheLoopEntry)
{
    struct Case
    {
        const char* name;
        std::function<void (LoopStatePatch&)> set;
        std::function<double (const AppliedLoopState&)> stored;
        double expected;
    };
    // Each case sets one field and reads back its stored value. The MIDI channel mode is capped at
    // 17, note and record modes at 1, and the tape stop mode at 3. The live percent is held to
    // 0..100. The keep-filter cutoff is raised to 20 Hz, capped at 20000 Hz, or stored as 0 when
    // negative or NaN.
    const Case cases[] = {
        { "midi 40", [] (auto& p) { p.midiChannelMode = 40u; }, [] (auto& s) { return double (s.midiChannelMode); }, 17.0 },
        { "midi 5", [] (auto& p) { p.midiChannelMode = 5u; }, [] (auto& s) { return double (s.midiChannelMode); }, 5.0 },
        { "note mode 4", [] (auto& p) { p.noteMode = 4u; }, [] (auto& s) { return double (s.noteMode); }, 1.0 },
        { "record mode 2", [] (auto& p) { p.recordMode = 2u; }, [] (auto& s) { return double (s.recordMode); }, 1.0 },
        { "tape stop 9", [] (auto& p) { p.tapeStopMode = 9u; }, [] (auto& s) { return double (s.tapeStopMode); }, 3.0 },
        { "live -5", [] (auto& p) { p.inputLivePercent = -5.0; }, [] (auto& s) { return s.inputLivePercent; }, 0.0 },
        { "live 150", [] (auto& p) { p.inputLivePercent = 150.0; }, [] (auto& s) { return s.inputLivePercent; }, 100.0 },
        { "keep 5", [] (auto& p) { p.bufferKeepFilterCutoffHz = 5.0; }, [] (auto& s) { return s.bufferKeepFilterCutoffHz; }, 20.0 },
        { "keep -1", [] (auto& p) { p.bufferKeepFilterCutoffHz = -1.0; }, [] (auto& s) { return s.bufferKeepFilterCutoffHz; }, 0.0 },
        { "keep NaN", [] (auto& p) { p.bufferKeepFilterCutoffHz = std::nan (""); }, [] (auto& s) { return s.bufferKeepFilterCutoffHz; }, 0.0 },
        { "keep 30000", [] (auto& p) { p.bufferKeepFilterCutoffHz = 30000.0; }, [] (auto& s) { return s.bufferKeepFilterCutoffHz; }, 20000.0 },
        { "keep 800", [] (auto& p) { p.bufferKeepFilterCutoffHz = 800.0; }, [] (auto& s) { return s.bufferKeepFilterCutoffHz; }, 800.0 },
        { "bias", [] (auto& p) { p.tapeBias = 0.3; }, [] (auto& s) { return s.tapeBias; }, 0.3 },
        { "sync", [] (auto& p) { p.dawSyncEnabled = true; }, [] (auto& s) { return s.dawSyncEnabled ? 1.0 : 0.0; }, 1.0 },
    };

    auto processor = test::makeProcessor();
    const auto loop = *test::smallLoop (*processor);
    // All cases patch the same loop in turn; each checks only the field it set.
    for (const auto& c : cases)
    {
        LoopStatePatch patch;
        c.set (patch);
        processor->patchAppliedLoopState (loop, patch);
        EXPECT_EQ (c.stored (*processor->getAppliedLoopState (loop)), c.expected) << c.name;
    }

    // The modes reach the loop entry, so notes route by them at once.
    LoopStatePatch patch;
    patch.midiChannelMode = 40u;
    patch.noteMode = 1u;
    processor->patchAppliedLoopState (loop, patch);
    // The patched modes reach the loop entry with the same limit applied, 40 stored as 17.
    EXPECT_EQ (processor->findLoopEntry (loop)->midiChannelMode, 17u);
    EXPECT_EQ (processor->findLoopEntry (loop)->noteMode, 1u);
    const auto listed = onOtherThread ([&] { return processor->getPublishedLoopList(); });
    // The list holds the processor's first loop and the small loop, which is entry 1.
    ASSERT_EQ (listed.size(), 2u);
    EXPECT_EQ (listed[1].midiChannelMode, 17u);
    EXPECT_EQ (listed[1].noteMode, 1u);

    // A patch without the modes leaves the entry alone.
    LoopStatePatch other;
    other.pan = -1.0;
    // The entry is set to 3 by hand, so a patch that rewrote the modes would put back 17.
    processor->findLoopEntry (loop)->midiChannelMode = 3u;
    processor->patchAppliedLoopState (loop, other);
    EXPECT_EQ (processor->findLoopEntry (loop)->midiChannelMode, 3u);
}

TEST (Accessors, GlobalPatchRoundsTheTempoAndLimitsTheThreshold)
{
    struct Case
    {
        std::optional<double> bpm;
        std::optional<double> thresholdDb;
        double storedBpm;
        double storedThresholdDb;
    };
    // The tempo rounds to the nearest whole number, with halves going to the even one (120.5 to
    // 120, 121.5 to 122). It is held to 1..300, and a NaN tempo leaves 120. The threshold is held
    // to -120..0 dB.
    const Case cases[] = {
        { 120.5, std::nullopt, 120.0, -120.0 }, { 121.5, std::nullopt, 122.0, -120.0 },
        { 1000.0, std::nullopt, 300.0, -120.0 }, { 0.2, std::nullopt, 1.0, -120.0 },
        { std::numeric_limits<double>::quiet_NaN(), std::nullopt, 120.0, -120.0 },
        { std::nullopt, 6.0, 120.0, 0.0 }, { std::nullopt, -200.0, 120.0, -120.0 },
        { std::nullopt, -42.5, 120.0, -42.5 },
    };

    auto processor = test::makeProcessor();
    for (const auto& c : cases)
    {
        // Each case starts from 120 BPM and -120 dB, so a field absent from the patch must read
        // back as these.
        GlobalSettingsPatch reset;
        reset.quantizeBpm = 120.0;
        reset.recordThresholdDb = -120.0;
        processor->applyGlobalSettingsPatch (reset);

        GlobalSettingsPatch patch;
        patch.quantizeBpm = c.bpm;
        patch.recordThresholdDb = c.thresholdDb;
        processor->applyGlobalSettingsPatch (patch);
        const auto globals = processor->getGlobalParameters();
        EXPECT_EQ (globals.quantizeBpm, c.storedBpm) << c.bpm.value_or (-1.0);
        EXPECT_EQ (globals.recordThresholdDb, c.storedThresholdDb) << c.thresholdDb.value_or (1.0);
    }
}

TEST (Accessors, NewestThresholdIsThePendingEditUnlessTheMailboxIsBusy)
{
    auto processor = test::makeProcessor();
    ASSERT_EQ (processor->getGlobalParameters().recordThresholdDb, -120.0);
    EXPECT_EQ (processor->getEffectiveRecordThresholdDb(), -120.0);

    // The first edit, -30 dB with the chain on, becomes the published value; the second edit below
    // stays pending.
    setGlobals (*processor, -30.0, true);
    processor->syncControlState(); // applied and published
    ASSERT_EQ (processor->getPublishedGlobalSettings().recordThresholdDb, -30.0);
    setGlobals (*processor, -10.0, false);

    // With the mailbox free, the pending edit of -10 dB with the chain off is what readers on
    // either thread see.
    EXPECT_EQ (processor->getEffectiveRecordThresholdDb(), -10.0);
    EXPECT_FALSE (processor->isRecordChainEnabled());
    EXPECT_EQ (onOtherThread ([&] { return processor->getEffectiveRecordThresholdDb(); }), -10.0);

    // While this thread holds the mailbox lock, readers get the published -30 dB with the chain
    // on. The call from the other thread returns before exit is reached, so the reader does not
    // wait on the lock.
    auto& lock = Access::mailboxLock (*processor);
    lock.enter();
    EXPECT_EQ (processor->getEffectiveRecordThresholdDb(), -30.0);
    EXPECT_TRUE (processor->isRecordChainEnabled());
    EXPECT_EQ (onOtherThread ([&] { return processor->getEffectiveRecordThresholdDb(); }), -30.0);
    lock.exit();

    // A pending whole replacement counts when no globals edit is pending.
    processor->syncControlState();
    auto globals = processor->getPublishedGlobalSettings();
    globals.autoTruncationEnabled = true;
    LoopControlsMap loops;
    processor->queueControlStateReplacement (std::nullopt, globals, loops);
    EXPECT_TRUE (processor->isAutoTruncationEnabled());
}

TEST (Accessors, ErasingTheRecordChainsLoopCancelsTheChain)
{
    // With a -20 dB threshold, the toggle waits for the input to pass it and queues one request;
    // at -120 dB, the record chain starts on this loop at once. In both paths, erasing the loop
    // must clear the chain, its target, the queued requests and the armed state seen from either
    // thread.
    for (const bool armed : { false, true })
    {
        auto processor = test::makeProcessor();
        const auto loop = *test::smallLoop (*processor, 2u);
        test::smallLoop (*processor, 3u);
        setGlobals (*processor, armed ? -20.0 : -120.0, true);

        ASSERT_TRUE (processor->toggleLoopRecord (loop));
        auto& chain = Access::recordChain (*processor);
        if (armed) // a chain-start request waits for the threshold
        {
            ASSERT_EQ (Access::thresholdRequests (*processor).size(), 1u);
            EXPECT_TRUE (onOtherThread ([&] { return processor->isLoopThresholdArmed (loop); }));
        }
        else
        {
            ASSERT_TRUE (chain.active);
            ASSERT_EQ (chain.target, loop);
        }

        processor->eraseLoopState (loop);
        EXPECT_FALSE (chain.active) << armed;
        EXPECT_FALSE (chain.target.has_value()) << armed;
        EXPECT_TRUE (Access::thresholdRequests (*processor).empty()) << armed;
        EXPECT_FALSE (processor->isLoopThresholdArmed (loop)) << armed;
        EXPECT_FALSE (onOtherThread ([&] { return processor->isLoopThresholdArmed (loop); })) << armed;
    }
}

TEST (Accessors, AppliedStateShowsTheEnginesWindow)
{
    auto processor = test::makeProcessor();
    const auto loop = processor->getLoopEntries().front().handle;
    // The window runs from 12 s to 20 s, which the applied state shows as a start of 12 and a
    // length of 8.
    ASSERT_EQ (processor->getEngine().setLoopWindow (loop, 12.0, 20.0), EngineStatus::ok);
    test::runBlock (*processor, 64, 0.0f); // the window command takes effect in a block

    for (const auto& state : { processor->getAppliedLoopState (loop),
                               onOtherThread ([&] { return processor->getAppliedLoopState (loop); }) })
    {
        ASSERT_TRUE (state.has_value());
        EXPECT_NEAR (state->loopStartSeconds, 12.0, 1e-9);
        EXPECT_NEAR (state->loopLengthSeconds, 8.0, 1e-9);
    }
    EXPECT_NEAR (processor->getLoopSettings (loop)->loopStartSeconds, 12.0, 1e-9);
}

// Operations that suspend processing themselves never resume it inside a
// caller's suspension (a state restore erasing and patching loops).
TEST (Accessors, OperationsInsideACallersSuspensionLeaveItSuspended)
{
    auto processor = test::makeProcessor();
    const auto loop = *test::smallLoop (*processor);

    // Each call below runs while this suspension holds; all of them must leave the processor
    // suspended, and a patch made after resuming must not suspend it again.
    processor->suspendProcessing (true);
    LoopStatePatch patch;
    patch.pan = 0.5;
    processor->patchAppliedLoopState (loop, patch);
    processor->applyGlobalSettingsPatch (GlobalSettingsPatch {});
    processor->toggleLoopRecord (loop);
    processor->eraseLoopState (loop);
    processor->syncControlState();
    EXPECT_TRUE (processor->isSuspended());
    processor->suspendProcessing (false);

    processor->patchAppliedLoopState (loop, patch);
    EXPECT_FALSE (processor->isSuspended());
}

// Readers on other threads see each change once it is made: structural
// changes and patches at once, the audio block's own changes when it ends.
TEST (Accessors, OtherThreadsSeeThePublishedCopy)
{
    auto processor = test::makeProcessor();
    // Prepared for 256-frame blocks at 48 kHz so that the block run below can process.
    processor->prepareToPlay (48000.0, 256);
    const auto loop = *test::smallLoop (*processor, 5u);

    EXPECT_EQ (onOtherThread ([&] { return processor->lookupLoopNumber (loop); }), 5u);
    EXPECT_EQ (onOtherThread ([&] { return processor->findLoopByNumber (5); }), loop);
    EXPECT_EQ (onOtherThread ([&] { return processor->getInputSlotLoopNumber (loop, 0); }), 1u);
    EXPECT_EQ (onOtherThread ([&] { return processor->getPublishedLoopList().size(); }), 2u);

    LoopStatePatch patch;
    patch.sendBus1 = 0.4;
    // The lambda returns 0 only because onOtherThread needs a value to hand back.
    onOtherThread ([&] { processor->patchAppliedLoopState (loop, patch); return 0; });
    EXPECT_EQ (onOtherThread ([&] { return processor->getAppliedLoopState (loop)->sendBus1; }), 0.4);

    GlobalSettingsPatch globals;
    globals.wetDb = -3.0;
    onOtherThread ([&] { processor->applyGlobalSettingsPatch (globals); return 0; });
    EXPECT_EQ (onOtherThread ([&] { return processor->getGlobalParameters().wetDb; }), -3.0);

    // Armed by a toggle on another thread, released by the block that fires.
    setGlobals (*processor, -20.0, false);
    ASSERT_TRUE (onOtherThread ([&] { return processor->toggleLoopRecord (loop); }));
    EXPECT_TRUE (onOtherThread ([&] { return processor->isLoopThresholdArmed (loop); }));
    test::runBlock (*processor, 256, 0.9f);
    EXPECT_FALSE (onOtherThread ([&] { return processor->isLoopThresholdArmed (loop); }));
    EXPECT_EQ (processor->getEngine().getLoopStatus (loop).isRecording, 1);

    // After removal, neither the number lookup nor the applied state is found from another thread.
    ASSERT_TRUE (processor->removeLoop (loop));
    EXPECT_EQ (onOtherThread ([&] { return processor->lookupLoopNumber (loop); }), std::nullopt);
    EXPECT_FALSE (onOtherThread ([&] { return processor->getAppliedLoopState (loop).has_value(); }));
}

} // namespace
} // namespace kelo
