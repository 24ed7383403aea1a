// The voice's steady runs against the general frame step: scenes that cross
// every edge of a run (window wraps, cuts, rate changes, record starts, stops
// and post-roll, the record length, the reset timer, notes, tape stops) give
// the same output, the same loop buffers and the same events, bit for bit,
// at any block size.

#include "VoiceRig.h"

#include "RecordCommand.h"
#include "TapeSpeedRamp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace kelo
{
namespace
{

using test::VoiceRig;

struct SceneAction
{
    uint64_t frame;
    std::function<void (LoopVoice&)> apply;
};

struct Scene
{
    const char* name;
    uint32_t capacity, windowStart, windowEnd;
    uint64_t frames;
    std::vector<SceneAction> actions; // in frame order
};

// Sets the keep gain, a unit input gain, the keep filter cutoff and the post-roll before it issues
// playAndRecord, so every scene that overdubs reaches the record command with the same settings in
// the same order.
void startOverdub (LoopVoice& v, double keep, double keepFilterHz)
{
    v.setBufferKeepGain (keep);
    v.setInputWriteGain (1.0);
    v.setBufferKeepFilterCutoffHz (keepFilterHz);
    v.setPostRollSeconds (0.03); // a tail longer than the wrap crossfade
    v.recordCommand (RecordCommandKind::playAndRecord);
}

// Builds the scenes fresh on each call. Windows are smaller than the capacity and most runs last
// several window lengths, so the heads wrap many times. Action frames such as 2001, 3333, 4901 and
// 3517 fall off the boundaries of 256 and 1024 frame blocks, so runs are cut partway through.
std::vector<Scene> scenes()
{
    return {
        { "PlayWrapsCutsAndRunsOffTheWindow", 4000, 1000, 1300, 5000,
          { { 0, [] (LoopVoice& v) { v.setPlaybackEnabled (true); } },
            { 2001, [] (LoopVoice& v) { v.jumpTo (0.0251, 1.0); } },
            { 3333, [] (LoopVoice& v) { v.setLooping (false); } },
            { 3900, [] (LoopVoice& v) { v.setLooping (true); } } } },
        { "OverdubStopPostRollAndReverse", 6000, 0, 2000, 14000,
          { { 100, [] (LoopVoice& v) { startOverdub (v, 0.7, 3000.0); } },
            { 4901, [] (LoopVoice& v) { v.recordCommand (RecordCommandKind::stopRecording); } },
            { 5500, [] (LoopVoice& v) { v.setPlaybackRate (-1.0); } },
            { 6003, [] (LoopVoice& v) { v.recordCommand (RecordCommandKind::playAndRecord); } },
            { 9100, [] (LoopVoice& v) { v.setBufferKeepFilterCutoffHz (0.0); } },
            { 9000,
              [] (LoopVoice& v)
              {
                  // Ramp times are set before the gain changes at 9500 and 12100, so those changes
                  // unfold over many frames and the runs must reproduce ramping gains.
                  v.setBufferKeepGainRampSeconds (0.05);
                  v.setInputWriteGainRampSeconds (0.03);
              } },
            { 9500, [] (LoopVoice& v) { v.setBufferKeepGain (0.0); } },
            { 12100, [] (LoopVoice& v) { v.setInputWriteGain (0.5); } } } },
        { "RatesChangingWhileRecording", 8000, 500, 3500, 9000,
          { { 0, [] (LoopVoice& v) { startOverdub (v, 0.9, 0.0); } },
            { 701, [] (LoopVoice& v) { v.setPlaybackRate (0.5); } },
            { 2100, [] (LoopVoice& v) { v.setPlaybackRate (-1.5); } },
            { 3517, [] (LoopVoice& v) { v.setPlaybackRate (1.0); } },
            { 5000, [] (LoopVoice& v) { v.setPlaybackRate (2.25); } },
            { 6300, [] (LoopVoice& v) { v.setPlaybackRate (1.0); } } } },
        { "ResetTimerAndNotes", 6000, 0, 2500, 8000,
          { { 0,
              [] (LoopVoice& v)
              {
                  // At the rig's 48000 Hz, a reset every 0.0131 s is not a whole number of frames,
                  // so reset points fall between block edges.
                  NoteSettings s;
                  s.releaseSeconds = 0.01;
                  s.resetEverySeconds = 0.0131;
                  s.resetToPercent = 30.0;
                  v.setNoteSettings (s);
                  startOverdub (v, 1.0, 5000.0);
              } },
            { 905, [] (LoopVoice& v) { v.noteOn (60, 100); } },
            { 1203, [] (LoopVoice& v) { v.noteOn (67, 80); } },
            { 1500, [] (LoopVoice& v) { v.noteOff (60); } },
            { 2222, [] (LoopVoice& v) { v.noteOff (67); } },
            { 3000, [] (LoopVoice& v) { v.setBufferKeepFilterCutoffHz (1200.0); } },
            { 4000,
              [] (LoopVoice& v)
              {
                  // A fresh NoteSettings keeps only this release time; every other note setting
                  // returns to the struct's default values.
                  NoteSettings s;
                  s.releaseSeconds = 0.01;
                  v.setNoteSettings (s);
              } } } },
        { "RecordLengthAndTapeStops", 9000, 1000, 5000, 12000,
          { { 0,
              [] (LoopVoice& v)
              {
                  // The record length of 1537 frames is not a multiple of 7, 256 or 1024, so the
                  // recording it limits ends partway through a block.
                  v.setContinuousRecording (false);
                  v.setRecordLengthFrames (1537);
                  v.setTapeStopMode (static_cast<uint8_t> (TapeStopMode::StartStop));
                  v.setFadeTimeSeconds (0.02);
                  v.setPlaybackEnabled (true);
              } },
            { 2500, [] (LoopVoice& v) { startOverdub (v, 0.5, 0.0); } },
            { 6000, [] (LoopVoice& v) { v.setPlaybackEnabled (false); } },
            { 6500, [] (LoopVoice& v) { v.setPlaybackEnabled (true); } },
            { 8000, [] (LoopVoice& v) { v.recordCommand (RecordCommandKind::playAndRecord); } },
            { 10000, [] (LoopVoice& v) { v.setWindowFrames (1500, 2100); } } } },
    };
}

// Everything a render is compared on: the two output channels and the two loop buffers as they
// stand after the last block.
struct Rendered
{
    std::vector<double> outLeft, outRight, left, right;
    std::vector<PolledEngineEvent> events;
};

// Builds a new rig for each call, so the general and the steady render start from identical
// buffers and settings and differ only in setSteadyRunsEnabled.
Rendered render (const Scene& scene, uint32_t blockSize, bool steadyRuns)
{
    VoiceRig rig (scene.capacity, scene.windowStart, scene.windowEnd);
    rig.fillSine (97.3, 0.5);
    rig.voice.setSteadyRunsEnabled (steadyRuns);
    // The live input depends only on the frame number, so both renders record exactly the same
    // samples.
    rig.source = [] (uint64_t frame) { return 0.3 * std::sin (0.0123 * static_cast<double> (frame)) + 1e-3 * (frame % 7); };

    // Index of the first action not yet applied.
    size_t next = 0;
    while (rig.clock < scene.frames)
    {
        // Applies every action whose frame is at or before the clock, before the block that starts
        // there.
        while (next < scene.actions.size() && scene.actions[next].frame <= rig.clock)
            scene.actions[next++].apply (rig.voice);

        // A block ends early at the next action, as the engine splits them.
        uint64_t frames = std::min<uint64_t> (blockSize, scene.frames - rig.clock);
        // Every due action was applied above, so the next action's frame is past the clock and
        // this subtraction yields at least one frame.
        if (next < scene.actions.size())
            frames = std::min (frames, scene.actions[next].frame - rig.clock);
        rig.renderBlock (static_cast<uint32_t> (frames));
    }

    return { rig.outLeft, rig.outRight, rig.left, rig.right, rig.events() };
}

// Bit-for-bit: the same operations in the same order give the same doubles.
bool sameBits (const std::vector<double>& a, const std::vector<double>& b)
{
    // memcmp compares the stored bytes, so 0.0 and -0.0 count as different while identical NaNs
    // count as equal, unlike ==. The size check comes first, so memcmp never reads past the
    // shorter vector.
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (double)) == 0;
}

// Index of the first double whose bytes differ; if one vector is a prefix of the other, or both
// match, it returns the shorter length. Only used to label a failure.
size_t firstDifference (const std::vector<double>& a, const std::vector<double>& b)
{
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        if (std::memcmp (&a[i], &b[i], sizeof (double)) != 0)
            return i;
    return std::min (a.size(), b.size());
}

// For each scene and block size the same scene is rendered twice, once with steady runs off and
// once with them on, and the results must match exactly.
TEST (LoopVoiceSteadyRunTest, SteadyRunsMatchTheFrameStepInEveryScene)
{
    for (const auto& scene : scenes())
    {
        // A block size of 1 makes every frame its own block; the larger sizes let runs span many
        // frames between actions.
        for (const uint32_t blockSize : { 1u, 7u, 256u, 1024u })
        {
            SCOPED_TRACE (testing::Message() << scene.name << ", blocks of " << blockSize);
            const Rendered general = render (scene, blockSize, false);
            const Rendered steady = render (scene, blockSize, true);

            EXPECT_TRUE (sameBits (general.outLeft, steady.outLeft)) << "frame " << firstDifference (general.outLeft, steady.outLeft);
            EXPECT_TRUE (sameBits (general.outRight, steady.outRight)) << "frame " << firstDifference (general.outRight, steady.outRight);
            EXPECT_TRUE (sameBits (general.left, steady.left)) << "buffer frame " << firstDifference (general.left, steady.left);
            EXPECT_TRUE (sameBits (general.right, steady.right)) << "buffer frame " << firstDifference (general.right, steady.right);

            // A fatal mismatch in event count returns from the whole test, so the remaining scenes
            // and block sizes are not checked.
            ASSERT_EQ (general.events.size(), steady.events.size());
            for (size_t k = 0; k < general.events.size(); ++k)
            {
                // Events must agree in kind, absolute frame and offset within their block, so an
                // event moved to a different block split also fails.
                EXPECT_EQ (general.events[k].kind, steady.events[k].kind) << k;
                EXPECT_EQ (general.events[k].frameTime, steady.events[k].frameTime) << k;
                EXPECT_EQ (general.events[k].offsetInBlock, steady.events[k].offsetInBlock) << k;
            }
        }
    }
}

} // namespace
} // namespace kelo
