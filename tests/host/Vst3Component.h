/*
 * Loads the built bundle through JUCE's VST3 format and reaches the component's own getState and
 * setState through an in-memory IBStream. Typical use is load, then getState or setState, each
 * with a stream of its own on the stack. onlyLoopOf and expectSameRecord decode a saved chunk and
 * compare its loop record with another.
 */
#pragma once

// The built plug-in as a VST3 host drives it: loaded through JUCE's hosting
// code, its state taken and given through the component's getState and
// setState with a memory stream, as a DAW saves and reopens a project.

#include "StateChunk.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace kelo::test::vst3
{

using namespace Steinberg;

// Returns nullptr unless the bundle describes exactly one class. Any creation error is reported
// through EXPECT_TRUE, and the instance is still returned. An instance that was created is
// prepared before it is returned, so it is ready to process blocks.
inline std::unique_ptr<juce::AudioPluginInstance> load (double rate, int blockSize)
{
    const juce::File bundle { KELO_VST3_BUNDLE };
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

// A growable memory stream, as a host hands the component for its state.
// The SDK's interfaces have no virtual destructors; the stream is never
// deleted through one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class MemoryStream final : public IBStream
{
public:
    // The stream's whole contents: writes grow the vector, and reads are bounded by its size. The
    // tests read it after getState and fill it before setState.
    std::vector<uint8_t> bytes;

    tresult PLUGIN_API queryInterface (const TUID queried, void** object) override
    {
        // Only the IBStream and FUnknown ids are answered. On success a reference is added, as
        // queryInterface requires, so that the caller's release balances it.
        if (std::memcmp (queried, IBStream_iid, sizeof (TUID)) == 0 || std::memcmp (queried, FUnknown_iid, sizeof (TUID)) == 0)
        {
            addRef();
            *object = this;
            return kResultOk;
        }
        *object = nullptr;
        return kNoInterface;
    }

    // Owned by the test; the count only has to balance.
    uint32 PLUGIN_API addRef() override { return ++references; }
    // Never deletes, because the stream lives on the test's stack.
    uint32 PLUGIN_API release() override { return --references; }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        // Clamps the request to the bytes left, and to zero. With 10 bytes and position 8, a
        // request for 4 reads 2. A position past the end, or a negative request, reads 0.
        const auto n = static_cast<int32> (std::max<int64> (0, std::min<int64> (numBytes, int64 (bytes.size()) - position)));
        if (n > 0)
            std::memcpy (buffer, bytes.data() + position, size_t (n));
        // At the end, the read still succeeds, and the caller learns of the end from numBytesRead
        // being 0.
        position += n;
        if (numBytesRead != nullptr)
            *numBytesRead = n;
        return kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return kInvalidArgument;
        // Writing past the end grows the vector, and resize zero-fills any gap left by an earlier
        // seek beyond the end.
        if (size_t (position) + size_t (numBytes) > bytes.size())
            bytes.resize (size_t (position) + size_t (numBytes));
        std::memcpy (bytes.data() + position, buffer, size_t (numBytes));
        position += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }

    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        // Any mode other than set or current counts from the end. With 100 bytes, a seek of -4
        // from the end lands on 96.
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : int64 (bytes.size());
        // A negative target is refused and the position stays where it was; a target past the end
        // is accepted.
        if (base + pos < 0)
            return kResultFalse;
        position = base + pos;
        if (result != nullptr)
            *result = position;
        return kResultTrue;
    }

    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos != nullptr)
            *pos = position;
        return kResultOk;
    }

private:
    int64 position = 0;
    // Starts at 1 for the test's own hold on the stream.
    std::atomic<uint32> references { 1 };
};
#pragma GCC diagnostic pop

inline Vst::IComponent& componentOf (juce::AudioPluginInstance& instance)
{
    struct Visitor final : juce::ExtensionsVisitor
    {
        Vst::IComponent* component = nullptr;
        // Called only for a VST3 client, so for any other format the pointer stays null.
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
    } visitor;
    instance.getExtensions (visitor);
    EXPECT_NE (visitor.component, nullptr);
    return *visitor.component;
}

inline std::vector<uint8_t> getState (juce::AudioPluginInstance& instance)
{
    MemoryStream stream;
    EXPECT_EQ (componentOf (instance).getState (&stream), kResultOk);
    return stream.bytes;
}

inline void setState (juce::AudioPluginInstance& instance, const std::vector<uint8_t>& bytes)
{
    MemoryStream stream;
    // A fresh stream starts at position 0, so setState reads the copied bytes from the start.
    stream.bytes = bytes;
    EXPECT_EQ (componentOf (instance).setState (&stream), kResultTrue);
}

// The one loop record of a saved state.
inline kelo::ChunkLoopRecord onlyLoopOf (const std::vector<uint8_t>& chunk)
{
    kelo::DecodedState decoded;
    EXPECT_TRUE (kelo::decodeStateChunk (chunk.data(), chunk.size(), decoded));
    EXPECT_EQ (decoded.loops.size(), 1u);
    // If no loop was decoded, a default record is returned so the caller can still compare after
    // the failed expectation.
    return decoded.loops.empty() ? kelo::ChunkLoopRecord {} : std::move (decoded.loops.front());
}

// A saved record holds what was restored: its fields, play state aside, and
// its samples bit for bit.
inline void expectSameRecord (const kelo::ChunkLoopRecord& saved, const kelo::ChunkLoopRecord& restored, bool playing)
{
    EXPECT_EQ (saved.numFrames, restored.numFrames);
    EXPECT_EQ (saved.sampleRate, restored.sampleRate);
    EXPECT_EQ (saved.sourceSampleRate, restored.sourceSampleRate);
    EXPECT_EQ (saved.windowStartFrame, restored.windowStartFrame);
    EXPECT_EQ (saved.windowEndFrame, restored.windowEndFrame);
    EXPECT_EQ (saved.recordedStartFrame, restored.recordedStartFrame);
    EXPECT_EQ (saved.recordedEndFrame, restored.recordedEndFrame);
    EXPECT_EQ (saved.loopNumber, restored.loopNumber);
    // The saved play state is checked against the flag that is passed in, not against the restored
    // record's.
    EXPECT_EQ (saved.playing, playing);

    ASSERT_EQ (saved.samples.size(), restored.samples.size());
    size_t changed = 0, first = 0;
    // Compares bit patterns, so a NaN matches itself and -0 differs from +0. Samples are
    // interleaved two per frame, so index 7 reports frame 3. changed++ == 0 holds only at the
    // first mismatch.
    for (size_t i = 0; i < saved.samples.size(); ++i)
        if (std::memcmp (&saved.samples[i], &restored.samples[i], sizeof (float)) != 0 && changed++ == 0)
            first = i / 2;
    EXPECT_EQ (changed, 0u) << "samples changed, the first at frame " << first;
}

} // namespace kelo::test::vst3
