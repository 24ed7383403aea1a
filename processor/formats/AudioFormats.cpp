/*
 * Builds the project's format manager and opens file readers with it. WAV and AIFF go through
 * CheckedPcmFormat, which refuses a reader whose channel count, rate or bit depth is out of bounds
 * and trims its length to the frames the stream's remaining bytes hold; the MP3, libsndfile and
 * FFmpeg formats follow. openAudioFileReader tries the formats claiming the file's extension
 * first, each on a fresh stream, and prefers a reader that reports samples; any exception yields a
 * null reader.
 */
#include "AudioFormats.h"

#include "FfmpegAudioFormat.h"
#include "Mpg123AudioFormat.h"
#include "SndfileAudioFormat.h"

#include <cmath>

namespace kelo
{

namespace
{
    // JUCE's uncompressed readers take the data chunk's size from the header
    // and read through a 5760-byte buffer (a wider frame would never advance).
    // This wraps one, refuses formats outside our bounds and cuts the length
    // to the frames the stream can hold.
    class CheckedPcmFormat final : public juce::AudioFormat
    {
    public:
        // Taking the inner format's name and extensions lets extension matching treat the wrapper
        // as WAV or AIFF.
        explicit CheckedPcmFormat (std::unique_ptr<juce::AudioFormat> format)
            : juce::AudioFormat (format->getFormatName(), format->getFileExtensions()), inner (std::move (format))
        {
        }

        juce::Array<int> getPossibleSampleRates() override { return inner->getPossibleSampleRates(); }
        juce::Array<int> getPossibleBitDepths() override { return inner->getPossibleBitDepths(); }
        bool canDoStereo() override { return inner->canDoStereo(); }
        bool canDoMono() override { return inner->canDoMono(); }

        juce::AudioFormatReader* createReaderFor (juce::InputStream* stream, bool deleteStreamIfOpeningFails) override
        {
            std::unique_ptr<juce::AudioFormatReader> reader;

            try
            {
                if (stream != nullptr)
                {
                    // Both are read before the inner reader moves the stream, so the byte budget
                    // counts from this reader's start and a refused reader can put the stream
                    // back.
                    const auto start = stream->getPosition();
                    const auto total = stream->getTotalLength();
                    // With false the inner format never deletes the stream, so
                    // deleteStreamIfOpeningFails is honoured only below.
                    reader.reset (inner->createReaderFor (stream, false));

                    if (reader != nullptr && ! boundToStream (*reader, total - start))
                    {
                        // The base reader deletes input when destroyed; clearing it first keeps
                        // the stream alive for the caller or for the delete below, here and in the
                        // catch.
                        reader->input = nullptr; // the stream stays the caller's
                        reader.reset();
                        stream->setPosition (start);
                    }
                }
            }
            catch (...)
            {
                if (reader != nullptr)
                    reader->input = nullptr;

                reader.reset();
            }

            if (reader == nullptr && deleteStreamIfOpeningFails)
                delete stream;

            return reader.release();
        }

        // Writing is JUCE's own.
        juce::AudioFormatWriter* createWriterFor (juce::OutputStream* stream, double rate, unsigned int channels,
                                                  int bits, const juce::StringPairArray& metadata,
                                                  int quality) override
        {
            return inner->createWriterFor (stream, rate, channels, bits, metadata, quality);
        }

    private:
        static bool boundToStream (juce::AudioFormatReader& reader, juce::int64 streamBytes)
        {
            constexpr juce::int64 readBufferBytes = 480 * 3 * 4;
            const auto bits = reader.bitsPerSample;

            if (streamBytes < 0 || reader.numChannels < 1 || reader.numChannels > audioformats::maxChannels
                || ! std::isfinite (reader.sampleRate) || reader.sampleRate < 1.0
                || reader.sampleRate > audioformats::maxSampleRate
                || (bits != 8 && bits != 16 && bits != 24 && bits != 32))
                return false;

            // Example: 2 channels of 24 bits make 6 bytes a frame, so 6000 bytes after the start
            // allow at most 1000 frames.
            const auto frameBytes = (juce::int64) reader.numChannels * bits / 8;

            if (frameBytes > readBufferBytes)
                return false;

            // Only shortens: a header length above streamBytes / frameBytes is cut to it, and a
            // negative one becomes 0.
            reader.lengthInSamples = juce::jlimit<juce::int64> (0, streamBytes / frameBytes, reader.lengthInSamples);
            return true;
        }

        std::unique_ptr<juce::AudioFormat> inner;
    };

    bool claimsExtension (juce::AudioFormat& format, const juce::String& extension)
    {
        for (auto& own : format.getFileExtensions())
            if (own.toLowerCase() == extension)
                return true;

        return false;
    }

    std::unique_ptr<juce::AudioFormatReader> openByExtensionThenContent (juce::AudioFormatManager& formats,
                                                                         const juce::File& file)
    {
        const auto extension = file.getFileExtension().toLowerCase();
        juce::Array<juce::AudioFormat*> order;

        // Formats claiming the extension come first in registration order; the second loop appends
        // each remaining format once.
        for (auto* format : formats)
            if (claimsExtension (*format, extension))
                order.add (format);

        for (auto* format : formats)
            order.addIfNotAlreadyThere (format);

        // A reader that finds no samples (JUCE's WAV reader on an encoding it
        // does not know reports 0) is kept only in case no other format does.
        std::unique_ptr<juce::AudioFormatReader> empty;

        for (auto* format : order)
        {
            // A fresh stream for each attempt, since a failed format may have read from the
            // previous one; a file that cannot be opened ends the search.
            std::unique_ptr<juce::InputStream> stream (file.createInputStream());

            if (stream == nullptr)
                break;

            std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (stream.get(), false));

            if (reader == nullptr)
                continue;

            // The reader now owns the stream and deletes it with itself.
            stream.release();

            if (reader->lengthInSamples > 0)
                return reader;

            // Only the first zero-length reader is kept; later ones are destroyed with their
            // streams.
            if (empty == nullptr)
                empty = std::move (reader);
        }

        return empty;
    }
} // namespace

const juce::StringArray& importableAudioExtensions()
{
    static const juce::StringArray extensions { ".wav", ".aif", ".aiff", ".flac", ".mp3", ".ogg",
                                                ".m4a", ".caf", ".au",  ".snd",  ".w64", ".rf64" };
    return extensions;
}

std::unique_ptr<juce::AudioFormatManager> makeAudioFormatManager()
{
    auto manager = std::make_unique<juce::AudioFormatManager>();
    // The true flag makes WAV the manager's default format.
    manager->registerFormat (new CheckedPcmFormat (std::make_unique<juce::WavAudioFormat>()), true);
    manager->registerFormat (new CheckedPcmFormat (std::make_unique<juce::AiffAudioFormat>()), false);
    manager->registerFormat (new Mpg123AudioFormat(), false);
    manager->registerFormat (new SndfileAudioFormat(), false);
    manager->registerFormat (new FfmpegAudioFormat(), false);
    return manager;
}

std::unique_ptr<juce::AudioFormatReader> openAudioFileReader (juce::AudioFormatManager& formats,
                                                              const juce::File& file)
{
    try
    {
        return openByExtensionThenContent (formats, file);
    }
    catch (...)
    {
        return {};
    }
}

} // namespace kelo
