/*
 * Tests the mailbox through which other threads hand control edits to the processor. Loop control
 * records, selection, global settings and whole-state replacements are posted, and
 * `applyPendingControlEdits` replays them in order into the live state, which the tests read
 * through `KELOProcessorTestAccess`. Publication then copies live state into a pooled snapshot, at
 * most thirty times a second, for readers on other threads. The last test checks that the audio
 * block applies and publishes without allocating, freeing or waiting on a lock, and skips the
 * mailbox while a poster holds it.
 */
#include "ProcessorRig.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <thread>

namespace kelo
{
namespace
{

using Access = KELOProcessorTestAccess;

// Builds default controls that differ only in pan, so each post in a test can be told apart by its
// pan value.
LoopControls controlsWithPan (double pan)
{
    LoopControls controls;
    controls.settings.pan = pan;
    return controls;
}

// Each test starts with two loops: the first entry the processor already has, and a second added
// with `smallLoop`.
class ControlMailbox : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = test::makeProcessor();
        first = processor->getLoopEntries().front().handle;
        second = *test::smallLoop (*processor);
        // Brings both loops into live and published state before the test posts anything;
        // `FreshSnapshotHasNoSelectionAndDefaultGlobals` counts on the snapshot holding these two
        // loops.
        processor->syncControlState();
    }

    // Returns null when the loop has no live record, which is how the removal tests observe that a
    // removal landed.
    const LoopControls* live (VoiceHandle loop) const
    {
        const auto& map = Access::liveLoopControls (*processor);
        const auto it = map.find (voiceHandleKey (loop));
        return it == map.end() ? nullptr : &it->second;
    }

    std::unique_ptr<KELOProcessor> processor;
    VoiceHandle first, second;
};

TEST_F (ControlMailbox, NothingPostedChangesNothing)
{
    // A call with an empty mailbox reports false and leaves live state untouched.
    EXPECT_FALSE (processor->applyPendingControlEdits());
    ASSERT_NE (live (first), nullptr);
    EXPECT_EQ (live (first)->settings.midiChannelMode, 1u); // the record loop creation gave it
}

TEST_F (ControlMailbox, LaterPostsOfOneLoopWinAndOrderOfSetAndRemoveCounts)
{
    processor->setLoopControls (first, controlsWithPan (0.1));
    processor->setLoopControls (first, controlsWithPan (0.2));
    // The two posts for `first` collapse into one result, pan 0.2, marked `needsApply` so the
    // record is pushed on.
    EXPECT_TRUE (processor->applyPendingControlEdits());
    ASSERT_NE (live (first), nullptr);
    EXPECT_EQ (live (first)->settings.pan, 0.2);
    EXPECT_TRUE (live (first)->needsApply);

    // Posts replay in order, so set-then-remove leaves no record, while remove-then-set leaves the
    // pan 0.4 record.
    processor->setLoopControls (second, controlsWithPan (0.3));
    processor->removeLoopControls (second);
    EXPECT_TRUE (processor->applyPendingControlEdits());
    EXPECT_EQ (live (second), nullptr);

    processor->removeLoopControls (second);
    processor->setLoopControls (second, controlsWithPan (0.4));
    EXPECT_TRUE (processor->applyPendingControlEdits());
    ASSERT_NE (live (second), nullptr);
    EXPECT_EQ (live (second)->settings.pan, 0.4);
}

TEST_F (ControlMailbox, SelectionOfALoopDeletedBeforeTheBlockIsNone)
{
    processor->setSelectedLoop (second);
    EXPECT_TRUE (processor->applyPendingControlEdits());
    EXPECT_EQ (Access::liveSelection (*processor), second);
    // The priming flag is set by hand so the test can see which selection changes clear it.
    Access::setHostParametersPrimed (*processor, true);

    // Selecting the same loop again changes nothing.
    processor->setSelectedLoop (second);
    // Posting the current selection counts as no change: the call returns false and priming
    // survives.
    EXPECT_FALSE (processor->applyPendingControlEdits());
    EXPECT_TRUE (Access::hostParametersPrimed (*processor));

    // A selection posted for a loop gone from the list yields no selection.
    processor->setSelectedLoop (VoiceHandle { 15, 9 });
    EXPECT_TRUE (processor->applyPendingControlEdits());
    EXPECT_EQ (Access::liveSelection (*processor), std::nullopt);
    // A selection that resolves to no loop also clears priming.
    EXPECT_FALSE (Access::hostParametersPrimed (*processor));
}

