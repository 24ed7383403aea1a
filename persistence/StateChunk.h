#pragma once

// The host state chunk "KELOSTV2": the plug-in's whole state, loop audio
// included, as the one block of bytes a host keeps in its project.
//
//   magic "KELOSTV2" | u32 version | text global state | text grid patterns |
//   text tile assignments (version 4 only) | u32 loop count | loop records
//
// Every integer is a little-endian u32, every sample a little-endian IEEE
// float; a text is a u32 byte length (at most 0x7FFFFFFF) and that many bytes
// of UTF-8. A loop record is numFrames, sampleRate, sourceSampleRate,
// windowStartFrame, windowEndFrame, recordedStartFrame, recordedEndFrame,
// loopNumber (versions 3 and 4 only), one playing byte (0 or 1) and
// numFrames x 2 interleaved samples. Version 4 is written; 2, 3 and 4 are read.
//
// The decoder reads whatever a host hands back, damaged project files
// included: it checks every length against the bytes that are really there
// before it allocates, so a short chunk can never ask for more memory than its
// own size, and it never reads past the end. Plain C++ so that it runs under
// the sanitizers and the fuzzer. Nothing here logs, locks or throws.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kelo
{

// One loop of the chunk. samples holds the loop's whole buffer, recorded or
// not: left of frame 0, right of frame 0, left of frame 1 and so on.
struct ChunkLoopRecord
{
    uint32_t numFrames = 0;
    uint32_t sampleRate = 0;
    uint32_t sourceSampleRate = 0;
    uint32_t windowStartFrame = 0;
    uint32_t windowEndFrame = 0;
    uint32_t recordedStartFrame = 0;
    uint32_t recordedEndFrame = 0;
    uint32_t loopNumber = 0; // 0 in version-2 chunks
    bool playing = false;
    std::vector<float> samples;
};

// A decoded chunk, and the record the encoder writes from. The texts are
// UTF-8 bytes; after a decode they are always well-formed.
struct DecodedState
{
    std::string globalStateJson;
    std::string gridPatternsJson;
    std::string tileAssignmentsJson; // empty in version-2 and -3 chunks
    std::vector<ChunkLoopRecord> loops;
};

constexpr char stateChunkMagic[8] = { 'K', 'E', 'L', 'O', 'S', 'T', 'V', '2' };
constexpr uint32_t stateChunkVersion = 4;
constexpr uint32_t oldestStateChunkVersion = 2;

// The largest text length, record count and record field a chunk may hold.
constexpr uint32_t maxChunkFieldValue = 0x7FFFFFFFu;

// The largest chunk the encoder writes. The VST3 wrapper hands the host its
// state through a signed 32-bit size and reads back at most 2 GiB - 1 bytes,
// after appending a small trailer of its own; a larger chunk would be cut or
// dropped by the host path, so saving it fails instead.
constexpr uint64_t maxStateChunkBytes = 0x7FFFFFFFu - 0x10000u;

// The decoder's cursor over the chunk's bytes.
struct ChunkReader
{
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    uint64_t position = 0;

    uint64_t remaining() const noexcept { return position < size ? size - position : 0; }
};

// Reads one little-endian u32; false, position unchanged, when fewer than 4
// bytes remain.
bool readChunkU32 (ChunkReader& reader, uint32_t& value) noexcept;

// Reads one length-prefixed text. False when fewer than 4 bytes remain
// (position unchanged), or when the length exceeds 0x7FFFFFFF or the bytes
// that remain (position left past the length field), or when memory runs out.
// Ill-formed UTF-8 is not a failure: each ill-formed part becomes U+FFFD, so
// out always holds well-formed UTF-8.
bool readChunkString (ChunkReader& reader, std::string& out) noexcept;

// Empties out, then decodes a chunk of version 2, 3 or 4. False on no data or
// fewer than 12 bytes, a wrong magic or version, a text whose length is
// missing, above 0x7FFFFFFF or beyond the data, a missing loop count or a
// count the remaining bytes cannot hold, a record cut short, a playing byte
// above 1, a numFrames of 0, or no memory; out is then to be discarded.
// Bytes after the last record are ignored. Record fields are not range
// checked: restoring a loop clamps them.
bool decodeStateChunk (const void* data, std::size_t size, DecodedState& out) noexcept;

// Why a state cannot be written as a chunk.
enum class ChunkEncodeStatus : uint8_t
{
    ok,
    emptyGlobalState,     // the global state document is empty
    textTooLong,          // a text above 0x7FFFFFFF bytes
    tooManyLoops,         // more than 0x7FFFFFFF records
    fieldTooLarge,        // a record field above 0x7FFFFFFF
    sampleCountMismatch,  // numFrames is 0 or samples is not numFrames x 2 long
    chunkTooLarge,        // the whole chunk exceeds maxStateChunkBytes
    outOfMemory,
};

// "ok", "empty_global_state", "text_too_long", "too_many_loops",
// "field_too_large", "sample_count_mismatch", "chunk_too_large",
// "out_of_memory".
const char* chunkEncodeStatusText (ChunkEncodeStatus status) noexcept;

struct ChunkSize
{
    ChunkEncodeStatus status = ChunkEncodeStatus::ok;
    uint64_t bytes = 0; // the exact chunk size when status is ok, else 0
};

// Where the records' samples come from when the state does not hold them:
// the loops' own buffers, written straight into the chunk, so that a save
// needs no second copy of every loop beside the chunk itself. The records of
// such a state carry their fields and an empty sample array.
class ChunkSampleSource
{
public:
    virtual ~ChunkSampleSource() = default;

    // Writes record recordIndex's numFrames x 2 interleaved samples at
    // destination as little-endian floats (storeChunkSample), exactly
    // numFrames x 8 bytes.
    virtual void writeSamples (std::size_t recordIndex, uint8_t* destination) const noexcept = 0;
};

// One sample as the chunk stores it; returns the byte after it.
inline uint8_t* storeChunkSample (uint8_t* destination, float sample) noexcept
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy (destination, &sample, sizeof sample);
    return destination + sizeof sample;
#else
    uint32_t bits;
    std::memcpy (&bits, &sample, sizeof bits);
    for (int shift = 0; shift < 32; shift += 8)
        *destination++ = static_cast<uint8_t> (bits >> shift);
    return destination;
#endif
}

// Checks that the state can be written and works out the chunk's exact size,
// without writing anything. A record that the decoder would refuse (no
// frames, a sample array of the wrong length) fails here, so a save never
// stores a chunk that cannot be read back; so does a chunk above byteLimit.
// With a sample source, every record's sample array must be empty: the
// source writes numFrames x 2 samples for each.
ChunkSize measureStateChunk (const DecodedState& state, uint64_t byteLimit = maxStateChunkBytes,
                             const ChunkSampleSource* samples = nullptr) noexcept;

// Writes the version-4 chunk into destination, which must hold exactly the
// size measureStateChunk gave (with the same sample source): false, nothing
// written, when the state cannot be written or destinationSize differs. Lets
// a caller measure, size its own block (a juce::MemoryBlock) and write
// straight into it.
bool writeStateChunk (const DecodedState& state, void* destination, uint64_t destinationSize,
                      const ChunkSampleSource* samples = nullptr) noexcept;

// Measures and writes the chunk into destination, replacing its contents; on
// failure destination is left empty.
ChunkEncodeStatus encodeStateChunk (const DecodedState& state, std::vector<uint8_t>& destination,
                                    uint64_t byteLimit = maxStateChunkBytes) noexcept;

} // namespace kelo
