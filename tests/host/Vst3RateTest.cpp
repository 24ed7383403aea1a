// The plug-in at the host's sample rate: loops restored from a chunk taken
// at 48 kHz play at their pitch at every common rate, and a host that
// prepares again at another rate keeps the loops and their pitch.

#include "StateChunk.h"
#include "ToneFrequency.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>

namespace
{

using namespace Steinberg;

const juce::File bundle { KELO_VST3_BUNDLE };
constexpr int blockSize = 512;

std::unique_ptr<juce::AudioPluginInstance> loadAt (double rate)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    if (types.size() != 1)
        return nullptr;

    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    juce::String error;
    auto instance = formats.createPluginInstance (*types[0], rate, blockSize, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    if (instance != nullptr)
        instance->prepareToPlay (rate, blockSize);
    return instance;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// A memory stream for the component's state; owned by the test.
class ChunkStream final : public IBStream
{
public:
    std::vector<uint8_t> bytes;

    tresult PLUGIN_API queryInterface (const TUID queried, void** object) override
    {
        if (std::memcmp (queried, IBStream_iid, sizeof (TUID)) == 0 || std::memcmp (queried, FUnknown_iid, sizeof (TUID)) == 0)
        {
            *object = this;
            return kResultOk;
        }
        *object = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto n = static_cast<int32> (std::max<int64> (0, std::min<int64> (numBytes, int64 (bytes.size()) - at)));
        if (n > 0)
            std::memcpy (buffer, bytes.data() + at, size_t (n));
        at += n;
        if (numBytesRead != nullptr)
            *numBytesRead = n;
        return kResultOk;
    }
    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return kInvalidArgument;
        bytes.resize (std::max (bytes.size(), size_t (at) + size_t (numBytes)));
        std::memcpy (bytes.data() + at, buffer, size_t (numBytes));
        at += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }
    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? at : int64 (bytes.size());
        if (base + pos < 0)
            return kResultFalse;
        at = base + pos;
        if (result != nullptr)
            *result = at;
        return kResultTrue;
    }
    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos != nullptr)
            *pos = at;
        return kResultOk;
    }

private:
    int64 at = 0;
};
#pragma GCC diagnostic pop

Vst::IComponent* componentOf (juce::AudioPluginInstance& instance)
{
    struct Visitor final : juce::ExtensionsVisitor
    {
        Vst::IComponent* component = nullptr;
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
    } visitor;
    instance.getExtensions (visitor);
    return visitor.component;
}

kelo::DecodedState savedState (juce::AudioPluginInstance& instance)
{
    ChunkStream stream;
    kelo::DecodedState decoded;
    auto* component = componentOf (instance);
    EXPECT_NE (component, nullptr);
    if (component != nullptr && component->getState (&stream) == kResultOk)
        EXPECT_TRUE (kelo::decodeStateChunk (stream.bytes.data(), stream.bytes.size(), decoded));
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
    ChunkStream stream;
    stream.bytes = chunk;
    auto* component = componentOf (instance);
    ASSERT_NE (component, nullptr);
    EXPECT_EQ (component->setState (&stream), kResultTrue);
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
