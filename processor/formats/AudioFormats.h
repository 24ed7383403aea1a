#pragma once

// The audio formats the project reads: JUCE's WAV and AIFF readers plus our
// own over libsndfile, FFmpeg and libmpg123. Every reader made here reports
// the file's own sample rate and channel count and a length it can really
// deliver: a length claimed by a damaged or hostile header is never trusted
// beyond what the file holds, so sizing a buffer from it is safe.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>

namespace kelo
{

namespace audioformats
{
    // Bounds every reader made here keeps to; files outside them do not open.
    constexpr unsigned int maxChannels = 64;
    constexpr double maxSampleRate = 1 << 24;

    // Readers that have to decode to learn their length stop counting here,
    // one past the longest file the import takes.
    constexpr int64_t maxCountedLength = int64_t (1) << 31;
} // namespace audioformats

// The extensions a file drop accepts, lower case with their dot.
const juce::StringArray& importableAudioExtensions();

// A manager with every format the project reads, in the order they are tried:
// WAV, AIFF, MP3 (gapless, libmpg123), libsndfile (CAF, AU/SND, W64, RF64),
// FFmpeg (m4a, FLAC, Ogg, and CAF that libsndfile cannot decode). JUCE's
// FLAC, Ogg and MP3 readers are left out because they take a length from the
// header that the file may not hold (and the MP3 one ignores the encoder's
// delay and padding). Only WAV and AIFF write (JUCE's writers).
std::unique_ptr<juce::AudioFormatManager> makeAudioFormatManager();

// Opens a reader for the file: first the formats that claim its extension
// (compared in lower case), in the manager's order, then every format by its
// content. Null when none can read it.
std::unique_ptr<juce::AudioFormatReader> openAudioFileReader (juce::AudioFormatManager& formats,
                                                              const juce::File& file);

} // namespace kelo
