#pragma once

// Uncompressed audio in the containers libsndfile knows and JUCE does not:
// CAF, AU/SND, W64 and RF64 (and WAV or AIFF with A-law or mu-law data when
// JUCE's own readers refuse them). Compressed data in these containers (ALAC
// or AAC in CAF) is left to FFmpeg.

#include <juce_audio_formats/juce_audio_formats.h>

namespace kelo
{

class SndfileAudioFormat final : public juce::AudioFormat
{
public:
    static constexpr const char* formatName = "libsndfile";

    SndfileAudioFormat();

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }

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
