#include "VoiceRig.h"

#include "AllocationCounter.h"
#include "Recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace kelo
{
namespace
{

using test::VoiceRig;

constexpr double halfPi = 1.5707963267948966;

double fadeAngle (int n) { return std::min (n, 479) / 479.0 * halfPi; }

// Keep 0, new 1: a sine fade-in of the input against a cosine fade-out of
// the old audio, the latched gains through the post-roll, then the mirror
// image of the fade-in.
TEST (RecorderTest, FadeLawsAtKeepZeroNewOne)
{
    Recorder r;
    ASSERT_EQ (r.prepare (48000.0), EngineStatus::ok);
    ASSERT_EQ (r.getFadeFrames(), 480u);
    r.setKeepGain (0.0);
    r.setWriteGain (1.0);
    r.setPostRollSeconds (0.001); // 48 frames
    r.setEnabled (true);

    RecorderFrame f;
    const struct { int frame; double write, keep; } fadeIn[] = {
        { 0, 0.0, 1.0 },
        { 1, std::sin (fadeAngle (1)), std::cos (fadeAngle (1)) },
        { 240, std::sin (fadeAngle (240)), std::cos (fadeAngle (240)) },
        { 479, 1.0, std::cos (halfPi) },
        { 480, 1.0, 0.0 }, // the live gains from here on
        { 1000, 1.0, 0.0 },
    };
    int n = 0;
    for (const auto& c : fadeIn)
    {
        for (; n <= c.frame; ++n)
            r.step (f, 1.0);
        EXPECT_EQ (f.state, RecorderState::Recording) << c.frame;
        EXPECT_DOUBLE_EQ (f.writeGain, c.write) << c.frame;
        EXPECT_DOUBLE_EQ (f.keepGain, c.keep) << c.frame;
    }

    r.setEnabled (false);
    r.step (f, 1.0);
    EXPECT_EQ (f.state, RecorderState::Stopping);
    EXPECT_EQ (f.stoppingStarted, 1);
    EXPECT_EQ (r.getPostRollFrames(), 48u);

    const struct { int frame; double write, keep; } stopping[] = {
        { 1, 1.0, 0.0 }, { 47, 1.0, 0.0 }, // post-roll: latched gains
        { 48, 1.0, 0.0 },                  // fade-out: cos and sin
        { 48 + 240, std::cos (fadeAngle (240)), std::sin (fadeAngle (240)) },
        { 48 + 479, std::cos (halfPi), 1.0 },
    };
    int m = 1;
    for (const auto& c : stopping)
    {
        for (; m <= c.frame; ++m)
            r.step (f, 1.0);
        EXPECT_EQ (f.stoppingStarted, 0);
        EXPECT_EQ (f.state, RecorderState::Stopping) << c.frame;
        EXPECT_DOUBLE_EQ (f.writeGain, c.write) << c.frame;
        EXPECT_DOUBLE_EQ (f.keepGain, c.keep) << c.frame;
    }
    EXPECT_EQ (r.state(), RecorderState::Idle);
    r.step (f, 1.0);
    EXPECT_EQ (f.writeGain, 0.0);
    EXPECT_EQ (f.keepGain, 1.0);
}

TEST (RecorderTest, SettingsAndTheFirstWrapEndingTheFadeIn)
{
    Recorder r;
    EXPECT_EQ (r.prepare (0.0), EngineStatus::invalidArgument);
    EXPECT_EQ (r.prepare (44100.0), EngineStatus::ok);
    EXPECT_EQ (r.getFadeFrames(), 441u);
    EXPECT_EQ (r.setRecordLengthFrames (0), EngineStatus::invalidArgument);
    EXPECT_EQ (r.getRecordLengthFrames(), 1u);
    r.setPostRollSeconds (99.0);
    EXPECT_EQ (r.getPostRollSeconds(), 20.0);

    r.setWriteGain (0.5);
    r.setEnabled (true);
    RecorderFrame f;
    r.step (f, -1.0);
    r.onLoopWrap();
    r.step (f, -1.0);
    EXPECT_EQ (f.writeGain, 0.5);

    r.setEnabled (false);
    r.step (f, -1.0);
    EXPECT_EQ (f.reverse, 1); // a stop while running backwards
}

// "Once": exactly the record length in Recording; the stop is reported at
// the next frame and the end post-roll + fade - 1 frames after that.
TEST (LoopVoiceRecordTest, OnceRecordingEventTiming)
{
    const struct { double postRollSeconds; uint64_t postRollFrames; } cases[] = { { 0.0, 1 }, { 0.25, 12000 } };

    for (const auto& c : cases)
    {
        VoiceRig rig (120000, 0, 120000);
        rig.clock = 1000;
        rig.voice.setContinuousRecording (false);
        ASSERT_EQ (rig.voice.setRecordLengthFrames (48000), EngineStatus::ok);
        rig.voice.setPostRollSeconds (c.postRollSeconds);
        rig.voice.setPlaybackEnabled (true);
        rig.voice.setRecordEnabled (true);
        rig.render (48000 + c.postRollFrames + 480 + 100, 500);

        const auto events = rig.events();
        ASSERT_EQ (events.size(), 3u);
        EXPECT_EQ (events[0].kind, EngineEventKind::transportChanged);
        EXPECT_EQ (events[1].kind, EngineEventKind::recordingStopping);
        EXPECT_EQ (events[1].frameTime, 1000u + 48000u);
        EXPECT_EQ (events[1].offsetInBlock, 48000u % 500u);
        EXPECT_EQ (events[1].loopIndex, 3u);
        EXPECT_EQ (events[2].kind, EngineEventKind::recordingFinished);
        EXPECT_EQ (events[2].frameTime, 1000u + 48000u + c.postRollFrames + 479u) << c.postRollSeconds;
        EXPECT_FALSE (rig.voice.isRecording());
        EXPECT_EQ (rig.voice.getRecorder().state(), RecorderState::Idle);
        EXPECT_TRUE (rig.voice.hasRecordedContent());
    }
}

TEST (LoopVoiceRecordTest, ARequestDuringStoppingWaitsForTheRecorderToFinish)
{
    VoiceRig rig (48000, 0, 48000);
    rig.voice.setPostRollSeconds (0.01); // 480 frames
    rig.voice.setPlaybackEnabled (true);
    rig.voice.setRecordEnabled (true);
    rig.render (1000);
    rig.voice.setRecordEnabled (false);
    rig.render (10);
    rig.voice.setRecordEnabled (true);
    ASSERT_EQ (rig.voice.getRecorder().state(), RecorderState::Stopping);

    // Stopping began at frame 1000 and ends 480 + 479 frames later.
    rig.render (480 + 479 + 1 - 10);
    EXPECT_EQ (rig.voice.getRecorder().state(), RecorderState::Idle);
    rig.render (1);
    EXPECT_EQ (rig.voice.getRecorder().state(), RecorderState::Recording);

    std::vector<uint64_t> finished;
    for (const auto& e : rig.events())
        if (e.kind == EngineEventKind::recordingFinished)
            finished.push_back (e.frameTime);
    ASSERT_EQ (finished.size(), 1u);
    EXPECT_EQ (finished[0], 1000u + 480u + 479u);
}

// Keep 0, new 1 at rate 1: after the fade-in every frame the write head
// passes holds the input of the frame it was written in, 8 behind the head.
TEST (LoopVoiceRecordTest, ConstantInputFillsEveryFramePassedEightBehindTheHead)
{
    VoiceRig rig (12000, 2000, 10000);
    rig.voice.setBufferKeepGain (0.0);
    rig.source = [] (uint64_t) { return 0.75; };
    rig.voice.setPlaybackEnabled (true);
    rig.voice.setRecordEnabled (true);
    rig.render (3000);

    const auto play = static_cast<uint32_t> (rig.voice.getHeads().activePhase());
    EXPECT_EQ (play, 5000u);
    EXPECT_EQ (rig.voice.getPostRoll().lastWrittenFrame, play - 9);
    for (uint32_t f = 2000 + 480 - 8; f < play - 8; ++f)
        ASSERT_EQ (rig.left[f], 0.75) << f;
    EXPECT_EQ (rig.left[play - 8], 0.0);
    EXPECT_LT (rig.left[2000], 0.75); // inside the fade-in
}

// The write head and the post-roll reproduce the input sample for sample
// (after the fades), and playing it back gives what playing the known
// signal through the same tape chain gives.
TEST (LoopVoiceRecordTest, ARecordingPlaysBackExactlyAtRateOne)
{
    const auto input = [] (uint64_t n) { return 0.3 * std::sin (0.011 * n) + 0.2 * std::sin (0.37 * n + 1.0); };
    VoiceRig rig (12000, 2000, 10000);
    rig.voice.setBufferKeepGain (0.0);
    rig.voice.setPostRollSeconds (0.02); // 960 frames
    rig.source = input;
    rig.voice.setPlaybackEnabled (true);
    rig.voice.setRecordEnabled (true);
    rig.render (6000);
    rig.voice.setRecordEnabled (false);
    rig.render (2000);

    // Written at the head phase minus 8: frame 1992 + n holds input n, and
    // the catch-up frames and the post-roll carry on in step until the
    // fade-out.
    constexpr uint64_t exactEnd = 6000 + 960;
    for (uint64_t n = 480; n < exactEnd; ++n)
        ASSERT_EQ (rig.left[1992 + n], input (n)) << n;
    EXPECT_NE (rig.left[1992 + exactEnd + 1], input (exactEnd + 1));
    EXPECT_LT (std::abs (rig.left[1992 + 100]), std::abs (input (100)) + 1e-12); // faded in

    // A voice over a copy of the recording and one over the known signal,
    // driven alike from inside the exact region, sound identical.
    VoiceRig recorded (12000, 2000, 10000), known (12000, 2000, 10000);
    recorded.left = recorded.right = rig.left;
    for (uint64_t n = 0; n < 12000; ++n)
        known.left[n] = known.right[n] = n >= 1992 + 480 && n < 1992 + exactEnd ? input (n - 1992) : 0.0;
    for (auto* v : { &recorded, &known })
    {
        v->voice.jumpTo (3000.0 / 48000.0, 1.0);
        v->voice.setPlaybackEnabled (true);
        v->render (4000);
    }
    ASSERT_EQ (recorded.outLeft.size(), 4000u);
    for (size_t i = 0; i < 4000; ++i)
        ASSERT_EQ (recorded.outLeft[i], known.outLeft[i]) << i;
    EXPECT_GT (*std::max_element (known.outLeft.begin(), known.outLeft.end()), 0.1);
}

// Keep 1, new 0 leaves the loop untouched at any rate, through every fade,
// wrap and post-roll; the keep filter darkens it.
TEST (LoopVoiceRecordTest, KeepOneNewZeroIsBitExact)
{
    for (double rate : { 1.0, 0.5, 2.5, -4.0 })
    {
        VoiceRig rig (6000, 0, 6000);
        rig.fillSine (37.1, 0.8);
        const auto original = rig.left;
        rig.voice.setInputWriteGain (0.0);
        rig.voice.setPostRollSeconds (0.05);
        rig.voice.setPlaybackRate (rate);
        rig.source = [] (uint64_t n) { return std::sin (1.3 * n); };
        rig.voice.setPlaybackEnabled (true);
        rig.voice.setRecordEnabled (true);
        rig.render (9000);
        rig.voice.setRecordEnabled (false);
        rig.render (4000);

        EXPECT_EQ (rig.voice.getRecorder().state(), RecorderState::Idle);
        EXPECT_EQ (rig.left, original) << "rate " << rate;
        EXPECT_EQ (rig.right, original) << "rate " << rate;
    }

    VoiceRig rig (6000, 0, 6000);
    for (size_t i = 0; i < rig.left.size(); ++i)
        rig.left[i] = rig.right[i] = i % 2 == 0 ? 1.0 : -1.0; // Nyquist
    rig.voice.setInputWriteGain (0.0);
    rig.voice.setBufferKeepFilterCutoffHz (1000.0);
    rig.voice.setPlaybackEnabled (true);
    rig.voice.setRecordEnabled (true);
    rig.render (5000);
    EXPECT_LT (std::abs (rig.left[3000]), 0.2);
}

TEST (LoopVoiceRecordTest, PostRollRunsOnPastTheWindowAndGrowsTheSpan)
{
    VoiceRig rig (20000, 2000, 10000);
    rig.voice.setBufferKeepGain (0.0);
    rig.voice.setPostRollSeconds (0.1); // 4800 frames
    rig.source = [] (uint64_t) { return 0.5; };
    rig.voice.setPlaybackEnabled (true);
    rig.voice.setRecordEnabled (true);
    rig.render (7000); // play head at 9000
    rig.voice.setRecordEnabled (false);
    rig.render (4800 + 480 + 10);

    // From the write head's last frame (8991) on: 7 catch-up frames, then
    // the post-roll from under the head (8999) past the window end at
    // 10000, one frame per frame, then the fade-out.
    constexpr uint32_t postRollEnd = 8999 + 4800 - 7;
    for (uint32_t f = 8992; f < postRollEnd; ++f)
        ASSERT_EQ (rig.left[f], 0.5) << f;
    EXPECT_GT (rig.left[postRollEnd + 100], 0.0);
    EXPECT_LT (rig.left[postRollEnd + 100], 0.5);
    EXPECT_EQ (rig.left[postRollEnd + 480], 0.0);
    // The fade's last frame finds the recorder idle and writes nothing.
    EXPECT_EQ (rig.voice.recordedEndFrame(), postRollEnd + 479u);
    EXPECT_EQ (rig.voice.recordedStartFrame(), 2000u);
    EXPECT_TRUE (rig.voice.hasRecordedContent());
}

// A pass that began while the loop ran backwards mirrors its tail before the
// window start; a stop running backwards runs the post-roll down to frame 0.
TEST (LoopVoiceRecordTest, BackwardRecordingMirrorsBeforeTheStartAndPostRollsDown)
{
    VoiceRig rig (8000, 3000, 7000);
    rig.voice.setBufferKeepGain (0.0);
    rig.voice.setPostRollSeconds (0.5); // 24000: the post-roll reaches frame 0
    rig.voice.setPlaybackRate (-1.0);
    rig.source = [] (uint64_t n) { return 0.001 * static_cast<double> (n % 1000) + 0.1; };
    rig.voice.jumpTo (7000.0 / 48000.0, -1.0);
    rig.voice.setPlaybackEnabled (true);
    rig.voice.setRecordEnabled (true);
    rig.render (4000 + 1500); // wrapped once, then 1500 frames of the next pass

    const auto& pass = rig.voice.getPostRoll();
    EXPECT_EQ (pass.recordReverse, 1);
    EXPECT_EQ (pass.wrappedWhileRecording, 1);

    // Frames written near the window end after the wrap are copied before
    // the window start: frame p goes to p - 4000.
    int mirrored = 0;
    for (uint32_t p = 5600; p < 7000; ++p)
    {
        ASSERT_EQ (rig.left[p - 4000], rig.left[p]) << p;
        mirrored += rig.left[p] != 0.0;
    }
    EXPECT_GT (mirrored, 1000);
    EXPECT_LT (rig.voice.recordedStartFrame(), 3000u);

    rig.voice.setRecordEnabled (false);
    rig.render (8000);
    EXPECT_EQ (rig.voice.getPostRoll().active, 0); // it ran out at frame 0
    EXPECT_NE (rig.left[0], 0.0);
    EXPECT_EQ (rig.voice.recordedStartFrame(), 0u);
}

TEST (LoopVoiceRecordTest, ForwardTailIsMirroredPastTheWindowEnd)
{
    VoiceRig rig (6000, 1000, 4000);
    rig.voice.setBufferKeepGain (0.0);
    rig.voice.setPostRollSeconds (0.02); // a 960-frame tail
    rig.source = [] (uint64_t n) { return std::sin (0.05 * static_cast<double> (n)); };
    rig.voice.setPlaybackEnabled (true);
    rig.voice.setRecordEnabled (true);
    rig.render (3000 + 2000);

    for (uint32_t k = 0; k < 960; ++k)
        ASSERT_EQ (rig.left[4000 + k], rig.left[1000 + k]) << k;
    EXPECT_EQ (rig.left[4000 + 960], 0.0);
    EXPECT_EQ (rig.voice.recordedEndFrame(), 4960u);
}

// A stop that comes before the write head wrote anything of the pass (here:
// right after a window change, which forgets the last written frame) starts
// the post-roll one frame behind the play head (ahead of it when running
// backwards), after the catch-up frames before it.
TEST (LoopVoiceRecordTest, AnEarlyStopStartsThePostRollNextToThePlayHead)
{
    for (double rate : { 1.0, -1.0 })
    {
        VoiceRig rig (8000, 1000, 5000);
        rig.voice.jumpTo (3000.0 / 48000.0, rate);
        rig.voice.setPlaybackRate (rate);
        rig.voice.setPlaybackEnabled (true);
        rig.voice.setRecordEnabled (true);
        rig.render (10); // the head is at 3010 (2990 backwards)
        ASSERT_EQ (rig.voice.setWindowFrames (1000, 5000), EngineStatus::ok);
        rig.voice.setRecordEnabled (false);
        rig.render (1);

        const auto& pass = rig.voice.getPostRoll();
        EXPECT_EQ (pass.hasLastWritten, 0);
        EXPECT_EQ (pass.writeFrame, rate > 0 ? 3009u : 2991u);
        ASSERT_EQ (pass.catchUpCount, 7u);
        EXPECT_EQ (pass.catchUpFrames[0], rate > 0 ? 3002u : 2998u);
        EXPECT_EQ (pass.catchUpFrames[6], rate > 0 ? 3008u : 2992u);
    }
}

// Recording while playback is stopped must not pile the input up on the few
// frames behind the parked head: the write head waits and carries on from
// where it stopped when playback resumes, fading the pass in again there.
TEST (LoopVoiceRecordTest, StoppedPlaybackLeavesARecordingLoopBounded)
{
    VoiceRig rig (48000, 0, 24000);
    rig.voice.setBufferKeepGain (1.0);
    rig.voice.setInputWriteGain (1.0);
    rig.source = [] (uint64_t) { return 0.5; };
    rig.voice.setPlaybackEnabled (true);
    rig.voice.setRecordEnabled (true);
    rig.render (12000);

    rig.voice.setPlaybackEnabled (false);
    rig.render (48000);
    EXPECT_EQ (rig.voice.getRecorder().state(), RecorderState::Recording);
    EXPECT_TRUE (rig.voice.isRecording());
    EXPECT_LE (*std::max_element (rig.left.begin(), rig.left.end()), 0.5);

    rig.voice.setPlaybackEnabled (true);
    rig.render (6000);
    EXPECT_LE (*std::max_element (rig.left.begin(), rig.left.end()), 0.5);
    // Resumed where it stopped (the write head had reached 11991), without
    // a gap: the fade-in of the resumed pass rises from silence.
    const uint32_t resumed = 12000 - 8;
    for (uint32_t f = 480; f < resumed; ++f)
        ASSERT_EQ (rig.left[f], 0.5) << f;
    for (uint32_t f = resumed + 1; f < resumed + 480; ++f)
        ASSERT_GE (rig.left[f], rig.left[f - 1]) << f;
    for (uint32_t f = resumed + 479; f < 12000 + 6000 - 8; ++f)
        ASSERT_EQ (rig.left[f], 0.5) << f;
}

// Parks the tape (playback off) for the given frames and resumes it; the
// buffer must not change meanwhile, and the recorder must stay where it was.
void parkAndResume (VoiceRig& rig, uint64_t frames)
{
    const auto stateBefore = rig.voice.getRecorder().state();
    rig.voice.setPlaybackEnabled (false);
    const auto left = rig.left, right = rig.right;
    rig.render (frames, 500);
    EXPECT_TRUE (rig.left == left && rig.right == right) << "the buffer changed while parked";
    EXPECT_EQ (rig.voice.getRecorder().state(), stateBefore);
    rig.voice.setPlaybackEnabled (true);
}

uint64_t eventTime (VoiceRig& rig, EngineEventKind kind)
{
    for (const auto& e : rig.events())
        if (e.kind == kind)
            return e.frameTime;
    return 0;
}

// A "Once" pass parked half way: it takes its full length of frames with
// the tape running, and where it resumes it fades in again.
TEST (LoopVoiceRecordTest, AParkedTapeHoldsAOncePassUntilPlaybackResumes)
{
    VoiceRig rig (48000, 0, 24000);
    rig.source = [] (uint64_t) { return 0.5; };
    rig.voice.setContinuousRecording (false);
    ASSERT_EQ (rig.voice.setRecordLengthFrames (6000), EngineStatus::ok);
    rig.voice.setPlaybackEnabled (true);
    rig.voice.setRecordEnabled (true);
    rig.render (3000, 500);

    parkAndResume (rig, 48000);
    EXPECT_EQ (eventTime (rig, EngineEventKind::recordingStopping), 0u) << "the pass ended while parked";
    rig.render (4000, 500);

    // 3000 frames before the park, 3000 after it at clock 51000.
    EXPECT_EQ (eventTime (rig, EngineEventKind::recordingStopping), 51000u + 3000u);

    // The write head, 8 behind the head, wrote up to 2991 before the park and
    // goes on at 2992, fading in over 480 frames.
    for (uint32_t f = 480; f < 2992; ++f)
        ASSERT_EQ (rig.left[f], 0.5) << f;
    EXPECT_LT (rig.left[2992], 0.01);
    for (uint32_t f = 2993; f < 2992 + 480; ++f)
        ASSERT_GE (rig.left[f], rig.left[f - 1]) << f;
    for (uint32_t f = 2992 + 479; f < 5992; ++f)
        ASSERT_EQ (rig.left[f], 0.5) << f;
}

// A post-roll parked after 1000 of its 12000 frames goes on from where it
// was: one unbroken run of post-roll frames, finished 12000 + 479 frames of
// running tape after the stop.
TEST (LoopVoiceRecordTest, AParkedTapeHoldsThePostRollUntilPlaybackResumes)
{
    VoiceRig rig (48000, 0, 24000);
    rig.source = [] (uint64_t) { return 0.5; };
    rig.voice.setPostRollSeconds (0.25);
    rig.voice.setPlaybackEnabled (true);
    rig.voice.setRecordEnabled (true);
    rig.render (3000, 500);
    rig.voice.setRecordEnabled (false);
    rig.render (1000, 500);
    ASSERT_EQ (rig.voice.getRecorder().state(), RecorderState::Stopping);

    parkAndResume (rig, 48000);
    EXPECT_EQ (eventTime (rig, EngineEventKind::recordingFinished), 0u) << "the post-roll ended while parked";
    rig.render (12000, 500);

    EXPECT_EQ (eventTime (rig, EngineEventKind::recordingFinished), 3000u + 48000u + 12000u + 479u);
    EXPECT_EQ (rig.voice.getRecorder().state(), RecorderState::Idle);
    // The pass up to 2991, the catch-up frames and the post-roll writer from
    // 2999 on, 12000 frames in all, before its fade-out.
    for (uint32_t f = 480; f < 2999 + 12000 - 7; ++f)
        ASSERT_EQ (rig.left[f], 0.5) << f;
    EXPECT_LT (rig.left[2999 + 12000 - 7 + 479], 0.5);
}

TEST (LoopVoiceRecordTest, RecordCallsAreHandedOffWhileTheEngineRuns)
{
    VoiceRig rig (48000, 0, 24000);
    std::atomic<bool> processing { true };
    rig.voice.setHandOffFlag (&processing);
    rig.voice.setPlaybackEnabled (true);
    rig.render (256);
    rig.events();

    EXPECT_EQ (rig.voice.setRecordEnabled (true), EngineStatus::ok);
    rig.voice.setPostRollSeconds (0.5);
    rig.voice.setContinuousRecording (false);
    EXPECT_EQ (rig.voice.setRecordLengthFrames (0), EngineStatus::invalidArgument);
    EXPECT_EQ (rig.voice.setRecordLengthFrames (1000), EngineStatus::ok);
    // The query answers with the commanded state; the recorder has not seen it.
    EXPECT_TRUE (rig.voice.isRecording());
    EXPECT_FALSE (rig.voice.getRecorder().isEnabled());
    EXPECT_EQ (rig.voice.getRecorder().getPostRollSeconds(), 0.0);

    rig.render (256);
    EXPECT_TRUE (rig.voice.isRecording());
    EXPECT_EQ (rig.voice.getRecorder().getPostRollSeconds(), 0.5);
    EXPECT_FALSE (rig.voice.getRecorder().isContinuous());
    EXPECT_EQ (rig.voice.getRecorder().getRecordLengthFrames(), 1000u);
    const auto events = rig.events();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].kind, EngineEventKind::transportChanged);
    EXPECT_EQ (events[0].frameTime, 256u);

    // Unprepared voices still refuse a record length of 0 and take others.
    LoopVoice fresh;
    EXPECT_EQ (fresh.setRecordLengthFrames (0), EngineStatus::invalidArgument);
    EXPECT_EQ (fresh.setRecordLengthFrames (5), EngineStatus::ok);
}

