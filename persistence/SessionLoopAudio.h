#pragma once

// A loop's audio entry of a session archive decoded into the two channels a
// loop holds: the first channel as left, the second as right (the first
// again for mono). Any format the framework's basic readers recognise is
// taken; the entry's own sample rate plays no part.
//
// The entry comes from outside: its header's frame count is believed only as
// far as the bytes present can hold it (an uncompressed entry needs its
// frames' bytes; a compressed one at most 1024 frames per byte), never
// beyond maxFrames, and only the two channels used are read, whatever
// number the header gives. A NaN or infinite sample is decoded as 0.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelo
{

struct DecodedLoopAudio
{
    std::vector<double> left, right;
    std::string reason; // empty on success, else the archive's per-loop reason
    size_t nonFiniteSamples = 0; // NaN or infinite in the entry, decoded as 0
};

DecodedLoopAudio decodeLoopAudio (const std::string& bytes, uint64_t maxFrames);

} // namespace kelo
