/*
 * Tests of record toggling, the record chain, auto-truncation and following the host transport,
 * all driven through processBlock with blocks of a constant signal. setGlobals writes the
 * threshold, chain and truncation flags into the published global settings, and recording reads
 * the engine's loop status. Since a toggle is only carried out by the next block, each check runs
 * a block between the toggle and the status it reads. The transport test flips its play head's
 * presence and playing state between blocks.
 */
#include "ProcessorRig.h"

#include <gtest/gtest.h>

namespace kelo
{
namespace
{

// Starts from the published settings, so every field other than the three given keeps its value.
void setGlobals (KELOProcessor& p, double thresholdDb, bool chain, bool truncation)
{
    auto globals = p.getPublishedGlobalSettings();
    globals.recordThresholdDb = thresholdDb;
    globals.recordChainEnabled = chain;
    globals.autoTruncationEnabled = truncation;
    p.setGlobalSettings (globals);
}

bool recording (KELOProcessor& p, VoiceHandle loop)
{
    return p.getEngine().getLoopStatus (loop).isRecording != 0;
}

TEST (RecordControl, ToggleStartsAtOnceWithoutThresholdAndArmsWithOne)
{
    auto processor = test::makeProcessor();
    const auto loop = *test::smallLoop (*processor);
    auto& requests = KELOProcessorTestAccess::thresholdRequests (*processor);

    // At -120 dB the toggle queues no threshold request, and the next block starts recording even
    // on silence.
    setGlobals (*processor, -120.0, false, false);
    ASSERT_TRUE (processor->toggleLoopRecord (loop));
    EXPECT_TRUE (requests.empty());
    test::runBlock (*processor, 64, 0.0f);
    EXPECT_TRUE (recording (*processor, loop));
    ASSERT_TRUE (processor->toggleLoopRecord (loop)); // stops
    test::runBlock (*processor, 64, 0.0f);
    EXPECT_FALSE (recording (*processor, loop));

    // -110 dB is a threshold, but below -100 dB its level is 0: the next block fires on its first frame.
    setGlobals (*processor, -110.0, false, false);
    ASSERT_TRUE (processor->toggleLoopRecord (loop));
    EXPECT_EQ (requests.size(), 1u);
    EXPECT_TRUE (processor->findLoopEntry (loop)->thresholdArmed);
    test::runBlock (*processor, 64, 0.0f);
    EXPECT_TRUE (requests.empty());
    EXPECT_TRUE (recording (*processor, loop));
}

TEST (RecordControl, ToggleOfAnArmedLoopCancelsTheRequestAndStartsNothing)
{
    auto processor = test::makeProcessor();
    const auto loop = *test::smallLoop (*processor);
    setGlobals (*processor, -20.0, false, false);
    ASSERT_TRUE (processor->toggleLoopRecord (loop));
    ASSERT_EQ (KELOProcessorTestAccess::thresholdRequests (*processor).size(), 1u);

    // A second toggle while armed removes the queued request and clears thresholdArmed, so even a
    // loud block of 0.9 afterwards starts no recording.
    ASSERT_TRUE (processor->toggleLoopRecord (loop));
    EXPECT_TRUE (KELOProcessorTestAccess::thresholdRequests (*processor).empty());
    EXPECT_FALSE (processor->findLoopEntry (loop)->thresholdArmed);
    test::runBlock (*processor, 64, 0.9f);
    EXPECT_FALSE (recording (*processor, loop));
}

TEST (RecordControl, ChainRecordsTheLoopsAfterTheStartOneCycleEach)
{
    auto processor = test::makeProcessor();
    std::vector<VoiceHandle> loops;
    for (uint32_t n = 2; n <= 4; ++n)
        loops.push_back (*test::smallLoop (*processor, n));
    setGlobals (*processor, -120.0, true, false);

    ASSERT_TRUE (processor->toggleLoopRecord (loops[0]));
    // After each block, order gains an entry only when the state changes: 0 for no loop recording,
    // the loop's number (index + 2, as the loops are numbers 2 to 4) for one, and -1 for more than
    // one.
    std::vector<int> order;
    for (int block = 0; block < 200; ++block)
    {
        test::runBlock (*processor, 256, 0.1f);
        int now = 0;
        for (size_t i = 0; i < loops.size(); ++i)
            if (recording (*processor, loops[i]))
                now = now == 0 ? int (i) + 2 : -1;
        if (order.empty() || order.back() != now)
            order.push_back (now);
    }
    // Each loop records in turn, never two at once, and then none does, with the chain inactive.
    EXPECT_EQ (order, (std::vector<int> { 2, 3, 4, 0 }));
    EXPECT_FALSE (KELOProcessorTestAccess::recordChain (*processor).active);
}

TEST (RecordControl, StoppingBeforeTheWrapTruncatesTheWindowToTheRecording)
{
    struct Case
    {
        bool truncation;
        int blocks;
        bool truncated;
    };
    // A 0.05 s window is 2400 frames: 8 blocks of 128 stay inside it, 40 wrap.
    for (const Case c : { Case { true, 8, true }, Case { false, 8, false }, Case { true, 40, false } })
    {
        auto processor = test::makeProcessor();
        const auto loop = *test::smallLoop (*processor);
        setGlobals (*processor, -120.0, false, c.truncation);
        test::runBlock (*processor, 128, 0.0f);
        const auto before = processor->getEngine().getLoopWindow (loop);

        ASSERT_TRUE (processor->toggleLoopRecord (loop));
        for (int b = 0; b < c.blocks; ++b)
            test::runBlock (*processor, 128, 0.2f);
        ASSERT_TRUE (processor->toggleLoopRecord (loop));
        // One more block carries out the stop before the window is read.
        test::runBlock (*processor, 128, 0.0f);

        const auto after = processor->getEngine().getLoopWindow (loop);
        const double length = after.end - after.start;
        // Truncated, the window is the 8 recorded blocks: 1024 frames, about 0.0213 s, within 2
        // frames; otherwise it keeps its earlier length.
        if (c.truncated)
            EXPECT_NEAR (length, 8 * 128 / 48000.0, 2.0 / 48000.0) << c.blocks;
        else
            EXPECT_NEAR (length, before.end - before.start, 1e-9) << c.truncation << " " << c.blocks;
    }
}

} // namespace
} // namespace kelo

