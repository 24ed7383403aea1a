// The host's prepare and release on a host thread of their own, as a host
// whose audio engine restarts under a new rate or buffer size makes them,
// while the window, the grid and scripts go on making, copying, clearing and
// deleting loops and posting control edits on other threads: the session
// survives, every change is made once and none is lost, and every loop
// afterwards is whole (its buffers, the engine's view of them, its window
// and its rate agree).

#include "ProcessorRig.h"

#include "ScopedSuspend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace kelo
{
namespace
{

constexpr int hostBlock = 256;

// A host: its audio thread runs blocks paced in real time, as the wrappers
// run them (under the callback lock, none while the processor is
// suspended); `reprepare` deactivates it (no block runs from then on),
// releases the processor, prepares it at a rate and reactivates it, as a
// host does around its engine's restart.
class RestartingHost
{
public:
    RestartingHost (KELOProcessor& p, double rate) : processor (p), sampleRate (rate), thread ([this] { run(); }) {}
    ~RestartingHost() { stop(); }

    void reprepare (double rate)
    {
        const std::lock_guard<std::mutex> inactive (gate);
        processor.releaseResources();
        processor.setRateAndBufferSizeDetails (rate, hostBlock);
        processor.prepareToPlay (rate, hostBlock);
        sampleRate = rate;
        ++prepares;
    }

    void waitForBlocks (int count)
    {
        const int target = blocks.load() + count;
        while (blocks.load() < target)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    void stop()
    {
        done = true;
        if (thread.joinable())
            thread.join();
    }

    std::atomic<int> blocks { 0 };
    int prepares = 0; // the host thread's

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, hostBlock);
        int64_t frame = 0;
        while (! done.load())
        {
            double rate = 0.0;
            {
                const std::lock_guard<std::mutex> active (gate);
                rate = sampleRate;
                for (int i = 0; i < hostBlock; ++i)
                {
                    const auto v = float (0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * double (frame + i) / rate));
                    buffer.setSample (0, i, v);
                    buffer.setSample (1, i, v);
                }
                frame += hostBlock;
                juce::MidiBuffer midi;
                const juce::ScopedLock lock (processor.getCallbackLock());
                if (! processor.isSuspended())
                    processor.processBlock (buffer, midi);
            }
            blocks.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::microseconds (static_cast<int> (1.0e6 * hostBlock / rate)));
        }
    }

    KELOProcessor& processor;
    std::mutex gate; // held by the audio thread for a block, by the host thread while inactive
    double sampleRate;
    std::atomic<bool> done { false };
    std::thread thread;
};

// A small loop of recorded 48 kHz audio: a copy or clear of it is quick,
// and it keeps its rate at every host rate.
VoiceHandle loopOf48kHzAudio (KELOProcessor& p, uint32_t number)
{
    const ScopedSuspend owner (p);
    const auto loop = p.createLoop (24000, nullptr, 0.5, std::nullopt, number);
    EXPECT_TRUE (loop.has_value());
    std::vector<double> left (24000), right (24000);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = right[i] = 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 300.0 * double (i) / 48000.0);
    EXPECT_EQ (p.getEngine().loadLoopAudio (*loop, { left.data(), right.data(), 24000, 48000.0 }), EngineStatus::ok);
    EXPECT_EQ (p.getEngine().recordCommand (*loop, uint8_t (RecordCommandKind::play)), EngineStatus::ok);
    return *loop;
}

// What one loop's pieces say about it, read as the live state's owner.
void expectLoopWhole (KELOProcessor& p, const LoopEntry& entry, double hostRate)
{
    SCOPED_TRACE (testing::Message() << "loop " << int (entry.loopNumber));
    auto& engine = p.getEngine();
    const auto frames = entry.audioL.size();
    ASSERT_GT (frames, 0u);
    EXPECT_EQ (entry.audioR.size(), frames);

    const auto stored = engine.getStore()->getEntry (entry.handle.index);
    ASSERT_TRUE (stored.valid);
    EXPECT_EQ (stored.left, entry.audioL.data());
    EXPECT_EQ (stored.right, entry.audioR.data());
    EXPECT_EQ (stored.capacityFrames, frames);
    EXPECT_LT (stored.windowStart, stored.windowEnd);
    EXPECT_LE (stored.windowEnd, frames);
    EXPECT_EQ (engine.getLoopCapacityFrames (entry.handle).value, frames);

    const double rate = engine.getLoopSourceSampleRate (entry.handle).value;
    const auto status = engine.getLoopStatus (entry.handle);
    ASSERT_EQ (status.status, EngineStatus::ok);
    EXPECT_DOUBLE_EQ (status.bufferSeconds, double (frames) / rate);
    EXPECT_DOUBLE_EQ (status.sampleRateRatio, rate / hostRate);
    const auto window = engine.getLoopWindow (entry.handle);
    EXPECT_NEAR (window.start, stored.windowStart / rate, 1e-9);
    EXPECT_NEAR (window.end, stored.windowEnd / rate, 1e-9);

    // A loop that holds nothing recorded has the host's rate after its
    // prepare; one that holds the 48 kHz audio keeps that rate.
    if (engine.holdsNoRecording (entry.handle).flag != 0)
        EXPECT_EQ (rate, hostRate);
    else
        EXPECT_EQ (rate, 48000.0);
}

} // namespace

