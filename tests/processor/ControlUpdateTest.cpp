// The per-block control update: window pacing by control profile, the first
// block after a load, LFOs and grid edits reaching the engine, the publication
// cadence, and a block that neither allocates nor waits while all of it runs.

#include "Modulation.h"
#include "ProcessorRig.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace kelo
{
namespace
{

using Access = KELOProcessorTestAccess;

// The control clock of these tests: LFOs, window pacing and publication all
// read it, so each test sets the time a block sees.
double testNow = 1000.0;
double testClock() noexcept { return testNow; }

constexpr double rate = 48000.0;

LfoState steadyLfo (double value)
{
    LfoState lfo;
    lfo.enabled = true;
    lfo.initialized = true;
    lfo.min = value;
    lfo.max = value;
    return lfo;
}

class ControlUpdate : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testNow = 1000.0;
        processor = test::makeProcessor();
        Access::setControlClock (*processor, &testClock);
        processor->prepareToPlay (rate, 256);
    }

    // A loop with 8 s of recorded content playing the window 2..6 s; the
    // record of its creation still says 0..4 s.
    VoiceHandle recordedLoop()
    {
        const auto loop = *processor->createLoop (frames, nullptr, 4.0, 2.0, std::nullopt);
        content.assign (frames, 0.25);
        LoopAudioRestore restore;
        restore.left = content.data();
        restore.right = content.data();
        restore.numFrames = frames;
        restore.windowStartFrame = 2 * 48000;
        restore.windowEndFrame = 6 * 48000;
        restore.recordedStartFrame = 0;
        restore.recordedEndFrame = frames;
        restore.sampleRate = 48000;
        EXPECT_EQ (processor->getEngine().restoreLoopAudio (loop, restore), EngineStatus::ok);
        processor->syncControlState();
        block();
        return loop;
    }

    void block (int samples = 256) { test::runBlock (*processor, samples, 0.0f); }

    EngineRange window (VoiceHandle loop) { return processor->getEngine().getLoopWindow (loop); }

    // Posts the loop's live record with the changes f makes, as the editor does.
    template <typename F>
    void post (VoiceHandle loop, F&& f)
    {
        auto controls = *Access::liveRecord (*processor, loop);
        f (controls);
        processor->setLoopControls (loop, controls);
    }

    void postStart (VoiceHandle loop, double start)
    {
        post (loop, [start] (LoopControls& c) { c.settings.loopStartSeconds = start; c.startChanged = true; });
    }

    static constexpr uint32_t frames = 8 * 48000;
    std::unique_ptr<KELOProcessor> processor;
    std::vector<double> content;
};

TEST (ControlProfileSetting, ComesFromTheEnvironmentAtConstructionAndEveryPrepare)
{
    using Profile = KELOProcessor::ControlProfile;
    const struct
    {
        const char* text;
        Profile expected;
    } cases[] = {
        { nullptr, Profile::Default }, { "", Profile::Default },     { "smooth", Profile::Smooth },
        { "SMOOTH", Profile::Smooth }, { " smooth", Profile::Default }, { "smooth ", Profile::Default },
        { "lowcpu", Profile::LowCpu }, { "LowCpu", Profile::LowCpu }, { "low_cpu", Profile::LowCpu },
        { "LOW_CPU", Profile::LowCpu }, { "low-cpu", Profile::Default }, { "fast", Profile::Default },
    };

    {
        const test::ScopedEnvironment variable ("KELO_CONTROL_PROFILE", "smooth");
        EXPECT_EQ (test::makeProcessor()->getControlProfile(), Profile::Smooth);
    }

    auto processor = test::makeProcessor();
    for (const auto& c : cases)
    {
        const test::ScopedEnvironment variable ("KELO_CONTROL_PROFILE", c.text);
        processor->prepareToPlay (rate, 256);
        EXPECT_EQ (processor->getControlProfile(), c.expected) << (c.text != nullptr ? c.text : "(unset)");
    }

    const struct
    {
        Profile profile;
        double interval, frames;
    } pacing[] = { { Profile::Default, 0.125, 2048 }, { Profile::Smooth, 0.0625, 1024 }, { Profile::LowCpu, 0.25, 4096 } };
    for (const auto& p : pacing)
    {
        EXPECT_EQ (KELOProcessor::windowPacingFor (p.profile).intervalSeconds, p.interval);
        EXPECT_EQ (KELOProcessor::windowPacingFor (p.profile).toleranceFrames, p.frames);
    }
}

