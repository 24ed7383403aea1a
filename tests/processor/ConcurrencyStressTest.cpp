// Audio blocks on one thread while other threads do what the editor and the
// scripting bridge do: record toggles, stops, settings edits, state and
// global patches, loop creation and removal, and reads of the applied states,
// the loop list and the snapshots. Meant to run under ThreadSanitizer.

#include "ProcessorRig.h"

#include "JuceRuntimeHostApi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kelo
{
namespace
{

// The host's audio thread, holding the callback lock around each block and
// skipping blocks while processing is suspended, as the wrappers do. Notes
// on channel 1 and input that crosses a threshold now and then.
class AudioThread
{
public:
    explicit AudioThread (KELOProcessor& p) : processor (p), thread ([this] { run(); }) {}

    ~AudioThread() { stop(); }

    int stop()
    {
        done = true;
        if (thread.joinable())
            thread.join();
        return blocks.load();
    }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, 256);
        int n = 0;
        while (! done.load())
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (c, i, (i + n) % 64 == 0 ? 0.8f : 0.01f);
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, 60 + n % 12, uint8_t (100)), n % 256);
            midi.addEvent (juce::MidiMessage::noteOff (1, 60 + (n + 6) % 12), (n * 7) % 256);

            const juce::ScopedLock lock (processor.getCallbackLock());
            if (! processor.isSuspended())
                processor.processBlock (buffer, midi);
            ++n;
            blocks.fetch_add (1);
        }
    }

    KELOProcessor& processor;
    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 };
    std::thread thread;
};

TEST (ConcurrencyStress, BlocksRunWhileOtherThreadsRecordEditAndRead)
{
    auto processor = test::makeProcessor();
    processor->prepareToPlay (48000.0, 256);
    std::vector<VoiceHandle> loops;
    for (int n = 0; n < 3; ++n)
        loops.push_back (*test::smallLoop (*processor));

    AudioThread audio (*processor);

    // The editor and the scripting bridge.
    for (int round = 0; round < 200; ++round)
    {
        const auto loop = loops[static_cast<size_t> (round) % loops.size()];
        auto globals = processor->getPublishedGlobalSettings();
        globals.recordThresholdDb = round % 3 == 0 ? -120.0 : -30.0;
        globals.recordChainEnabled = round % 5 == 0;
        globals.autoTruncationEnabled = round % 2 == 0;
        processor->setGlobalSettings (globals);

        processor->toggleLoopRecord (loop);
        if (round % 4 == 0)
            processor->stopLoopRecording (loop);
        if (round % 9 == 0)
            processor->cancelLoopRecording (loop);

        processor->setSelectedLoop (loop);
        (void) processor->getPublishedControlState();
        (void) processor->getPublishedLoopControls (loop);
        (void) processor->getPublishedLoopHandles();

        if (round % 100 == 50)
        {
            if (const auto added = processor->addLoop())
            {
                processor->toggleLoopRecord (*added);
                processor->removeLoop (*added);
            }
        }
    }

    EXPECT_GT (audio.stop(), 0);
}

// What the editor reads on every tick, from its own thread; the sum keeps
// the reads from being optimised away.
double readLikeTheEditor (KELOProcessor& p)
{
    double sink = 0.0;
    for (const auto& entry : p.getPublishedLoopList())
    {
        if (const auto state = p.getAppliedLoopState (entry.handle))
            sink += state->pan + state->loopLengthSeconds + state->midiChannelMode;
        if (const auto settings = p.getLoopSettings (entry.handle))
            sink += settings->playbackRate;
        sink += p.lookupLoopNumber (entry.handle).value_or (0);
        sink += p.isLoopThresholdArmed (entry.handle) ? 1.0 : 0.0;
        sink += p.getInputSlotLoopNumber (entry.handle, 0).value_or (0);
        if (const auto controls = p.getPublishedLoopControls (entry.handle))
            sink += controls->settings.volumeDb;
        sink += p.getEngine().getLoopStatus (entry.handle).positionSeconds;
    }
    for (const auto handle : p.getLoopHandles())
        sink += handle.index;
    sink += p.getGlobalParameters().quantizeBpm;
    sink += p.getEffectiveRecordThresholdDb();
    sink += p.isRecordChainEnabled() ? 1.0 : 0.0;
    sink += p.isAutoTruncationEnabled() ? 1.0 : 0.0;
    sink += p.findLoopByNumber (2).has_value() ? 1.0 : 0.0;
    sink += p.getCpuLoadPercent();
    if (const auto snapshot = p.getPublishedControlState())
        sink += static_cast<double> (snapshot->loops.size());
    return sink;
}

