/*
 * Tests a loop voice driven through a test rig: the events it pushes to a queue, its cycle count,
 * how it checks block arguments, and its send outputs. They also check the hand-off of control
 * calls into the audio thread. A voice reports a transport change at most once per block, and a
 * wrap at the exact frame where it happens. While a processing flag is set, calls from other
 * threads go into a bounded mailbox and act at the start of the next block. Other tests check that
 * the queries answer with commanded state, and that processing neither allocates nor waits while
 * another thread drives the voice.
 */
#include "VoiceRig.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace kelo
{
namespace
{

using test::VoiceRig;

TEST (LoopVoiceEventsTest, EachWrapReportsItsFrameAndCountsACycle)
{
    // The window is 1024 frames long, so the fraction 0.9375 places the head at 960.
    VoiceRig rig (2048, 0, 1024);
    rig.clock = 5000;
    ASSERT_EQ (rig.voice.jumpToWindowFraction (0.9375), EngineStatus::ok); // silent move to 960
    rig.voice.setPlaybackEnabled (true);
    // From 960 the head reaches the window end after 64 frames, so the wrap lands at offset 63 of
    // the block, at frame 5000 + 63. The transport change lands at offset 0.
    rig.render (256);

    auto events = rig.events();
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0].kind, EngineEventKind::transportChanged);
    EXPECT_EQ (events[0].offsetInBlock, 0u);
    EXPECT_EQ (events[0].frameTime, 5000u);
    EXPECT_EQ (events[0].loopIndex, 3u);
    EXPECT_EQ (events[1].kind, EngineEventKind::loopWrapped);
    EXPECT_EQ (events[1].offsetInBlock, 63u);
    EXPECT_EQ (events[1].frameTime, 5063u);
    EXPECT_EQ (rig.voice.cycleCount(), 1u);

    // Five more wraps in five more loop lengths, one event each; backwards too.
    rig.render (5 * 1024);
    events = rig.events();
    ASSERT_EQ (events.size(), 5u);
    // Each later wrap comes one window (1024 frames) after the one before. Its block offset is
    // taken modulo the 256-frame block: for example, (63 + 1024) % 256 = 63.
    for (size_t k = 0; k < events.size(); ++k)
    {
        EXPECT_EQ (events[k].kind, EngineEventKind::loopWrapped);
        EXPECT_EQ (events[k].frameTime, 5063u + 1024u * (k + 1));
        EXPECT_EQ (events[k].offsetInBlock, (63u + 1024u * (k + 1)) % 256u);
    }
    EXPECT_EQ (rig.voice.cycleCount(), 6u);

    // Running backwards, four windows' worth of frames still give exactly four wrap events.
    rig.voice.setPlaybackRate (-1.0);
    rig.render (4 * 1024);
    EXPECT_EQ (rig.events().size(), 4u);
}

TEST (LoopVoiceEventsTest, TransportChangesAreReportedOncePerBlock)
{
    // The window covers the whole 48000-frame buffer, so none of these short renders reach a wrap.
    VoiceRig rig (48000, 0, 48000);
    rig.render (256);
    EXPECT_TRUE (rig.events().empty());

    rig.voice.setPlaybackEnabled (true);
    rig.voice.setPlaybackEnabled (true); // no change
    // The change is reported in the second block, at frame 256, not in the first, and only once
    // across both blocks.
    rig.render (256);
    rig.render (256);
    auto events = rig.events();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].kind, EngineEventKind::transportChanged);
    EXPECT_EQ (events[0].frameTime, 256u);

    // Turning playback off and back on within one block leaves a single report at the block's
    // start.
    rig.voice.setPlaybackEnabled (false);
    rig.voice.setPlaybackEnabled (true);
    rig.render (256);
    events = rig.events();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].offsetInBlock, 0u);

    rig.render (1024); // playing, nothing wraps: nothing to report
    EXPECT_TRUE (rig.events().empty());
}

TEST (LoopVoiceEventsTest, VoicesWithoutQueueOrNumberReportNothing)
{
    // `noVoiceId` and a null event queue each suppress events. Wrapping still counts cycles: 3000
    // frames over a 1024-frame window wrap at frames 1024 and 2048, which is two cycles.
    VoiceRig unnumbered (4096, 0, 1024, 0.01, LoopVoice::noVoiceId);
    VoiceRig unbound (4096, 0, 1024);
    unbound.voice.setEventQueues (nullptr);

    for (auto* rig : { &unnumbered, &unbound })
    {
        rig->voice.setPlaybackEnabled (true);
        rig->render (3000);
        EXPECT_TRUE (rig->events().empty());
        EXPECT_EQ (rig->voice.cycleCount(), 2u);
    }
}