// A window edit goes to the engine at most once per interval; one that comes
// too soon keeps its marks and goes once the interval has passed, however
// small it is. While an LFO drives the window, moves within the tolerance
// wait for a bigger one.
TEST_F (ControlUpdate, WindowPushesFollowTheProfilesPaceAndNoHeldEditIsLost)
{
    for (const char* name : { "default", "smooth", "lowcpu" })
    {
        SCOPED_TRACE (name);
        const test::ScopedEnvironment variable ("KELO_CONTROL_PROFILE", name);
        SetUp();
        const auto pacing = KELOProcessor::windowPacingFor (processor->getControlProfile());
        const double interval = pacing.intervalSeconds;
        const double tolerance = pacing.toleranceFrames / rate;
        const auto loop = recordedLoop();
        ASSERT_DOUBLE_EQ (window (loop).start, 2.0);

        postStart (loop, 3.0);
        block();
        EXPECT_DOUBLE_EQ (window (loop).start, 3.0); // the first push is never held

        testNow += interval * 0.5;
        postStart (loop, 3.5);
        block();
        EXPECT_DOUBLE_EQ (window (loop).start, 3.0); // too soon
        EXPECT_TRUE (Access::liveRecord (*processor, loop)->startChanged);
        EXPECT_EQ (Access::liveRecord (*processor, loop)->settings.loopStartSeconds, 3.5);
        testNow += interval * 0.25;
        block();
        EXPECT_DOUBLE_EQ (window (loop).start, 3.0);

        testNow += interval * 0.25;
        block();
        EXPECT_DOUBLE_EQ (window (loop).start, 3.5); // pushed once the interval has passed
        EXPECT_FALSE (Access::liveRecord (*processor, loop)->startChanged);

        // An edit smaller than the tolerance is still pushed.
        testNow += interval;
        const double nudged = 3.5 + 0.5 * tolerance;
        postStart (loop, nudged);
        block();
        EXPECT_NEAR (window (loop).start, nudged, 0.5 / rate);

        // An LFO holding the start: small moves wait, bigger ones go.
        testNow += interval;
        post (loop, [] (LoopControls& c) { c.lfos[5] = steadyLfo (2.5); });
        block();
        EXPECT_DOUBLE_EQ (window (loop).start, 2.5);
        testNow += interval;
        post (loop, [tolerance] (LoopControls& c) { c.lfos[5] = steadyLfo (2.5 + 0.5 * tolerance); });
        block();
        EXPECT_DOUBLE_EQ (window (loop).start, 2.5);
        testNow += interval;
        post (loop, [tolerance] (LoopControls& c) { c.lfos[5] = steadyLfo (2.5 + 2.0 * tolerance); });
        block();
        EXPECT_NEAR (window (loop).start, 2.5 + 2.0 * tolerance, 0.5 / rate);

        // With the LFO off, the settings show the window the engine plays.
        testNow += interval;
        post (loop, [] (LoopControls& c) { c.lfos[5].enabled = false; c.startChanged = false; c.settings.loopStartSeconds = 5.0; });
        block();
        block();
        EXPECT_EQ (Access::liveRecord (*processor, loop)->settings.loopStartSeconds, window (loop).start);
        EXPECT_NEAR (processor->getPublishedLoopControls (loop)->settings.loopStartSeconds, 2.5 + 2.0 * tolerance, 0.5 / rate);
    }
}

