// The audio thread's side of the grid: a block with every grid section busy
// neither allocates nor waits nor spins, a block that finds the grid's locks
// taken defers the keys in order instead of waiting, and the loop list the
// grid's other threads read follows the loop set.

#include "AllocationCounter.h"
#include "ProcessorRig.h"
#include "ScopedSuspend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kelo
{
namespace
{

using Access = KELOProcessorTestAccess;

std::atomic<double> audioThreadGridNow { 500.0 };
double audioThreadGridClock() noexcept { return audioThreadGridNow.load(); }

std::unique_ptr<KELOProcessor> makeGridProcessor()
{
    auto processor = test::makeProcessor();
    Access::setGridClock (*processor, &audioThreadGridClock);
    processor->setRateAndBufferSizeDetails (48000.0, 512);
    processor->prepareToPlay (48000.0, 512);
    return processor;
}

// Without a connected grid every key lands on tile 0.
void tap (KELOProcessor& p, uint32_t x, uint32_t y)
{
    p.queueGridInput (x, y, true);
    p.queueGridInput (x, y, false);
}

TEST (GridAudioThread, TheLockWaitCounterSeesASpinningSpinLockEntry)
{
    juce::SpinLock lock;
    std::atomic<bool> held { false }, release { false };
    std::thread holder ([&] {
        const juce::SpinLock::ScopedLockType scoped (lock);
        held = true;
        while (! release)
            std::this_thread::yield();
    });
    while (! held)
        std::this_thread::yield();

    juce::SpinLock freeLock;
    test::ScopedAllocationCounter counter;
    {
        const juce::SpinLock::ScopedLockType free (freeLock); // gets its lock at once
    }
    EXPECT_EQ (counter.lockWaits(), 0u);
    std::thread releaser ([&] {
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        release = true;
    });
    lock.enter(); // spins until the holder lets go
    lock.exit();
    EXPECT_EQ (counter.lockWaits(), 1u);
    holder.join();
    releaser.join();
}

// Keys of every kind, a playing pattern and held notes, twice: the first
// round warms what a first use fills, the second is counted.
TEST (GridAudioThread, ABlockWithEveryGridSectionBusyNeitherAllocatesNorWaits)
{
    auto processor = makeGridProcessor();
    auto& p = *processor;
    ASSERT_TRUE (test::smallLoop (p, 2u).has_value());
    const auto loop = p.getLoopHandles().at (0);
    p.toggleLoopRecord (loop);
    for (int i = 0; i < 20; ++i)
        test::runBlock (p, 512, 0.1f);
    p.toggleLoopRecord (loop);

    // A pattern of iso notes playing on tile 0.
    tap (p, 0, 4);
    p.queueGridInput (1, 0, true);
    audioThreadGridNow = audioThreadGridNow + 0.01;
    p.queueGridInput (1, 0, false);
    audioThreadGridNow = audioThreadGridNow + 0.01;
    tap (p, 0, 5);
    test::runBlock (p, 512, 0.0f);
    ASSERT_TRUE (Access::gridPatternPlaying (p));

    const auto queueEverything = [&p] {
        tap (p, 0, 4);                  // pattern recording
        tap (p, 2, 0);                  // a recorded note
        tap (p, 0, 5);                  // recording stops, playback starts
        tap (p, 0, 6);                  // the loop records
        tap (p, 0, 6);                  // and stops
        p.queueGridInput (3, 3, true);  // iso note held
        tap (p, 0, 1);                  // slice
        p.queueGridInput (2, 2, true);
        tap (p, 5, 5);                  // span
        p.queueGridInput (2, 2, false);
        tap (p, 0, 2);                  // mix
        p.queueGridInput (1, 0, true);
        tap (p, 7, 7);                  // swing
        p.queueGridInput (1, 0, false);
        tap (p, 0, 3);                  // rate
        p.queueGridInput (7, 0, true);
        tap (p, 1, 7);
        p.queueGridInput (7, 0, false);
        tap (p, 0, 0);                  // back to iso
        p.queueGridInput (4, 4, true);
        p.queueGridInput (4, 4, false);
        tap (p, 0, 7);                  // play toggle
        tap (p, 0, 7);
    };

    for (int round = 0; round < 2; ++round)
    {
        queueEverything();
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        audioThreadGridNow = audioThreadGridNow + 0.05;

        test::ScopedAllocationCounter counter;
        p.processBlock (buffer, midi);
        p.processBlock (buffer, midi); // the edits the keys queued reach the controls
        if (round == 1)
        {
            EXPECT_EQ (counter.allocations(), 0u);
            EXPECT_EQ (counter.deallocations(), 0u);
            EXPECT_EQ (counter.lockWaits(), 0u);
        }
        p.queueGridInput (3, 3, false);
        test::runBlock (p, 512, 0.0f);
    }
    EXPECT_TRUE (Access::gridPatternPlaying (p));
    EXPECT_EQ (Access::queuedGridKeys (p), 0u);
}

// With every lock the grid's block section tries held elsewhere, the block
// takes nothing and waits for nothing; the keys are handled, in order, by
// the first block that gets the locks.
TEST (GridAudioThread, TakenLocksDeferKeysInsteadOfWaiting)
{
    auto processor = makeGridProcessor();
    auto& p = *processor;
    test::runBlock (p, 512, 0.0f);

    struct Case { const char* name; juce::SpinLock& (*lock) (KELOProcessor&); };
    const Case cases[] = {
        { "grid lock", &Access::gridLock },
        { "input lock", &Access::gridInputLock },
        { "edit lock", &Access::gridLoopEditLock },
        { "mailbox lock", &Access::mailboxLock },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        tap (p, 0, 2);         // live_mix
        tap (p, 0, 3);         // then live_rate: the order matters
        tap (p, 7, 0);         // rate 2
        auto& lock = c.lock (p);

        std::atomic<bool> held { false }, release { false };
        std::thread holder ([&] {
            const juce::SpinLock::ScopedLockType scoped (lock);
            held = true;
            while (! release)
                std::this_thread::yield();
        });
        while (! held)
            std::this_thread::yield();

        {
            test::ScopedAllocationCounter counter;
            juce::AudioBuffer<float> buffer (2, 512);
            buffer.clear();
            juce::MidiBuffer midi;
            p.processBlock (buffer, midi);
            EXPECT_EQ (counter.lockWaits(), 0u);
        }
        release = true;
        holder.join();

        test::runBlock (p, 512, 0.0f);
        test::runBlock (p, 512, 0.0f);
        EXPECT_EQ (Access::gridTileMode (p, 0), GridTileMode::live_rate);
        EXPECT_DOUBLE_EQ (p.getAppliedLoopState (p.getLoopHandles().at (0))->playbackRate, 2.0);
        EXPECT_DOUBLE_EQ (Access::liveRecord (p, p.getLoopHandles().at (0))->settings.playbackRate, 2.0);

        tap (p, 0, 3);
        tap (p, 4, 0); // rate 1 again
        test::runBlock (p, 512, 0.0f);
        test::runBlock (p, 512, 0.0f);
    }
}

// A loop made between blocks: the block that first publishes it (the loop
// list, the control and loop states) and plays a grid note on it allocates
// nothing.
TEST (GridAudioThread, TheFirstBlockAfterANewLoopAllocatesNothing)
{
    auto processor = makeGridProcessor();
    auto& p = *processor;
    test::runBlock (p, 512, 0.0f);
    for (uint32_t number = 2; number <= 4; ++number)
    {
        SCOPED_TRACE (number);
        const auto loop = test::smallLoop (p, number);
        ASSERT_TRUE (loop.has_value());
        Access::assignTileLoop (p, 0, number);
        p.queueGridInput (2, 7, true);

        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        {
            test::ScopedAllocationCounter counter;
            p.processBlock (buffer, midi);
            EXPECT_EQ (counter.allocations(), 0u);
            EXPECT_EQ (counter.lockWaits(), 0u);
        }
        EXPECT_NE (p.getPublishedMonomeEnvelopeBindings()->find ({ voiceHandleKey (*loop), 41 }), nullptr);
        p.queueGridInput (2, 7, false);
        test::runBlock (p, 512, 0.0f);
    }
}

// Blocks on a host-like audio thread while a poll thread queues keys of
// every mode, menu row and pattern gesture, a reader takes the published
// loop list, bindings and status, and the message thread adds and removes
// loops and saves the state. Meant to run under ThreadSanitizer.
TEST (GridAudioThread, KeysLoopChangesAndReadsBesideBlocks)
{
    auto processor = makeGridProcessor();
    auto& p = *processor;
    ASSERT_TRUE (test::smallLoop (p, 2u).has_value());

    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        for (int n = 0; ! done.load(); ++n)
        {
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), n % 8 == 0 ? 0.5f : 0.01f, 256);
            juce::MidiBuffer midi;
            const juce::ScopedLock lock (p.getCallbackLock());
            if (! p.isSuspended())
                p.processBlock (buffer, midi);
            blocks.fetch_add (1);
        }
    });
    std::thread poll ([&] {
        // Menu rows 1 to 7 and play keys of the whole tile, in a fixed
        // scramble; every press is released.
        for (uint32_t i = 0; i < 3000 && ! done.load(); ++i)
        {
            const uint32_t x = (i * 5u) % 8u;
            const uint32_t y = (i * 3u + i / 8u) % 8u;
            if (x == 0 && y == 0)
                continue;
            p.queueGridInput (x, y, true);
            if (i % 3 != 0)
                p.queueGridInput (x, y, false);
            else
                p.queueGridInput ((x + 1) % 8u, y, false);
            if (i % 64 == 0)
                std::this_thread::yield();
        }
    });
    std::thread reader ([&] {
        double sink = 0.0;
        while (! done.load())
        {
            if (const auto loops = p.getPublishedGridLoops())
                sink += static_cast<double> (loops->numbers.size());
            sink += static_cast<double> (p.getPublishedMonomeEnvelopeBindings()->size());
            sink += p.getMonomeStatus().connected ? 1.0 : 0.0;
        }
        EXPECT_GE (sink, 0.0);
    });

    for (int round = 0; round < 40; ++round)
    {
        std::optional<VoiceHandle> added;
        {
            // A structural change on the message thread: processing suspended.
            ScopedSuspend suspend (p);
            added = test::smallLoop (p);
        }
        if (added.has_value())
            p.removeLoop (*added);
        if (round % 10 == 0)
        {
            juce::MemoryBlock state;
            p.getStateInformation (state);
        }
    }
    poll.join();
    done = true;
    reader.join();
    audio.join();
    EXPECT_GT (blocks.load(), 0);
}

