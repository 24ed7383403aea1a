/*
 * Tests duplicating a loop. The fixture gives a loop a one-second stereo ramp, windows it to its
 * middle half, changes pan, send and live-input settings, starts it playing and runs one block.
 * Each test then duplicates that loop: one checks what the copy carries over, one that a failed
 * copy leaves the loop set unchanged, and one that unknown handles and a full list give nothing.
 */
#include "ProcessorRig.h"

#include <gtest/gtest.h>

namespace kelo
{
namespace
{

class DuplicateLoop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = test::makeProcessor();
        auto& engine = processor->getEngine();

        // One second of a ramp, playing its middle half.
        source = *processor->createLoop (48000, nullptr, 1.0, 0.0, std::nullopt);
        std::vector<double> left (48000), right (48000);
        for (size_t i = 0; i < left.size(); ++i)
        {
            // The left channel rises from 0 towards 1 and the right mirrors it, so the two
            // channels differ.
            left[i] = double (i) / 48000.0;
            right[i] = -left[i];
        }
        LoopAudioRestore restore;
        restore.left = left.data();
        restore.right = right.data();
        restore.numFrames = 48000;
        // Frames 12000 to 36000 of 48000 are the 0.25 to 0.75 fractions the copy's window is
        // checked against.
        restore.windowStartFrame = 12000;
        restore.windowEndFrame = 36000;
        restore.recordedEndFrame = 48000;
        restore.sampleRate = 48000;
        ASSERT_EQ (engine.restoreLoopAudio (source, restore), EngineStatus::ok);

        LoopSettings settings = *processor->getLoopSettings (source);
        settings.pan = -0.5;
        settings.sendBus1 = 0.25;
        settings.inputLivePercent = 40.0;
        ASSERT_TRUE (processor->applyLoopSettings (source, settings, windowKeep, true, nullptr));
        ASSERT_EQ (engine.recordCommand (source, uint8_t (RecordCommandKind::play)), EngineStatus::ok);
        // One block lets the play command and settings take effect before any test duplicates the
        // loop.
        test::runBlock (*processor, 256, 0.0f);
    }

    std::unique_ptr<KELOProcessor> processor;
    VoiceHandle source;
};

TEST_F (DuplicateLoop, CopyHoldsTheAudioWindowSettingsAndTransport)
{
    const auto copy = processor->duplicateLoop (source);
    ASSERT_TRUE (copy.has_value());
    // The copy is the third loop, so it takes number 3 and the handle count reaches 3.
    EXPECT_EQ (processor->lookupLoopNumber (*copy), 3u);

    const auto* original = processor->findLoopEntry (source);
    const auto* duplicate = processor->findLoopEntry (*copy);
    ASSERT_NE (duplicate, nullptr);
    // The copy's audio fields compare equal to the source's.
    EXPECT_EQ (duplicate->audioL, original->audioL);
    EXPECT_EQ (duplicate->audioR, original->audioR);

    // A block runs before the engine's window for the copy is read.
    test::runBlock (*processor, 256, 0.0f);
    auto& engine = processor->getEngine();
    const auto window = engine.getLoopWindow (*copy);
    EXPECT_NEAR (window.start, 0.25, 1e-9);
    EXPECT_NEAR (window.end, 0.75, 1e-9);

    const auto settings = processor->getLoopSettings (*copy);
    ASSERT_TRUE (settings.has_value());
    EXPECT_EQ (settings->pan, -0.5);
    EXPECT_EQ (settings->sendBus1, 0.25);
    EXPECT_EQ (settings->inputLivePercent, 40.0);
    EXPECT_DOUBLE_EQ (settings->playbackRate, 1.0);

    EXPECT_TRUE (engine.getLoopStatus (*copy).isPlaying);
    EXPECT_TRUE (processor->getPublishedLoopControls (*copy).has_value());
    EXPECT_EQ (processor->getLoopHandles().size(), 3u);
}

TEST_F (DuplicateLoop, FailureLeavesTheLoopSetAsItWas)
{
    // The engine loses the source behind the processor's back: its status can
    // no longer be read once the copy exists.
    ASSERT_EQ (processor->getEngine().deleteLoop (source), EngineStatus::ok);
    const auto before = processor->getLoopHandles();

    EXPECT_FALSE (processor->duplicateLoop (source).has_value());
    EXPECT_EQ (processor->getLoopHandles(), before);
    EXPECT_EQ (processor->getLoopEntries().size(), before.size());
    EXPECT_FALSE (processor->isLoopNumberInUse (3));

    // The slot the copy took is free again.
    const auto next = test::smallLoop (*processor);
    ASSERT_TRUE (next.has_value());
    EXPECT_EQ (processor->lookupLoopNumber (*next), 3u);
}

TEST_F (DuplicateLoop, UnknownOrFullListsGiveNothing)
{
    // This handle is not in the processor's list.
    EXPECT_FALSE (processor->duplicateLoop (VoiceHandle { 12, 4 }).has_value());
    // Loops are added until there are 16 entries, the count at which duplication gives nothing.
    while (processor->getLoopEntries().size() < 16)
        test::smallLoop (*processor);
    EXPECT_FALSE (processor->duplicateLoop (source).has_value());
    EXPECT_EQ (processor->getLoopEntries().size(), 16u);
}

} // namespace
} // namespace kelo
