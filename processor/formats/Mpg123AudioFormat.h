#pragma once

// MPEG audio (MP3, and MP2/MP1 by content) through libmpg123 with gapless
// decoding: the encoder's delay and padding that an MP3's info frame names are
// removed, so a file reads back with exactly the samples that were encoded.

#include <juce_audio_formats/juce_audio_formats.h>

namespace kelo
{

class Mpg123AudioFormat final : public juce::AudioFormat
{
public:
    static constexpr const char* formatName = "MP3 (libmpg123)";

    Mpg123AudioFormat();

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }

    // Opens only streams that start with an ID3v2 tag or with two consecutive
    // MPEG audio frame headers, so other data is never decoded as noise.
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;

    // True when the stream, from its current position, starts with an ID3v2
    // tag or two consecutive MPEG audio frame headers. Leaves the position.
    static bool looksLikeMpegAudio (juce::InputStream& stream);

    // Reading only.
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
};

} // namespace kelo
