// The plug-in at the host's sample rate, driven as hosts do: the state handed
// over before the host prepares at its rate (a host that restores first) or
// after (a session opened, a preset recalled, an undo), and a host preparing
// again at another rate. A loop's audio, window and seconds never move: it
// plays at its pitch over its whole window, and every save holds what was
// restored.

#include "StateChunk.h"
#include "ToneFrequency.h"
#include "Vst3Component.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{

constexpr int blockSize = 512;
constexpr double hostRates[] = { 44100.0, 48000.0, 88200.0, 96000.0 };

using kelo::test::vst3::expectSameRecord;
using kelo::test::vst3::getState;
using kelo::test::vst3::onlyLoopOf;
using kelo::test::vst3::setState;

// A playing loop as the recorder leaves it, in a shorter buffer: window and
// recorded span 10 .. 12 s of 12.5 s of audio at the given rate, a 1 kHz sine
// (a whole number of periods in the window) over the span and for 0.1 s past
// its end, as the mirrored tail leaves it, silence elsewhere. 44.1 kHz is a
// file imported at its own rate.
kelo::ChunkLoopRecord sineLoop (uint32_t audioRate)
{
    kelo::ChunkLoopRecord r;
    r.numFrames = audioRate * 25 / 2;
    r.sampleRate = r.sourceSampleRate = audioRate;
    r.windowStartFrame = r.recordedStartFrame = 10 * audioRate;
    r.windowEndFrame = r.recordedEndFrame = 12 * audioRate;
    r.loopNumber = 1;
    r.playing = true;
    r.samples.assign (size_t (r.numFrames) * 2, 0.0f);
    for (uint32_t i = r.windowStartFrame; i < r.windowEndFrame + audioRate / 10; ++i)
    {
        const auto t = double (i - r.windowStartFrame) / audioRate;
        r.samples[2 * size_t (i)] = r.samples[2 * size_t (i) + 1] = float (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * t));
    }
    return r;
}

std::vector<uint8_t> chunkOf (const kelo::ChunkLoopRecord& loop)
{
    kelo::DecodedState state;
    state.globalStateJson = R"({"schemaVersion": 5, "loops": [{"loopNumber": 1}]})";
    state.loops.push_back (loop);
    std::vector<uint8_t> bytes;
    EXPECT_EQ (kelo::encodeStateChunk (state, bytes), kelo::ChunkEncodeStatus::ok);
    return bytes;
}

// Blocks of silence in, the left output out.
std::vector<float> play (juce::AudioPluginInstance& instance, double rate, double seconds)
{
    std::vector<float> out;
    juce::MidiBuffer midi;
    for (int b = 0; b < int (seconds * rate) / blockSize; ++b)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        buffer.clear();
        instance.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }
    return out;
}

// The last two seconds (one pass of the window) in quarters: each sounds and
// holds the tone.
void expectToneOverTheWindow (const std::vector<float>& out, double rate)
{
    const auto quarter = size_t (rate / 2);
    ASSERT_GE (out.size(), 4 * quarter);
    for (size_t q = 0; q < 4; ++q)
    {
        const size_t from = out.size() - (4 - q) * quarter, to = from + quarter;
        float peak = 0.0f;
        for (size_t i = from; i < to; ++i)
            peak = std::max (peak, std::abs (out[i]));
        EXPECT_GT (peak, 0.05f) << "quarter " << q;
        EXPECT_NEAR (kelo::test::toneFrequency (out, from, to, rate), 1000.0, 1.0) << "quarter " << q;
    }
}

