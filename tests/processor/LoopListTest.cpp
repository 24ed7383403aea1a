/*
 * These tests check the processor's list of loops through the test rig's makeProcessor, smallLoop
 * and loopNumbers helpers. A new processor starts with one long loop, and later loops take the
 * smallest free number from 1 to 16. The tests also check creation refusals and their error texts,
 * window limits, settings a new loop inherits, and removal. Changes to the handle list reach
 * readers only through published copies, which the next processed block can replace once no reader
 * holds them. The last test pins the handle-key and hash values so that any change to them shows.
 */
#include "ProcessorRig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelo
{
namespace
{

using test::loopNumbers;

TEST (LoopList, FirstLoopHasEightySecondsOfBufferAndPlaysTenToSeventy)
{
    auto processor = test::makeProcessor();
    ASSERT_TRUE (processor->isEngineReady());
    ASSERT_EQ (processor->getLoopEntries().size(), 1u);

    const auto& first = processor->getLoopEntries().front();
    EXPECT_EQ (first.loopNumber, 1);
    // 3,840,000 frames is 80 s at 48 kHz. The window below, from 10 s to 70 s, is 60 s of it.
    EXPECT_EQ (first.audioL.size(), 3840000u);
    EXPECT_EQ (first.audioR.size(), 3840000u);
    EXPECT_EQ (first.midiChannelMode, 1u); // the first loop listens to any channel

    // The engine reports the window in seconds, not frames.
    const auto window = processor->getEngine().getLoopWindow (first.handle);
    ASSERT_EQ (window.status, EngineStatus::ok);
    EXPECT_DOUBLE_EQ (window.start, 10.0);
    EXPECT_DOUBLE_EQ (window.end, 70.0);

    const auto settings = processor->getLoopSettings (first.handle);
    ASSERT_TRUE (settings.has_value());
    EXPECT_EQ (settings->midiChannelMode, 1u);
    EXPECT_DOUBLE_EQ (settings->loopStartSeconds, 10.0); // as the engine reports it
    EXPECT_DOUBLE_EQ (settings->loopLengthSeconds, 60.0);

    EXPECT_EQ (processor->getLoopHandles(), std::vector<VoiceHandle> { first.handle });

    // A later loop listens to no channel.
    const auto second = processor->addLoop();
    ASSERT_TRUE (second.has_value());
    EXPECT_EQ (processor->findLoopEntry (*second)->midiChannelMode, 0u);
    EXPECT_EQ (processor->findLoopEntry (*second)->audioL.size(), 3840000u);
}

TEST (LoopList, NumbersAreTheSmallestFreeAndSixteenAtMost)
{
    auto processor = test::makeProcessor();
    // Loop 1 already exists, so three more small loops take numbers 2, 3 and 4.
    for (int i = 2; i <= 4; ++i)
        ASSERT_TRUE (test::smallLoop (*processor).has_value());
    EXPECT_EQ (loopNumbers (*processor), (std::vector<uint32_t> { 1, 2, 3, 4 }));

    ASSERT_TRUE (processor->removeLoop (*processor->findLoopByNumber (3)));
    EXPECT_EQ (loopNumbers (*processor), (std::vector<uint32_t> { 1, 2, 4 }));
    // With 3 freed, the next loop takes 3, the smallest free number, rather than 5.
    const auto refill = test::smallLoop (*processor);
    EXPECT_EQ (processor->lookupLoopNumber (*refill), 3u);

    juce::String error;
    // An explicit number is refused when it is in use or outside 1 to 16. Each refusal writes its
    // own error text.
    EXPECT_FALSE (test::smallLoop (*processor, 2, &error).has_value());
    EXPECT_EQ (error, "loop-number-in-use");
    EXPECT_FALSE (test::smallLoop (*processor, 17, &error).has_value());
    EXPECT_EQ (error, "invalid-loop-number");
    EXPECT_FALSE (test::smallLoop (*processor, 0, &error).has_value());
    EXPECT_EQ (error, "invalid-loop-number");
    // A request for zero frames is refused before any number is given out.
    EXPECT_FALSE (processor->createLoop (0, &error, std::nullopt, std::nullopt, std::nullopt).has_value());
    EXPECT_EQ (error, "required-frames-zero");

    // Number 9 is taken out of order. The fill loop then takes the smallest free numbers around
    // it, ending with all 16 in use.
    EXPECT_TRUE (test::smallLoop (*processor, 9).has_value());
    while (processor->getLoopEntries().size() < 16)
        ASSERT_TRUE (test::smallLoop (*processor).has_value());

    std::vector<uint32_t> all;
    for (uint32_t n = 1; n <= 16; ++n)
        all.push_back (n);
    EXPECT_EQ (loopNumbers (*processor), all);

    // A seventeenth loop finds no free number, and the list keeps its 16 entries and handles.
    EXPECT_FALSE (test::smallLoop (*processor, std::nullopt, &error).has_value());
    EXPECT_EQ (error, "no-free-loop-number");
    EXPECT_EQ (processor->getLoopEntries().size(), 16u);
    EXPECT_EQ (processor->getLoopHandles().size(), 16u);
}

TEST (LoopList, CreationRefusesOversizedBuffersWithTheAllocationText)
{
    auto processor = test::makeProcessor();
    // 16 loops of 80 s at 48 kHz is the most any single loop may ask for.
    EXPECT_EQ (processor->maxLoopBufferFrames(), 61440000u);

    juce::String error;
    // One frame over the limit is refused, and so is 2^32 - 1. Both give the same text, and
    // neither adds a loop, so only the first loop remains.
    EXPECT_FALSE (processor->createLoop (61440001u, &error, std::nullopt, std::nullopt, std::nullopt).has_value());
    EXPECT_EQ (error, "buffer-allocation-bad_alloc");
    EXPECT_FALSE (processor->createLoop (0xFFFFFFFFu, &error, std::nullopt, std::nullopt, std::nullopt).has_value());
    EXPECT_EQ (error, "buffer-allocation-bad_alloc");
    EXPECT_EQ (processor->getLoopEntries().size(), 1u);
}

TEST (LoopList, WindowStartAndLengthAreLimitedToTheBuffer)
{
    auto processor = test::makeProcessor();
    auto& engine = processor->getEngine();

    struct Case
    {
        std::optional<double> length, start;
        double expectedStart, expectedEnd;
    };
    // 48000-frame buffers (1 s).
    const Case cases[] = {
        { 0.25, 5.0, 0.75, 1.0 },              // start beyond the room: limited to buffer - window
        { 0.25, -2.0, 0.0, 0.25 },             // negative start: 0
        { 3.0, 0.5, 0.0, 1.0 },                // window longer than the buffer: the whole buffer
        { std::nullopt, std::nullopt, 0.0, 1.0 }, // default 60 s window, cut to the buffer
        { 0.0, 0.1, 0.1, 0.1 + 1.0 / 48000.0 }, // at least one frame
    };

    // Each case makes its loop and removes it again, so no case runs into the 16-loop limit.
    for (const auto& c : cases)
    {
        const auto loop = processor->createLoop (48000, nullptr, c.length, c.start, std::nullopt);
        ASSERT_TRUE (loop.has_value());
        const auto window = engine.getLoopWindow (*loop);
        // The window is given in seconds derived from frame counts, so a small tolerance is
        // allowed.
        EXPECT_NEAR (window.start, c.expectedStart, 1e-9);
        EXPECT_NEAR (window.end, c.expectedEnd, 1e-9);
        processor->removeLoop (*loop);
    }
}

// A new loop copies the sync flag of the highest-numbered loop, not that of loop 1 or of the loop
// made last.
TEST (LoopList, NewLoopCopiesDawSyncFromTheHighestNumberedLoop)
{
    auto processor = test::makeProcessor();
    const auto first = processor->getLoopEntries().front().handle;
    const auto third = test::smallLoop (*processor, 3);
    ASSERT_TRUE (third.has_value());

    // Loop 1 syncs, loop 3 (the highest number) does not.
    LoopSettings synced = *processor->getLoopSettings (first);
    synced.dawSyncEnabled = true;
    ASSERT_TRUE (processor->applyLoopSettings (first, synced, windowKeep, true, nullptr));

    // Loop 3 is the highest number and does not sync, so loop 2 does not either, even though loop
    // 1 does.
    const auto second = test::smallLoop (*processor); // takes number 2, created last
    EXPECT_FALSE (processor->getLoopSettings (*second)->dawSyncEnabled);

    LoopSettings thirdSettings = *processor->getLoopSettings (*third);
    thirdSettings.dawSyncEnabled = true;
    ASSERT_TRUE (processor->applyLoopSettings (*third, thirdSettings, windowKeep, true, nullptr));
    // Now loop 3 syncs, so the new loop, number 4, starts synced.
    const auto fourth = test::smallLoop (*processor);
    EXPECT_TRUE (processor->getLoopSettings (*fourth)->dawSyncEnabled);
}

TEST (LoopList, InputSlotsCountTheOtherLoopsInListOrder)
{
    // The loops are created in the order 5, 3, 2. The expected slots below still run 1, 2, 5, in
    // number order.
    auto processor = test::makeProcessor();
    test::smallLoop (*processor, 5);
    test::smallLoop (*processor, 3);
    test::smallLoop (*processor, 2);
    const auto three = *processor->findLoopByNumber (3);

    // Loop 3 skips itself, so its slots 0 to 2 hold the other three loops. Slot 3 and beyond hold
    // nothing.
    EXPECT_EQ (processor->getInputSlotLoopNumber (three, 0), 1u);
    EXPECT_EQ (processor->getInputSlotLoopNumber (three, 1), 2u);
    EXPECT_EQ (processor->getInputSlotLoopNumber (three, 2), 5u);
    EXPECT_EQ (processor->getInputSlotLoopNumber (three, 3), std::nullopt);
    EXPECT_EQ (processor->getInputSlotLoopNumber (three, 15), std::nullopt);
    // A handle the processor never gave out has no slots.
    EXPECT_EQ (processor->getInputSlotLoopNumber (VoiceHandle { 9, 9 }, 0), std::nullopt);

    // Numbers 0 and 17 are out of range, and 4 is in range but unused. All three find nothing.
    EXPECT_EQ (processor->findLoopByNumber (0), std::nullopt);
    EXPECT_EQ (processor->findLoopByNumber (17), std::nullopt);
    EXPECT_EQ (processor->findLoopByNumber (4), std::nullopt);
    EXPECT_FALSE (processor->isLoopNumberInUse (4));
    EXPECT_TRUE (processor->isLoopNumberInUse (5));
}

TEST (LoopList, RemovingLoopsForgetsTheirStateAndTheOnlyLoopCanGo)
{
    auto processor = test::makeProcessor();
    const auto first = processor->getLoopEntries().front().handle;
    const auto second = test::smallLoop (*processor);
    // Syncing publishes the controls of the new loop, which is what the removal below must
    // withdraw.
    processor->syncControlState();
    ASSERT_TRUE (processor->getPublishedLoopControls (*second).has_value());

    processor->setSelectedLoop (*second);
    processor->syncControlState();
    ASSERT_EQ (processor->getPublishedSelectedLoop(), second);

    // Removing the selected loop also drops its applied state and published controls, and clears
    // the published selection.
    EXPECT_TRUE (processor->removeLoop (*second));
    EXPECT_FALSE (processor->getAppliedLoopState (*second).has_value());
    EXPECT_FALSE (processor->getPublishedLoopControls (*second).has_value());
    EXPECT_EQ (processor->getPublishedSelectedLoop(), std::nullopt);
    EXPECT_EQ (processor->getLoopHandles(), std::vector<VoiceHandle> { first });
    EXPECT_FALSE (processor->removeLoop (*second)); // gone already

    // The only remaining loop can be removed too, which leaves the list empty.
    EXPECT_TRUE (processor->removeLoop (first));
    EXPECT_TRUE (processor->getLoopEntries().empty());
    EXPECT_TRUE (processor->getLoopHandles().empty());

    // In an empty list, the next loop takes number 1.
    const auto again = processor->addLoop();
    ASSERT_TRUE (again.has_value());
    EXPECT_EQ (processor->lookupLoopNumber (*again), 1u);
    EXPECT_EQ (processor->findLoopEntry (*again)->midiChannelMode, 1u); // first in an empty list
}

TEST (LoopList, HandleListHeldByReadersIsPublishedByTheNextBlock)
{
    auto processor = test::makeProcessor();
    std::vector<std::shared_ptr<const std::vector<VoiceHandle>>> pins;
    // The pins start with the one-loop list. They then add the lists of 2, 3 and 4 loops, each
    // held while the next loop is made.
    pins.push_back (processor->getPublishedLoopHandles());
    while (pins.size() < 4) // every copy the list keeps is being read
    {
        test::smallLoop (*processor);
        pins.push_back (processor->getPublishedLoopHandles());
    }

    const auto late = test::smallLoop (*processor);
    // The handle list still holds 4 loops: the list with the fifth loop has not been published
    // yet.
    EXPECT_EQ (processor->getLoopHandles().size(), 4u); // not yet

    // Releasing the pins frees the held copies. The 64-frame block that follows then publishes the
    // list with the fifth loop last.
    pins.clear();
    test::runBlock (*processor, 64, 0.0f);
    const auto handles = processor->getLoopHandles();
    ASSERT_EQ (handles.size(), 5u);
    EXPECT_EQ (handles.back(), *late);
}

TEST (LoopList, LoopKeyRotatesTheHandleAndHashesWithFnv1a)
{
    const VoiceHandle handle { 3, 1 };
    // The first field lands in the high 32 bits and the second in the low 32 bits: {3, 1} becomes
    // 0x0000000300000001.
    EXPECT_EQ (voiceHandleKey (handle), 0x0000000300000001ull);

    LoopKeyHash hash;
    // The expected hashes are fixed values. Any change to how keys are hashed changes them and
    // fails the test.
    EXPECT_EQ (hash (0), size_t (0xa8c7f832281a39c5ull));
    EXPECT_EQ (hash (voiceHandleKey (handle)), size_t (0x69bd35421fcc2557ull));
    EXPECT_EQ (hash (0x0102030405060708ull), size_t (0x0c6d4496e17859d5ull));

    // Handles are equal only when both fields match.
    EXPECT_TRUE ((VoiceHandle { 3, 1 } == handle));
    EXPECT_FALSE ((VoiceHandle { 3, 2 } == handle));
    EXPECT_FALSE ((VoiceHandle { 4, 1 } == handle));
}

} // namespace
} // namespace kelo
