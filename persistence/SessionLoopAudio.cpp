#include "SessionLoopAudio.h"

#include "FiniteSamples.h"
#include "SessionArchiveFormat.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <memory>

namespace kelo
{
namespace
{

namespace sa = sessionArchive;

constexpr uint64_t maxCompressedFramesPerByte = 1024;

bool isUncompressed (const juce::AudioFormatReader& reader)
{
    return reader.getFormatName().startsWith ("WAV") || reader.getFormatName().startsWith ("AIFF");
}

} // namespace

DecodedLoopAudio decodeLoopAudio (const std::string& bytes, uint64_t maxFrames)
{
    DecodedLoopAudio out;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto stream = std::make_unique<juce::MemoryInputStream> (bytes.data(), bytes.size(), false);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));
    if (reader == nullptr || reader->numChannels < 1)
        return out.reason = sa::unreadableWav, out;

    const auto frames = reader->lengthInSamples;
    const uint64_t bytesPerFrame = static_cast<uint64_t> (reader->numChannels) * std::max (reader->bitsPerSample, 8u) / 8;
    const uint64_t heldFrames = isUncompressed (*reader) ? bytes.size() / std::max<uint64_t> (bytesPerFrame, 1)
                                                         : bytes.size() * maxCompressedFramesPerByte;
    if (frames < 1 || frames > 2147483647 || static_cast<uint64_t> (frames) > std::min (heldFrames, maxFrames))
        return out.reason = sa::wavLengthOutOfRange, out;

    try
    {
        const auto total = static_cast<size_t> (frames);
        out.left.resize (total);
        out.right.resize (total);
        const int channels = reader->numChannels >= 2 ? 2 : 1;
        constexpr int blockFrames = 65536;
        juce::AudioBuffer<float> block (channels, blockFrames);
        for (size_t start = 0; start < total; start += blockFrames)
        {
            const int count = static_cast<int> (std::min<size_t> (blockFrames, total - start));
            if (! reader->read (block.getArrayOfWritePointers(), channels, static_cast<juce::int64> (start), count))
                return DecodedLoopAudio { {}, {}, sa::wavDecodeFailed };
            const float* l = block.getReadPointer (0);
            const float* r = block.getReadPointer (channels - 1);
            for (int i = 0; i < count; ++i)
            {
                out.left[start + static_cast<size_t> (i)] = l[i];
                out.right[start + static_cast<size_t> (i)] = r[i];
            }
            out.nonFiniteSamples += replaceNonFiniteSamples (out.left.data() + start, static_cast<size_t> (count))
                                    + replaceNonFiniteSamples (out.right.data() + start, static_cast<size_t> (count));
        }
    }
    catch (const std::bad_alloc&)
    {
        return DecodedLoopAudio { {}, {}, sa::wavDecodeFailed };
    }
    return out;
}

} // namespace kelo
