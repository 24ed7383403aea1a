/*
 * A single writer takes a slot with beginWrite(), fills it and publishes it with commit(), while
 * readers take shared_ptr snapshots that keep their slot pinned until released. The tests check
 * that pinned data is never overwritten and that the writer is refused a slot when none is free.
 * They also check that snapshots outlive the publisher, that reused slots need no allocation, and
 * that concurrent readers see whole, ordered records.
 */
#include "SnapshotPublisher.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace kelo
{
namespace
{

struct Numbers
{
    std::vector<int> values;
};

// Assertions inside a helper only return from the helper, which is why it returns void.
template <size_t slots>
void publish (SnapshotPublisher<Numbers, slots>& publisher, std::vector<int> values)
{
    auto* slot = publisher.beginWrite();
    ASSERT_NE (slot, nullptr);
    slot->values = std::move (values);
    publisher.commit();
}

TEST (SnapshotPublisher, ReadersKeepTheirSnapshotWhileTheWriterMovesOn)
{
    // The initializer shapes the slots, so the first read() already sees {0} before any commit.
    SnapshotPublisher<Numbers> publisher ([] (Numbers& n) { n.values = { 0 }; });
    EXPECT_EQ (publisher.read()->values, std::vector<int> { 0 });

    publish (publisher, { 1 });
    const auto held = publisher.read();
    EXPECT_EQ (held->values, std::vector<int> { 1 });

    for (int i = 2; i < 20; ++i)
        publish (publisher, { i });

    EXPECT_EQ (held->values, std::vector<int> { 1 }); // never refilled while pinned
    EXPECT_EQ (publisher.read()->values, std::vector<int> { 19 });
    EXPECT_EQ (publisher.writerView().values, std::vector<int> { 19 });
}

TEST (SnapshotPublisher, WriterGetsNoSlotWhileEveryOtherSlotIsPinned)
{
    SnapshotPublisher<Numbers, 3> publisher;
    std::vector<std::shared_ptr<const Numbers>> pins;

    pins.push_back (publisher.read());  // slot 0
    publish (publisher, { 1 });
    pins.push_back (publisher.read());  // slot 1
    publish (publisher, { 2 });         // slot 2 published, 0 and 1 pinned

    // With three slots, two pinned and the third currently published, the writer has nowhere to
    // write.
    EXPECT_EQ (publisher.beginWrite(), nullptr);
    publisher.commit(); // without a slot: nothing happens
    EXPECT_EQ (publisher.read()->values, std::vector<int> { 2 });

    // Dropping the pins releases their slots, so a slot is available to the writer again.
    pins.clear();
    EXPECT_NE (publisher.beginWrite(), nullptr);
}

TEST (SnapshotPublisher, SnapshotOutlivesThePublisher)
{
    std::shared_ptr<const Numbers> kept;
    {
        SnapshotPublisher<Numbers> publisher;
        publish (publisher, { 7, 8 });
        kept = publisher.read();
    }
    EXPECT_EQ (kept->values, (std::vector<int> { 7, 8 }));
}

TEST (SnapshotPublisher, WarmSlotsArePublishedWithoutAllocating)
{
    // The initializer reserves room for 16 ints in every slot the writer reuses, so assign(16, i)
    // fits in existing capacity and the loop neither allocates nor frees.
    SnapshotPublisher<Numbers> publisher ([] (Numbers& n) { n.values.reserve (16); });

    test::ScopedAllocationCounter counter;
    for (int i = 0; i < 10; ++i)
    {
        auto* slot = publisher.beginWrite();
        ASSERT_NE (slot, nullptr);
        slot->values.assign (16, i);
        publisher.commit();
    }
    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_EQ (counter.deallocations(), 0u);
}

// One writer publishes records whose words all hold the same number; readers
// must never see a mixture.
TEST (SnapshotPublisher, ConcurrentReadersNeverSeeATornSnapshot)
{
    struct Record
    {
        std::array<uint64_t, 32> words {};
    };

    SnapshotPublisher<Record> publisher;
    std::atomic<bool> done { false };
    std::atomic<uint64_t> torn { 0 };

    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back ([&] {
            uint64_t last = 0;
            while (! done.load())
            {
                const auto snapshot = publisher.read();
                const auto first = snapshot->words[0];
                for (auto w : snapshot->words)
                    if (w != first)
                        torn.fetch_add (1);
                // The writer's numbers only rise, so a reader's successive first words must never
                // fall. last starts at 0, which matches the zeroed initial record.
                if (first < last)
                    torn.fetch_add (1); // publication order went backwards
                last = first;
            }
        });

    for (uint64_t n = 1; n <= 20000; ++n)
    {
        // beginWrite() may return null while readers pin every other slot, in which case that
        // number is skipped, so readers can see gaps but never a decrease.
        if (auto* slot = publisher.beginWrite())
        {
            slot->words.fill (n);
            publisher.commit();
        }
    }
    done = true;
    for (auto& t : readers)
        t.join();

    EXPECT_EQ (torn.load(), 0u);
    // Once every reader has joined, each snapshot has been released, so no slot may still count a
    // reader.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ (publisher.readersOf (i), 0u);
}

} // namespace
} // namespace kelo
