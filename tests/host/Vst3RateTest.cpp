// The plug-in at the host's sample rate: loops restored from a chunk taken
// at 48 kHz play at their pitch at every common rate, and a host that
// prepares again at another rate keeps the loops and their pitch.

#include "StateChunk.h"
#include "ToneFrequency.h"
#include "Vst3Component.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{

constexpr int blockSize = 512;

std::unique_ptr<juce::AudioPluginInstance> loadAt (double rate) { return kelo::test::vst3::load (rate, blockSize); }

kelo::DecodedState savedState (juce::AudioPluginInstance& instance)
{
    const auto bytes = kelo::test::vst3::getState (instance);
    kelo::DecodedState decoded;
    EXPECT_TRUE (kelo::decodeStateChunk (bytes.data(), bytes.size(), decoded));
    return decoded;
}

// One playing loop of two seconds of a 1 kHz sine taken at 48 kHz.
std::vector<uint8_t> sineChunkAt48k()
{
    constexpr uint32_t frames = 96000;
    kelo::ChunkLoopRecord loop;
    loop.numFrames = frames;
    loop.sampleRate = loop.sourceSampleRate = 48000;
    loop.windowStartFrame = loop.recordedStartFrame = 0;
    loop.windowEndFrame = loop.recordedEndFrame = frames;
    loop.loopNumber = 1;
    loop.playing = true;
    loop.samples.resize (2 * frames);
    for (uint32_t i = 0; i < frames; ++i)
        loop.samples[2 * i] = loop.samples[2 * i + 1] = float (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / 48000.0));

    kelo::DecodedState state;
    state.globalStateJson = R"({"schemaVersion": 5})";
    state.loops.push_back (std::move (loop));
    std::vector<uint8_t> bytes;
    EXPECT_EQ (kelo::encodeStateChunk (state, bytes), kelo::ChunkEncodeStatus::ok);
    return bytes;
}

void restore (juce::AudioPluginInstance& instance, const std::vector<uint8_t>& chunk)
{
    kelo::test::vst3::setState (instance, chunk);
}

// Half a second of silence in; the left output of its second half out.
std::vector<float> play (juce::AudioPluginInstance& instance, double rate)
{
    std::vector<float> out;
    juce::MidiBuffer midi;
    const int blocks = int (rate / 2) / blockSize;
    for (int b = 0; b < blocks; ++b)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        buffer.clear();
        instance.processBlock (buffer, midi);
        if (b >= blocks / 2)
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }
    return out;
}

// From the first and last rising zero crossings, each placed between its samples.
double peak (const std::vector<float>& x)
{
    float p = 0.0f;
    for (const float v : x)
        p = std::max (p, std::abs (v));
    return p;
}

} // namespace

TEST (Vst3HostRate, ALoopTakenAt48kPlaysAtItsPitchAtEveryHostRate)
{
    const auto chunk = sineChunkAt48k();
    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto instance = loadAt (rate);
        ASSERT_NE (instance, nullptr);
        restore (*instance, chunk);

        const auto out = play (*instance, rate);
        EXPECT_GT (peak (out), 0.05);
        EXPECT_NEAR (kelo::test::toneFrequency (out, 0, out.size(), rate), 1000.0, 0.5);

        // Saved again, the loop names both rates: its audio's and the engine's.
        const auto saved = savedState (*instance);
        ASSERT_EQ (saved.loops.size(), 1u);
        EXPECT_EQ (saved.loops[0].sampleRate, uint32_t (rate));
        EXPECT_EQ (saved.loops[0].sourceSampleRate, 48000u);
        EXPECT_EQ (saved.loops[0].windowEndFrame - saved.loops[0].windowStartFrame, 96000u);
        EXPECT_TRUE (saved.loops[0].playing);
    }
}

TEST (Vst3HostRate, AHostPreparingAgainAtAnotherRateKeepsTheLoopsAndTheirPitch)
{
    auto instance = loadAt (48000.0);
    ASSERT_NE (instance, nullptr);
    const auto chunk = sineChunkAt48k();
    restore (*instance, chunk);
    const auto first = play (*instance, 48000.0);
    EXPECT_NEAR (kelo::test::toneFrequency (first, 0, first.size(), 48000.0), 1000.0, 0.5);
    const auto before = savedState (*instance);
    ASSERT_EQ (before.loops.size(), 1u);

    instance->releaseResources();
    instance->prepareToPlay (44100.0, blockSize);

    const auto out = play (*instance, 44100.0);
    EXPECT_GT (peak (out), 0.05);
    EXPECT_NEAR (kelo::test::toneFrequency (out, 0, out.size(), 44100.0), 1000.0, 0.5);

    const auto after = savedState (*instance);
    ASSERT_EQ (after.loops.size(), 1u);
    EXPECT_EQ (after.loops[0].samples, before.loops[0].samples);
    EXPECT_EQ (after.loops[0].windowStartFrame, before.loops[0].windowStartFrame);
    EXPECT_EQ (after.loops[0].windowEndFrame, before.loops[0].windowEndFrame);
    EXPECT_EQ (after.loops[0].loopNumber, before.loops[0].loopNumber);
    EXPECT_TRUE (after.loops[0].playing);
    EXPECT_EQ (after.loops[0].sampleRate, 44100u);
    EXPECT_EQ (after.loops[0].sourceSampleRate, 48000u);
}
