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
#include <optional>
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

struct ArchiveLoopSpans;

// The seconds of a loop that holds no recording: its audio silent throughout
// (nothing non-finite either) and nothing recorded beyond its window. Such a
// loop comes back empty at the engine's rate with these seconds, as one
// restored empty from the host's state does, so that what is recorded into
// it is the input frame for frame.
struct EmptyLoopSeconds
{
    double buffer = 0.0;
    double windowStart = 0.0;
    double windowLength = 0.0;

    // The frames the buffer takes at rate (at least 1); 0 for a rate that is
    // not positive.
    uint64_t framesAt (double rate) const noexcept;
};

// Nothing for a loop that holds audio, or whose spans the engine would
// refuse anyway (the load then goes on as for any loop and says why).
std::optional<EmptyLoopSeconds> emptyLoopSeconds (const DecodedLoopAudio& audio, const ArchiveLoopSpans& spans) noexcept;

// Makes the audio a silent pair of the given frames: the decoded pair, silent
// already, shortened (its storage stays), or a new pair when it must be
// longer. Throws bad_alloc and leaves the audio as it was when no new pair
// can be made.
void makeSilentPair (DecodedLoopAudio& audio, size_t frames);

} // namespace kelo