TEST (GridAudioThread, ThePublishedLoopListCarriesHandlesAndNumbersInListOrder)
{
    auto processor = makeGridProcessor();
    auto& p = *processor;
    const auto third = test::smallLoop (p, 3u);
    const auto second = test::smallLoop (p, 2u);
    ASSERT_TRUE (third && second);

    auto loops = p.getPublishedGridLoops();
    ASSERT_EQ (loops->handles.size(), 3u);
    EXPECT_EQ (loops->numbers, (std::vector<uint32_t> { 1, 2, 3 }));
    EXPECT_EQ (loops->handles[1], *second);
    EXPECT_EQ (*p.getPublishedLoopHandles(), loops->handles);

    // A tile assigned to a loop number that goes falls back to its index.
    Access::assignTileLoop (p, 0, 3);
    EXPECT_EQ (p.resolveTileLoop (loops->handles, 0), *third);
    ASSERT_TRUE (p.removeLoop (*third));
    loops = p.getPublishedGridLoops();
    EXPECT_EQ (loops->numbers, (std::vector<uint32_t> { 1, 2 }));
    EXPECT_EQ (p.resolveTileLoop (loops->handles, 0), loops->handles[0]);
    EXPECT_EQ (p.resolveTileLoop (loops->handles, 5), std::nullopt);
}

} // namespace
} // namespace kelo
