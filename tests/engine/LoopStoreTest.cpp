/*
 * Tests a slot store that binds caller-owned stereo buffers to numbered loop slots and tracks, per
 * slot, a playback window, a recorded span and a sample rate. Each test uses a fixture that owns
 * two 8000-frame buffers at 48 kHz and attaches them to slot 3. The tests check how each call
 * validates its input, and that a snapshot copies the whole buffer. They also check that
 * `applyWindow` grows the recorded span without touching audio, that calls made from the audio
 * thread allocate nothing, and that a reader on another thread never sees a torn window.
 */
#include "LoopStore.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace kelo
{
namespace
{

// The store keeps a reference into `queues`, so `queues` must be declared before `store`: members
// are built in declaration order.
class LoopStoreTest : public ::testing::Test
{
protected:
    static constexpr uint32_t capacity = 8000;
    static constexpr double rate = 48000.0;

    std::unique_ptr<EngineQueues> queues = std::make_unique<EngineQueues>();
    // Sixteen slots; the tests show that index 16 and above is refused as `invalidVoiceId`.
    LoopStore store { 16, *queues };
    // The left buffer is filled with 1.0 and the right with -1.0, so a test can count samples to
    // prove that no call wrote audio.
    std::vector<double> left = std::vector<double> (capacity, 1.0);
    std::vector<double> right = std::vector<double> (capacity, -1.0);

    // `ASSERT_EQ` inside a void helper returns only from the helper, not from the calling test, so
    // a failed attach is reported and the test then carries on.
    void attach (uint32_t index = 3)
    {
        ASSERT_EQ (store.attach (index, left.data(), right.data(), capacity, rate), EngineStatus::ok);
    }
};

TEST_F (LoopStoreTest, AttachBindsTheWholeBuffer)
{
    // Each row gives one call's arguments and the status it must return; the rows run in order
    // against the same store.
    const struct
    {
        uint32_t index;
        bool withBuffers;
        uint32_t capacityFrames;
        double sampleRate;
        EngineStatus expected;
    } cases[] = {
        { 16, true, capacity, rate, EngineStatus::invalidVoiceId },
        { 0xFFFFFFFFu, true, capacity, rate, EngineStatus::invalidVoiceId },
        { 2, false, capacity, rate, EngineStatus::nullPointer },
        { 2, true, 0, rate, EngineStatus::invalidArgument },
        { 2, true, capacity, 0.0, EngineStatus::invalidArgument },
        { 2, true, capacity, rate, EngineStatus::ok },
    };

    for (const auto& c : cases)
    {
        // Only the left pointer is ever nulled; the right one always points at real data.
        double* l = c.withBuffers ? left.data() : nullptr;
        EXPECT_EQ (store.attach (c.index, l, right.data(), c.capacityFrames, c.sampleRate), c.expected);
    }

    // The last row is the only successful attach, to slot 2; a fresh attach opens both the window
    // and the recorded span over the whole buffer, 0..8000.
    const auto entry = store.getEntry (2);
    EXPECT_TRUE (entry.valid);
    EXPECT_EQ (entry.left, left.data());
    EXPECT_EQ (entry.right, right.data());
    EXPECT_EQ (entry.capacityFrames, capacity);
    EXPECT_EQ (entry.windowStart, 0u);
    EXPECT_EQ (entry.windowEnd, capacity);
    EXPECT_EQ (entry.recordedStart, 0u);
    EXPECT_EQ (entry.recordedEnd, capacity);
    EXPECT_EQ (entry.sampleRate, rate);
}

// Slot 5 is in range but never attached. Reads report `invalidVoiceId` and a zeroed window, while
// setters report `invalidState`.
TEST_F (LoopStoreTest, UnboundEntriesAreRefused)
{
    const auto window = store.getWindow (5);
    EXPECT_EQ (window.status, EngineStatus::invalidVoiceId);
    EXPECT_EQ (window.windowStart, 0u);
    EXPECT_EQ (window.windowEnd, 0u);

    EXPECT_EQ (store.setWindow (5, 0, 10), EngineStatus::invalidState);
    EXPECT_EQ (store.setRecordedSpan (5, 0, 10), EngineStatus::invalidState);
    EXPECT_EQ (store.applyWindow (5, 0, 10), EngineStatus::invalidState);
    EXPECT_EQ (store.setSampleRate (5, rate), EngineStatus::invalidState);
    EXPECT_EQ (store.exportSnapshot (5).status, EngineStatus::invalidVoiceId);

    // 0xFFFFFFFF checks that an index at the top of the range is refused and does not wrap round
    // into range.
    for (const uint32_t bad : { 16u, 0xFFFFFFFFu })
    {
        EXPECT_EQ (store.getWindow (bad).status, EngineStatus::invalidVoiceId);
        EXPECT_EQ (store.setWindow (bad, 0, 10), EngineStatus::invalidVoiceId);
        EXPECT_EQ (store.setRecordedSpan (bad, 0, 10), EngineStatus::invalidVoiceId);
        EXPECT_EQ (store.applyWindow (bad, 0, 10), EngineStatus::invalidVoiceId);
        EXPECT_EQ (store.setSampleRate (bad, rate), EngineStatus::invalidVoiceId);
        EXPECT_EQ (store.exportSnapshot (bad).status, EngineStatus::invalidVoiceId);
    }
}

TEST_F (LoopStoreTest, WindowMustBeNonEmptyWhileTheRecordedSpanMayBeEmpty)
{
    attach();

    // Each row uses the same bounds for the window and for the recorded span. The end is
    // exclusive: 0..8000 is accepted and an end of 8001 is refused. The rows 100..100 and 0..0
    // show that an empty span is accepted as a recorded span but refused as a window.
    const struct
    {
        uint32_t start, end;
        EngineStatus window, recorded;
    } cases[] = {
        { 100, 100, EngineStatus::invalidArgument, EngineStatus::ok },
        { 0, 0, EngineStatus::invalidArgument, EngineStatus::ok },
        { 200, 100, EngineStatus::invalidArgument, EngineStatus::invalidArgument },
        { 0, capacity, EngineStatus::ok, EngineStatus::ok },
        { 10, capacity + 1, EngineStatus::invalidArgument, EngineStatus::invalidArgument },
    };

    // `applyWindow` follows the same rules as `setWindow`, so both are checked against the same
    // expected column.
    for (const auto& c : cases)
    {
        EXPECT_EQ (store.setWindow (3, c.start, c.end), c.window) << c.start << ".." << c.end;
        EXPECT_EQ (store.setRecordedSpan (3, c.start, c.end), c.recorded) << c.start << ".." << c.end;
        EXPECT_EQ (store.applyWindow (3, c.start, c.end), c.window) << c.start << ".." << c.end;
    }

    ASSERT_EQ (store.setWindow (3, 1000, 2000), EngineStatus::ok);
    const auto window = store.getWindow (3);
    EXPECT_EQ (window.status, EngineStatus::ok);
    EXPECT_EQ (window.windowStart, 1000u);
    EXPECT_EQ (window.windowEnd, 2000u);
    EXPECT_EQ (left[1500], 1.0) << "setting a window touches no audio";
}

// However far a window grows, the block touches no audio: a loop's buffer
// holds only silence and what was recorded or loaded (the engine's tests show
// the exposed frames silent), and zeroing them here would take the block
// tens of milliseconds for a long loop.
TEST_F (LoopStoreTest, ApplyingAWindowTouchesNoAudioAndLeavesTheRecordedSpanCoveringIt)
{
    using Span = std::pair<uint32_t, uint32_t>;
    // The expected span after each row is the smallest span covering both the old recorded span
    // and the applied window. For example, recorded 4000..6000 with applied 1000..2000 gives
    // 1000..6000. An empty recording at 3000 with applied 500..2500 gives 500..3000.
    const struct
    {
        const char* name;
        Span recorded, window, applied;
        Span recordedAfter;
    } cases[] = {
        { "widen both ways", { 1000, 5000 }, { 1000, 5000 }, { 500, 6000 }, { 500, 6000 } },
        { "narrow", { 1000, 5000 }, { 1000, 5000 }, { 2000, 3000 }, { 1000, 5000 } },
        { "widen inside the recording", { 0, 8000 }, { 2000, 3000 }, { 1000, 4000 }, { 0, 8000 } },
        { "widen past the recording", { 1000, 5000 }, { 2000, 3000 }, { 500, 5500 }, { 500, 5500 } },
        { "move before the recording", { 4000, 6000 }, { 4000, 6000 }, { 1000, 2000 }, { 1000, 6000 } },
        { "widen to the whole buffer", { 1000, 1100 }, { 1000, 1100 }, { 0, capacity }, { 0, capacity } },
        // Spans that miss the old window never come from the engine.
        { "recording ends before the window", { 0, 100 }, { 1000, 2000 }, { 500, 2000 }, { 0, 2000 } },
        { "empty recording after the window", { 3000, 3000 }, { 1000, 2000 }, { 500, 2500 }, { 500, 3000 } },
    };

    for (const auto& c : cases)
    {
        // Each row refills the buffers and re-attaches slot 3, so it starts fresh. The attach
        // resets both spans to the whole buffer, which is why the window and the recorded span are
        // then set explicitly.
        std::fill (left.begin(), left.end(), 1.0);
        std::fill (right.begin(), right.end(), -1.0);
        attach();
        ASSERT_EQ (store.setWindow (3, c.window.first, c.window.second), EngineStatus::ok);
        ASSERT_EQ (store.setRecordedSpan (3, c.recorded.first, c.recorded.second), EngineStatus::ok);

        ASSERT_EQ (store.applyWindow (3, c.applied.first, c.applied.second), EngineStatus::ok) << c.name;

        // Every sample must still hold its fill value, which proves the call touched no audio at
        // all.
        EXPECT_EQ (std::count (left.begin(), left.end(), 1.0), static_cast<std::ptrdiff_t> (capacity)) << c.name;
        EXPECT_EQ (std::count (right.begin(), right.end(), -1.0), static_cast<std::ptrdiff_t> (capacity)) << c.name;

        const auto entry = store.getEntry (3);
        EXPECT_EQ (entry.windowStart, c.applied.first) << c.name;
        EXPECT_EQ (entry.windowEnd, c.applied.second) << c.name;
        EXPECT_EQ (entry.recordedStart, c.recordedAfter.first) << c.name;
        EXPECT_EQ (entry.recordedEnd, c.recordedAfter.second) << c.name;
    }
}

// A clear in the block points the slot at a silent pair: the spans stay,
// and a snapshot copies the new pair.
TEST_F (LoopStoreTest, RebindingKeepsTheSpansAndSnapshotsTheNewBuffers)
{
    std::vector<double> silentLeft (capacity, 0.0), silentRight (capacity, 0.0);
    // Slot 3 is not attached yet here, so the call is refused as a state error rather than an
    // index error.
    EXPECT_EQ (store.rebindBuffers (3, silentLeft.data(), silentRight.data()), EngineStatus::invalidState);
    EXPECT_EQ (store.rebindBuffers (16, silentLeft.data(), silentRight.data()), EngineStatus::invalidVoiceId);

    attach();
    ASSERT_EQ (store.setWindow (3, 1000, 5000), EngineStatus::ok);
    ASSERT_EQ (store.setRecordedSpan (3, 500, 6000), EngineStatus::ok);
    // A null pointer is refused and the old binding stays, as the next check shows.
    EXPECT_EQ (store.rebindBuffers (3, nullptr, silentRight.data()), EngineStatus::nullPointer);
    EXPECT_EQ (store.getEntry (3).left, left.data());

    // The three-argument form swaps only the pointers; capacity, both spans and the rate are kept.
    ASSERT_EQ (store.rebindBuffers (3, silentLeft.data(), silentRight.data()), EngineStatus::ok);
    const auto entry = store.getEntry (3);
    EXPECT_EQ (entry.left, silentLeft.data());
    EXPECT_EQ (entry.right, silentRight.data());
    EXPECT_EQ (entry.capacityFrames, capacity);
    EXPECT_EQ (entry.windowStart, 1000u);
    EXPECT_EQ (entry.windowEnd, 5000u);
    EXPECT_EQ (entry.recordedStart, 500u);
    EXPECT_EQ (entry.recordedEnd, 6000u);

    EXPECT_EQ (entry.sampleRate, rate);

    const auto snapshot = store.exportSnapshot (3);
    ASSERT_EQ (snapshot.status, EngineStatus::ok);
    EXPECT_EQ (snapshot.left, silentLeft);
    EXPECT_EQ (snapshot.right, silentRight);
    EXPECT_EQ (snapshot.sampleRate, rate);
}

// A clear that changes the loop's rate binds a pair of another length made
// at the new rate, and a load of audio of another rate into the buffers
// names that rate: an entry, and a snapshot made from it, pairs the buffers
// with the rate of their own audio.
TEST_F (LoopStoreTest, BuffersComeWithTheRateOfTheirAudio)
{
    constexpr uint32_t shorter = 7350; // the buffer's seconds at 44.1 kHz
    std::vector<double> silentLeft (shorter, 0.0), silentRight (shorter, 0.0);
    attach();
    ASSERT_EQ (store.setWindow (3, 1000, 5000), EngineStatus::ok);

    // The window 919..4594 is the 48 kHz window 1000..5000 scaled by 44100/48000 and rounded: for
    // example, 1000 × 0.91875 = 918.75, which rounds to 919. With a rate of 0 the whole call is
    // refused and the old pointers stay.
    EXPECT_EQ (store.rebindBuffers (3, silentLeft.data(), silentRight.data(), shorter, 919, 4594, 0.0),
               EngineStatus::invalidArgument);
    EXPECT_EQ (store.getEntry (3).left, left.data());
    ASSERT_EQ (store.rebindBuffers (3, silentLeft.data(), silentRight.data(), shorter, 919, 4594, 44100.0),
               EngineStatus::ok);
    const auto cleared = store.exportSnapshot (3);
    ASSERT_EQ (cleared.status, EngineStatus::ok);
    EXPECT_EQ (cleared.numFrames, shorter);
    EXPECT_EQ (cleared.windowStart, 919u);
    EXPECT_EQ (cleared.windowEnd, 4594u);
    EXPECT_EQ (cleared.sampleRate, 44100.0);

    // Zero, negative, infinite and NaN rates are all refused.
    for (const double bad : { 0.0, -48000.0, std::numeric_limits<double>::infinity(), std::nan ("") })
        EXPECT_EQ (store.setSampleRate (3, bad), EngineStatus::invalidArgument) << bad;
    // `setSampleRate` changes only the rate; the pointers and capacity from the last rebind stay.
    ASSERT_EQ (store.setSampleRate (3, 96000.0), EngineStatus::ok);
    const auto entry = store.getEntry (3);
    EXPECT_EQ (entry.left, silentLeft.data());
    EXPECT_EQ (entry.capacityFrames, shorter);
    EXPECT_EQ (entry.sampleRate, 96000.0);
    EXPECT_EQ (store.exportSnapshot (3).sampleRate, 96000.0);
}

TEST_F (LoopStoreTest, SnapshotCopiesTheWholeBufferWithItsSpans)
{
    // Each frame gets a distinct value, so any offset or reordering in the copy would fail the
    // comparison.
    for (uint32_t f = 0; f < capacity; ++f)
    {
        left[f] = f * 0.5;
        right[f] = -static_cast<double> (f);
    }
    attach();
    store.setWindow (3, 1000, 5000);
    store.setRecordedSpan (3, 500, 6000);

    // The snapshot always starts at frame 0 and spans the whole capacity, whatever the window; the
    // window and recorded span travel alongside it as numbers.
    const auto snapshot = store.exportSnapshot (3);
    ASSERT_EQ (snapshot.status, EngineStatus::ok);
    EXPECT_EQ (snapshot.left, left);
    EXPECT_EQ (snapshot.right, right);
    EXPECT_EQ (snapshot.startFrame, 0u);
    EXPECT_EQ (snapshot.numFrames, capacity);
    EXPECT_EQ (snapshot.windowStart, 1000u);
    EXPECT_EQ (snapshot.windowEnd, 5000u);
    EXPECT_EQ (snapshot.recordedStart, 500u);
    EXPECT_EQ (snapshot.recordedEnd, 6000u);
    EXPECT_EQ (snapshot.sampleRate, rate);

    // Slot 4 is unbound, so the failed snapshot carries no samples and a frame count of zero.
    const auto failed = store.exportSnapshot (4);
    EXPECT_EQ (failed.status, EngineStatus::invalidVoiceId);
    EXPECT_TRUE (failed.left.empty());
    EXPECT_EQ (failed.numFrames, 0u);
}

TEST_F (LoopStoreTest, StoreTransfersAreRefused)
{
    for (const auto kind : { EngineCommandKind::storeTransferOut, EngineCommandKind::storeTransferIn })
    {
        EngineCommand command;
        command.kind = kind;
        command.loop = { 3, 1 };
        // Both transfer directions are refused with `invalidState`, whatever the command's loop
        // field holds.
        EXPECT_EQ (store.handleTransferCommand (command, 0), EngineStatus::invalidState);
    }
    EXPECT_EQ (&store.getQueues(), queues.get());
}

TEST_F (LoopStoreTest, AudioThreadUpdatesAllocateNothing)
{
    // Setup runs before the counter is created, so any allocation made by attach or the first
    // spans is not counted.
    attach();
    store.setWindow (3, 2000, 3000);
    store.setRecordedSpan (3, 2000, 3000);

    std::vector<double> silentLeft (capacity, 0.0), silentRight (capacity, 0.0);

    // The counter covers every call below until it leaves scope, counting heap allocations and
    // lock waits.
    test::ScopedAllocationCounter counter;
    EXPECT_EQ (store.applyWindow (3, 1000, 4000), EngineStatus::ok);
    EXPECT_EQ (store.setRecordedSpan (3, 1000, 4000), EngineStatus::ok);
    EXPECT_EQ (store.rebindBuffers (3, silentLeft.data(), silentRight.data()), EngineStatus::ok);
    // The seven-argument rebind returns to the original buffers at 44.1 kHz, and the next line
    // restores 48 kHz; both go through the counted path.
    EXPECT_EQ (store.rebindBuffers (3, left.data(), right.data(), capacity, 1000, 4000, 44100.0), EngineStatus::ok);
    EXPECT_EQ (store.setSampleRate (3, 48000.0), EngineStatus::ok);
    EXPECT_EQ (store.getWindow (3).status, EngineStatus::ok);
    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_EQ (counter.lockWaits(), 0u);
}

// The audio thread applies windows while another thread reads them: a reader
// must never see the start of one window with the end of another.
TEST_F (LoopStoreTest, ReadersSeeWholeWindows)
{
    attach();
    // The starting window is 50 frames wide, matching both windows the writer uses, so a read
    // before the first apply also counts as whole.
    store.setWindow (3, 100, 150);
    std::atomic<bool> done { false };
    std::thread audio ([&]
    {
        for (uint32_t i = 0; i < 20000; ++i)
        {
            // Writes alternate between 100..150 and 4000..4050. A read mixing the start of one
            // with the end of the other gives a width of 3950, or an unsigned wrap-round, and
            // never 50.
            const uint32_t start = (i % 2 == 0) ? 100 : 4000;
            store.applyWindow (3, start, start + 50);
            store.setRecordedSpan (3, start, start + 50);
        }
        done = true;
    });

    uint64_t torn = 0;
    while (! done.load())
    {
        const auto window = store.getWindow (3);
        // A failed read counts as torn as well, since the slot must stay readable throughout.
        torn += window.status != EngineStatus::ok || window.windowEnd - window.windowStart != 50u;
    }
    audio.join();
    EXPECT_EQ (torn, 0u);
}

} // namespace
} // namespace kelo
