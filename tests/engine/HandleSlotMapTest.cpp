/*
 * Tests a fixed-capacity slot map that hands out voice handles as index and generation pairs, and
 * keeps a published position for each slot. Allocation takes the lowest free index. Release
 * advances that slot's generation, so an old handle to a reused slot stays invalid, and every call
 * that takes a handle refuses stale or malformed ones the same way. The position pair is seconds
 * plus a frame clock, guarded by a sequence that readers wait on. The tests check that non-finite
 * positions are refused and that allocate and release reset the pair. They also check that
 * publishing neither allocates nor waits, and that two writers racing with readers never produce a
 * torn pair.
 */
#include "HandleSlotMap.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace kelo
{
namespace
{

TEST (HandleSlotMap, AllocatesLowestFreeSlotAndReusesWithNextGeneration)
{
    HandleSlotMap map (3);

    const auto a = map.allocate();
    const auto b = map.allocate();
    ASSERT_EQ (a.status, EngineStatus::ok);
    EXPECT_EQ (a.handle, (VoiceHandle { 0, 1 }));
    EXPECT_EQ (b.handle, (VoiceHandle { 1, 1 }));

    EXPECT_EQ (map.release (a.handle), EngineStatus::ok);
    EXPECT_FALSE (map.isValid (a.handle));
    // The handle is already stale, so a second release is refused rather than freeing the slot
    // again.
    EXPECT_EQ (map.release (a.handle), EngineStatus::invalidVoiceId); // twice

    const auto reused = map.allocate();
    EXPECT_EQ (reused.handle, (VoiceHandle { 0, 2 }));
    EXPECT_FALSE (map.isValid (a.handle)); // stale even though slot 0 is used again
    EXPECT_TRUE (map.isValid (reused.handle));
    // Counts b and the reused slot 0; the released a no longer counts.
    EXPECT_EQ (map.getUsedCount(), 2u);
}

TEST (HandleSlotMap, FullMapRefusesAndChangesNothing)
{
    HandleSlotMap map (2);
    map.allocate();
    map.allocate();

    // With both slots taken the map refuses, hands back the invalid handle, and leaves both
    // existing handles at generation 1.
    const auto refused = map.allocate();
    EXPECT_EQ (refused.status, EngineStatus::capacityExceeded);
    EXPECT_EQ (refused.handle, VoiceHandle::invalid());
    EXPECT_EQ (map.getUsedCount(), 2u);
    EXPECT_TRUE (map.isValid ({ 0, 1 }));
    EXPECT_TRUE (map.isValid ({ 1, 1 }));
}

TEST (HandleSlotMap, MalformedAndOutOfRangeHandlesAreNeverValid)
{
    HandleSlotMap map (2);
    map.allocate();
    map.allocate();

    // Each case must fail all four handle-taking calls alike, whether the index, the range or the
    // generation check catches it.
    const VoiceHandle cases[] = {
        { 0, 0 },                 // generation 0
        { 0xFFFFFFFFu, 1 },       // invalid index
        { 2, 1 },                 // beyond slot count
        { 0, 2 },                 // wrong generation
        VoiceHandle::invalid(),
    };
    for (const auto& h : cases)
    {
        EXPECT_FALSE (map.isValid (h)) << h.index << "/" << h.generation;
        EXPECT_EQ (map.release (h), EngineStatus::invalidVoiceId);
        EXPECT_EQ (map.readPosition (h).status, EngineStatus::invalidVoiceId);
        // A finite position does not save an invalid handle: the handle is checked too.
        EXPECT_EQ (map.publishPosition (h, 1.0, 1), EngineStatus::invalidVoiceId);
    }
}

TEST (HandleSlotMap, GenerationAdvancesOnEachReuseAndSkipsZero)
{
    HandleSlotMap map (1);
    // Three release and allocate rounds on the one slot take its generation from 1 to 4.
    auto h = map.allocate().handle;
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_EQ (map.release (h), EngineStatus::ok);
        h = map.allocate().handle;
    }
    EXPECT_EQ (h.generation, 4u);

    EXPECT_EQ (HandleSlotMap::nextGeneration (1), 2u);
    EXPECT_EQ (HandleSlotMap::nextGeneration (0xFFFFFFFEu), 0xFFFFFFFFu);
    // Wrapping past the top lands on 1, because generation 0 is never valid, as the malformed
    // cases above show.
    EXPECT_EQ (HandleSlotMap::nextGeneration (0xFFFFFFFFu), 1u); // never 0
}

TEST (HandleSlotMap, HandleForIndex)
{
    HandleSlotMap map (4);
    map.allocate();
    const auto second = map.allocate().handle;
    // handleForIndex recovers the live handle from a bare index; releasing through it frees slot
    // 0.
    map.release (map.handleForIndex (0).handle);

    EXPECT_EQ (map.handleForIndex (1).handle, second);
    EXPECT_EQ (map.handleForIndex (0).status, EngineStatus::invalidVoiceId); // free
    EXPECT_EQ (map.handleForIndex (3).status, EngineStatus::invalidVoiceId); // never used
    EXPECT_EQ (map.handleForIndex (4).status, EngineStatus::invalidVoiceId); // beyond
    EXPECT_EQ (map.handleForIndex (0xFFFFFFFFu).handle, VoiceHandle::invalid());
}

TEST (HandleSlotMap, NonFinitePositionIsRefusedAndLeavesThePairUnchanged)
{
    HandleSlotMap map (1);
    const auto h = map.allocate().handle;
    // A valid pair is written first, so the refused writes can be seen to leave it alone.
    ASSERT_EQ (map.publishPosition (h, 1.5, 480), EngineStatus::ok);

    for (double bad : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity() })
    {
        EXPECT_EQ (map.publishPosition (h, bad, 999), EngineStatus::invalidArgument);
        // Both publish paths check finiteness before touching the pair.
        EXPECT_EQ (map.tryPublishPosition (h, bad, 999), EngineStatus::invalidArgument);
    }

    const auto read = map.readPosition (h);
    EXPECT_EQ (read.status, EngineStatus::ok);
    EXPECT_EQ (read.positionSeconds, 1.5);
    EXPECT_EQ (read.frameClock, 480u);
}

