#pragma once

// Compressed audio through FFmpeg: AAC and ALAC in MPEG-4 (.m4a) or CAF,
// FLAC, Vorbis and Opus in Ogg, and MPEG audio that libmpg123 refuses. The decoders
// remove the encoder's delay and padding that the container names (an MPEG-4
// edit list, Ogg granule positions, an Opus pre-skip). Only these containers
// and codecs are opened, and the demuxers may not open other files or URLs.

#include <juce_audio_formats/juce_audio_formats.h>

namespace kelo
{

class FfmpegAudioFormat final : public juce::AudioFormat
{
public:
    static constexpr const char* formatName = "FFmpeg";

    FfmpegAudioFormat();

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }

    // The reader's length is what a first decoding pass produced, so opening
    // costs one decode of the file.
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;

    // Reading only.
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
};

} // namespace kelo
