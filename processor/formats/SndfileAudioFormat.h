#pragma once

// Uncompressed audio in the containers libsndfile knows and JUCE does not:
// CAF, AU/SND, W64 and RF64 (and WAV or AIFF with A-law or mu-law data when
// JUCE's own readers refuse them). Compressed data in these containers (ALAC
// or AAC in CAF) is left to FFmpeg.

#include "DecodedAudioReader.h"

namespace kelo
{

class SndfileAudioFormat final : public DecoderAudioFormat
{
public:
    static constexpr const char* formatName = "libsndfile";

    SndfileAudioFormat();
};

} // namespace kelo
