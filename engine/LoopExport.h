#pragma once

// The loop export files that the session archive and outside tools read: a
// loop's whole buffer as a 32-bit float stereo WAV file, and a metadata JSON
// file that says where the window and the recorded span lie in it. Both
// layouts are fixed. Every file is written beside its target and renamed
// over it when complete, so a failed write leaves no partial file behind.
// Not for the audio thread.

#include "EngineTypes.h"
#include "LoopStore.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelo
{

// RIFF/WAVE, format 3 (IEEE float), 2 channels, 32 bits, the rate rounded,
// frames interleaved left/right, all little-endian.
// invalid_argument: empty path, channels of different lengths, a rate that is
// not a positive finite value whose rounded byte rate fits 32 bits, or a file
// that cannot be created; capacity_exceeded: the data does not fit a RIFF
// size; invalid_state: writing failed.
EngineStatus writeFloatWav (const std::string& path, const std::vector<double>& left,
                            const std::vector<double>& right, double sampleRate) noexcept;
EngineStatus writeFloatWav (const std::string& path, const double* left, const double* right,
                            uint64_t numFrames, double sampleRate) noexcept;

// One JSON object with the snapshot's spans, its keys in ascending order,
// indented by two spaces and ended by a line feed.
// invalid_argument: empty path, a rate that is not positive and finite, or a
// file that cannot be created; invalid_state: writing failed.
EngineStatus writeLoopMetadataJson (const std::string& path, const LoopSnapshot& spans,
                                    double sampleRate, double sourceSampleRate) noexcept;

// The same two files as bytes, for a writer of its own (the session
// archive): exactly what writeFloatWav and writeLoopMetadataJson write, with
// the rates writeLoopExportFiles gives them. On failure the status those
// would return.
EngineStatus loopExportBytes (const LoopSnapshot& snapshot, double sampleRate, double sampleRateRatio,
                              std::string& wav, std::string& metadata) noexcept;

// A loop's two export files: the WAV file, then, only when it was written,
// the metadata with the source rate sampleRate x sampleRateRatio. Returns
// the first failure (the snapshot's own included).
EngineStatus writeLoopExportFiles (const LoopSnapshot& snapshot, const std::string& wavPath,
                                   const std::string& jsonPath, double sampleRate, double sampleRateRatio) noexcept;

} // namespace kelo