TEST_F (ControlUpdate, ModulatedWindowIsLimitedToTheContent)
{
    const auto loop = recordedLoop();
    const auto status = processor->getEngine().getLoopStatus (loop);
    ASSERT_DOUBLE_EQ (status.extentStartSeconds, 0.0);
    ASSERT_DOUBLE_EQ (status.extentEndSeconds, 8.0);

    post (loop, [] (LoopControls& c) {
        c.settings.loopStartSeconds = 7.0;
        c.settings.loopLengthSeconds = 3.0;
        c.startChanged = true;
        c.lengthChanged = true;
    });
    block();
    EXPECT_DOUBLE_EQ (window (loop).start, 5.0);
    EXPECT_DOUBLE_EQ (window (loop).end, 8.0);

    // A length of 0 or below means the window's own length.
    testNow += 1.0;
    post (loop, [] (LoopControls& c) {
        c.settings.loopStartSeconds = 1.0;
        c.settings.loopLengthSeconds = 0.0;
        c.startChanged = true;
        c.lengthChanged = true;
    });
    block();
    EXPECT_DOUBLE_EQ (window (loop).start, 1.0);
    EXPECT_DOUBLE_EQ (window (loop).end, 4.0);
}

// Loading pushes every record again; that push must leave the engine as the
// load made it, even where a record's window is older than the engine's.
TEST_F (ControlUpdate, FirstBlockAfterALoadChangesNothing)
{
    const auto fresh = *processor->addLoop(); // plays 10..70 s; its record says 0..60 s
    const auto loop = recordedLoop();

    LoopSettings custom = *processor->getLoopSettings (loop);
    custom.pan = -0.4;
    custom.volumeDb = -9.0;
    custom.playbackRate = 0.5;
    custom.sendBus1 = 0.3;
    ASSERT_TRUE (processor->applyLoopSettings (loop, custom, windowKeep, true, nullptr));

    LoopControlsMap records;
    for (const auto& entry : processor->getLoopEntries())
        records[voiceHandleKey (entry.handle)] = LoopControls (*processor->getLoopSettings (entry.handle));
    // A record as a document written before the last window change has it.
    records[voiceHandleKey (loop)].settings.loopStartSeconds = 0.0;
    records[voiceHandleKey (loop)].settings.loopLengthSeconds = 8.0;
    records[voiceHandleKey (fresh)].settings.loopStartSeconds = 0.0;

    std::vector<std::pair<VoiceHandle, AppliedLoopState>> before;
    std::vector<EngineRange> windows;
    for (const auto& entry : processor->getLoopEntries())
    {
        before.emplace_back (entry.handle, *processor->getAppliedLoopState (entry.handle));
        windows.push_back (window (entry.handle));
    }
    const auto status = processor->getEngine().getLoopStatus (loop);

    processor->setHostParameterValue (0, 0.9); // found at the load: a baseline only
    processor->queueControlStateReplacement (loop, GlobalSettings {}, records);
    block();
    block();

    for (size_t i = 0; i < before.size(); ++i)
    {
        const auto handle = before[i].first;
        const auto after = *processor->getAppliedLoopState (handle);
        const auto& was = before[i].second;
        EXPECT_EQ (after.pan, was.pan) << i;
        EXPECT_EQ (after.volumeDb, was.volumeDb) << i;
        EXPECT_EQ (after.playbackRate, was.playbackRate) << i;
        EXPECT_EQ (after.sendBus1, was.sendBus1) << i;
        EXPECT_EQ (after.fadeTimeSeconds, was.fadeTimeSeconds) << i;
        EXPECT_EQ (after.midiChannelMode, was.midiChannelMode) << i;
        EXPECT_EQ (after.loopStartSeconds, was.loopStartSeconds) << i;
        EXPECT_EQ (after.loopLengthSeconds, was.loopLengthSeconds) << i;
        EXPECT_EQ (after.loopInputPercentByLoopNumber, was.loopInputPercentByLoopNumber) << i;
        EXPECT_EQ (window (handle).start, windows[i].start) << i;
        EXPECT_EQ (window (handle).end, windows[i].end) << i;
        EXPECT_EQ (processor->getPublishedLoopControls (handle)->settings.loopStartSeconds, windows[i].start) << i;
    }
    EXPECT_TRUE (Access::lastWindowApplyTimes (*processor).empty());
    const auto later = processor->getEngine().getLoopStatus (loop);
    EXPECT_EQ (later.panTarget, status.panTarget);
    EXPECT_EQ (later.volumeDbTarget, status.volumeDbTarget);
    EXPECT_EQ (processor->getLoopSettings (loop)->pan, -0.4);
}

