// A loop's audio copied for an export while the loop goes away under it: the
// grid's hold-to-delete in the block (its buffers then freed by the grid's
// poll thread) and a removal from the window. The buffers are larger than
// the allocator keeps in its heap, so one freed under a copy is unmapped and
// the copy crashes the test (the plain build has no address checker); under
// ThreadSanitizer they are small, since it reports such a copy at any size.
// And a loop's audio copied while a clear or a restore swaps its buffers and
// changes its rate: each copy keeps the rate of the buffer it copied.

#include "ProcessorRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

namespace kelo
{
namespace
{

using Access = KELOProcessorTestAccess;

TEST (LoopBufferLifetime, ExportsCopyLoopsTheGridAndTheWindowDeleteMeanwhile)
{
    auto p = test::makeProcessor();
    p->prepareToPlay (48000.0, 256);
    p->removeLoop (p->getLoopEntries().front().handle);
    auto& engine = p->getEngine();

    std::atomic<bool> done { false };
    std::atomic<int> started { 0 }, passes { 0 };

    // The session export's copy of every listed loop, over and over.
    std::thread exporter ([&] {
        while (! done.load())
        {
            for (const auto& entry : p->getPublishedLoopList())
            {
                    started.fetch_add (1);
                const auto snapshot = engine.snapshotLoop (entry.handle);
                EXPECT_TRUE (snapshot.status == EngineStatus::ok || snapshot.status == EngineStatus::invalidVoiceId);
            }
            passes.fetch_add (1);
            std::this_thread::yield();
        }
    });
    // The grid's poll thread frees what the grid's deletions retired.
    std::thread poll ([&] {
        while (! done.load())
        {
            p->maintainGridLoopReserve();
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

#if defined(__SANITIZE_THREAD__)
    constexpr uint32_t frames = 48'000; // the checker sees a copy of freed memory at any size
#else
    constexpr uint32_t frames = 4'200'000; // 34 MB a channel
#endif
    for (int round = 0; round < 4; ++round)
    {
        const auto loop = p->createLoop (frames, nullptr, 1.0, std::nullopt, std::nullopt);
        ASSERT_TRUE (loop.has_value()) << round;
        p->syncControlState(); // published: the exporter sees it
        // A copy of the loop is under way (its copy makes room for the
        // audio first, which takes a while) when the loop goes.
        const int before = started.load();
        while (started.load() == before)
            std::this_thread::yield();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

        if (round % 2 == 0)
            EXPECT_TRUE (Access::gridDelete (*p, *loop)) << round;
        else
            EXPECT_TRUE (p->removeLoop (*loop)) << round;
        p->syncControlState();
        // Nothing else is allocated until the copy under way has finished:
        // freed memory stays unmapped under it.
        const int deletedAt = passes.load();
        while (passes.load() < deletedAt + 1)
            std::this_thread::yield();
    }

    done = true;
    exporter.join();
    poll.join();
    EXPECT_TRUE (p->getPublishedLoopList().empty());
}

// A loop of 48 kHz audio in a 44.1 kHz session is cleared (a silent pair of
// its 12 s at 44.1 kHz swapped in during play) and restored from the host's
// state again, round after round, while another thread takes snapshots of
// it as the session export does: each snapshot names the rate of the very
// buffer it copied, 576,000 frames of the restored audio at 48 kHz, or
// 529,200 silent frames at 44.1 kHz, with its window over the whole buffer.
// Labelled with the other rate, an archive plays the audio 8.8 % off pitch.
TEST (LoopBufferLifetime, SnapshotsBesideClearsAndRestoresNameTheirBuffersOwnRate)
{
    constexpr double hostRate = 44100.0;
    constexpr uint32_t restoredFrames = 12 * 48000, clearedFrames = 12 * 44100;
#if defined(__SANITIZE_THREAD__)
    constexpr int rounds = 4;
#else
    constexpr int rounds = 30;
#endif
    const auto state = test::stateWithLoopAt48kHz();
    auto p = test::makeProcessor();
    p->prepareToPlay (hostRate, 256);
    auto& engine = p->getEngine();

    // The loop once it is restored, for the snapshots; until the next restore
    // has finished they take the gone loop's handle, and are refused.
    std::atomic<VoiceHandle> loop { VoiceHandle::invalid() };
    const auto restore = [&]
    {
        p->setStateInformation (state.data(), int (state.size()));
        const auto handles = p->getLoopHandles();
        if (handles.size() != 1 || engine.getLoopSourceSampleRate (handles[0]).value != 48000.0)
            return false;
        loop = handles[0];
        return true;
    };

    std::atomic<bool> done { false };
    std::thread blocks ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        while (! done.load())
        {
            {
                const juce::ScopedLock lock (p->getCallbackLock());
                if (! p->isSuspended())
                {
                    buffer.clear();
                    p->processBlock (buffer, midi);
                }
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    struct Seen
    {
        int restored = 0, cleared = 0, mismatched = 0;
        std::string first; // what the first mismatched snapshot held
    } seen;
    std::thread snapshots ([&]
    {
        LoopSnapshot snapshot;
        while (! done.load())
        {
            double ratio = 0.0;
            const auto status = engine.takeLoopSnapshot (loop.load(), snapshot, ratio);
            if (status == EngineStatus::ok)
            {
                const double rate = ratio * hostRate;
                const bool marked = snapshot.left[0] == 0.25 && snapshot.right[0] == 0.25;
                const bool silent = std::all_of (snapshot.left.begin(), snapshot.left.end(), [] (double v) { return v == 0.0; })
                                    && std::all_of (snapshot.right.begin(), snapshot.right.end(), [] (double v) { return v == 0.0; });
                const bool whole = snapshot.windowStart == 0 && snapshot.windowEnd == snapshot.numFrames;
                if (snapshot.numFrames == restoredFrames && std::abs (rate - 48000.0) < 1.0e-6 && marked && whole)
                    ++seen.restored;
                else if (snapshot.numFrames == clearedFrames && std::abs (rate - hostRate) < 1.0e-6 && silent && whole)
                    ++seen.cleared;
                else if (seen.mismatched++ == 0)
                    seen.first = std::to_string (snapshot.numFrames) + " frames at " + std::to_string (rate) + " Hz"
                                 + (marked ? ", marked" : silent ? ", silent" : ", other audio") + ", window "
                                 + std::to_string (snapshot.windowStart) + " .. " + std::to_string (snapshot.windowEnd);
            }
            else
            {
                EXPECT_EQ (status, EngineStatus::invalidVoiceId);
            }
            // Room for the clear's and the restore's frees, which wait for
            // every copy under way.
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    for (int round = 0; round < rounds; ++round)
    {
        const bool restored = restore();
        EXPECT_TRUE (restored) << round;
        std::this_thread::sleep_for (std::chrono::milliseconds (3)); // snapshots of the restored audio
        const auto cleared = p->clearLoopAudio (loop.load());
        EXPECT_EQ (cleared, EngineStatus::ok) << round;
        // A clear that took the engine's rate, not one in place.
        EXPECT_EQ (engine.getLoopSourceSampleRate (loop.load()).value, hostRate) << round;
        if (! restored || cleared != EngineStatus::ok)
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (3)); // and of the cleared pair
    }

    done = true;
    snapshots.join();
    blocks.join();
    EXPECT_EQ (seen.mismatched, 0) << "first: " << seen.first;
    EXPECT_GT (seen.restored, 0);
    EXPECT_GT (seen.cleared, 0);
}

} // namespace
} // namespace kelo
