/*
 * Checks LoopVoice's public behaviour one test at a time, each on a fresh VoiceRig or a bare
 * LoopVoice, so no state carries from one test to the next. The tests cover configuration refusal,
 * clamping setters, loading and clearing the buffer, stop fades, jumps, window changes, the reset
 * timer and tape stops, head snapshots and moves, and the isDebugSwitchOn rule. Most tests render
 * a known number of frames, then compare phases, head states and counters against values worked
 * out from the window bounds and the 48000 Hz frame rate the tests use.
 */
#include "DebugSwitch.h"
#include "VoiceRig.h"
#include "TestNumbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelo
{
namespace
{

using test::VoiceRig;
using test::nan;
using test::inf;

// Each case spoils one field of an otherwise valid config. A refused configure must leave the
// voice unprepared, which clear confirms by reporting invalidState.
TEST (LoopVoiceConfigTest, BadConfigurationsAreRefusedAndChangeNothing)
{
    std::vector<double> left (1000), right (1000);
    // Returns a new valid config on each call, so every case spoils its own copy; both channels
    // point at 1000-frame vectors matching the capacity.
    const auto good = [&]
    {
        LoopVoiceConfig c;
        c.sampleRate = 48000.0;
        c.left = left.data();
        c.right = right.data();
        c.capacityFrames = 1000;
        c.windowStartFrame = 100;
        c.windowEndFrame = 900;
        return c;
    };

    // spoil is a plain function pointer; the captureless lambdas in the table convert to it.
    struct Case
    {
        const char* name;
        void (*spoil) (LoopVoiceConfig&);
    };
    // A window end of 1001 is one past the capacity of 1000.
    const Case cases[] = {
        { "empty window", [] (LoopVoiceConfig& c) { c.windowEndFrame = c.windowStartFrame; } },
        { "end past capacity", [] (LoopVoiceConfig& c) { c.windowEndFrame = 1001; } },
        { "null right", [] (LoopVoiceConfig& c) { c.right = nullptr; } },
        { "rate 0", [] (LoopVoiceConfig& c) { c.sampleRate = 0.0; } },
        { "rate NaN", [] (LoopVoiceConfig& c) { c.sampleRate = nan; } },
        { "capacity 0", [] (LoopVoiceConfig& c) { c.capacityFrames = 0; } },
    };

    for (const auto& c : cases)
    {
        // A new voice per case, so one case's refusal cannot affect the next.
        LoopVoice voice;
        auto config = good();
        c.spoil (config);
        EXPECT_EQ (voice.configure (config), EngineStatus::invalidArgument) << c.name;
        EXPECT_FALSE (voice.isPrepared()) << c.name;
        EXPECT_EQ (voice.clear(), EngineStatus::invalidState) << c.name;
    }

    // After a good configure the recorded end equals the window end (900) and the content starts
    // at the window start (100), yet hasRecordedContent is still false.
    LoopVoice voice;
    EXPECT_EQ (voice.configure (good()), EngineStatus::ok);
    EXPECT_TRUE (voice.isPrepared());
    EXPECT_EQ (voice.windowStartFrame(), 100u);
    EXPECT_EQ (voice.recordedEndFrame(), 900u);
    EXPECT_EQ (voice.contentStartFrame(), 100u);
    EXPECT_FALSE (voice.hasRecordedContent());
    EXPECT_FALSE (voice.isPlaying());
}

TEST (LoopVoiceConfigTest, VoiceNumberSeedsTheNoteRandomiser)
{
    // The fifth rig argument is the voice number; both rigs use a 0.01 s fade.
    VoiceRig zero (1000, 0, 1000, 0.01, 0);
    VoiceRig one (1000, 0, 1000, 0.01, 1);
    // Voice 0 keeps the base constant as its state, and voice 1 gets that constant XORed with the
    // second constant.
    EXPECT_EQ (zero.voice.getNoteRandomState(), 0x9E3779B9u);
    EXPECT_EQ (one.voice.getNoteRandomState(), 0x9E3779B9u ^ 747796405u);
}

TEST (LoopVoiceParameterTest, SettersClampAndIgnoreValuesThatAreNotFinite)
{
    VoiceRig rig (1000, 0, 1000);
    auto& v = rig.voice;

    // The rate ramp target is the playback rate times the sample rate ratio: 3.0 × 0.5 = 1.5.
    v.setPlaybackRate (3.0);
    v.setSampleRateRatio (0.5);
    EXPECT_DOUBLE_EQ (v.getRateRamp().target, 1.5);
    // The product here would be -8 but the target is held at -4.
    v.setPlaybackRate (-4.0);
    v.setSampleRateRatio (2.0);
    EXPECT_DOUBLE_EQ (v.getRateRamp().target, -4.0);
    // A ratio of 0 stores 1.0 instead of keeping the earlier 2.0, and NaN also leaves 1.0.
    v.setSampleRateRatio (0.0);
    EXPECT_EQ (v.sampleRateRatio(), 1.0);
    v.setSampleRateRatio (nan);
    EXPECT_EQ (v.sampleRateRatio(), 1.0);

    // A NaN rate would reach a head's phase and its integer read index.
    v.setPlaybackRate (2.0);
    // NaN and infinity are ignored, so the rate stays 2.0; with the ratio at 1.0 the target is 2.0
    // as well.
    v.setPlaybackRate (nan);
    v.setPlaybackRate (inf);
    EXPECT_EQ (v.playbackRate(), 2.0);
    EXPECT_DOUBLE_EQ (v.getRateRamp().target, 2.0);

    // 10.0 is clamped to the stored ceiling, and a later NaN leaves that value unchanged.
    v.setVolumeGain (10.0);
    EXPECT_EQ (v.volumeTarget(), 3.9810717055349722);
    v.setVolumeGain (nan);
    EXPECT_EQ (v.volumeTarget(), 3.9810717055349722);
    // A pan below -1 is stored as -1.
    v.setPan (-3.0);
    EXPECT_EQ (v.panTarget(), -1.0);
    EXPECT_EQ (v.panCurrent(), -1.0); // immediate ramp

    // Cutoffs between 0 and 20 Hz are raised to 20, while 0, NaN and negative values store 0, and
    // anything above 20000 stores 20000.
    const struct { double in, stored; } keepFilter[] = { { 5.0, 20.0 }, { 0.0, 0.0 }, { nan, 0.0 }, { -3.0, 0.0 }, { 30000.0, 20000.0 } };
    for (const auto& c : keepFilter)
    {
        v.setBufferKeepFilterCutoffHz (c.in);
        EXPECT_EQ (v.getKeepFilterHz(), c.stored) << c.in;
    }

    // The NaN is ignored and the kept 0.5 s also reaches the heads; 20 s is clamped to 10 s.
    v.setFadeTimeSeconds (0.5);
    v.setFadeTimeSeconds (nan);
    EXPECT_EQ (v.getFadeTimeSeconds(), 0.5);
    EXPECT_EQ (v.getHeads().getFadeSeconds(), 0.5);
    v.setFadeTimeSeconds (20.0);
    EXPECT_EQ (v.getFadeTimeSeconds(), 10.0);

    // Each field is clamped on its own: attack to 20 s, NaN sustain to 1.0, note start to 100 %
    // and reset period to 60 s.
    NoteSettings notes;
    notes.attackSeconds = 30.0;
    notes.sustainLevel = nan;
    notes.noteStartPercent = 150.0;
    notes.resetEverySeconds = 100.0;
    v.setNoteSettings (notes);
    EXPECT_EQ (v.getNoteSettings().attackSeconds, 20.0);
    EXPECT_EQ (v.getNoteSettings().sustainLevel, 1.0);
    EXPECT_EQ (v.getNoteSettings().noteStartPercent, 100.0);
    EXPECT_EQ (v.getNoteSettings().resetEverySeconds, 60.0);
}

// A 0.01 s ramp is 480 frames at 48000 Hz. After 479 frames the volume is still above the target,
// and the 480th frame, rendered in a separate call, lands on it exactly, so the ramp carries
// across calls.
TEST (LoopVoiceParameterTest, VolumeRampsOverItsTimeAcrossBlocks)
{
    VoiceRig rig (48000, 0, 48000);
    rig.voice.setVolumeRampSeconds (0.01);
    rig.voice.setVolumeGain (0.5);
    EXPECT_EQ (rig.voice.volumeCurrent(), 1.0);
    EXPECT_EQ (rig.voice.volumeTarget(), 0.5);

    rig.render (479, 100);
    EXPECT_GT (rig.voice.volumeCurrent(), 0.5);
    rig.render (1);
    EXPECT_EQ (rig.voice.volumeCurrent(), 0.5);
}

// The buffer is first filled with 7.0, so the zeros past frame 600 show the load clears the rest
// of the capacity as well.
TEST (LoopVoiceBufferTest, LoadAudioFillsFromTheStartAndZeroesTheRest)
{
    VoiceRig rig (1000, 200, 800);
    std::fill (rig.left.begin(), rig.left.end(), 7.0);
    std::vector<double> source (600, 1.0);

    // A load resets the window to the loaded length, starting at frame 0, and resets the cycle
    // count.
    EXPECT_EQ (rig.voice.loadAudio (source.data(), source.data(), 600), EngineStatus::ok);
    EXPECT_EQ (rig.left[599], 1.0);
    EXPECT_EQ (rig.left[600], 0.0);
    EXPECT_EQ (rig.left[999], 0.0);
    EXPECT_EQ (rig.voice.windowStartFrame(), 0u);
    EXPECT_EQ (rig.voice.windowEndFrame(), 600u);
    EXPECT_EQ (rig.voice.recordedEndFrame(), 600u);
    EXPECT_EQ (rig.voice.contentEndFrame(), 600u);
    EXPECT_TRUE (rig.voice.hasRecordedContent());
    EXPECT_EQ (rig.voice.cycleCount(), 0u);

    // A load may fill the whole capacity; one frame more, a null channel or zero frames is
    // refused.
    std::vector<double> full (1000, 2.0), tooLong (1001, 2.0);
    EXPECT_EQ (rig.voice.loadAudio (full.data(), full.data(), 1000), EngineStatus::ok);
    EXPECT_EQ (rig.left[999], 2.0);
    EXPECT_EQ (rig.voice.loadAudio (tooLong.data(), tooLong.data(), 1001), EngineStatus::invalidArgument);
    EXPECT_EQ (rig.voice.loadAudio (full.data(), nullptr, 10), EngineStatus::nullPointer);
    EXPECT_EQ (rig.voice.loadAudio (full.data(), full.data(), 0), EngineStatus::invalidArgument);
}

// The engine stops a loop before it loads into it; the load's cut must not
// start the stopped loop again.
TEST (LoopVoiceBufferTest, LoadingIntoAPlayingLoopLeavesItSilent)
{
    VoiceRig rig (4000, 0, 4000);
    rig.fillSine (100.0, 0.5);
    rig.voice.setPlaybackEnabled (true);
    rig.render (2000);

    // The voice is stopped before the load, as the engine does.
    rig.voice.setPlaybackEnabled (false);
    std::vector<double> source (3000, 0.25);
    ASSERT_EQ (rig.voice.loadAudio (source.data(), source.data(), 3000), EngineStatus::ok);
    rig.render (4000);

    EXPECT_FALSE (rig.voice.isPlaying());
    EXPECT_FALSE (rig.voice.getHeads().isAudible());
    // Only the tape chain's DC blocker tail is left.
    for (size_t i = rig.outLeft.size() - 2000; i < rig.outLeft.size(); ++i)
        ASSERT_LT (std::abs (rig.outLeft[i]), 1e-6) << i;
    // After the load the reported position is 0.
    EXPECT_EQ (rig.voice.positionSeconds(), 0.0);
}

// Window 200 to 800 is 600 frames long, so 700 frames from the start cross its end once.
TEST (LoopVoiceBufferTest, ClearZeroesTheWholeCapacityAndKeepsPlaying)
{
    VoiceRig rig (1000, 200, 800);
    rig.fillRamp();
    rig.voice.setPlaybackEnabled (true);
    rig.render (700); // one wrap
    ASSERT_EQ (rig.voice.cycleCount(), 1u);

    // clear zeroes all 1000 frames, including those outside the window, and resets the cycle
    // count, while playback continues and the recorded start stays at the window start.
    EXPECT_EQ (rig.voice.clear(), EngineStatus::ok);
    for (size_t i = 0; i < 1000; ++i)
        ASSERT_EQ (rig.left[i], 0.0);
    EXPECT_TRUE (rig.voice.isPlaying());
    EXPECT_EQ (rig.voice.cycleCount(), 0u);
    EXPECT_EQ (rig.voice.recordedStartFrame(), 200u);
}

// While the stop fade runs, positionSeconds keeps reporting the stop point even though the head
// itself moves on. Once 600 frames have passed since the stop, the head reads back exactly that
// stop point.
TEST (LoopVoiceTransportTest, PositionDuringAStopFadeIsTheStopPosition)
{
    VoiceRig rig (48000, 0, 48000);
    rig.voice.setPlaybackEnabled (true);
    rig.render (4800);
    const double stopAt = rig.voice.headPositionSeconds();
    rig.voice.setPlaybackEnabled (false);
    rig.render (200);

    EXPECT_EQ (rig.voice.positionSeconds(), stopAt);
    EXPECT_GT (rig.voice.headPositionSeconds(), stopAt);
    rig.render (400);
    EXPECT_EQ (rig.voice.headPositionSeconds(), stopAt);
}

// After 64 frames from the window start of 1000 the phase is 1064; each refused jump below leaves
// it there.
TEST (LoopVoiceTransportTest, JumpEdgeCases)
{
    VoiceRig rig (4000, 1000, 2000);
    rig.voice.setPlaybackEnabled (true);
    rig.render (64);

    EXPECT_EQ (rig.voice.jumpToWindowFraction (1.5), EngineStatus::invalidArgument);
    EXPECT_EQ (rig.voice.jumpToWindowFraction (nan), EngineStatus::invalidArgument);
    EXPECT_EQ (rig.voice.jumpToWindowFraction (-0.1), EngineStatus::invalidArgument);
    EXPECT_EQ (rig.voice.jumpTo (nan, 1.0), EngineStatus::invalidArgument);
    EXPECT_EQ (rig.voice.jumpTo (0.03, nan), EngineStatus::invalidArgument);
    // The refused jumps did not move the active head.
    EXPECT_EQ (rig.voice.getHeads().activePhase(), 1064.0);

    // Fraction 1 lands on the window end and wraps to the start at once.
    EXPECT_EQ (rig.voice.jumpToWindowFraction (1.0), EngineStatus::ok);
    // The phase sits on the window end, 2000, until the next frame wraps it to 1000 and counts a
    // cycle.
    EXPECT_EQ (rig.voice.getHeads().activePhase(), 2000.0);
    rig.render (1);
    EXPECT_EQ (rig.voice.getHeads().activePhase(), 1000.0);
    EXPECT_EQ (rig.voice.cycleCount(), 1u);

    // jumpTo measures seconds from buffer frame 0, not from the window start: 1500 / 48000 s lands
    // on frame 1500. It also sets the active head's rate.
    EXPECT_EQ (rig.voice.jumpTo (1500.0 / 48000.0, -2.0), EngineStatus::ok);
    EXPECT_NEAR (rig.voice.getHeads().activePhase(), 1500.0, 1e-9);
    EXPECT_EQ (rig.voice.activeHeadRate(), -2.0);

    LoopVoice unprepared;
    EXPECT_EQ (unprepared.jumpToWindowFraction (0.5), EngineStatus::invalidState);
}

// 500 frames from the window start of 1000 put the head at phase 1500.
TEST (LoopVoiceTransportTest, WindowChangesCutOnlyWhenTheHeadFallsOutside)
{
    VoiceRig rig (10000, 1000, 3000);
    rig.voice.setPlaybackEnabled (true);
    rig.render (500); // phase 1500

    // 1500 lies inside 1200 to 2500, so there is no cut and the inactive head stays Stopped.
    EXPECT_EQ (rig.voice.setWindowFrames (1200, 2500), EngineStatus::ok);
    EXPECT_EQ (rig.voice.getHeads().activePhase(), 1500.0);
    EXPECT_EQ (rig.voice.getHeads().inactiveState(), HeadState::Stopped);

    // Outside: same offset modulo the new length (1500 - 400 = 1100, mod 300).
    EXPECT_EQ (rig.voice.setWindowFrames (100, 400), EngineStatus::ok);
    // The head is cut to the new place and fades in there.
    EXPECT_EQ (rig.voice.getHeads().activePhase(), 300.0);
    EXPECT_EQ (rig.voice.getHeads().activeState(), HeadState::FadeIn);

    // An empty window, a reversed window and an end past the 10000 frame capacity are all refused.
    const struct { uint32_t start, end; } refused[] = { { 500, 500 }, { 600, 500 }, { 0, 10001 } };
    for (const auto& c : refused)
        EXPECT_EQ (rig.voice.setWindowFrames (c.start, c.end), EngineStatus::invalidArgument);

    // While stopping nothing is cut, but playback resumes inside the window.
    rig.render (1000);
    rig.voice.setPlaybackEnabled (false);
    const double fadingPhase = rig.voice.getHeads().activePhase();
    EXPECT_EQ (rig.voice.setWindowFrames (5000, 5100), EngineStatus::ok);
    EXPECT_EQ (rig.voice.getHeads().activePhase(), fadingPhase);
    rig.render (1000);
    // The stop fade kept its old phase, but after it, the head's phase lies in the new window from
    // 5000 to 5100.
    const double resume = rig.voice.getHeads().activePhase();
    EXPECT_GE (resume, 5000.0);
    EXPECT_LT (resume, 5100.0);
}

// Window 1000 to 193000 is 192000 frames, which is 4 s at 48000 Hz, so a 2 s period is 96000
// frames and the first reset is due at frame 96000.
TEST (LoopVoiceTransportTest, ResetTimerCutsEveryPeriodCountedFromTheStart)
{
    // A 4 s window with a reset every 2 s to 50 %.
    VoiceRig rig (200000, 1000, 193000);
    NoteSettings notes;
    notes.resetEverySeconds = 2.0;
    notes.resetToPercent = 50.0;
    rig.voice.setNoteSettings (notes);
    rig.voice.setPlaybackEnabled (true);
    EXPECT_EQ (rig.voice.getNextResetFrame(), 96000u);

    for (int period = 1; period <= 2; ++period)
    {
        rig.render (95999);
        // The second period ends as the head reaches the window end and wraps.
        if (period == 1)
        {
            // In the first period no crossfade is running just before the reset.
            EXPECT_EQ (rig.voice.getHeads().inactiveState(), HeadState::Stopped);
        }
        rig.render (1);
        EXPECT_EQ (rig.voice.getHeads().activeState(), HeadState::FadeIn) << period;
        // The reset cuts to the 50 % point, 1000 + 96000, and the head has advanced one frame by
        // the time of this check.
        EXPECT_EQ (rig.voice.getHeads().activePhase(), 1000.0 + 96000.0 + 1.0) << period;
        // The next reset is counted from the start, one period further on each time.
        EXPECT_EQ (rig.voice.getNextResetFrame(), 96000u * static_cast<uint64_t> (period + 1));
    }
}

TEST (LoopVoiceTransportTest, TapeStopModeGlidesTheSpeed)
{
    VoiceRig rig (48000, 0, 48000);
    rig.voice.setTapeStopMode (static_cast<uint8_t> (TapeStopMode::StartStop));
    rig.voice.setPlaybackEnabled (true);
    // In StartStop mode a start begins at the minimum speed and glides to 1.0 within 481 frames.
    EXPECT_EQ (rig.voice.getTapeSpeed().speed, TapeSpeedRamp::minSpeed);
    rig.render (481);
    EXPECT_EQ (rig.voice.getTapeSpeed().speed, 1.0);
    rig.render (2000); // the fade-in covers its stretch of tape at the gliding speed
    ASSERT_EQ (rig.voice.getHeads().activeState(), HeadState::Playing);

    rig.voice.setPlaybackEnabled (false);
    // After 241 frames of the stop glide, the speed is halfway on the log scale and the heads are
    // still audible; 240 frames later it sits at the minimum and they are silent.
    rig.render (241);
    EXPECT_NEAR (rig.voice.getTapeSpeed().speed, 1.0 / std::sqrt (128.0), 1e-9); // halfway on a log scale
    EXPECT_TRUE (rig.voice.getHeads().isAudible());
    rig.render (240);
    EXPECT_EQ (rig.voice.getTapeSpeed().speed, TapeSpeedRamp::minSpeed);
    EXPECT_FALSE (rig.voice.getHeads().isAudible());

    // After switching to plain Stop mode, a start runs at full speed at once with no active glide.
    rig.voice.setTapeStopMode (static_cast<uint8_t> (TapeStopMode::Stop));
    rig.voice.setPlaybackEnabled (true);
    EXPECT_EQ (rig.voice.getTapeSpeed().speed, 1.0);
    EXPECT_FALSE (rig.voice.getTapeSpeed().active);
}

TEST (LoopVoiceQueryTest, SnapshotsListTheActiveThenTheInactiveHead)
{
    VoiceRig rig (4000, 1000, 2000);
    rig.voice.setPlaybackEnabled (true);
    // In the 1000-frame window 1000 to 2000, 1100 frames cross the end once: the active head fades
    // in at 1100, which is window phase 0.1.
    rig.render (1100); // wrapped 100 frames ago

    const auto heads = rig.voice.collectHeadSnapshots();
    ASSERT_EQ (heads.size(), 2u);
    EXPECT_EQ (heads[0].role, HeadRole::active);
    EXPECT_EQ (heads[0].state, static_cast<uint8_t> (HeadState::FadeIn));
    EXPECT_DOUBLE_EQ (heads[0].positionSeconds, 1100.0 / 48000.0);
    EXPECT_NEAR (heads[0].windowPhase, 0.1, 1e-12);
    EXPECT_EQ (heads[0].level, 1.0);
    EXPECT_EQ (heads[1].role, HeadRole::inactive);
    EXPECT_EQ (heads[1].releasing, 1);
    // The releasing head is at 2100, which wraps into the window at 1100, the same phase 0.1.
    EXPECT_NEAR (heads[1].windowPhase, 0.1, 1e-12); // 2100 wraps to the same place

    // windowPhase wraps its argument into the window first: 500 becomes 1500, which is phase 0.5.
    // wrapIntoWindow adds or subtracts the 1000-frame length: 2250 becomes 1250 and 750 becomes
    // 1750.
    EXPECT_DOUBLE_EQ (rig.voice.windowPhase (500.0), 0.5);
    EXPECT_DOUBLE_EQ (rig.voice.wrapIntoWindow (2250.0), 1250.0);
    EXPECT_DOUBLE_EQ (rig.voice.wrapIntoWindow (750.0), 1750.0);
}

TEST (LoopVoiceQueryTest, AMoveTakesOverTheCounterAndThePlayback)
{
    VoiceRig rig (4000, 1000, 2000);
    rig.voice.setPlaybackEnabled (true);
    rig.render (1500);
    ASSERT_EQ (rig.voice.cycleCount(), 1u);

    // The moved-to voice takes over the cycle count and the playback. The moved-from voice is
    // unprepared and refuses both setPlaybackEnabled and process.
    LoopVoice moved (std::move (rig.voice));
    EXPECT_EQ (moved.cycleCount(), 1u);
    EXPECT_TRUE (moved.isPlaying());
    EXPECT_FALSE (rig.voice.isPrepared());
    EXPECT_EQ (rig.voice.setPlaybackEnabled (true), EngineStatus::invalidState);

    // One 600-frame block, with the same buffers serving both channels.
    std::vector<double> out (600), in (600, 0.0);
    VoiceBlock block;
    block.liveInputLeft = block.liveInputRight = in.data();
    block.outputLeft = block.outputRight = out.data();
    block.numFrames = 600;
    EXPECT_EQ (rig.voice.process (block), EngineStatus::invalidState);
    // From phase 1500, 600 more frames cross the window end at 2000, so the moved voice counts a
    // second cycle.
    EXPECT_EQ (moved.process (block), EngineStatus::ok);
    EXPECT_EQ (moved.cycleCount(), 2u);
}

} // namespace
} // namespace kelo

namespace kelo
{
namespace
{

TEST (DebugSwitchTest, OnWhenSetAndNotStartingWithZero)
{
    // An unset value or one starting with '0' is off; any other text is on, even words such as
    // false or off.
    const struct { const char* value; bool on; } cases[] = {
        { nullptr, false }, { "", false }, { "0", false }, { "00", false }, { "1", true },
        { "false", true }, { "off", true }, { "yes", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isDebugSwitchOn (c.value), c.on) << (c.value != nullptr ? c.value : "(unset)");
}

} // namespace
} // namespace kelo