// The editor reads on one thread while a script, through the real host
// interface and the processor's patch operations, changes loops, settings and
// recording on another, and the audio thread runs blocks.
TEST (ConcurrencyStress, EditorReadsAndScriptOperationsBesideBlocks)
{
    auto processor = test::makeProcessor();
    processor->prepareToPlay (48000.0, 256);
    for (int n = 0; n < 2; ++n)
        ASSERT_TRUE (test::smallLoop (*processor));

    AudioThread audio (*processor);

    std::atomic<bool> done { false };
    std::atomic<int> reads { 0 };
    std::thread editor ([&]
    {
        volatile double sum = 0.0;
        while (! done.load())
        {
            sum = sum + readLikeTheEditor (*processor);
            reads.fetch_add (1);
            std::this_thread::yield();
        }
    });

    // No message manager: the host interface runs on the calling thread.
    JuceRuntimeHostApi api (*processor, nullptr);
    for (int round = 0; round < 120; ++round)
    {
        const auto ids = api.listLoops().loopIds;
        ASSERT_FALSE (ids.empty());
        const auto id = ids[static_cast<size_t> (round) % ids.size()];

        tavi::LoopPropertyUpdate update;
        update.pan = round % 2 == 0 ? 0.5 : -0.5;
        update.rate = round % 3 == 0 ? 1.0 : 0.5;
        update.db = -3.0;
        EXPECT_TRUE (api.setLoopProperties (id, update).ok);
        (void) api.getLoop (id);
        (void) api.recordLoop (id, round % 4 < 2);
        if (round % 10 == 5)
            (void) api.clearLoop (id);

        const auto handles = processor->getLoopHandles();
        const auto loop = handles[static_cast<size_t> (round) % handles.size()];
        LoopStatePatch patch;
        patch.midiChannelMode = static_cast<uint32_t> (round % 18);
        patch.noteMode = static_cast<uint32_t> (round % 2);
        patch.sendBus1 = 0.01 * round;
        processor->patchAppliedLoopState (loop, patch);

        GlobalSettingsPatch globals;
        globals.quantizeBpm = 60.0 + round;
        globals.recordThresholdDb = round % 3 == 0 ? -120.0 : -30.0;
        globals.recordChainEnabled = round % 7 == 0;
        globals.autoTruncationEnabled = round % 2 == 0;
        processor->applyGlobalSettingsPatch (globals);

        processor->toggleLoopRecord (loop);
        if (round % 5 == 0)
            processor->beginLoopRecording (loop);

        auto settings = processor->getPublishedGlobalSettings();
        settings.recordThresholdDb = round % 2 == 0 ? -40.0 : -120.0;
        processor->setGlobalSettings (settings);
        processor->setSelectedLoop (loop);

        if (round % 40 == 20)
        {
            tavi::LoopCreateOptions options;
            options.seconds = 0.5;
            const auto created = api.createLoop (options);
            ASSERT_TRUE (created.ok) << created.error;
            (void) api.recordLoop (created.loopId, true);
            EXPECT_TRUE (api.deleteLoop (created.loopId).ok);
        }
    }

    done = true;
    editor.join();
    EXPECT_GT (audio.stop(), 0);
    EXPECT_GT (reads.load(), 0);
}

} // namespace
} // namespace kelo
