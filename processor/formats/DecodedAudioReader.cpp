/*
 * open() makes a first pass, counts the frames it really decodes when it has no exact length, then
 * rewinds and makes a second pass that must report the same channels and rate. Reads walk forward
 * one decoded block at a time: fillBlock pulls blocks, moveTo seeks or restarts for a backward
 * jump and skips forward otherwise, and readSamples copies planar floats, writing silence past the
 * decoded end and for channels the source lacks.
 */
#include "DecodedAudioReader.h"

#include <cmath>

namespace kelo
{

namespace
{
    bool formatWithinBounds (const DecoderPass& pass)
    {
        const auto rate = pass.sampleRate();
        return pass.numChannels() >= 1 && pass.numChannels() <= audioformats::maxChannels
            && std::isfinite (rate) && rate >= 1.0 && rate <= audioformats::maxSampleRate;
    }
} // namespace

std::unique_ptr<DecodedAudioReader> DecodedAudioReader::open (juce::InputStream* stream, const juce::String& name,
                                                              PassFactory factory)
{
    if (stream == nullptr)
        return {};

    try
    {
        // Every pass, including those made by restart(), starts from this position, so a stream
        // with leading bytes keeps its offset.
        const auto start = stream->getPosition();
        auto first = factory (*stream);

        if (first == nullptr || ! formatWithinBounds (*first))
            return {};

        auto length = first->exactLength();

        if (length < 0)
        {
            // Count what really decodes; a header's claim is not a length.
            length = 0;

            // Blocks are summed until next() returns 0 or the count reaches maxCountedLength; the
            // min below trims a last block that crosses it.
            for (int frames; length < audioformats::maxCountedLength && (frames = first->next()) > 0;)
                length += frames;

            length = std::min (length, audioformats::maxCountedLength);
            // The counting pass has consumed the stream, so its format is kept to check the fresh
            // pass made after rewinding.
            const auto channels = first->numChannels();
            const auto rate = first->sampleRate();
            first.reset();

            if (! stream->setPosition (start))
                return {};

            first = factory (*stream);

            if (first == nullptr || first->numChannels() != channels || first->sampleRate() != rate)
                return {};
        }

        auto probe = first.get();
        // The reader takes the stream only here; every earlier return leaves it with the caller.
        std::unique_ptr<DecodedAudioReader> reader (new DecodedAudioReader (stream, name, std::move (factory), start));
        reader->pass = std::move (first);
        reader->sampleRate = probe->sampleRate();
        reader->numChannels = probe->numChannels();
        reader->bitsPerSample = probe->bitsPerSample();
        reader->usesFloatingPointData = true;
        reader->lengthInSamples = length;
        return reader;
    }
    catch (...)
    {
        return {};
    }
}

DecodedAudioReader::DecodedAudioReader (juce::InputStream* stream, const juce::String& name,
                                        PassFactory factory, juce::int64 start)
    : juce::AudioFormatReader (stream, name), makePass (std::move (factory)), streamStart (start)
{
}

DecodedAudioReader::~DecodedAudioReader()
{
    // The pass reads through `input`, which the base class deletes.
    pass.reset();
}

bool DecodedAudioReader::restart()
{
    // The expected format comes from the pass being replaced, or from the reader's fields when
    // there is none.
    const auto channels = pass != nullptr ? pass->numChannels() : numChannels;
    const auto rate = pass != nullptr ? pass->sampleRate() : sampleRate;
    pass.reset();
    position = 0;
    blockFrames = blockOffset = 0;
    // Left true if the restart fails, so fillBlock reports no more data.
    passEnded = true;

    if (! input->setPosition (streamStart))
        return false;

    pass = makePass (*input);

    if (pass == nullptr || pass->numChannels() != channels || pass->sampleRate() != rate)
    {
        pass.reset();
        return false;
    }

    passEnded = false;
    return true;
}

bool DecodedAudioReader::fillBlock()
{
    if (blockOffset < blockFrames)
        return true;

    if (passEnded || pass == nullptr)
        return false;

    blockFrames = pass->next();
    blockOffset = 0;

    if (blockFrames <= 0)
    {
        blockFrames = 0;
        passEnded = true;
        return false;
    }

    return true;
}

bool DecodedAudioReader::moveTo (juce::int64 frame)
{
    if (frame == position && pass != nullptr)
        return true;

    // A move backwards, or one with no pass, tries the decoder's seek first and otherwise restarts
    // at frame 0 before skipping forward.
    if (frame < position || pass == nullptr)
    {
        if (pass != nullptr && pass->seek (frame))
        {
            position = frame;
            blockFrames = blockOffset = 0;
            passEnded = false;
            return true;
        }

        if (! restart())
            return false;
    }

    // Example: at position 100 with 400 frames left in the block, a move to 1000 skips those 400,
    // then 500 more from later blocks.
    while (position < frame)
    {
        if (! fillBlock())
            return true; // the rest reads as silence

        const auto skip = (int) std::min<juce::int64> (blockFrames - blockOffset, frame - position);
        blockOffset += skip;
        position += skip;
    }

    return true;
}

bool DecodedAudioReader::readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                      juce::int64 startSampleInFile, int numSamples)
{
    try
    {
        clearSamplesBeyondAvailableLength (destSamples, numDestChannels, startOffsetInDestBuffer,
                                           startSampleInFile, numSamples, lengthInSamples);

        if (numSamples <= 0)
            return true;

        if (! moveTo (startSampleInFile))
            return false;

        while (numSamples > 0)
        {
            // With no block left, the whole rest of the request becomes silence in one step, and
            // position stays where decoding ended.
            const auto count = fillBlock() ? std::min (numSamples, blockFrames - blockOffset) : numSamples;
            const bool silent = blockOffset >= blockFrames;

            for (int c = 0; c < numDestChannels; ++c)
            {
                if (destSamples[c] == nullptr)
                    continue;

                // The int pointers carry floats, as usesFloatingPointData declares.
                auto* dest = reinterpret_cast<float*> (destSamples[c]) + startOffsetInDestBuffer;

                if (silent || (unsigned int) c >= numChannels)
                    std::fill (dest, dest + count, 0.0f);
                else
                    std::copy_n (pass->channel ((unsigned int) c) + blockOffset, count, dest);
            }

            if (! silent)
            {
                blockOffset += count;
                position += count;
            }

            startOffsetInDestBuffer += count;
            numSamples -= count;
        }

        return true;
    }
    catch (...)
    {
        return false;
    }
}

} // namespace kelo