// A saved state: its record holds what was restored, its frames read as
// 10 .. 12 s at its own rate, and its document gives the loop's window in
// the same seconds.
void expectSavedAsRestored (const std::vector<uint8_t>& saved, const kelo::ChunkLoopRecord& restored)
{
    const auto record = onlyLoopOf (saved);
    expectSameRecord (record, restored, true);
    ASSERT_GT (record.sampleRate, 0u);
    EXPECT_DOUBLE_EQ (record.windowStartFrame / double (record.sampleRate), 10.0);
    EXPECT_DOUBLE_EQ (record.windowEndFrame / double (record.sampleRate), 12.0);
    EXPECT_DOUBLE_EQ (record.recordedStartFrame / double (record.sampleRate), 10.0);
    EXPECT_DOUBLE_EQ (record.recordedEndFrame / double (record.sampleRate), 12.0);

    kelo::DecodedState decoded;
    ASSERT_TRUE (kelo::decodeStateChunk (saved.data(), saved.size(), decoded));
    const auto document = juce::JSON::parse (juce::String (decoded.globalStateJson));
    const auto& loop = document["loops"][0];
    EXPECT_NEAR (static_cast<double> (loop["loopStartSeconds"]), 10.0, 1e-9);
    EXPECT_NEAR (static_cast<double> (loop["loopLengthSeconds"]), 2.0, 1e-9);
}

} // namespace

TEST (Vst3HostRate, ALoopKeepsItsAudioWindowAndSecondsAtEveryHostRateInEitherCallOrder)
{
    // One instance plays the host; a second, at 48 kHz, reopens its saves.
    auto host = kelo::test::vst3::load (48000.0, blockSize);
    auto reopener = kelo::test::vst3::load (48000.0, blockSize);
    ASSERT_NE (host, nullptr);
    ASSERT_NE (reopener, nullptr);

    for (const uint32_t audioRate : { 48000u, 44100u })
    {
        const auto restored = sineLoop (audioRate);
        const auto chunk = chunkOf (restored);
        for (const bool stateFirst : { true, false })
        {
            for (size_t r = 0; r < std::size (hostRates); ++r)
            {
                const double rate = hostRates[r];
                SCOPED_TRACE (testing::Message() << "audio at " << audioRate << " Hz, host at " << rate
                                                 << (stateFirst ? " Hz, state before prepare" : " Hz, state after prepare"));
                if (stateFirst)
                {
                    // As a fresh instance: the engine at 48 kHz takes the
                    // state, and the host then prepares at its own rate.
                    host->prepareToPlay (48000.0, blockSize);
                    host->releaseResources();
                    setState (*host, chunk);
                    expectSavedAsRestored (getState (*host), restored);
                    host->prepareToPlay (rate, blockSize);
                }
                else
                {
                    host->releaseResources();
                    host->prepareToPlay (rate, blockSize);
                    setState (*host, chunk);
                }
                // Saved before the first block, as hosts do right after a restore.
                expectSavedAsRestored (getState (*host), restored);

                expectToneOverTheWindow (play (*host, rate, 2.5), rate);
                const auto saved = getState (*host);
                expectSavedAsRestored (saved, restored);

                // Reopened at 48 kHz, the save gives back the very record.
                setState (*reopener, saved);
                expectSavedAsRestored (getState (*reopener), restored);

                // The host prepares again at another rate: the loop plays on,
                // the same.
                if (! stateFirst)
                {
                    const double next = hostRates[(r + 1) % std::size (hostRates)];
                    SCOPED_TRACE (testing::Message() << "then at " << next << " Hz");
                    host->releaseResources();
                    host->prepareToPlay (next, blockSize);
                    expectToneOverTheWindow (play (*host, next, 2.5), next);
                    expectSavedAsRestored (getState (*host), restored);
                }
            }
        }
    }
}

// A record written by earlier versions for a file imported at 44.1 kHz names
// the engine's 48 kHz as its rate, its frames the buffer's: it comes back on
// the same frames at the same pitch, and is saved naming the rate its frames
// are seconds at.
TEST (Vst3HostRate, AnEarlierRecordOfImportedAudioReadsAsItAlwaysDid)
{
    auto instance = kelo::test::vst3::load (48000.0, blockSize);
    ASSERT_NE (instance, nullptr);
    auto earlier = sineLoop (44100);
    earlier.sampleRate = 48000;
    setState (*instance, chunkOf (earlier));
    expectToneOverTheWindow (play (*instance, 48000.0, 2.5), 48000.0);

    auto expected = earlier;
    expected.sampleRate = 44100;
    expectSavedAsRestored (getState (*instance), expected);
}