TEST_F (ControlUpdate, LoopLfosReachTheEngine)
{
    const auto loop = recordedLoop();
    const auto other = *test::smallLoop (*processor);

    LfoState pan;
    pan.enabled = pan.initialized = true;
    pan.min = -1.0;
    pan.max = 1.0;
    pan.period = 4.0;
    post (loop, [&] (LoopControls& c) {
        c.lfos[0] = pan;
        c.lfos[12] = steadyLfo (200.0); // the LFO path takes hertz
        c.lfos[30] = steadyLfo (40.0);  // input slot 3: no loop behind it
        c.lfos[29] = steadyLfo (250.0); // input slot 2 (loop 3, after loop 1): limited to 100 %
        c.lfos[9] = steadyLfo (3.0);    // the tape stop mode is never driven
    });

    testNow = 1001.0; // a quarter period: the top of the swing
    block();
    auto status = processor->getEngine().getLoopStatus (loop);
    EXPECT_NEAR (status.panTarget, 1.0, 1e-9);
    auto settings = *processor->getLoopSettings (loop);
    EXPECT_EQ (settings.tapeBassFrequencyHz, 200.0);
    EXPECT_EQ (settings.tapeStopMode, 0u);
    const auto otherNumber = *processor->getLoopNumber (other);
    for (uint32_t n = 1; n <= maxLoopNumber; ++n)
        EXPECT_EQ (settings.loopInputPercentByLoopNumber[n - 1], n == otherNumber ? 100.0 : 0.0) << n;

    testNow = 1003.0;
    block();
    EXPECT_NEAR (processor->getEngine().getLoopStatus (loop).panTarget, -1.0, 1e-9);
    EXPECT_NEAR (processor->getLoopSettings (loop)->pan, -1.0, 1e-9);
}

TEST_F (ControlUpdate, GlobalLfosAndGlobalEditsReachTheEngineAndTheGlobalValues)
{
    GlobalSettings globals;
    globals.inputDb = -3.0;
    globals.recordThresholdDb = 6.0; // limited to 0 in the global values
    globals.lfos[54] = steadyLfo (-12.0);  // wet level
    globals.lfos[51] = steadyLfo (120.5);  // quantize BPM: whole values, halves away from zero
    globals.lfos[47] = steadyLfo (0.3);    // never driven
    processor->setGlobalSettings (globals);
    block();

    EXPECT_EQ (processor->getEngine().getInputDb().value, -3.0);
    EXPECT_EQ (processor->getEngine().getWetDb().value, -12.0);
    const auto values = processor->getGlobalParameters();
    EXPECT_EQ (values.inputDb, -3.0);
    EXPECT_EQ (values.wetDb, -12.0);
    EXPECT_EQ (values.quantizeBpm, 121.0);
    EXPECT_EQ (values.recordThresholdDb, 0.0);
    EXPECT_EQ (values.dryDb, -6.0);
    const auto published = processor->getPublishedGlobalSettings();
    EXPECT_EQ (published.wetDb, -12.0);
    EXPECT_EQ (published.quantizeBpm, 121.0);
    EXPECT_FALSE (published.needsApply);

    globals.lfos[51] = steadyLfo (500.0);
    processor->setGlobalSettings (globals);
    testNow += 0.1;
    block();
    EXPECT_EQ (processor->getPublishedGlobalSettings().quantizeBpm, 500.0);
    EXPECT_EQ (processor->getGlobalParameters().quantizeBpm, 300.0);
}

