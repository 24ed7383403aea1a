// A loop recorded through processBlock and played back: every seam keeps the
// level of the recording, and playing changes nothing of the audio.

#include "ProcessorRig.h"
#include "SeamLevel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelo
{
namespace
{

constexpr double rate = 48000.0;
constexpr int blockSize = 480;

// Blocks of a 1 kHz sine (a period of 48 frames, so a 2 s window holds whole
// periods) or of silence; returns the left output.
std::vector<float> run (KELOProcessor& p, int blocks, bool sine, uint64_t& frame)
{
    std::vector<float> out;
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int i = 0; i < blockSize; ++i, ++frame)
        {
            const auto s = sine ? float (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * double (frame) / rate)) : 0.0f;
            buffer.setSample (0, i, s);
            buffer.setSample (1, i, s);
        }
        p.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }
    return out;
}

TEST (RecordedSeam, ALoopRecordedThroughProcessBlockKeepsItsLevelAtEverySeam)
{
    auto p = test::makeProcessor();
    p->prepareToPlay (rate, blockSize);
    const auto loop = p->createLoop (uint32_t (10 * rate), nullptr, 2.0, 1.0, std::nullopt);
    ASSERT_TRUE (loop.has_value());
    auto& engine = p->getEngine();

    // One pass of the sine, then the post-roll with the input going on.
    uint64_t frame = 0;
    ASSERT_EQ (engine.recordCommand (*loop, uint8_t (RecordCommandKind::playAndRecord)), EngineStatus::ok);
    run (*p, int (2.0 * rate) / blockSize, true, frame);
    ASSERT_EQ (engine.recordCommand (*loop, uint8_t (RecordCommandKind::stopRecording)), EngineStatus::ok);
    run (*p, int (0.5 * rate) / blockSize, true, frame);
    ASSERT_EQ (engine.getLoopStatus (*loop).isRecording, 0);
    ASSERT_EQ (engine.getLoopStatus (*loop).isPlaying, 1);

    // Silence in: only the loop sounds, three seams and more.
    const auto entryBefore = *p->findLoopEntry (*loop);
    const auto out = run (*p, int (6.5 * rate) / blockSize, false, frame);
    const auto levels = test::seamLevels (out, 0, out.size(), rate);
    // Audible through the loop's default gains, steady between seams.
    EXPECT_GT (levels.bodyRms, 0.02);
    EXPECT_GE (levels.lowestDb, -1.0) << "a drop at " << levels.lowestAt / rate << " s of playback";
    EXPECT_LE (levels.highestDb, 3.1);

    // No block changed the audio of a loop that was not recording.
    const auto& entryAfter = *p->findLoopEntry (*loop);
    EXPECT_EQ (entryAfter.audioL, entryBefore.audioL);
    EXPECT_EQ (entryAfter.audioR, entryBefore.audioR);
}

} // namespace
} // namespace kelo