TEST (LoopVoiceEventsTest, AFreshVoiceRendersExactZeros)
{
    VoiceRig rig (48000, 0, 48000);
    rig.fillSine (100.0, 0.9);
    // The output is pre-filled with 1.0 and the buffer holds a sine, so only a voice that writes
    // exact zeros passes the check.
    std::fill (rig.outLeft.begin(), rig.outLeft.end(), 1.0);
    rig.render (4096);

    for (size_t i = 0; i < rig.outLeft.size(); ++i)
    {
        ASSERT_EQ (rig.outLeft[i], 0.0) << i;
        ASSERT_EQ (rig.outRight[i], 0.0) << i;
    }
    EXPECT_TRUE (rig.events().empty());
}

TEST (LoopVoiceEventsTest, BlockArgumentsAreCheckedBeforeAnythingIsWritten)
{
    VoiceRig rig (4096, 0, 1024);
    rig.voice.setPlaybackEnabled (true);
    std::vector<double> in (64, 0.0), out (64, 9.0);

    VoiceBlock block;
    block.liveInputLeft = in.data();
    // Only `liveInputRight` is null; the check at `out[0]` shows that the refusal happens before
    // any output is written.
    block.liveInputRight = nullptr;
    block.loopInputRight = in.data();
    block.outputLeft = block.outputRight = out.data();
    block.numFrames = 64;
    rig.voice.beginBlock (100);
    EXPECT_EQ (rig.voice.process (block), EngineStatus::nullPointer);
    EXPECT_EQ (out[0], 9.0);

    block.liveInputRight = in.data();
    // A zero-length block succeeds and leaves the frame clock at the value given to `beginBlock`.
    block.numFrames = 0;
    EXPECT_EQ (rig.voice.process (block), EngineStatus::ok);
    EXPECT_EQ (rig.voice.getFrameClock(), 100u);
    EXPECT_TRUE (rig.events().empty()); // the pending transport change waits for a real block

    // A voice the rig never prepared refuses to process and writes nothing.
    LoopVoice unprepared;
    block.numFrames = 64;
    EXPECT_EQ (unprepared.process (block), EngineStatus::invalidState);
    EXPECT_EQ (out[0], 9.0);
}

TEST (LoopVoiceEventsTest, SendsCarryTheOutputTimesTheirLevels)
{
    VoiceRig rig (4096, 0, 4096);
    rig.fillSine (64.0, 0.5);
    rig.voice.setPlaybackEnabled (true);
    rig.voice.setReverbSend (0.25);

    std::vector<double> in (512, 0.0), outL (512), outR (512);
    // Every send buffer is pre-filled with -1.0, so a buffer left unwritten is easy to spot.
    std::vector<double> sends[8];
    for (auto& s : sends)
        s.assign (512, -1.0);

    VoiceBlock block;
    block.liveInputLeft = block.liveInputRight = in.data();
    block.outputLeft = outL.data();
    block.outputRight = outR.data();
    for (int k = 0; k < 3; ++k)
    {
        block.sendLeft[k] = sends[2 * k].data();
        block.sendRight[k] = sends[2 * k + 1].data();
    }
    // Pair 3 gets only a left buffer; the check at the end shows that such a half-pair is left
    // untouched.
    block.sendLeft[3] = sends[6].data(); // half a pair is not written
    block.numFrames = 512;
    ASSERT_EQ (rig.voice.process (block), EngineStatus::ok);

    for (size_t i = 0; i < 512; ++i)
    {
        // The checks expect output × 0.25 on the left of pair 0 and the right of pair 1, and zero
        // on pair 2.
        ASSERT_EQ (sends[0][i], outL[i] * 0.25);
        ASSERT_EQ (sends[3][i], outR[i] * 0.25);
        ASSERT_EQ (sends[4][i], 0.0); // send level 2 has no setter
    }
    EXPECT_EQ (sends[6][0], -1.0);
}