TEST (LoopVoiceRecordTest, WindowChangesRestartTheStoppingPostRollAtTheNewPlace)
{
    VoiceRig rig (20000, 0, 10000);
    rig.voice.setPostRollSeconds (1.0);
    rig.voice.setPlaybackEnabled (true);
    rig.voice.setRecordEnabled (true);
    rig.render (8000);
    rig.voice.setRecordEnabled (false);
    rig.render (100);
    ASSERT_EQ (rig.voice.getRecorder().state(), RecorderState::Stopping);

    // The head at 8100 falls outside [0, 5000): it keeps its offset, 3100.
    ASSERT_EQ (rig.voice.setWindowFrames (0, 5000), EngineStatus::ok);
    const auto& pass = rig.voice.getPostRoll();
    EXPECT_EQ (pass.active, 1);
    EXPECT_EQ (pass.writeFrame, 3099u);
    EXPECT_EQ (pass.wrappedWhileRecording, 0);
    EXPECT_EQ (pass.hasLastWritten, 0);
}

TEST (LoopVoiceRecordTest, RecordingWithNotesNeverAllocatesOrWaits)
{
    VoiceRig rig (48000, 0, 9000);
    rig.fillSine (97.3, 0.5);
    std::atomic<bool> processing { true };
    rig.voice.setHandOffFlag (&processing);
    rig.voice.setBufferKeepFilterCutoffHz (2000.0);
    rig.voice.setPostRollSeconds (0.05);
    rig.source = [] (uint64_t n) { return std::sin (0.02 * static_cast<double> (n)); };
    rig.renderBlock (512);
    rig.outLeft.reserve (200000);
    rig.outRight.reserve (200000);

    test::ScopedAllocationCounter counter;
    rig.voice.setPlaybackEnabled (true);
    for (int i = 0; i < 200; ++i)
    {
        if (i % 40 == 1)
            rig.voice.setRecordEnabled (true);
        if (i % 40 == 30)
            rig.voice.setRecordEnabled (false);
        if (i % 7 == 0)
            rig.voice.noteOn (static_cast<uint8_t> (40 + i % 50), 100);
        if (i % 11 == 0)
            rig.voice.noteOff (static_cast<uint8_t> (40 + (i - 22) % 50));
        rig.voice.setPlaybackRate (i % 3 == 0 ? 2.5 : -1.25);
        rig.renderBlock (512);
    }

    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_EQ (counter.lockWaits(), 0u);
    EXPECT_GT (rig.voice.getActiveNotes().size(), 0u);
}

} // namespace
} // namespace kelo
