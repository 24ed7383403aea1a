/*
 * Checks the engine's two queues: a command ring that producers push into and the audio side
 * drains block by block, and an event ring popped in sorted batches. drain(blockStart, frames,
 * applier, context) applies every command due before blockStart + frames, in frame-time order and
 * then push order, with its offset into the block, and returns how many it applied. Commands not
 * yet due stay in a pending list. Refused pushes and a full pending list come back as
 * commandDropped events. The last tests check that these paths neither allocate nor wait on a
 * lock, and that concurrent producers lose nothing.
 */
#include "EngineQueues.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace kelo
{
namespace
{

// One applied command with the offset drain gave it.
struct Applied
{
    EngineCommand command;
    uint32_t offset;
};

// Records what the drain applies, in order, without allocating.
struct CommandRecorder
{
    // A fixed array, so recording inside the allocation-free test adds no allocation of its own;
    // 4096 covers the largest number of applies any test here records.
    std::array<Applied, 4096> entries {};
    size_t count = 0;

    // Matches drain's applier signature, with the recorder passed through the context pointer.
    static void apply (void* context, const EngineCommand& command, uint32_t offset)
    {
        auto& self = *static_cast<CommandRecorder*> (context);
        self.entries[self.count++] = { command, offset };
    }
};

// Builds a setLoopWindow command for the given loop slot and due time; the handle's second part is
// fixed at 1.
EngineCommand windowCommand (uint32_t loop, uint64_t frameTime, double start = 0.0, double end = 1.0)
{
    EngineCommand c;
    c.kind = EngineCommandKind::setLoopWindow;
    c.loop = { loop, 1 };
    c.frameTime = frameTime;
    c.windowStartSeconds = start;
    c.windowEndSeconds = end;
    return c;
}

std::vector<PolledEngineEvent> pollAll (EventRing& ring)
{
    // Sized to the ring's capacity, the most one pop can return, then trimmed to the count popped.
    std::vector<PolledEngineEvent> out (EventRing::size);
    out.resize (ring.popSorted (out.data(), out.size()));
    return out;
}

class EngineQueuesTest : public ::testing::Test
{
protected:
    std::unique_ptr<EngineQueues> queues = std::make_unique<EngineQueues>();
    std::unique_ptr<CommandRecorder> recorder = std::make_unique<CommandRecorder>();

    uint64_t drain (uint64_t blockStart, uint32_t frames)
    {
        return queues->commands.drain (blockStart, frames, &CommandRecorder::apply, recorder.get());
    }
};

// With a block of 256 frames starting at 1000, frames 1000 to 1255 are due. A due command's offset
// is its frame time minus the block start, so 1100 gives 100, and a time already past gives 0.
TEST_F (EngineQueuesTest, CommandsFallDueByFrameTimeWithTheirOffsets)
{
    const struct
    {
        uint64_t frameTime;
        bool dueInFirstBlock;
        uint32_t offset;
    } cases[] = {
        { 0, true, 0 },       // in the past: offset 0
        { 1000, true, 0 },    // at the block start
        { 1100, true, 100 },  // inside the block
        { 1255, true, 255 },  // last frame
        { 1256, false, 0 },   // first frame of the next block
        { 5000, false, 0 },
    };

    for (const auto& c : cases)
        ASSERT_TRUE (queues->commands.push (windowCommand (1, c.frameTime)));

    EXPECT_EQ (drain (1000, 256), 4u);
    ASSERT_EQ (recorder->count, 4u);
    size_t i = 0;
    for (const auto& c : cases)
    {
        if (! c.dueInFirstBlock)
            continue;
        EXPECT_EQ (recorder->entries[i].command.frameTime, c.frameTime);
        EXPECT_EQ (recorder->entries[i].offset, c.offset);
        ++i;
    }
    EXPECT_EQ (queues->commands.getPendingCount(), 2u);

    // The kept ones apply when their block comes, a late block at offset 0.
    EXPECT_EQ (drain (1256, 256), 1u);
    EXPECT_EQ (recorder->entries[4].offset, 0u);
    // The block starting at 6000 is past 5000, so that command applies late at offset 0.
    EXPECT_EQ (drain (6000, 256), 1u);
    EXPECT_EQ (recorder->entries[5].command.frameTime, 5000u);
    EXPECT_EQ (recorder->entries[5].offset, 0u);
    EXPECT_EQ (queues->commands.getPendingCount(), 0u);
}

TEST_F (EngineQueuesTest, EqualFrameTimesApplyInPushOrder)
{
    queues->commands.push (windowCommand (2, 500, 0.0, 1.0));
    queues->commands.push (windowCommand (2, 500, 0.5, 2.0));
    queues->commands.push (windowCommand (1, 400));

    // All three are due before frame 512: the one at 400 comes first, and the two at 500 keep the
    // order they were pushed in.
    EXPECT_EQ (drain (512, 64), 3u);
    EXPECT_EQ (recorder->entries[0].command.frameTime, 400u);
    EXPECT_EQ (recorder->entries[1].command.windowStartSeconds, 0.0);
    EXPECT_EQ (recorder->entries[2].command.windowStartSeconds, 0.5); // the later window wins
    EXPECT_LT (recorder->entries[1].command.sequence, recorder->entries[2].command.sequence);
}

TEST_F (EngineQueuesTest, CommandsCarryTheFullHandle)
{
    auto c = windowCommand (3, 0);
    c.loop = { 3, 9 };
    queues->commands.push (c);
    drain (0, 32);
    EXPECT_EQ (recorder->entries[0].command.loop, (VoiceHandle { 3, 9 }));
    // loopIndex() returns the handle's first part.
    EXPECT_EQ (recorder->entries[0].command.loopIndex(), 3u);
}

// The ring refuses the 1025th push; all commands fall due far in the future, so drains only move
// them to the pending list.
TEST_F (EngineQueuesTest, FullCommandRingReportsOneDropPerDrain)
{
    for (int i = 0; i < 1024; ++i)
        ASSERT_TRUE (queues->commands.push (windowCommand (0, 10'000'000)));
    EXPECT_FALSE (queues->commands.push (windowCommand (0, 10'000'000)));
    EXPECT_FALSE (queues->commands.push (windowCommand (0, 10'000'000)));
    EXPECT_EQ (queues->commands.getOverflowCount(), 2u);
    // Refused pushes consume sequence numbers too.
    EXPECT_EQ (queues->commandSequence.load(), 1026u);

    EXPECT_EQ (drain (0, 256), 0u);
    EXPECT_EQ (queues->commands.getPendingCount(), 1024u);

    auto events = pollAll (queues->events);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].kind, EngineEventKind::commandDropped);
    // A refused push is reported without a loop, as index 0xFFFFFFFF at frame time 0, and two
    // refusals still give one event.
    EXPECT_EQ (events[0].loopIndex, 0xFFFFFFFFu);
    EXPECT_EQ (events[0].frameTime, 0u);

    // Nothing new refused: the next drain reports nothing.
    drain (256, 256);
    EXPECT_TRUE (pollAll (queues->events).empty());
}