TEST_F (ControlUpdate, GridEditsMoveTheirLoopAndSwitchLfosOnWhereTheParameterStands)
{
    const auto loop = recordedLoop();
    post (loop, [] (LoopControls& c) { c.lfos[1].period = 0.0; });
    block();

    GridLoopEdit edit;
    edit.loop = loop;
    edit.pan = 0.3;
    edit.volumeDb = -6.0;
    edit.panLfo = GridLoopEdit::Swing { true, -0.5, 0.5 };
    edit.volumeLfo = GridLoopEdit::Swing { true, -12.0, 0.0 };
    processor->queueGridLoopEdit (edit);
    block();

    const auto* record = Access::liveRecord (*processor, loop);
    EXPECT_TRUE (record->lfos[0].enabled);
    EXPECT_EQ (record->lfos[0].period, 2.0);
    EXPECT_EQ (record->lfos[1].period, 10.0); // a period of 0 or below
    EXPECT_NEAR (processor->getEngine().getLoopStatus (loop).panTarget, 0.3, 1e-9);
    EXPECT_NEAR (processor->getLoopSettings (loop)->volumeDb, -6.0, 1e-9);

    testNow += 0.5; // the swing goes on from there
    block();
    EXPECT_GT (std::abs (processor->getLoopSettings (loop)->pan - 0.3), 0.05);

    GridLoopEdit off;
    off.loop = loop;
    off.panLfo = GridLoopEdit::Swing { false, 0.0, 0.0 };
    processor->queueGridLoopEdit (off);
    block();
    record = Access::liveRecord (*processor, loop);
    EXPECT_FALSE (record->lfos[0].enabled);
    EXPECT_TRUE (record->lfos[0].initialized);
    EXPECT_EQ (record->lfos[0].min, -0.5);

    // The queue keeps the newest 256.
    for (int i = 0; i < 300; ++i)
    {
        GridLoopEdit e;
        e.loop = loop;
        e.pan = i;
        processor->queueGridLoopEdit (e);
    }
    std::vector<GridLoopEdit> taken;
    processor->takeGridLoopEdits (taken);
    ASSERT_EQ (taken.size(), 256u);
    EXPECT_EQ (*taken.front().pan, 44.0);
    EXPECT_EQ (*taken.back().pan, 299.0);
    processor->takeGridLoopEdits (taken);
    EXPECT_TRUE (taken.empty());
}

TEST_F (ControlUpdate, BlocksPublishAtMostThirtyTimesASecond)
{
    const auto loop = processor->getLoopEntries().front().handle;
    const auto postPan = [&] (double pan) { post (loop, [pan] (LoopControls& c) { c.settings.pan = pan; }); };

    testNow = 2000.0;
    postPan (0.1);
    block();
    EXPECT_EQ (processor->getPublishedLoopControls (loop)->settings.pan, 0.1);

    testNow = 2000.02;
    postPan (0.2);
    block();
    EXPECT_EQ (processor->getPublishedLoopControls (loop)->settings.pan, 0.1);

    testNow = 2000.0334;
    block();
    EXPECT_EQ (processor->getPublishedLoopControls (loop)->settings.pan, 0.2);
}