// Prepares and releases at 44.1, 96 and 48 kHz, then many at one rate, on
// the host's thread; loops made, copied, cleared and deleted through the
// public structural operations on a second thread; selections, loop
// controls and globals posted through the mailbox as the window posts them
// on a third; real-time blocks between the prepares. Empty loops (the first
// one, new ones, cleared ones) are made again at each new rate while loops
// holding audio keep theirs.
TEST (HostPrepare, PreparesBesideLoopChangesAndControlEditsTakeTurns)
{
    auto p = test::makeProcessor();
    p->setRateAndBufferSizeDetails (48000.0, hostBlock);
    p->prepareToPlay (48000.0, hostBlock);
    const auto firstLoop = p->getLoopEntries().front().handle;
    std::set<uint64_t> expected { voiceHandleKey (firstLoop) };
    for (uint32_t n = 2; n <= 3; ++n)
        expected.insert (voiceHandleKey (loopOf48kHzAudio (*p, n)));
    const std::vector<uint64_t> sources (std::next (expected.begin()), expected.end());

    RestartingHost host (*p, 48000.0);
    host.waitForBlocks (4);

    std::atomic<bool> done { false };
    std::mutex expectedLock;

    // The window's and the scripts' loop changes. At most six loops, of
    // which at most one is a new 80 s loop, keep the memory small.
    std::atomic<int> changes { 0 };
    std::thread structural ([&]
    {
        std::vector<VoiceHandle> mine, added;
        for (int round = 0; ! done.load(); ++round)
        {
            const auto listed = p->getPublishedLoopList();
            std::optional<VoiceHandle> made;
            switch (round % 6)
            {
                case 0:
                    if (listed.size() < 6 && added.empty() && (made = p->addLoop()))
                        added.push_back (*made);
                    break;
                case 1:
                case 3:
                    if (listed.size() < 6)
                    {
                        const auto source = sources[size_t (round / 6) % sources.size()];
                        for (const auto& entry : listed)
                            if (voiceHandleKey (entry.handle) == source)
                                made = p->duplicateLoop (entry.handle);
                    }
                    break;
                case 2:
                case 4:
                    if (! mine.empty())
                    {
                        EXPECT_EQ (p->clearLoopAudio (mine[size_t (round) % mine.size()]), EngineStatus::ok);
                    }
                    break;
                default:
                {
                    auto& from = (round / 6) % 3 == 0 && ! added.empty() ? added : mine;
                    if (from.empty())
                        break;
                    const auto gone = from.front();
                    for (auto* list : { &mine, &added })
                        list->erase (std::remove (list->begin(), list->end(), gone), list->end());
                    EXPECT_TRUE (p->removeLoop (gone));
                    const std::lock_guard<std::mutex> lock (expectedLock);
                    expected.erase (voiceHandleKey (gone));
                    break;
                }
            }
            if (made)
            {
                mine.push_back (*made);
                const std::lock_guard<std::mutex> lock (expectedLock);
                expected.insert (voiceHandleKey (*made));
            }
            changes.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    // The window: posts a selection, the selected loop's controls and the
    // globals, and draws the selected loop's waveform, every few milliseconds.
    std::thread edits ([&]
    {
        for (int round = 0; ! done.load(); ++round)
        {
            const auto listed = p->getPublishedLoopList();
            if (! listed.empty())
            {
                const auto loop = listed[size_t (round) % listed.size()].handle;
                p->setSelectedLoop (loop);
                p->requestWaveformOverview (loop);
                p->refreshWaveformOverview();
                p->getWaveformOverview (loop);
                if (auto controls = p->getPublishedLoopControls (loop))
                {
                    controls->settings.volumeDb = -double (round % 12);
                    controls->settings.pan = double (round % 5 - 2) / 2.0;
                    p->setLoopControls (loop, *controls);
                }
            }
            auto globals = p->getPublishedGlobalSettings();
            globals.wetDb = -6.0 - double (round % 6);
            p->setGlobalSettings (globals);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    // The host: restarts at each rate in turn, then again and again at one,
    // each phase until the other threads have made a number of changes
    // beside it (and at least a number of restarts).
    const auto restartWhile = [&] (int restarts, int moreChanges, auto&& rateOf)
    {
        const int until = changes.load() + moreChanges;
        for (int round = 0; round < restarts || changes.load() < until; ++round)
        {
            host.reprepare (rateOf (round));
            host.waitForBlocks (1);
        }
    };
    const double rates[] = { 44100.0, 96000.0, 48000.0 };
    restartWhile (6, 40, [&rates] (int round) { return rates[round % 3]; });
    restartWhile (20, 20, [] (int) { return 44100.0; });
    done = true;
    structural.join();
    edits.join();

    // A last restart with nothing beside it: every loop is whole and the
    // list holds exactly the loops made and not deleted.
    host.reprepare (44100.0);
    host.waitForBlocks (4);
    host.stop();

    std::set<uint64_t> published;
    for (const auto& entry : p->getPublishedLoopList())
        published.insert (voiceHandleKey (entry.handle));
    EXPECT_EQ (published, expected);
    const auto controls = p->getPublishedControlState();
    for (const auto key : expected)
        EXPECT_EQ (controls->loops.count (key), 1u) << key;

    const ScopedSuspend owner (*p);
    std::set<uint64_t> listed;
    for (const auto& entry : p->getLoopEntries())
    {
        listed.insert (voiceHandleKey (entry.handle));
        expectLoopWhole (*p, entry, 44100.0);
    }
    EXPECT_EQ (listed, expected);
}

} // namespace kelo