TEST_F (ControlMailbox, RemovingTheSelectedLoopClearsTheSelection)
{
    processor->setSelectedLoop (second);
    processor->applyPendingControlEdits();
    Access::setHostParametersPrimed (*processor, true);

    // Removing the selected loop's controls drops the selection and clears priming in the same
    // apply.
    processor->removeLoopControls (second);
    EXPECT_TRUE (processor->applyPendingControlEdits());
    EXPECT_EQ (Access::liveSelection (*processor), std::nullopt);
    EXPECT_FALSE (Access::hostParametersPrimed (*processor));

    // A pending selection of a removed loop is dropped with it.
    processor->setSelectedLoop (first);
    processor->removeLoopControls (first);
    EXPECT_TRUE (processor->applyPendingControlEdits());
    EXPECT_EQ (Access::liveSelection (*processor), std::nullopt);
}

TEST_F (ControlMailbox, ReplacementDiscardsEarlierPostsAndLaterPostsFollowIt)
{
    processor->setSelectedLoop (second);
    processor->setLoopControls (second, controlsWithPan (0.9));
    GlobalSettings earlierGlobals;
    earlierGlobals.inputDb = -3.0;
    processor->setGlobalSettings (earlierGlobals);
    processor->removeLoopControls (first);

    LoopControlsMap restored;
    restored[voiceHandleKey (first)] = controlsWithPan (-0.7);
    GlobalSettings globals;
    globals.dryDb = -12.0;
    // The call empties the map passed in, as the next check shows. It also supersedes every
    // earlier post, so the selection of `second`, pan 0.9, inputDb -3 and the removal of `first`
    // are all discarded.
    processor->queueControlStateReplacement (first, globals, restored);
    EXPECT_TRUE (restored.empty());

    processor->setLoopControls (second, controlsWithPan (0.6)); // after the replacement

    // Expected result: selection `first` and its pan -0.7 come from the replacement, and
    // `second`'s pan 0.6 comes from the later post. The globals are replaced whole, so `inputDb`
    // is unset and `dryDb` is -12.
    EXPECT_TRUE (processor->applyPendingControlEdits());
    EXPECT_EQ (Access::liveSelection (*processor), first);
    ASSERT_NE (live (first), nullptr);
    EXPECT_EQ (live (first)->settings.pan, -0.7);
    EXPECT_TRUE (live (first)->needsApply);
    ASSERT_NE (live (second), nullptr);
    EXPECT_EQ (live (second)->settings.pan, 0.6);
    EXPECT_EQ (Access::liveGlobals (*processor).dryDb, -12.0);
    EXPECT_FALSE (Access::liveGlobals (*processor).inputDb.has_value());
    EXPECT_TRUE (Access::liveGlobals (*processor).needsApply);
}

TEST_F (ControlMailbox, ControlSectionWritesLiveStateOtherThreadsPost)
{
    const auto key = voiceHandleKey (second);
    // Inside the control section, a call on this thread writes live state at once. The same kind
    // of call from another thread is queued instead, and lands only at the next apply.
    Access::inControlSection (*processor, [&] {
        processor->removeLoopControls (second);
        EXPECT_EQ (Access::liveLoopControls (*processor).count (key), 0u);

        // Another thread during the same section still posts.
        std::thread poster ([&] { processor->initLoopControls (second, LoopSettings {}); });
        poster.join();
        EXPECT_EQ (Access::liveLoopControls (*processor).count (key), 0u);
    });

    EXPECT_TRUE (processor->applyPendingControlEdits());
    EXPECT_EQ (Access::liveLoopControls (*processor).count (key), 1u);
}

TEST_F (ControlMailbox, SnapshotIsPublishedAtMostThirtyTimesASecond)
{
    // A publication runs only when state is dirty, so a due time alone publishes nothing.
    Access::publishDue (*processor, 100.0); // nothing pending: nothing published
    EXPECT_FALSE (Access::publishPending (*processor));

    processor->setLoopControls (first, controlsWithPan (0.5));
    processor->applyPendingControlEdits();
    processor->markControlStateDirty();
    Access::publishDue (*processor, 100.0);
    EXPECT_EQ (processor->getPublishedLoopControls (first)->settings.pan, 0.5);
    // The next publication is due one thirtieth of a second later, at about 100.0333. So 100.02
    // falls inside the interval and waits, while 100.034 publishes.
    EXPECT_NEAR (Access::nextPublishTime (*processor), 100.0 + 1.0 / 30.0, 1e-12);

    processor->setLoopControls (first, controlsWithPan (0.25));
    processor->applyPendingControlEdits();
    processor->markControlStateDirty();
    Access::publishDue (*processor, 100.02); // within the interval: waits
    EXPECT_EQ (processor->getPublishedLoopControls (first)->settings.pan, 0.5);
    EXPECT_TRUE (Access::publishPending (*processor));

    Access::publishDue (*processor, 100.034);
    EXPECT_EQ (processor->getPublishedLoopControls (first)->settings.pan, 0.25);
    EXPECT_FALSE (Access::publishPending (*processor));
}