// Once warm, a block that runs LFOs on a loop's parameters and window, a
// global LFO, a grid edit and a host move neither allocates nor waits.
TEST_F (ControlUpdate, ModulatedBlocksNeitherAllocateNorWait)
{
    const auto loop = recordedLoop();
    processor->setSelectedLoop (loop);
    LfoState swing;
    swing.enabled = swing.initialized = true;
    swing.min = 2.0;
    swing.max = 3.0;
    swing.period = 0.5;
    post (loop, [&] (LoopControls& c) {
        c.lfos[5] = swing;
        c.lfos[0] = steadyLfo (0.2);
    });
    GlobalSettings globals;
    globals.lfos[55] = swing;
    processor->setGlobalSettings (globals);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    buffer.clear();
    GridLoopEdit edit;
    edit.loop = loop;
    edit.volumeDb = -3.0;
    for (int i = 0; i < 200; ++i)
    {
        testNow += 0.05;
        processor->queueGridLoopEdit (edit);
        processor->setHostParameterValue (5, (i % 2) != 0 ? 0.5 : 0.6); // the buffer keep gain
        processor->processBlock (buffer, midi);
    }

    // The next block is due to push a window that moved well past the
    // tolerance.
    const auto pushesBefore = Access::lastWindowApplyTimes (*processor).at (voiceHandleKey (loop));
    const double pushedStart = evaluateLfo (swing, pushesBefore);
    testNow = pushesBefore + 0.15;
    while (std::abs (evaluateLfo (swing, testNow) - pushedStart) < 0.2)
        testNow += 0.01;
    processor->queueGridLoopEdit (edit);
    processor->setHostParameterValue (5, 0.7);
    {
        test::ScopedAllocationCounter counter;
        processor->processBlock (buffer, midi);
        EXPECT_EQ (counter.allocations(), 0u);
        EXPECT_EQ (counter.deallocations(), 0u);
        EXPECT_EQ (counter.lockWaits(), 0u);
    }
    EXPECT_GT (Access::lastWindowApplyTimes (*processor).at (voiceHandleKey (loop)), pushesBefore);
    EXPECT_NEAR (processor->getLoopSettings (loop)->bufferKeepGain, 0.7, 1e-6);
}

// A host move in the same block as an editor edit keeps both, and a window
// change held back by the profile stays marked through it.
TEST_F (ControlUpdate, HostMovesLandOnTheRecordWithItsPendingEdits)
{
    const double interval = KELOProcessor::windowPacingFor (processor->getControlProfile()).intervalSeconds;
    const auto loop = recordedLoop();
    processor->setSelectedLoop (loop);
    block(); // the host values found now are the baseline

    postStart (loop, 3.0);
    block();
    testNow += interval * 0.5;
    postStart (loop, 3.5);
    block();
    ASSERT_DOUBLE_EQ (window (loop).start, 3.0);

    post (loop, [] (LoopControls& c) { c.settings.volumeDb = -7.0; });
    processor->setHostParameterValue (0, 0.25);
    block();
    const auto settings = *processor->getLoopSettings (loop);
    EXPECT_EQ (settings.volumeDb, -7.0);
    EXPECT_NEAR (settings.pan, 0.25, 1e-6);
    EXPECT_TRUE (Access::liveRecord (*processor, loop)->startChanged);
    EXPECT_DOUBLE_EQ (window (loop).start, 3.0);

    // So does a push from outside the block that leaves the window alone.
    auto outside = *processor->getLoopSettings (loop);
    outside.volumeDb = -5.0;
    ASSERT_TRUE (processor->applyLoopSettings (loop, outside, windowKeep, true, nullptr));
    block();
    EXPECT_TRUE (Access::liveRecord (*processor, loop)->startChanged);

    testNow += interval * 0.5;
    block();
    EXPECT_DOUBLE_EQ (window (loop).start, 3.5);
    EXPECT_EQ (processor->getLoopSettings (loop)->volumeDb, -5.0);
}