// While the engine processes, calls from other threads are handed to the
// audio thread and take effect at the start of the voice's next block.
TEST (LoopVoiceHandOffTest, HandedOffCallsActAtTheNextBlock)
{
    VoiceRig rig (8192, 0, 4096);
    // A raised flag makes the voice treat itself as running inside the engine, so control calls go
    // into the mailbox.
    std::atomic<bool> processing { true };
    rig.voice.setHandOffFlag (&processing);
    rig.render (256);

    EXPECT_EQ (rig.voice.setPlaybackEnabled (true), EngineStatus::ok);
    EXPECT_EQ (rig.voice.jumpToWindowFraction (0.5), EngineStatus::ok);
    rig.voice.setVolumeGain (0.5);
    // The query answers with the commanded state; the heads have not moved.
    EXPECT_TRUE (rig.voice.isPlaying());
    EXPECT_FALSE (rig.voice.getHeads().isRequested());
    EXPECT_EQ (rig.voice.volumeTarget(), 0.5);
    EXPECT_EQ (rig.voice.volumeCurrent(), 1.0);

    rig.render (256);
    EXPECT_TRUE (rig.voice.isPlaying());
    EXPECT_EQ (rig.voice.volumeCurrent(), 0.5);
    // Play, then the jump: the fade-in head crossfades to the middle.
    EXPECT_EQ (rig.voice.getHeads().activePhase(), 2048.0 + 256.0);
    const auto events = rig.events();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].kind, EngineEventKind::transportChanged);
    EXPECT_EQ (events[0].frameTime, 256u);

    // A full mailbox refuses further calls instead of blocking or allocating.
    int accepted = 0;
    // The mailbox holds 64 calls. The 65th call and any later one return `queueOverflow` until a
    // block drains the mailbox.
    while (rig.voice.jumpTo (0.01, 1.0) == EngineStatus::ok)
        ++accepted;
    EXPECT_EQ (accepted, 64);
    EXPECT_EQ (rig.voice.setPlaybackEnabled (false), EngineStatus::queueOverflow);
    rig.render (256);
    EXPECT_EQ (rig.voice.setPlaybackEnabled (false), EngineStatus::ok);
}

TEST (LoopVoiceHandOffTest, ProcessNeverAllocatesOrWaits)
{
    VoiceRig rig (48000, 0, 9000);
    rig.fillSine (97.3, 0.5);
    std::atomic<bool> processing { true };
    rig.voice.setHandOffFlag (&processing);
    rig.voice.setPostHighpassHz (80.0);
    rig.voice.setPostLowpassHz (5000.0);
    rig.voice.tapeChain().setBassBoostDb (6.0);
    // Rendering once before counting lets the rig's buffers and the filter settings settle outside
    // the counted region. The reserves keep the rig's own output vectors from growing inside it.
    rig.renderBlock (512); // buffers of the rig itself grow here, outside the count
    rig.outLeft.reserve (200000);
    rig.outRight.reserve (200000);

    test::ScopedAllocationCounter counter;
    rig.voice.setPlaybackEnabled (true);
    for (int i = 0; i < 200; ++i)
    {
        // Jumps and pan changes go through the mailbox at scattered blocks, so the counted path
        // includes hand-off and crossfades.
        if (i % 20 == 5)
            rig.voice.jumpToWindowFraction (0.25);
        if (i % 50 == 7)
            rig.voice.setPan (-0.5 + 0.01 * i);
        rig.renderBlock (512);
    }
    rig.voice.setPlaybackEnabled (false);
    rig.renderBlock (512);

    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_EQ (counter.lockWaits(), 0u);
    EXPECT_GT (rig.voice.cycleCount(), 5u);
}

// Another thread drives a running voice the way the editor and scripts do.
// Under ThreadSanitizer this proves the hand-over free of races.
TEST (LoopVoiceHandOffTest, ControlFromAnotherThreadWhileProcessing)
{
    VoiceRig rig (48000, 0, 12000);
    rig.fillSine (50.0, 0.5);
    std::atomic<bool> processing { true };
    rig.voice.setHandOffFlag (&processing);
    rig.voice.setPlaybackEnabled (true);

    std::atomic<bool> done { false };
    std::thread controller ([&]
    {
        int n = 0;
        while (! done.load())
        {
            rig.voice.setPlaybackRate (n % 3 == 0 ? -1.5 : 0.75);
            rig.voice.setPan (std::sin (n * 0.1));
            rig.voice.setPostLowpassHz (1000.0 + (n % 7) * 500.0);
            rig.voice.tapeChain().setBassBoostDb (n % 5);
            rig.voice.jumpToWindowFraction ((n % 10) / 10.0);
            if (n % 13 == 0)
                rig.voice.setPlaybackEnabled (n % 26 != 0);
            // A query from the control thread must always see two heads and a finite position,
            // however the calls interleave.
            const auto heads = rig.voice.collectHeadSnapshots();
            if (heads.size() != 2 || ! std::isfinite (rig.voice.positionSeconds()))
                ADD_FAILURE();
            ++n;
            std::this_thread::yield();
        }
    });

    // The test thread acts as the audio thread, rendering 400 blocks of 256 frames while the
    // controller thread issues calls.
    for (int block = 0; block < 400; ++block)
        rig.renderBlock (256);
    done = true;
    controller.join();

    for (double v : rig.outLeft)
        ASSERT_TRUE (std::isfinite (v));
}

} // namespace
} // namespace kelo
