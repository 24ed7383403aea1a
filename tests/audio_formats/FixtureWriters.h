#pragma once

// Writes the test fixtures at run time with real encoders: JUCE's writers,
// libsndfile and FFmpeg's encoders (libmp3lame among them).

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

namespace kelo::test
{

using Channels = std::vector<std::vector<float>>;

// A few seconds of distinct tones per channel at amplitude 0.4 or less.
Channels makeTones (int channels, int frames, double rate);

bool writeWithJuce (juce::AudioFormat& format, const juce::File& file, double rate, const Channels& audio,
                    int bits, int qualityIndex = 0);

// format: libsndfile's SF_FORMAT_* container | encoding.
bool writeWithSndfile (const juce::File& file, int format, int rate, const Channels& audio);

// The container follows the file's extension; encoder: an FFmpeg encoder name.
bool writeWithFfmpeg (const juce::File& file, const char* encoder, int rate, const Channels& audio, int bitRate);

} // namespace kelo::test
