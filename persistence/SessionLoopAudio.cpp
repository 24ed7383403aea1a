/*
 * Decodes a loop's audio entry from memory through the framework's basic format readers into two
 * double channels, refusing headers whose frame count the bytes cannot back. For a loop whose
 * audio is all zeros and whose window is its recorded span, emptyLoopSeconds gives the seconds it
 * is rebuilt with, and makeSilentPair fits the decoded pair to the frames wanted. Failures come
 * back as an archive reason string with empty channels.
 */
#include "SessionLoopAudio.h"

#include "FiniteSamples.h"
#include "SessionArchiveFormat.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace kelo
{
namespace
{

namespace sa = sessionArchive;

// The most frames a byte of a compressed entry may claim.
constexpr uint64_t maxCompressedFramesPerByte = 1024;

bool isUncompressed (const juce::AudioFormatReader& reader)
{
    // Decided by the reader's format name; any other format counts as compressed.
    return reader.getFormatName().startsWith ("WAV") || reader.getFormatName().startsWith ("AIFF");
}

} // namespace

DecodedLoopAudio decodeLoopAudio (const std::string& bytes, uint64_t maxFrames)
{
    DecodedLoopAudio out;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    // The stream does not copy the bytes, so they must outlive the reader within this call.
    auto stream = std::make_unique<juce::MemoryInputStream> (bytes.data(), bytes.size(), false);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));
    if (reader == nullptr || reader->numChannels < 1)
        return out.reason = sa::unreadableWav, out;

    const auto frames = reader->lengthInSamples;
    // Bits below 8 count as 8; stereo 24-bit gives 2 * 24 / 8 = 6 bytes per frame.
    const uint64_t bytesPerFrame = static_cast<uint64_t> (reader->numChannels) * std::max (reader->bitsPerSample, 8u) / 8;
    // 600,000 bytes of stereo 24-bit hold at most 100,000 frames (header bytes included); 10,000
    // compressed bytes may claim up to 10,240,000.
    const uint64_t heldFrames = isUncompressed (*reader) ? bytes.size() / std::max<uint64_t> (bytesPerFrame, 1)
                                                         : bytes.size() * maxCompressedFramesPerByte;
    // The frame count must lie in 1..2^31-1 and within both the bytes' bound and the caller's
    // maxFrames.
    if (frames < 1 || frames > 2147483647 || static_cast<uint64_t> (frames) > std::min (heldFrames, maxFrames))
        return out.reason = sa::wavLengthOutOfRange, out;

    try
    {
        // Both channels are sized to the full length up front; a failed allocation is caught
        // below.
        const auto total = static_cast<size_t> (frames);
        out.left.resize (total);
        out.right.resize (total);
        const int channels = reader->numChannels >= 2 ? 2 : 1;
        constexpr int blockFrames = 65536;
        juce::AudioBuffer<float> block (channels, blockFrames);
        for (size_t start = 0; start < total; start += blockFrames)
        {
            const int count = static_cast<int> (std::min<size_t> (blockFrames, total - start));
            // A failed block read discards everything decoded so far.
            if (! reader->read (block.getArrayOfWritePointers(), channels, static_cast<juce::int64> (start), count))
                return DecodedLoopAudio { {}, {}, sa::wavDecodeFailed };
            const float* l = block.getReadPointer (0);
            // For mono, channels - 1 is 0, so right repeats left.
            const float* r = block.getReadPointer (channels - 1);
            for (int i = 0; i < count; ++i)
            {
                out.left[start + static_cast<size_t> (i)] = l[i];
                out.right[start + static_cast<size_t> (i)] = r[i];
            }
            // Counted over both output channels, so a non-finite mono sample counts twice.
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

uint64_t EmptyLoopSeconds::framesAt (double rate) const noexcept
{
    // Also catches NaN, which fails every comparison.
    if (! (rate > 0.0))
        return 0;
    // 2.5 s at 48,000 Hz gives 120,000 frames; 0.00001 s at 44,100 Hz rounds to 0 and is raised to
    // 1.
    const double frames = std::round (buffer * rate);
    return static_cast<uint64_t> (std::clamp (frames, 1.0, static_cast<double> (std::numeric_limits<uint32_t>::max())));
}

std::optional<EmptyLoopSeconds> emptyLoopSeconds (const DecodedLoopAudio& audio, const ArchiveLoopSpans& spans) noexcept
{
    const size_t frames = std::min (audio.left.size(), audio.right.size());
    // The source rate is preferred; the spans' own rate serves when it is 0.
    const uint32_t rate = spans.sourceSampleRateHz != 0 ? spans.sourceSampleRateHz : spans.sampleRateHz;
    if (frames == 0 || audio.nonFiniteSamples > 0 || spans.sampleRateHz == 0 || rate == 0)
        return std::nullopt;

    // Nothing recorded beyond the window, which must be a span of its own.
    uint32_t start = spans.loopStartFrame, end = spans.loopEndFrame;
    // The window must equal the recorded span and hold at least one frame.
    if (start != spans.recordedStartFrame || end != spans.recordedEndFrame || end <= start)
        return std::nullopt;
    // Audio shorter than the spans holds the recorded span alone, as the
    // engine takes it.
    if (end > frames)
    {
        // Spans 1000..5000 over 4000 frames become 0..4000; over 3000 frames they are refused.
        if (end - start != frames)
            return std::nullopt;
        end -= start;
        start = 0;
    }

    // Only the first frames of each channel, up to the shorter one's length, are checked.
    const auto silent = [frames] (const std::vector<double>& channel)
    {
        return std::all_of (channel.begin(), channel.begin() + static_cast<std::ptrdiff_t> (frames),
                            [] (double v) { return v == 0.0; });
    };
    if (! silent (audio.left) || ! silent (audio.right))
        return std::nullopt;

    const double r = rate;
    // 96,000 frames at 48,000 Hz give a 2 s buffer.
    return EmptyLoopSeconds { static_cast<double> (frames) / r, start / r, (end - start) / r };
}

void makeSilentPair (DecodedLoopAudio& audio, size_t frames)
{
    // The shortening path assumes the pair is silent already; its storage is kept.
    if (frames <= audio.left.size() && frames <= audio.right.size())
    {
        audio.left.resize (frames);
        audio.right.resize (frames);
        return;
    }
    // The new zeroed pair is made before any swap, so a bad_alloc leaves the audio as it was.
    std::vector<double> left (frames), right (frames);
    audio.left.swap (left);
    audio.right.swap (right);
}

} // namespace kelo