// A push made outside the block (presets, duplication, imports) is newer
// than a record posted before it: the next blocks keep it. A record that
// arrives later, such as a restore's, goes to the engine in the next block.
TEST_F (ControlUpdate, PushesMadeOutsideTheBlockAreNotUndoneByOlderRecords)
{
    const auto loop = recordedLoop();
    post (loop, [] (LoopControls& c) { c.settings.pan = 0.5; c.lfos[1] = steadyLfo (-20.0); });

    auto settings = *processor->getLoopSettings (loop);
    settings.pan = -0.2;
    ASSERT_TRUE (processor->applyLoopSettings (loop, settings, windowKeep, true, nullptr));
    block();
    block();
    EXPECT_EQ (processor->getLoopSettings (loop)->pan, -0.2);
    EXPECT_EQ (Access::liveRecord (*processor, loop)->settings.pan, -0.2);
    EXPECT_EQ (processor->getLoopSettings (loop)->volumeDb, -20.0); // the posted LFO stays
    EXPECT_NEAR (processor->getEngine().getLoopStatus (loop).panTarget, -0.2, 1e-12);

    LoopControlsMap records;
    for (const auto& entry : processor->getLoopEntries())
        records[voiceHandleKey (entry.handle)] = *Access::liveRecord (*processor, entry.handle);
    records[voiceHandleKey (loop)].settings.pan = 0.6;
    records[voiceHandleKey (loop)].lfos[1].enabled = false;
    processor->queueControlStateReplacement (std::nullopt, GlobalSettings {}, records);
    block();
    EXPECT_NEAR (processor->getEngine().getLoopStatus (loop).panTarget, 0.6, 1e-12);
    EXPECT_EQ (processor->getLoopSettings (loop)->pan, 0.6);
}

// Blocks modulate loops and globals on one thread while another posts
// records, globals and grid edits, patches the global values and reads what
// is published. Meant to run under ThreadSanitizer.
TEST (ControlUpdateStress, ModulationRunsWhileOtherThreadsPostPatchAndRead)
{
    auto processor = test::makeProcessor();
    processor->prepareToPlay (rate, 256);
    const auto first = processor->getLoopEntries().front().handle;
    const auto second = *test::smallLoop (*processor);
    processor->setSelectedLoop (first);

    std::atomic<bool> done { false };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        while (! done.load())
        {
            juce::MidiBuffer midi;
            const juce::ScopedLock lock (processor->getCallbackLock());
            if (! processor->isSuspended())
                processor->processBlock (buffer, midi);
        }
    });

    LfoState swing;
    swing.enabled = swing.initialized = true;
    swing.min = 0.01;
    swing.max = 0.04;
    swing.period = 0.05;
    for (int round = 0; round < 200; ++round)
    {
        const auto loop = round % 2 == 0 ? first : second;
        auto controls = processor->getPublishedLoopControls (loop).value_or (LoopControls {});
        controls.lfos[0] = swing;
        controls.lfos[4] = swing;
        controls.lfos[5].enabled = round % 3 == 0;
        processor->setLoopControls (loop, controls);

        GlobalSettings globals;
        globals.lfos[54] = swing;
        globals.lfos[50] = round % 4 == 0 ? swing : LfoState {};
        globals.recordChainEnabled = round % 5 == 0;
        processor->setGlobalSettings (globals);

        GridLoopEdit edit;
        edit.loop = loop;
        edit.volumeDb = -0.1 * round;
        edit.rateLfo = GridLoopEdit::Swing { round % 2 == 0, 0.5, 1.5 };
        processor->queueGridLoopEdit (edit);
        processor->setHostParameterValue (0, (round % 10) * 0.1);

        if (round % 20 == 0)
            processor->setRecordThresholdDb (-10.0 - round % 7);
        (void) processor->getGlobalParameters();
        (void) processor->getPublishedControlState();
        (void) processor->getPublishedGlobalSettings();
        std::this_thread::yield();
    }
    done = true;
    audio.join();
    EXPECT_GE (processor->getGlobalParameters().recordThresholdDb, -120.0);
}

} // namespace
} // namespace kelo
