// LoopEngine on several threads: the block step allocates nothing and never
// waits, and readers and controllers on other threads may work while loops
// are created, deleted and played. Under ThreadSanitizer the second test
// proves the engine free of data races.

#include "EngineRig.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace kelo
{
namespace
{
using test::EngineRig;

// Frames in every loop buffer. The first test plays 67 blocks of 1024 frames and 133 of 333, about
// 113000 frames, which is well past 24000, so its loops wrap.
constexpr uint32_t loopFrames = 24000;

// Sixteen loops are set up, then 200 blocks of parameter changes, notes and record commands are
// played, plus one delete. All of this runs under the allocation counter, and both its allocation
// count and its lock-wait count must stay zero.
TEST (LoopEngineThreads, SixteenBusyLoopsAllocateNothing)
{
    EngineRig rig;
    std::vector<VoiceHandle> loops;
    for (int k = 0; k < 16; ++k)
    {
        const auto loop = rig.createSineLoop (loopFrames, 90.0 + k, 0.2);
        rig.engine->setReverbSend (loop, 0.3);
        rig.engine->setPostHighpassHz (loop, 80.0);
        rig.engine->setPostLowpassHz (loop, 6000.0);
        rig.engine->setTapeBassBoostDb (loop, 4.0);
        rig.engine->setLiveInputLevels (loop, 0.5, 0.5);
        // Each loop after the first takes input from the loop made just before it, making a chain
        // of 15 links; loop 0 has no predecessor.
        if (k > 0)
            rig.engine->setLoopToLoopInput (loops.back(), loop, 0.25, 0.25);
        rig.engine->recordCommand (loop, static_cast<uint8_t> (RecordCommandKind::playAndRecord));
        rig.engine->noteOn (loop, static_cast<uint8_t> (48 + k), 100);
        loops.push_back (loop);
    }
    rig.engine->setReverbShimmerPercent (100.0);
    rig.engine->setDryDb (-6.0);

    std::vector<double> in (1024, 0.1), outLeft (1024), outRight (1024);
    AudioBlock block { in.data(), in.data(), outLeft.data(), outRight.data(), 512 };
    // One block is processed before the counter starts, so anything the first block sets up is
    // left out of the count.
    ASSERT_EQ (rig.engine->process (block), EngineStatus::ok);
    PolledEngineEvent events[64];

    // Every call from here until the counter leaves scope, the delete included, is counted.
    test::ScopedAllocationCounter counter;
    for (int b = 0; b < 200; ++b)
    {
        // Calls go round-robin over the loops: block 17 addresses loops[1].
        const VoiceHandle loop = loops[static_cast<size_t> (b) % loops.size()];
        rig.engine->setPan (loop, std::sin (b * 0.1), 0.05);
        rig.engine->setVolumeDb (loop, -3.0 * (b % 4), 0.01);
        rig.engine->jumpToWindowFraction (loop, (b % 8) / 8.0);
        rig.engine->setLoopWindowFractions (loop, 0.0, b % 2 == 0 ? 1.0 : 0.5);
        rig.engine->setReverbSend (loop, (b % 5) / 5.0);
        rig.engine->setWetDb (-1.0 * (b % 3));
        rig.engine->setReverbDampingHz (2000.0 + b);
        if (b % 7 == 3)
            rig.engine->recordCommand (loop, static_cast<uint8_t> (RecordCommandKind::toggleRecord));
        rig.engine->noteOn (loop, static_cast<uint8_t> (b % 128), 90);
        rig.engine->noteOff (loop, static_cast<uint8_t> ((b + 64) % 128));
        // Block lengths alternate between 1024, which fills the buffers, and 333, so block
        // boundaries never line up with the loop length.
        block.numFrames = b % 3 == 0 ? 1024 : 333;
        ASSERT_EQ (rig.engine->process (block), EngineStatus::ok);
        // Events are drained until a poll returns fewer than 64, so the event queue cannot fill up
        // across the 200 blocks.
        while (rig.engine->pollEvents (events, 64).count == 64) {}
    }
    // A grid delete happens on the audio thread between two blocks.
    ASSERT_EQ (rig.engine->deleteLoop (loops[5]), EngineStatus::ok);
    ASSERT_EQ (rig.engine->process (block), EngineStatus::ok);

    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_EQ (counter.lockWaits(), 0u);
    uint64_t wraps = 0;
    for (const auto loop : loops)
        wraps += rig.engine->getCycleCount (loop).count;
    EXPECT_GT (wraps, 0u);
    EXPECT_TRUE (rig.engine->getMasterBus().isReverbActive());
}

TEST (LoopEngineThreads, OtherThreadsReadAndControlWhileLoopsComeAndGo)
{
    EngineRig rig;
    std::vector<double> sine (loopFrames);
    for (uint32_t i = 0; i < loopFrames; ++i)
        sine[i] = 0.3 * std::sin (0.05 * i);

    // The loops in each slot, published to the other threads as handle bits.
    std::atomic<uint64_t> published[8];
    // The handle bits are stored in the slot only after the audio is loaded and playback is on.
    // Other threads therefore pick up a handle only once its loop is fully set up.
    const auto createLoop = [&] (int k)
    {
        const auto created = rig.create (loopFrames, 0.25);
        ASSERT_EQ (created.status, EngineStatus::ok);
        const auto loop = created.handle;
        rig.engine->loadLoopAudio (loop, { sine.data(), sine.data(), loopFrames, 0.0 });
        rig.engine->setLiveInputLevels (loop, 1.0, 1.0);
        rig.engine->setPlaybackEnabled (loop, true);
        published[k].store (loop.toBits());
    };
    // All eight slots are stored before either thread starts, so no thread ever loads a slot that
    // has not been written.
    for (int k = 0; k < 8; ++k)
        createLoop (k);

    std::atomic<bool> done { false };
    std::atomic<int> readsThatFailed { 0 };

    std::thread reader ([&]
    {
        while (! done.load())
        {
            for (auto& bits : published)
            {
                // The audio thread may already have deleted this handle. A read counts as failed
                // only when it reports ok yet returns bad data.
                const VoiceHandle loop = VoiceHandle::fromBits (bits.load());
                const auto status = rig.engine->getLoopStatus (loop);
                const auto heads = rig.engine->getHeadSnapshots (loop);
                rig.engine->getCycleCount (loop);
                rig.engine->getLoopWindowFractions (loop);
                if (status.status == EngineStatus::ok && ! std::isfinite (status.positionSeconds))
                    readsThatFailed.fetch_add (1);
                // A successful head snapshot must hold at least two entries.
                if (heads.status == EngineStatus::ok && heads.value.size() < 2)
                    readsThatFailed.fetch_add (1);
            }
        }
    });

    std::thread controller ([&]
    {
        // A few calls per block, as an editor or a script makes them: a
        // flood would fill the command ring and the voices' mailboxes.
        int n = 0;
        uint64_t lastClock = 0;
        while (! done.load())
        {
            // On every fourth round, the controller waits for the frame clock to move. This caps
            // it at about four rounds of calls per processed block.
            if (n % 4 == 0)
            {
                while (rig.engine->getFrameClock() == lastClock && ! done.load())
                    std::this_thread::yield();
                lastClock = rig.engine->getFrameClock();
            }
            // The handle may be stale by the time the calls below reach the engine.
            const VoiceHandle loop = VoiceHandle::fromBits (published[n % 8].load());
            rig.engine->setPan (loop, (n % 21) / 10.0 - 1.0, 0.01);
            rig.engine->jumpToWindowFraction (loop, (n % 10) / 10.0);
            rig.engine->setLoopWindowFractions (loop, 0.0, n % 2 == 0 ? 1.0 : 0.75);
            rig.engine->setReverbSend (loop, 0.2);
            rig.engine->setTapeBias (loop, 0.1 * (n % 3));
            // Playback is switched off on each seventh round, and record is toggled on each
            // eleventh.
            rig.engine->setPlaybackEnabled (loop, n % 7 != 0);
            rig.engine->recordCommand (loop, static_cast<uint8_t> (n % 11 == 0 ? RecordCommandKind::toggleRecord
                                                                                 : RecordCommandKind::play));
            rig.engine->noteOn (loop, static_cast<uint8_t> (40 + n % 40), 100);
            rig.engine->noteOff (loop, static_cast<uint8_t> (40 + (n + 20) % 40));
            rig.engine->setWetDb (-0.5 * (n % 4));
            ++n;
            std::this_thread::yield();
        }
    });

    std::vector<double> in (256, 0.05), outLeft (256), outRight (256);
    AudioBlock block { in.data(), in.data(), outLeft.data(), outRight.data(), 256 };
    PolledEngineEvent events[64];
    // 400 blocks of 256 frames each, for 102400 frames in all.
    for (int b = 0; b < 400; ++b)
    {
        ASSERT_EQ (rig.engine->process (block), EngineStatus::ok);
        while (rig.engine->pollEvents (events, 64).count == 64) {}

        // Structural changes on the audio thread, between two blocks.
        if (b % 10 == 9)
        {
            // Slots are replaced in turn: b = 9 replaces slot 0, b = 79 replaces slot 7, and b =
            // 89 returns to slot 0. That makes 40 replacements, five per slot.
            const int k = (b / 10) % 8;
            ASSERT_EQ (rig.engine->deleteLoop (VoiceHandle::fromBits (published[k].load())), EngineStatus::ok);
            createLoop (k);
        }
    }

    // Both threads leave at their next check of done. They are joined before the results are read.
    done = true;
    reader.join();
    controller.join();

    EXPECT_EQ (readsThatFailed.load(), 0);
    // Only the last block's left channel is checked here.
    for (double v : outLeft)
        ASSERT_TRUE (std::isfinite (v));
}

} // namespace
} // namespace kelo