// Two rounds of 1024 pushes, each drained, fill the pending list to 2048 without refusing any
// push, so no event appears yet.
TEST_F (EngineQueuesTest, FullPendingListDropsEachCommandWithItsLoopAndTime)
{
    for (int round = 0; round < 2; ++round)
    {
        for (int i = 0; i < 1024; ++i)
            ASSERT_TRUE (queues->commands.push (windowCommand (0, 10'000'000)));
        drain (0, 256);
    }
    ASSERT_EQ (queues->commands.getPendingCount(), 2048u);
    EXPECT_TRUE (pollAll (queues->events).empty());

    // This command reaches a full pending list on the next drain and is dropped with its own loop
    // and frame time.
    queues->commands.push (windowCommand (7, 12'345));
    drain (256, 256);
    auto events = pollAll (queues->events);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].kind, EngineEventKind::commandDropped);
    EXPECT_EQ (events[0].loopIndex, 7u);
    EXPECT_EQ (events[0].frameTime, 12'345u);
}

// With no applier, drain applies nothing and the command stays pending instead of being lost.
TEST_F (EngineQueuesTest, DrainWithoutApplierKeepsEverythingPending)
{
    queues->commands.push (windowCommand (0, 0));
    EXPECT_EQ (queues->commands.drain (0, 256, nullptr, nullptr), 0u);
    EXPECT_EQ (queues->commands.getPendingCount(), 1u);
}

TEST_F (EngineQueuesTest, PolledEventsAreSortedByTimeKindLoopAndSequence)
{
    auto push = [&] (EngineEventKind kind, uint32_t loop, uint64_t frameTime)
    {
        EngineEvent e;
        e.kind = kind;
        e.loopIndex = loop;
        e.frameTime = frameTime;
        e.offsetInBlock = static_cast<uint32_t> (frameTime % 256);
        return queues->events.push (e);
    };

    push (EngineEventKind::windowApplied, 1, 300);
    push (EngineEventKind::loopWrapped, 1, 300);
    // The earliest frame time comes first whatever its kind or push position. At equal times
    // loopWrapped sorts before windowApplied and loops sort by index.
    push (EngineEventKind::transportChanged, 0, 256);
    push (EngineEventKind::loopWrapped, 3, 300);
    push (EngineEventKind::loopWrapped, 2, 300);

    const auto events = pollAll (queues->events);
    ASSERT_EQ (events.size(), 5u);
    EXPECT_EQ (events[0].kind, EngineEventKind::transportChanged);
    EXPECT_EQ (events[1].kind, EngineEventKind::loopWrapped);
    EXPECT_EQ (events[1].loopIndex, 1u);
    EXPECT_EQ (events[2].loopIndex, 2u);
    EXPECT_EQ (events[3].loopIndex, 3u);
    EXPECT_EQ (events[4].kind, EngineEventKind::windowApplied);
    EXPECT_EQ (events[4].offsetInBlock, 300u % 256u);
}

TEST_F (EngineQueuesTest, PopSortedLimitsAndNullOutput)
{
    for (uint64_t t = 0; t < 10; ++t)
    {
        EngineEvent e;
        e.frameTime = 100 - t;
        queues->events.push (e);
    }

    // A null output or a zero limit pops nothing and leaves the ring as it was.
    EXPECT_EQ (queues->events.popSorted (nullptr, 5), 0u);
    PolledEngineEvent out[4];
    EXPECT_EQ (queues->events.popSorted (out, 0), 0u);

    // Only the popped batch is sorted: the first four in ring order.
    ASSERT_EQ (queues->events.popSorted (out, 4), 4u);
    // The ring holds 100 down to 91 in push order; the first four popped, 100 to 97, come out
    // ascending.
    EXPECT_EQ (out[0].frameTime, 97u);
    EXPECT_EQ (out[3].frameTime, 100u);
    EXPECT_EQ (pollAll (queues->events).size(), 6u);
}

// A full ring refuses one more push and counts it; once polled empty it accepts pushes again.
TEST_F (EngineQueuesTest, FullEventRingLosesAndCountsEvents)
{
    EngineEvent e;
    for (uint32_t i = 0; i < EventRing::size; ++i)
        ASSERT_TRUE (queues->events.push (e));
    EXPECT_FALSE (queues->events.push (e));
    EXPECT_EQ (queues->events.getOverflowCount(), 1u);
    EXPECT_EQ (pollAll (queues->events).size(), EventRing::size);
    EXPECT_TRUE (queues->events.push (e)); // room again
}

TEST_F (EngineQueuesTest, AudioThreadPathsNeitherAllocateNorLock)
{
    test::ScopedAllocationCounter counter;
    for (int block = 0; block < 50; ++block)
    {
        // Each command falls due ten frames into its own 64-frame block, so each drain applies
        // one, and every push, drain and pop runs under the counter.
        queues->commands.push (windowCommand (0, static_cast<uint64_t> (block) * 64 + 10));
        EngineEvent e;
        queues->events.push (e);
        drain (static_cast<uint64_t> (block) * 64, 64);
        PolledEngineEvent out[64];
        queues->events.popSorted (out, 64);
    }
    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_EQ (counter.lockWaits(), 0u);
}

// Several producers push while the consumer drains: every command arrives
// exactly once, none is torn, and nothing is lost except what the ring refused.
TEST_F (EngineQueuesTest, ManyProducersOneConsumer)
{
    constexpr int producers = 3;
    constexpr int perProducer = 20000;
    std::atomic<int> finished { 0 };
    std::atomic<uint64_t> refused { 0 };

    // Counts how often each id arrives, and counts as torn any command whose fields do not all
    // come from the same push.
    struct Seen
    {
        std::vector<int> counts = std::vector<int> (producers * perProducer, 0);
        uint64_t torn = 0;
        static void apply (void* context, const EngineCommand& c, uint32_t)
        {
            auto& self = *static_cast<Seen*> (context);
            const auto id = static_cast<size_t> (c.value);
            // Both fields are set from the same id by the producer, so a mismatch means a command
            // was read while partly written.
            if (c.jumpSeconds != c.value * 2.0 || c.windowEndSeconds != c.value + 0.5)
                ++self.torn;
            ++self.counts[id];
        }
    } seen;

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back ([&, p]
        {
            for (int i = 0; i < perProducer; ++i)
            {
                EngineCommand c = windowCommand (static_cast<uint32_t> (p), 0);
                c.value = p * perProducer + i;
                c.jumpSeconds = c.value * 2.0;
                c.windowEndSeconds = c.value + 0.5;
                // A refused push is retried until the consumer makes room; each refusal is counted
                // so it can be compared with the ring's overflow count.
                while (! queues->commands.push (c))
                {
                    refused.fetch_add (1);
                    std::this_thread::yield();
                }
            }
            finished.fetch_add (1);
        });

    uint64_t clock = 0;
    // Every command is due at frame 0, so each drain applies everything that has reached it so
    // far.
    while (finished.load() < producers)
    {
        queues->commands.drain (clock, 64, &Seen::apply, &seen);
        clock += 64;
    }
    for (auto& t : threads)
        t.join();
    // Collects what the producers pushed between the last loop drain and finishing.
    queues->commands.drain (clock, 64, &Seen::apply, &seen);

    EXPECT_EQ (seen.torn, 0u);
    for (size_t id = 0; id < seen.counts.size(); ++id)
        ASSERT_EQ (seen.counts[id], 1) << "command " << id;
    EXPECT_EQ (queues->commands.getOverflowCount(), refused.load());
}

} // namespace
} // namespace kelo
