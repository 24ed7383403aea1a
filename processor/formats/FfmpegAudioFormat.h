#pragma once

// Compressed audio through FFmpeg: AAC and ALAC in MPEG-4 (.m4a) or CAF,
// FLAC, Vorbis and Opus in Ogg, and MPEG audio that libmpg123 refuses. The
// decoders remove the encoder's delay and padding that the container names
// (an MPEG-4 edit list, Ogg granule positions, an Opus pre-skip). Only these
// containers and codecs are opened, and the demuxers may not open other files
// or URLs. A reader's length is what a first decoding pass produced, so
// opening a file costs one decode of it.

#include "DecodedAudioReader.h"

namespace kelo
{

class FfmpegAudioFormat final : public DecoderAudioFormat
{
public:
    static constexpr const char* formatName = "FFmpeg";

    FfmpegAudioFormat();
};

} // namespace kelo
