// LoopEngine loop operations: create and delete with slots and generations,
// load and restore, transport, jumps, window changes and the status queries.

#include "EngineRig.h"
#include "TestNumbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kelo
{
namespace
{
using test::EngineRig;

using test::nan;
using test::inf;

// At this rig's rate of 48000 frames a second (96000 frames report 2.0 s below), a 48000-frame
// buffer holds 1 s. So a 0.5 s window after 0.5 s of pre-roll ends exactly at the capacity.
TEST (LoopEngineCreate, AWindowEndingAtTheCapacityFitsAndALongerOneUsesNoSlot)
{
    EngineRig rig;
    const auto fits = rig.create (48000, 0.5, 0.5);
    ASSERT_EQ (fits.status, EngineStatus::ok);
    EXPECT_EQ (fits.handle.index, 0u);
    EXPECT_EQ (fits.handle.generation, 1u);

    // Each row must be refused. 0.5 + 0.6 ends at 1.1 s, past the buffer, and 1.5 s is longer than
    // it. Zero, negative and non-finite lengths are refused, as are negative or non-finite
    // pre-rolls and 1e300 in either field.
    const struct
    {
        double length, preRoll;
    } refused[] = {
        { 0.6, 0.5 }, { 1.5, 0.0 }, { 0.0, 0.0 }, { -1.0, 0.0 }, { nan, 0.0 }, { inf, 0.0 },
        { 0.5, -0.1 }, { 0.5, nan }, { 0.5, inf }, { 1e300, 0.0 }, { 0.5, 1e300 },
    };
    // Each refused create must also return the invalid handle.
    for (const auto& r : refused)
    {
        const auto created = rig.create (48000, r.length, r.preRoll);
        EXPECT_EQ (created.status, EngineStatus::invalidArgument) << r.length << " " << r.preRoll;
        EXPECT_EQ (created.handle, VoiceHandle::invalid());
    }

    // Nothing of the refused creates holds a slot.
    const auto next = rig.create (48000, 0.25);
    ASSERT_EQ (next.status, EngineStatus::ok);
    EXPECT_EQ (next.handle.index, 1u);

    // Missing buffers are the voice's refusal; the slot is free again.
    auto d = rig.descriptor (48000, 0.5);
    d.right = nullptr;
    EXPECT_EQ (rig.engine->createLoop (d).status, EngineStatus::invalidArgument);
    EXPECT_EQ (rig.create (48000, 0.25).handle.index, 2u);
}

TEST (LoopEngineCreate, SlotsRunOutAndComeBackWithANewGeneration)
{
    EngineRig rig;
    std::vector<VoiceHandle> handles;
    // Sixteen creates fill every slot of the default rig; the seventeenth is refused.
    for (int i = 0; i < 16; ++i)
    {
        const auto created = rig.create (4800, 0.05);
        ASSERT_EQ (created.status, EngineStatus::ok);
        handles.push_back (created.handle);
    }

    const auto seventeenth = rig.create (4800, 0.05);
    EXPECT_EQ (seventeenth.status, EngineStatus::capacityExceeded);
    EXPECT_EQ (seventeenth.handle, VoiceHandle::invalid());

    const VoiceHandle old = handles[3];
    ASSERT_EQ (rig.engine->deleteLoop (old), EngineStatus::ok);
    const auto reused = rig.create (4800, 0.05);
    ASSERT_EQ (reused.status, EngineStatus::ok);
    EXPECT_EQ (reused.handle.index, 3u);
    // The lowest free index, 3, is reused with a generation one higher, which makes handles[3]
    // stale.
    EXPECT_EQ (reused.handle.generation, old.generation + 1);

    // Every call with the old handle is refused, deleteLoop included, so a second delete cannot
    // reach the new loop in slot 3.
    EXPECT_EQ (rig.engine->getLoopStatus (old).status, EngineStatus::invalidVoiceId);
    EXPECT_EQ (rig.engine->setPan (old, 0.5, 0.0), EngineStatus::invalidVoiceId);
    EXPECT_EQ (rig.engine->jumpToSeconds (old, 0.0), EngineStatus::invalidVoiceId);
    EXPECT_EQ (rig.engine->deleteLoop (old), EngineStatus::invalidVoiceId);
    EXPECT_EQ (rig.engine->getLoopStatus (reused.handle).status, EngineStatus::ok);
}

// A deleted loop leaves nothing behind for the next loop in its slot.
TEST (LoopEngineCreate, DeleteResetsTheSlotsVoiceSendsAndRouting)
{
    EngineRig rig;
    const auto a = rig.createSineLoop (4800, 100.0);
    const auto b = rig.create (4800, 0.1).handle;
    rig.engine->setPan (a, -0.5, 0.0);
    rig.engine->setPostLowpassHz (a, 2000.0);
    rig.engine->setReverbSend (a, 0.7);
    rig.engine->setLiveInputLevels (a, 1.0, 1.0);
    rig.engine->setLoopToLoopInput (a, b, 1.0, 1.0);
    rig.engine->setLoopToLoopInput (b, a, 0.5, 0.5);
    rig.engine->setPlaybackEnabled (a, true);
    // 9600 frames are two passes of the 4800-frame loop, so the cycle count is above zero before
    // the delete.
    ASSERT_EQ (rig.renderFrames (9600), EngineStatus::ok);
    ASSERT_GT (rig.engine->getCycleCount (a).count, 0u);

    ASSERT_EQ (rig.engine->deleteLoop (a), EngineStatus::ok);
    const auto again = rig.create (4800, 0.1).handle;
    // The new loop must land in a's slot for the checks below to mean anything.
    ASSERT_EQ (again.index, a.index);
    ASSERT_EQ (rig.render (64), EngineStatus::ok);

    const auto status = rig.engine->getLoopStatus (again);
    EXPECT_EQ (status.panTarget, 0.0);
    EXPECT_EQ (status.isPlaying, 0);
    EXPECT_EQ (rig.engine->getCycleCount (again).count, 0u);
    // 18000 Hz is what this slot reports after the delete, not the 2000 Hz set on a.
    EXPECT_EQ (rig.engine->getVoice (again.index)->getPostFilters().getLowpassHz(), 18000.0);
    // The send ramp for this index targets zero, so a's 0.7 reverb send is gone.
    EXPECT_EQ (rig.engine->getMasterBus().getSends().ramp (0, again.index).target, 0.0);
    const auto live = rig.engine->getRouting()->getLiveInputLevels (again.index);
    EXPECT_EQ (live.left, 0.0);
    EXPECT_EQ (live.right, 0.0);
}

TEST (LoopEngineStatus, RightAfterCreateThePositionIsTheWindowStart)
{
    EngineRig rig;
    // A 96000-frame buffer is 2 s; the 0.5 s window starts after 0.25 s of pre-roll and ends at
    // 0.75 s.
    const auto loop = rig.create (96000, 0.5, 0.25);
    ASSERT_EQ (loop.status, EngineStatus::ok);

    const auto s = rig.engine->getLoopStatus (loop.handle);
    EXPECT_EQ (s.status, EngineStatus::ok);
    // The head sits at the window start, so both phases are 0.
    EXPECT_EQ (s.positionSeconds, 0.25);
    EXPECT_EQ (s.windowLengthSeconds, 0.5);
    EXPECT_EQ (s.bufferSeconds, 2.0);
    EXPECT_EQ (s.windowPhase, 0.0);
    EXPECT_EQ (s.extentStartSeconds, 0.25);
    EXPECT_EQ (s.extentEndSeconds, 0.75);
    EXPECT_EQ (s.extentPhase, 0.0);
    EXPECT_EQ (s.sampleRateRatio, 1.0);
    EXPECT_EQ (s.isPlaying, 0);
    EXPECT_EQ (s.volumeDbCurrent, 0.0);

    // A handle to an unused slot is refused, yet its status still carries ratios of 1.0 and
    // position 0.
    const auto stale = rig.engine->getLoopStatus ({ 5, 1 });
    EXPECT_EQ (stale.status, EngineStatus::invalidVoiceId);
    EXPECT_EQ (stale.sampleRateRatio, 1.0);
    EXPECT_EQ (stale.activeHeadRate, 1.0);
    EXPECT_EQ (stale.positionSeconds, 0.0);
}

TEST (LoopEngineStatus, WindowPhaseWrapsAndExtentPhaseDoesNot)
{
    EngineRig rig;
    // A 4 s buffer with a 2 s window from 1 s to 3 s; with nothing loaded the extent spans the
    // same 1 s to 3 s.
    const auto loop = rig.create (4 * 48000, 2.0, 1.0).handle;

    ASSERT_EQ (rig.engine->jumpToSeconds (loop, 0.5), EngineStatus::ok); // 0.5 s before the window
    auto s = rig.engine->getLoopStatus (loop);
    EXPECT_EQ (s.positionSeconds, 0.5);
    // (0.5 - 1.0) / 2.0 = -0.25, wrapped into [0, 1) gives 0.75.
    EXPECT_EQ (s.windowPhase, 0.75);
    // The extent phase keeps the sign: -0.25, before the extent's start.
    EXPECT_EQ (s.extentPhase, -0.25);

    // Non-finite jumps are refused and leave the head at 0.5 s.
    EXPECT_EQ (rig.engine->jumpToSeconds (loop, nan), EngineStatus::invalidArgument);
    EXPECT_EQ (rig.engine->jumpToSeconds (loop, inf), EngineStatus::invalidArgument);
    EXPECT_EQ (rig.engine->getLoopStatus (loop).positionSeconds, 0.5);
}

TEST (LoopEngineTransport, RecordCommandKindsAreCheckedFirst)
{
    LoopEngine unprepared;
    // Kinds 9 and 6 are refused as invalidArgument before the engine checks that it is prepared;
    // kind 2 passes that check and then fails as invalidState.
    EXPECT_EQ (unprepared.recordCommand ({ 0, 1 }, 9), EngineStatus::invalidArgument);
    EXPECT_EQ (unprepared.recordCommand ({ 0, 1 }, 6), EngineStatus::invalidArgument);
    EXPECT_EQ (unprepared.recordCommand ({ 0, 1 }, 2), EngineStatus::invalidState);

    EngineRig rig;
    // Once prepared, with no loop created, the same kind fails on the handle instead.
    EXPECT_EQ (rig.engine->recordCommand ({ 0, 1 }, 2), EngineStatus::invalidVoiceId);
}

TEST (LoopEngineTransport, PlayTogglesAndStopPublishesWhereItStopped)
{
    EngineRig rig;
    const auto loop = rig.createSineLoop (48000, 480.0);

    // The loop is 1 s long, so 24000 frames of play leave the head at 0.5 s.
    ASSERT_EQ (rig.engine->recordCommand (loop, static_cast<uint8_t> (RecordCommandKind::togglePlay)), EngineStatus::ok);
    ASSERT_EQ (rig.renderFrames (24000), EngineStatus::ok);
    EXPECT_EQ (rig.engine->getLoopStatus (loop).isPlaying, 1);
    EXPECT_NEAR (rig.engine->getLoopStatus (loop).positionSeconds, 0.5, 1e-9);
    EXPECT_GT (std::abs (rig.outLeft[20000]), 0.0);

    ASSERT_EQ (rig.engine->recordCommand (loop, static_cast<uint8_t> (RecordCommandKind::stop)), EngineStatus::ok);
    ASSERT_EQ (rig.renderFrames (4800), EngineStatus::ok);
    const auto stopped = rig.engine->getLoopStatus (loop);
    // isPlaying is already 0 one block span after the stop command.
    EXPECT_EQ (stopped.isPlaying, 0);
    // Stopped heads stay where they stopped, once the stop fade is over.
    ASSERT_EQ (rig.renderFrames (4800), EngineStatus::ok);
    EXPECT_EQ (rig.engine->getLoopStatus (loop).positionSeconds, stopped.positionSeconds);
    EXPECT_NEAR (rig.outLeft.back(), 0.0, 1e-30); // the tape chain's states decay

    // Two toggles, each followed by a block, start the loop and then stop it again.
    ASSERT_EQ (rig.engine->recordCommand (loop, static_cast<uint8_t> (RecordCommandKind::togglePlay)), EngineStatus::ok);
    ASSERT_EQ (rig.render (64), EngineStatus::ok);
    EXPECT_EQ (rig.engine->getLoopStatus (loop).isPlaying, 1);
    ASSERT_EQ (rig.engine->recordCommand (loop, static_cast<uint8_t> (RecordCommandKind::togglePlay)), EngineStatus::ok);
    ASSERT_EQ (rig.render (64), EngineStatus::ok);
    EXPECT_EQ (rig.engine->getLoopStatus (loop).isPlaying, 0);
}

TEST (LoopEngineJumps, ExtentFractionsClampAndRefuseNonFiniteValuesFirst)
{
    EngineRig rig;
    // The buffer is 2 s with a 1 s window from 0.5 s. Extent fraction 1.5 would reach 0.5 + 1.5 =
    // 2.0 s and is clamped to the extent's end at 1.5 s. Fraction 0.25 gives 0.75 s.
    const auto loop = rig.create (96000, 1.0, 0.5).handle;

    ASSERT_EQ (rig.engine->jumpToExtentFraction (loop, 1.5), EngineStatus::ok);
    EXPECT_EQ (rig.engine->getLoopStatus (loop).positionSeconds, 1.5);
    ASSERT_EQ (rig.engine->jumpToExtentFraction (loop, 0.25), EngineStatus::ok);
    EXPECT_EQ (rig.engine->getLoopStatus (loop).positionSeconds, 0.75);
    ASSERT_EQ (rig.engine->jumpToWindowFraction (loop, 0.5), EngineStatus::ok);
    EXPECT_EQ (rig.engine->getLoopStatus (loop).positionSeconds, 1.0);
    // Window fractions past 1 are refused rather than clamped.
    EXPECT_EQ (rig.engine->jumpToWindowFraction (loop, 1.5), EngineStatus::invalidArgument);

    EXPECT_EQ (rig.engine->jumpToExtentFraction (loop, nan), EngineStatus::invalidArgument);
    // A NaN fraction is refused before the handle is looked up, so even {9, 9} gets
    // invalidArgument; with 0.5 the handle check fails instead.
    EXPECT_EQ (rig.engine->jumpToExtentFraction ({ 9, 9 }, nan), EngineStatus::invalidArgument);
    EXPECT_EQ (rig.engine->jumpToExtentFraction ({ 9, 9 }, 0.5), EngineStatus::invalidVoiceId);

    // The heads follow the published position.
    ASSERT_EQ (rig.render (64), EngineStatus::ok);
    // The loop is not playing, so the block leaves the active head at 1.0 s, frame 48000.
    EXPECT_EQ (rig.engine->getVoice (loop.index)->getHeads().activePhase(), 48000.0);
}

TEST (LoopEngineWindow, ImmediateChecks)
{
    EngineRig rig;
    const auto loop = rig.create (96000, 1.0).handle;

    // The refused rows are an empty window, a negative start, a reversed window and NaN ends; 0.25
    // to 1.5 fits the 2 s buffer.
    const struct
    {
        double start, end;
        EngineStatus status;
    } cases[] = {
        { 2.0, 2.0, EngineStatus::invalidArgument }, { -0.1, 1.0, EngineStatus::invalidArgument },
        { 1.0, 0.5, EngineStatus::invalidArgument }, { nan, 1.0, EngineStatus::invalidArgument },
        { 0.0, nan, EngineStatus::invalidArgument }, { 0.25, 1.5, EngineStatus::ok },
    };
    for (const auto& c : cases)
        EXPECT_EQ (rig.engine->setLoopWindow (loop, c.start, c.end), c.status) << c.start << " " << c.end;

    EXPECT_EQ (rig.engine->setLoopLengthSeconds (loop, 0.0), EngineStatus::invalidArgument);
    // 2.5 s is longer than the 2 s buffer. Unlike an infinite start, which the next test accepts
    // and clamps, an infinite length is refused.
    EXPECT_EQ (rig.engine->setLoopLengthSeconds (loop, 2.5), EngineStatus::invalidArgument);
    EXPECT_EQ (rig.engine->setLoopLengthSeconds (loop, inf), EngineStatus::invalidArgument);
    EXPECT_EQ (rig.engine->setLoopStartSeconds (loop, -1.0), EngineStatus::invalidArgument);
    EXPECT_EQ (rig.engine->setLoopStartSeconds (loop, nan), EngineStatus::invalidArgument);
    // Equal fractions would make an empty window.
    EXPECT_EQ (rig.engine->setLoopWindowFractions (loop, 0.5, 0.5), EngineStatus::invalidArgument);
    EXPECT_EQ (rig.engine->setLoopWindowFractions (loop, nan, 0.5), EngineStatus::invalidArgument);
}

// Window changes land at the next block, each with its event.
TEST (LoopEngineWindow, ChangesTakeEffectAtTheNextBlock)
{
    EngineRig rig;
    const auto loop = rig.create (96000, 1.0).handle;
    // One block and an event drain first, so each count below sees only that change's
    // windowApplied event.
    ASSERT_EQ (rig.render (64), EngineStatus::ok);
    rig.events();

    const auto windowAfter = [&rig, loop] (EngineStatus set)
    {
        EXPECT_EQ (set, EngineStatus::ok);
        EXPECT_EQ (rig.render (64), EngineStatus::ok);
        EXPECT_EQ (EngineRig::count (rig.events(), EngineEventKind::windowApplied, loop.index), 1u);
        return rig.engine->getLoopWindow (loop);
    };

    auto w = windowAfter (rig.engine->setLoopLengthSeconds (loop, 0.5));
    EXPECT_EQ (w.start, 0.0);
    // Changing the length keeps the start at 0.
    EXPECT_EQ (w.end, 0.5);

    // Far beyond the buffer (or infinitely far): the window ends at the capacity.
    for (double start : { 100.0, inf })
    {
        w = windowAfter (rig.engine->setLoopStartSeconds (loop, start));
        // The 0.5 s length is kept and the start is pulled back until the window ends at 2.0 s.
        EXPECT_EQ (w.start, 1.5);
        EXPECT_EQ (w.end, 2.0);
    }

    w = windowAfter (rig.engine->setLoopStartSeconds (loop, 0.25));
    EXPECT_EQ (w.start, 0.25);
    EXPECT_EQ (w.end, 0.75);

    // Without content the fractions refer to the window itself.
    w = windowAfter (rig.engine->setLoopWindowFractions (loop, 0.5, 1.5));
    // The old window runs from 0.25 to 0.75 s. Fraction 0.5 gives 0.25 + 0.25 = 0.5. Fraction 1.5
    // would give 1.0 and is clamped to the old end, 0.75.
    EXPECT_EQ (w.start, 0.5);
    EXPECT_EQ (w.end, 0.75);
    const auto fractions = rig.engine->getLoopWindowFractions (loop);
    EXPECT_EQ (fractions.start, 0.0);
    EXPECT_EQ (fractions.end, 1.0);
    // The new window, 0.5 to 0.75 s, spans 0 to 1 of itself and is 0.25 s long.
    EXPECT_EQ (rig.engine->getLoopLengthSeconds (loop).value, 0.25);
}

TEST (LoopEngineAudio, LoadSetsWindowSpanAndSourceRate)
{
    EngineRig rig;
    // A 2 s buffer with a 1 s window from 0.5 s.
    const auto loop = rig.create (96000, 1.0, 0.5).handle;
    std::vector<double> left (44100, 0.25), right (44100, -0.25);

    // A null left buffer gives nullPointer. Zero frames, or more than the 96000-frame capacity,
    // give invalidArgument. An unknown handle gives invalidVoiceId.
    EXPECT_EQ (rig.engine->loadLoopAudio (loop, { nullptr, right.data(), 44100, 44100.0 }), EngineStatus::nullPointer);
    EXPECT_EQ (rig.engine->loadLoopAudio (loop, { left.data(), right.data(), 0, 44100.0 }), EngineStatus::invalidArgument);
    EXPECT_EQ (rig.engine->loadLoopAudio (loop, { left.data(), right.data(), 96001, 44100.0 }), EngineStatus::invalidArgument);
    EXPECT_EQ (rig.engine->loadLoopAudio ({ 7, 1 }, { left.data(), right.data(), 100, 44100.0 }), EngineStatus::invalidVoiceId);

    ASSERT_EQ (rig.engine->loadLoopAudio (loop, { left.data(), right.data(), 44100, 44100.0 }), EngineStatus::ok);
    // A load moves the head to 0 at once, before any block runs.
    EXPECT_EQ (rig.engine->getLoopStatus (loop).positionSeconds, 0.0);
    ASSERT_EQ (rig.render (64), EngineStatus::ok);

    const auto s = rig.engine->getLoopStatus (loop);
    // Its seconds are the file's: 44,100 frames are one second of it.
    EXPECT_EQ (s.sampleRateRatio, 44100.0 / 48000.0);
    EXPECT_EQ (s.windowLengthSeconds, 1.0);
    EXPECT_EQ (s.extentStartSeconds, 0.0);
    EXPECT_EQ (s.extentEndSeconds, 1.0);
    // Buffer seconds are also counted at the source rate: 96000 / 44100, about 2.18 s.
    EXPECT_EQ (s.bufferSeconds, 96000.0 / 44100.0);
    EXPECT_EQ (rig.engine->getLoopSourceSampleRate (loop).value, 44100.0);
    const auto entry = rig.engine->getStore()->getEntry (loop.index);
    EXPECT_EQ (entry.recordedStart, 0u);
    EXPECT_EQ (entry.recordedEnd, 44100u);

    // With content, fractions refer to the content extent.
    ASSERT_EQ (rig.engine->setLoopWindowFractions (loop, 0.25, 0.75), EngineStatus::ok);
    ASSERT_EQ (rig.render (64), EngineStatus::ok);
    const auto fractions = rig.engine->getLoopWindowFractions (loop);
    // Near, not equal: fractions of 44100 frames do not round exactly.
    EXPECT_NEAR (fractions.start, 0.25, 1e-9);
    EXPECT_NEAR (fractions.end, 0.75, 1e-9);

    EXPECT_EQ (rig.engine->clearLoop (loop), EngineStatus::ok);
    // clearLoop zeroes the rig's buffer without waiting for a block; frame 100 held 0.25 from the
    // load.
    EXPECT_EQ (rig.buffers[0][100], 0.0);
}

TEST (LoopEngineAudio, RestoreMapsARecordedSpanIntoTheWindow)
{
    EngineRig rig;
    const auto loop = rig.create (48000, 0.5).handle;
    std::vector<double> audio (1000, 0.5);

    // The recorded span 5000..6000 and window 5200..5800 are shifted so the recorded span starts
    // at frame 0. That gives window 200..800, with the head at its start.
    LoopAudioRestore r { audio.data(), audio.data(), 1000, 5200, 5800, 5000, 6000, 48000, 0 };
    ASSERT_EQ (rig.engine->restoreLoopAudio (loop, r), EngineStatus::ok);
    EXPECT_EQ (rig.engine->getLoopStatus (loop).positionSeconds, 200.0 / 48000.0);
    ASSERT_EQ (rig.render (64), EngineStatus::ok);

    const auto entry = rig.engine->getStore()->getEntry (loop.index);
    EXPECT_EQ (entry.windowStart, 200u);
    EXPECT_EQ (entry.windowEnd, 800u);
    EXPECT_EQ (entry.recordedStart, 0u);
    EXPECT_EQ (entry.recordedEnd, 1000u);
    EXPECT_EQ (rig.buffers[0][0], 0.5);
    EXPECT_EQ (rig.buffers[0][999], 0.5);

    // The refused rows are, in order: a null buffer, zero frames, a zero rate, an empty window, a
    // window starting before the recorded span, a window ending past the 1000 frames, and a
    // recorded span one frame longer than the audio.
    const struct
    {
        LoopAudioRestore restore;
        EngineStatus status;
    } refused[] = {
        { { nullptr, audio.data(), 1000, 200, 800, 0, 1000, 48000, 0 }, EngineStatus::nullPointer },
        { { audio.data(), audio.data(), 0, 200, 800, 0, 1000, 48000, 0 }, EngineStatus::invalidArgument },
        { { audio.data(), audio.data(), 1000, 200, 800, 0, 1000, 0, 0 }, EngineStatus::invalidArgument },
        { { audio.data(), audio.data(), 1000, 800, 800, 0, 1000, 48000, 0 }, EngineStatus::invalidArgument },
        { { audio.data(), audio.data(), 1000, 100, 800, 200, 1000, 48000, 0 }, EngineStatus::invalidArgument },
        { { audio.data(), audio.data(), 1000, 200, 1001, 0, 1001, 48000, 0 }, EngineStatus::invalidArgument },
        { { audio.data(), audio.data(), 1000, 5200, 5800, 5000, 6001, 48000, 0 }, EngineStatus::invalidArgument },
    };
    for (const auto& c : refused)
        EXPECT_EQ (rig.engine->restoreLoopAudio (loop, c.restore), c.status);
}

// The store mirrors the voice's recorded span after every block, so the
// voice must hold the restored span too, or its pre- and post-roll are lost.
TEST (LoopEngineAudio, ARestoredLoopKeepsItsPreAndPostRoll)
{
    EngineRig rig;
    const auto loop = rig.create (48000, 0.5).handle;
    std::vector<double> audio (6000, 0.25);

    // Here both spans already lie within the 6000 frames and come back unchanged.
    LoopAudioRestore r { audio.data(), audio.data(), 6000, 1000, 5000, 400, 5600, 48000, 44100 };
    ASSERT_EQ (rig.engine->restoreLoopAudio (loop, r), EngineStatus::ok);
    rig.engine->setPlaybackEnabled (loop, true);
    ASSERT_EQ (rig.renderFrames (9600), EngineStatus::ok);

    const auto entry = rig.engine->getStore()->getEntry (loop.index);
    EXPECT_EQ (entry.windowStart, 1000u);
    EXPECT_EQ (entry.windowEnd, 5000u);
    EXPECT_EQ (entry.recordedStart, 400u);
    EXPECT_EQ (entry.recordedEnd, 5600u);
    const auto status = rig.engine->getLoopStatus (loop);
    EXPECT_EQ (status.sampleRateRatio, 44100.0 / 48000.0);
    // The content extent is the restored recorded span, not the whole audio.
    EXPECT_EQ (status.extentStartSeconds, 400.0 / 44100.0);
    EXPECT_EQ (status.extentEndSeconds, 5600.0 / 44100.0);
    // Playing changes nothing of the restored audio, the frames outside the
    // recorded span included (a later save stores them as they came back).
    for (const size_t frame : { 0, 399, 400, 5599, 5600, 5999 })
        EXPECT_EQ (rig.buffers[0][frame], 0.25) << frame;
}

// A host saves right after it restores, before any block has run: what the
// engine reports of the loop's rate is already the restored audio's.
TEST (LoopEngineAudio, RightAfterARestoreTheLoopReportsItsAudiosRate)
{
    EngineRig rig;
    const auto loop = rig.create (48000, 0.5).handle;
    std::vector<double> audio (6000, 0.25);
    const LoopAudioRestore r { audio.data(), audio.data(), 6000, 1000, 5000, 400, 5600, 44100, 44100 };
    ASSERT_EQ (rig.engine->restoreLoopAudio (loop, r), EngineStatus::ok);

    EXPECT_EQ (rig.engine->getLoopSourceSampleRate (loop).value, 44100.0);
    EXPECT_EQ (rig.engine->getLoopStatus (loop).sampleRateRatio, 44100.0 / 48000.0);
    // The window start of 1000 frames is reported in the audio's own seconds.
    EXPECT_EQ (rig.engine->getLoopWindow (loop).start, 1000.0 / 44100.0);
    LoopSnapshot snapshot;
    // The ratio starts at 0, so an out-parameter left untouched would show.
    double ratio = 0.0;
    ASSERT_EQ (rig.engine->takeLoopSnapshot (loop, snapshot, ratio), EngineStatus::ok);
    EXPECT_EQ (ratio, 44100.0 / 48000.0);
}

TEST (LoopEngineQueries, HeadSnapshotsListBothHeads)
{
    EngineRig rig;
    const auto loop = rig.createSineLoop (4800, 100.0);
    rig.engine->setPlaybackEnabled (loop, true);
    // After 256 frames of play, the active head is listed first at full level and the other as
    // inactive.
    ASSERT_EQ (rig.render (256), EngineStatus::ok);

    const auto heads = rig.engine->getHeadSnapshots (loop);
    ASSERT_EQ (heads.status, EngineStatus::ok);
    ASSERT_EQ (heads.value.size(), 2u);
    EXPECT_EQ (heads.value[0].role, HeadRole::active);
    EXPECT_EQ (heads.value[1].role, HeadRole::inactive);
    EXPECT_EQ (heads.value[0].level, 1.0);

    const auto stale = rig.engine->getHeadSnapshots ({ 3, 1 });
    EXPECT_EQ (stale.status, EngineStatus::invalidVoiceId);
    // A stale handle gets an empty head list, yet getLoopWindowFractions still reports an end of
    // 1.0.
    EXPECT_TRUE (stale.value.empty());
    EXPECT_EQ (rig.engine->getCycleCount ({ 3, 1 }).status, EngineStatus::invalidVoiceId);
    EXPECT_EQ (rig.engine->isRecording ({ 3, 1 }).status, EngineStatus::invalidVoiceId);
    EXPECT_EQ (rig.engine->getLoopWindowFractions ({ 3, 1 }).end, 1.0);
}

} // namespace
} // namespace kelo