TEST (HandleSlotMap, AllocationAndReleaseResetThePosition)
{
    HandleSlotMap map (1);
    auto h = map.allocate().handle;
    map.publishPosition (h, 2.0, 96000);
    map.release (h);
    // Same slot with the next generation: the 2 s / 96000 pair must not reach the new voice.
    h = map.allocate().handle;

    const auto read = map.readPosition (h);
    EXPECT_EQ (read.positionSeconds, 0.0);
    EXPECT_EQ (read.frameClock, 0u);
}

TEST (HandleSlotMap, PublishingAndReadingNeitherAllocatesNorLocks)
{
    HandleSlotMap map (16);
    const auto h = map.allocate().handle;

    test::ScopedAllocationCounter counter;
    for (int i = 0; i < 100; ++i)
    {
        map.tryPublishPosition (h, i * 0.01, static_cast<uint64_t> (i));
        (void) map.readPosition (h);
        (void) map.isValid (h);
    }
    // Both counters must stay at zero across 100 rounds of publish, read and validity check.
    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_EQ (counter.lockWaits(), 0u);
}

// Two writers (the audio thread's tryWrite and a transport operation's write)
// and several readers. Each write stores a pair whose position is a function
// of its clock, so a torn read shows as a mismatched pair. The writers must
// never leave the sequence odd: the readers would then spin forever and the
// test would hang.
TEST (PublishedPosition, TwoWritersAndReadersNeverTearOrHang)
{
    PublishedPosition position;
    std::atomic<bool> stop { false };
    std::atomic<uint64_t> tornReads { 0 };
    std::atomic<uint64_t> reads { 0 };

    // Position is a one-to-one function of the clock (clock 3 gives 1.75), so a pair mixed from
    // two writes always mismatches.
    auto positionFor = [] (uint64_t clock) { return static_cast<double> (clock) * 0.5 + 0.25; };

    // The writers wait for every reader, so that a loaded machine cannot
    // finish the writes before anyone reads.
    std::atomic<int> readersStarted { 0 };
    const auto waitForReaders = [&readersStarted]
    {
        while (readersStarted.load() < 3)
            std::this_thread::yield();
    };

    std::thread audioWriter ([&]
    {
        waitForReaders();
        // tryWrite stores odd clocks and write stores even ones, so the two writers never store
        // the same pair.
        for (uint64_t clock = 1; clock < 200000; clock += 2)
            position.tryWrite (positionFor (clock), clock);
    });
    std::thread transportWriter ([&]
    {
        waitForReaders();
        for (uint64_t clock = 2; clock < 200000; clock += 2)
            position.write (positionFor (clock), clock);
    });

    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back ([&]
        {
            readersStarted.fetch_add (1);
            while (! stop.load())
            {
                const auto v = position.read();
                // A zero clock means no write has landed yet, so that pair is not checked against
                // positionFor.
                if (v.frameClock != 0 && v.positionSeconds != positionFor (v.frameClock))
                    tornReads.fetch_add (1);
                reads.fetch_add (1);
            }
        });

    audioWriter.join();
    transportWriter.join();
    // Readers stop only after both writers finish, so every write races with the reads.
    stop.store (true);
    for (auto& t : readers)
        t.join();

    EXPECT_EQ (tornReads.load(), 0u);
    // Without at least one read, a torn count of zero would prove nothing.
    EXPECT_GT (reads.load(), 0u);

    // The lock is free again: one more write and read complete.
    position.write (positionFor (400000), 400000);
    EXPECT_EQ (position.read().frameClock, 400000u);
}

} // namespace
} // namespace kelo
