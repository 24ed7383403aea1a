#pragma once

// The recording the first run imports: a short flute phrase synthesised by
// our own deterministic generator at build time (the repository holds no
// audio). Same bytes on every build: a fixed seed, no clock, plain float
// arithmetic without -ffast-math.

#include <cstdint>
#include <vector>

namespace kelo::flute
{

constexpr int sampleRate = 48000;
constexpr int numChannels = 2;
constexpr int bitsPerSample = 16;

// 29.66 s: the first run's 10 s window from 5 s into the recording (bars 3 to
// 6 at 96 beats per minute, a phrase that loops) lies well inside it.
constexpr int64_t numFrames = 1423755;

// A complete 16-bit stereo PCM WAV file.
std::vector<uint8_t> renderFluteWav();

} // namespace kelo::flute