namespace kelo
{
namespace
{

struct TestPlayHead : juce::AudioPlayHead
{
    // With present false it returns no position; otherwise only the playing flag is set.
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! present)
            return {};
        PositionInfo info;
        info.setIsPlaying (playing);
        return info;
    }

    bool present = true;
    bool playing = false;
};

TEST (HostTransport, StartsAndStopsDawSyncedLoopsButNotOnTheFirstBlock)
{
    for (const bool playingAtLoad : { false, true })
    {
        auto processor = test::makeProcessor();
        const auto synced = *test::smallLoop (*processor);
        const auto free = *test::smallLoop (*processor);
        auto settings = *processor->getLoopSettings (synced);
        settings.dawSyncEnabled = true;
        ASSERT_TRUE (processor->applyLoopSettings (synced, settings, windowKeep, true, nullptr));

        TestPlayHead playHead;
        processor->setPlayHead (&playHead);
        const auto playing = [&] (VoiceHandle loop)
        {
            test::runBlock (*processor, 64, 0.0f);
            return processor->getEngine().getLoopStatus (loop).isPlaying != 0;
        };

        playHead.playing = playingAtLoad;
        EXPECT_FALSE (playing (synced)) << playingAtLoad; // the first observation changes nothing

        playHead.playing = ! playingAtLoad;
        // The first change after that observation acts: stopped to playing starts the synced loop,
        // and playing to stopped leaves it stopped.
        EXPECT_EQ (playing (synced), ! playingAtLoad) << playingAtLoad;
        playHead.playing = true;
        EXPECT_TRUE (playing (synced));
        // The loop without dawSyncEnabled never follows the transport.
        EXPECT_FALSE (playing (free));

        // A block without a position forgets the state: the next one only observes.
        playHead.present = false;
        playing (synced);
        playHead.present = true;
        playHead.playing = false;
        // This block only observes the stopped transport, so the synced loop keeps playing until
        // the true-to-false change at the fourth block on.
        EXPECT_TRUE (playing (synced));
        playHead.playing = true;
        playing (synced);
        playHead.playing = false;
        EXPECT_FALSE (playing (synced));
        // Detaches the play head before the local TestPlayHead goes out of scope at the end of the
        // iteration.
        processor->setPlayHead (nullptr);
    }
}

} // namespace
} // namespace kelo
