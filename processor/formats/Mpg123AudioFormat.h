#pragma once

// MPEG audio (MP3, and MP2/MP1 by content) through libmpg123 with gapless
// decoding: the encoder's delay and padding that an MP3's info frame names are
// removed, so a file reads back with exactly the samples that were encoded.

#include "DecodedAudioReader.h"

namespace kelo
{

class Mpg123AudioFormat final : public DecoderAudioFormat
{
public:
    static constexpr const char* formatName = "MP3 (libmpg123)";

    Mpg123AudioFormat();

    // True when the stream, from its current position, starts with an ID3v2
    // tag or two consecutive MPEG audio frame headers (so other data is never
    // decoded as noise). Leaves the position.
    static bool looksLikeMpegAudio (juce::InputStream& stream);
};

} // namespace kelo