TEST_F (ControlMailbox, ReadersKeepTheirSnapshotAndAFullPoolDefersPublication)
{
    processor->setGlobalSettings ([] { GlobalSettings g; g.wetDb = -1.0; return g; }());
    processor->syncControlState();
    const auto held = processor->getPublishedControlState();
    EXPECT_EQ (processor->getPublishedGlobalSettings().wetDb, -1.0);

    // Pin every snapshot the pool holds; the next publication must wait.
    std::vector<std::shared_ptr<const PublishedControlState>> pins { held };
    // The held snapshot plus three more publications pin four snapshots, all held by readers here.
    for (int i = 0; i < 3; ++i)
    {
        processor->markControlStateDirty();
        processor->publishControlState();
        pins.push_back (processor->getPublishedControlState());
    }

    processor->setGlobalSettings ([] { GlobalSettings g; g.wetDb = -2.0; return g; }());
    processor->syncControlState();
    // With no free slot the publication stays pending. Readers keep seeing -1, and the held
    // snapshot still reads -1.
    EXPECT_TRUE (Access::publishPending (*processor));
    EXPECT_EQ (processor->getPublishedGlobalSettings().wetDb, -1.0);
    EXPECT_EQ (held->globals.wetDb, -1.0);

    // Dropping the pins frees slots, so the retried publication goes through and clears the
    // pending flag.
    pins.clear();
    processor->publishControlState();
    EXPECT_FALSE (Access::publishPending (*processor));
    EXPECT_EQ (processor->getPublishedGlobalSettings().wetDb, -2.0);
}

TEST_F (ControlMailbox, FreshSnapshotHasNoSelectionAndDefaultGlobals)
{
    auto fresh = processor->getPublishedGlobalSettings();
    EXPECT_FALSE (fresh.inputDb.has_value());
    EXPECT_FALSE (fresh.recordThresholdDb.has_value());
    EXPECT_EQ (fresh.lfos.size(), 66u);
    EXPECT_FALSE (fresh.lfos[50].enabled);
    EXPECT_EQ (fresh.lfos[50].period, 2.0);
    EXPECT_EQ (processor->getPublishedSelectedLoop(), std::nullopt);
    // Both fixture loops appear, and there is no selection because nothing was selected.
    EXPECT_EQ (processor->getPublishedControlState()->loops.size(), 2u);
}

// The audio block never waits for a poster and, once warm, neither
// allocates nor frees while it applies and publishes edits.
TEST_F (ControlMailbox, AudioBlockNeverWaitsAndAppliesEditsWithoutAllocating)
{
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    buffer.clear();
    processor->prepareToPlay (48000.0, 256);

    for (int i = 0; i < 8; ++i) // every mailbox and snapshot slot gets its records
    {
        processor->setLoopControls (first, controlsWithPan (0.1 * i));
        processor->setLoopControls (second, controlsWithPan (-0.1 * i));
        processor->setSelectedLoop (i % 2 == 0 ? first : second);
        processor->syncControlState();
    }

    // This post is left pending so the counted block has an edit to apply and publish.
    processor->setLoopControls (first, controlsWithPan (0.7));
    {
        test::ScopedAllocationCounter counter;
        processor->processBlock (buffer, midi);
        EXPECT_EQ (counter.allocations(), 0u);
        EXPECT_EQ (counter.deallocations(), 0u);
        EXPECT_EQ (counter.lockWaits(), 0u);
    }
    EXPECT_EQ (live (first)->settings.pan, 0.7);
    EXPECT_EQ (processor->getPublishedLoopControls (first)->settings.pan, 0.7); // published in that block

    // With a poster holding the mailbox the block goes on without the edit.
    processor->setLoopControls (first, controlsWithPan (-0.7));
    // Holding the mailbox lock stands in for a poster in the middle of a post. The block must skip
    // the apply instead of waiting, so pan stays 0.7. The queued -0.7 lands at the next block.
    auto& lock = Access::mailboxLock (*processor);
    lock.enter();
    processor->processBlock (buffer, midi);
    lock.exit();
    EXPECT_EQ (live (first)->settings.pan, 0.7);
    processor->processBlock (buffer, midi);
    EXPECT_EQ (live (first)->settings.pan, -0.7);
}

} // namespace
} // namespace kelo
