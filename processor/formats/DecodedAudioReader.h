#pragma once

// A juce::AudioFormatReader over a decoder that runs from the start of the
// stream to its end. Its length is what a first pass really decoded (or, for
// a decoder whose length is exact and bounded by the file, what it reports),
// never what a header claims. Reads are served in order; a read behind the
// current position starts a new pass (or seeks, when the decoder can).

#include "AudioFormats.h"

#include <cstdio>
#include <functional>

namespace kelo
{

// One pass of a decoder over a stream, from the stream's first byte.
class DecoderPass
{
public:
    virtual ~DecoderPass() = default;

    virtual unsigned int numChannels() const = 0;
    virtual double sampleRate() const = 0;
    virtual unsigned int bitsPerSample() const { return 32; }

    // Decodes the next block; its frames are then readable through channel().
    // Returns the number of frames, or 0 at the end of what can be decoded.
    virtual int next() = 0;
    virtual const float* channel (unsigned int index) const = 0;

    // A decoder whose length is exact (and bounded by the file's size) can
    // report it and skip the counting pass; -1 means count.
    virtual int64_t exactLength() const { return -1; }

    // Moves to a frame; false when the decoder cannot seek.
    virtual bool seek (int64_t frame) { return false; }
};

class DecodedAudioReader final : public juce::AudioFormatReader
{
public:
    // Makes a pass over `stream` from its current position; null when the
    // stream is not in this decoder's format.
    using PassFactory = std::function<std::unique_ptr<DecoderPass> (juce::InputStream&)>;

    // Null when the stream cannot be decoded, its format is outside the
    // bounds, or a second pass does not see the format the first one saw.
    // Takes the stream only on success.
    static std::unique_ptr<DecodedAudioReader> open (juce::InputStream* stream, const juce::String& name,
                                                     PassFactory factory);

    ~DecodedAudioReader() override;

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

private:
    DecodedAudioReader (juce::InputStream* stream, const juce::String& name, PassFactory factory,
                        juce::int64 start);

    bool restart();
    bool moveTo (juce::int64 frame);
    bool fillBlock();

    PassFactory makePass;
    juce::int64 streamStart;
    std::unique_ptr<DecoderPass> pass;
    juce::int64 position = 0; // frame of the next unread sample of the block
    int blockFrames = 0, blockOffset = 0;
    bool passEnded = false;
};

// Makes a pass of type Pass (constructed on the stream, then open() tells
// whether the stream is in its format); a PassFactory.
template <typename Pass>
std::unique_ptr<DecoderPass> openPass (juce::InputStream& stream)
{
    auto pass = std::make_unique<Pass> (stream);
    return pass->open() ? std::unique_ptr<DecoderPass> (std::move (pass)) : nullptr;
}

// Where a decoder library's seek callback (offset, whence as for lseek) goes
// from `here` in a stream of `size` bytes; -1 for an unknown whence.
inline juce::int64 seekTarget (juce::int64 here, juce::int64 size, juce::int64 offset, int whence) noexcept
{
    return whence == SEEK_SET ? offset : whence == SEEK_CUR ? here + offset : whence == SEEK_END ? size + offset : -1;
}

// A read-only juce::AudioFormat whose readers are DecodedAudioReaders.
class DecoderAudioFormat : public juce::AudioFormat
{
public:
    DecoderAudioFormat (const char* name, const char* extensions, DecodedAudioReader::PassFactory factory)
        : juce::AudioFormat (name, extensions), makePass (std::move (factory))
    {
    }

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override
    {
        auto reader = DecodedAudioReader::open (sourceStream, getFormatName(), makePass);

        if (reader == nullptr && deleteStreamIfOpeningFails)
            delete sourceStream;

        return reader.release();
    }

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

private:
    DecodedAudioReader::PassFactory makePass;
};

} // namespace kelo
