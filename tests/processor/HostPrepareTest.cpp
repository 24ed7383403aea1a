// The host's prepare and release on a host thread of their own, as a host
// whose audio engine restarts under a new rate or buffer size makes them,
// while the window, the grid and scripts go on making, copying, clearing and
// deleting loops and posting control edits on other threads: the session
// survives, every change is made once and none is lost, and every loop
// afterwards is whole (its buffers, the engine's view of them, its window
// and its rate agree).

#include "ProcessorRig.h"
#include "RestartingHost.h"

#include "ScopedSuspend.h"
#include "SessionArchive.h"
#include "SessionDocuments.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kelo
{
namespace
{

constexpr int hostBlock = 256;

VoiceHandle loopOf48kHzAudio (KELOProcessor& p, uint32_t number)
{
    const auto loop = test::loopOf48kHzAudio (p, number);
    EXPECT_TRUE (loop.has_value());
    return loop.value_or (VoiceHandle::invalid());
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

    test::RestartingHost host (*p, 48000.0);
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


namespace
{

std::string restartSummary (const test::RestartingHost& host)
{
    auto times = host.restartMillis();
    if (times.empty())
        return "no restarts";
    std::sort (times.begin(), times.end());
    std::ostringstream text;
    text << times.size() << " restarts, median " << times[times.size() / 2] << " ms, longest " << times.back()
         << " ms; longest gap between blocks " << host.longestBlockGapMillis() << " ms";
    return text.str();
}

} // namespace

// The host stops its blocks and releases and prepares (on a thread of its
// own, on its audio thread between two blocks, or through the standalone's
// device player), or saves the state on its audio thread, while another
// thread makes owner changes or saves the state: a change that waits for a
// block when such a call begins is taken back and made by its own thread,
// so no change, prepare, save or block waits out the playing grace for
// blocks the host holds off. Counted, not timed: a loaded machine may slow
// every step, but only a change no block took within the grace counts.
TEST (HostPrepare, NoPrepareChangeOrBlockWaitsOutThePlayingGrace)
{
    using Driver = test::RestartingHost::Driver;
    const struct
    {
        const char* name;
        Driver driver;
        std::vector<double> rates; // restarts on the host's thread at these rates in turn; none: the audio thread's
        int changeEveryMs;         // 0: no loop changes
        bool savesOnAWorker;
        int prepareOnAudioThreadEvery, saveOnAudioThreadEvery;
    } cases[] = {
        { "release and prepare on a host thread, changes every 2 ms", Driver::wrapper, { 48000.0 }, 2, false, 0, 0 },
        { "release and prepare on a host thread, changes every 30 ms", Driver::wrapper, { 48000.0 }, 30, false, 0, 0 },
        { "release and prepare at 44.1 and 48 kHz in turn, changes every 30 ms", Driver::wrapper, { 44100.0, 48000.0 },
          30, false, 0, 0 },
        { "release and prepare on the audio thread between blocks, changes every 2 ms", Driver::wrapper, {}, 2, false, 8, 0 },
        { "state saved on the audio thread between blocks, changes every 2 ms", Driver::wrapper, {}, 2, false, 0, 8 },
        { "state saved on a worker beside prepares on a host thread", Driver::wrapper, { 48000.0 }, 0, true, 0, 0 },
        { "the device player restarting its device, changes every 2 ms", Driver::player, { 48000.0 }, 2, false, 0, 0 },
    };
    constexpr size_t restarts = 16;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = test::makeProcessor();
        VoiceHandle source;
        {
            const ScopedSuspend owner (*p);
            p->clearAllLoops();
            source = loopOf48kHzAudio (*p, 1);
        }
        if (c.driver == Driver::wrapper)
        {
            p->setRateAndBufferSizeDetails (48000.0, hostBlock);
            p->prepareToPlay (48000.0, hostBlock);
        }

        test::RestartingHost::Options options;
        options.driver = c.driver;
        options.prepareOnAudioThreadEvery = c.prepareOnAudioThreadEvery;
        options.saveOnAudioThreadEvery = c.saveOnAudioThreadEvery;
        test::RestartingHost host (*p, options);
        host.waitForBlocks (4);

        std::optional<test::LoopChanges> changes;
        if (c.changeEveryMs > 0)
            changes.emplace (*p, source, std::chrono::milliseconds (c.changeEveryMs));
        std::atomic<bool> saving { c.savesOnAWorker };
        std::atomic<int> saves { 0 };
        std::thread saver ([&]
        {
            while (saving.load())
            {
                juce::MemoryBlock state;
                p->getStateInformation (state);
                EXPECT_GT (state.getSize(), 0u);
                saves.fetch_add (1);
            }
        });

        if (c.rates.empty())
            while (host.restartMillis().size() < restarts)
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
        // A host restarts at any moment, not just after a block.
        juce::Random random { int64_t (restarts) };
        for (size_t i = 0; i < restarts && ! c.rates.empty(); ++i)
        {
            host.waitForBlocks (4);
            std::this_thread::sleep_for (std::chrono::microseconds (random.nextInt (10000)));
            host.reprepare (c.rates[i % c.rates.size()]);
        }
        saving = false;
        saver.join();
        if (changes)
        {
            changes->finish();
            EXPECT_GT (changes->rounds.load(), 0);
            EXPECT_EQ (changes->failures.load(), 0);
        }
        if (c.savesOnAWorker)
        {
            EXPECT_GT (saves.load(), 0);
        }
        host.waitForBlocks (2);
        host.stop();

        EXPECT_EQ (KELOProcessorTestAccess::changesThatWaitedOutTheGrace (*p), 0u) << restartSummary (host);
        // Every copy made was deleted again: the source alone is left.
        const auto listed = p->getPublishedLoopList();
        ASSERT_EQ (listed.size(), 1u);
        EXPECT_EQ (listed.front().handle, source);
    }
}

// Session archives of twelve empty loops loaded while the host prepares at
// 48 and 96 kHz in turn on a thread of its own: every loop comes back with
// its seconds (0.1 s of buffer, the window 0.02 .. 0.08 s) at the rate of
// the host's last prepare, however the prepares fell beside the load.
TEST (HostPrepare, EmptyArchiveLoopsKeepTheirSecondsBesidePreparesThatRetune)
{
    constexpr uint32_t loops = 12;
    const test::TempFolder folder ("kelo-archive-retune");
    const auto archive = folder.file ("empty.zip");
    {
        auto saved = test::makeProcessor();
        saved->prepareToPlay (48000.0, hostBlock);
        const ScopedSuspend owner (*saved);
        saved->clearAllLoops();
        SessionExportJson documents;
        documents.loopUiByKey = Json::object();
        for (uint32_t n = 1; n <= loops; ++n)
        {
            const auto loop = saved->createLoop (4800, nullptr, 0.06, 0.02, n);
            ASSERT_TRUE (loop.has_value());
            documents.loopUiByKey[sessionLoopKey (*loop)] = writeLoopUi (*saved->getLoopSettings (*loop), { n, false, false });
        }
        juce::String error;
        ASSERT_TRUE (SessionArchive::exportArchive (*saved, archive, documents, &error)) << error;
    }

    auto p = test::makeProcessor();
    {
        const ScopedSuspend owner (*p);
        p->clearAllLoops();
    }
    p->setRateAndBufferSizeDetails (48000.0, hostBlock);
    p->prepareToPlay (48000.0, hostBlock);
    test::RestartingHost host (*p, 48000.0);
    host.waitForBlocks (2);

    for (int load = 0; load < 16; ++load)
    {
        SCOPED_TRACE (testing::Message() << "load " << load);
        std::atomic<bool> loading { true };
        std::thread retune ([&]
        {
            for (int i = 0; loading.load(); ++i)
                host.reprepare (i % 2 == 0 ? 96000.0 : 48000.0);
        });
        SessionImportResult result;
        const bool loaded = SessionArchive::importArchive (*p, archive, result);
        loading = false;
        retune.join();
        ASSERT_TRUE (loaded) << result.error;
        EXPECT_EQ (result.loadedLoopCount, loops);
        EXPECT_TRUE (result.loopErrors.empty());

        host.reprepare (96000.0);
        host.waitForBlocks (1);
        const ScopedSuspend owner (*p);
        int wrong = 0;
        for (const auto& entry : p->getLoopEntries())
        {
            auto& engine = p->getEngine();
            const auto status = engine.getLoopStatus (entry.handle);
            const auto window = engine.getLoopWindow (entry.handle);
            const bool whole = engine.getLoopSourceSampleRate (entry.handle).value == 96000.0
                               && entry.audioL.size() == 9600u && entry.audioR.size() == 9600u
                               && std::abs (status.bufferSeconds - 0.1) < 1e-9 && std::abs (window.start - 0.02) < 1e-9
                               && std::abs (window.end - 0.08) < 1e-9;
            if (! whole)
                ++wrong;
            EXPECT_TRUE (whole) << "loop " << int (entry.loopNumber) << ": " << entry.audioL.size() << " frames at "
                                << engine.getLoopSourceSampleRate (entry.handle).value << " Hz, window "
                                << window.start << " .. " << window.end << " s";
        }
        if (wrong > 0)
            break;
    }
}

} // namespace kelo
