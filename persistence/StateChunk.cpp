/*
 * Encodes and decodes the host state chunk. decodeStateChunk moves a ChunkReader cursor through
 * the header, the texts and the records, and checks each length against remaining() before it
 * reads or allocates, so any failing step just returns false. Encoding takes two passes over the
 * same layout. measureStateChunk validates the state and sums the exact byte count.
 * writeStateChunk then fills a block of exactly that size through storeU32, writeText and
 * writeRecord, which rely on that measurement and do no bounds checks of their own.
 * forEachRecordField keeps one field order for reading, measuring and writing.
 */
#include "StateChunk.h"
#include "Utf8Text.h"

#include <cstring>
#include <limits>
#include <new>

namespace kelo
{
namespace
{

// The 8-byte magic plus the u32 version makes 12 bytes, the shortest input decodeStateChunk will
// look at.
constexpr uint64_t headerBytes = sizeof (stateChunkMagic) + 4;

// The fixed part of a record: seven u32 fields, the loop number from version
// 3 on, and the playing byte.
constexpr uint64_t recordFieldBytes (uint32_t version) noexcept
{
    // Versions 3 and 4 take 7 x 4 + 4 + 1 = 33 bytes; version 2 has no loop number and takes 29.
    return 7 * 4 + (version >= 3 ? 4 : 0) + 1;
}

// The smallest record a chunk can hold: its fields and one frame, since a
// record of no frames is refused.
constexpr uint64_t smallestRecordBytes (uint32_t version) noexcept
{
    // For version 4 this is 33 + 8 = 41 bytes: the fields plus one stereo frame of two floats.
    return recordFieldBytes (version) + 2 * sizeof (float);
}

// A byte swap is its own inverse, so this one function converts in both directions.
inline uint32_t littleEndianToHost (uint32_t value) noexcept
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return __builtin_bswap32 (value);
#else
    return value;
#endif
}

inline uint32_t hostToLittleEndian (uint32_t value) noexcept { return littleEndianToHost (value); }

// memcpy is used instead of a pointer cast because a field at an arbitrary chunk position has no
// alignment guarantee.
inline uint32_t loadU32 (const uint8_t* source) noexcept
{
    uint32_t value;
    std::memcpy (&value, source, 4);
    return littleEndianToHost (value);
}

// Returns the byte after the field, so writes can be chained on one cursor.
inline uint8_t* storeU32 (uint8_t* destination, uint32_t value) noexcept
{
    value = hostToLittleEndian (value);
    std::memcpy (destination, &value, 4);
    return destination + 4;
}

// Record fields in chunk order, the loop number only from version 3 on.
template <typename Record, typename Visit>
void forEachRecordField (Record& record, uint32_t version, Visit&& visit)
{
    visit (record.numFrames);
    visit (record.sampleRate);
    visit (record.sourceSampleRate);
    visit (record.windowStartFrame);
    visit (record.windowEndFrame);
    visit (record.recordedStartFrame);
    visit (record.recordedEndFrame);

    if (version >= 3)
        visit (record.loopNumber);
}

bool readRecord (ChunkReader& reader, uint32_t version, ChunkLoopRecord& record)
{
    // How many bytes the fixed fields need depends on the version: 29 or 33 must remain before any
    // field is read.
    if (reader.remaining() < recordFieldBytes (version))
        return false;

    // The fixed fields are all there (checked above): these reads cannot fail.
    forEachRecordField (record, version, [&] (uint32_t& field) { readChunkU32 (reader, field); });
    // Read without a check because the remaining-bytes test above already counted this byte.
    const uint8_t playing = reader.data[reader.position++];

    // A record with zero frames makes the whole chunk fail, and so does a playing byte other than
    // 0 or 1. measureStateChunk refuses zero-frame records on the writing side too.
    if (playing > 1 || record.numFrames == 0)
        return false;

    record.playing = playing == 1;

    // Checked before the allocation: the samples must really be there.
    const uint64_t sampleCount = uint64_t (record.numFrames) * 2;

    // numFrames is below 2^32, so the byte count stays below 2^35 and cannot wrap. Example: 3
    // frames need 6 samples, which is 24 bytes.
    if (sampleCount * sizeof (float) > reader.remaining())
        return false;

    record.samples.resize (static_cast<std::size_t> (sampleCount));

    const uint8_t* source = reader.data + reader.position;

    // Each sample is loaded as a little-endian u32 and its bits are copied into the float, so the
    // value comes out the same on either byte order.
    for (auto& sample : record.samples)
    {
        const uint32_t bits = loadU32 (source);
        std::memcpy (&sample, &bits, sizeof (float));
        source += sizeof (float);
    }

    reader.position += sampleCount * sizeof (float);
    return true;
}

// The length must fit in a u32 and the destination must have room; both are guaranteed by
// measureStateChunk.
uint8_t* writeText (uint8_t* destination, const std::string& text) noexcept
{
    destination = storeU32 (destination, static_cast<uint32_t> (text.size()));

    if (! text.empty())
        std::memcpy (destination, text.data(), text.size());

    return destination + text.size();
}

uint8_t* writeRecord (uint8_t* destination, const ChunkLoopRecord& record, std::size_t index,
                      const ChunkSampleSource* source) noexcept
{
    // Fields are always written in the version-4 layout, loop number included.
    forEachRecordField (record, stateChunkVersion, [&] (uint32_t field) { destination = storeU32 (destination, field); });
    *destination++ = record.playing ? 1 : 0;

    // With a source, record.samples is empty and the source writes the frames. The cursor still
    // advances by numFrames x 8 bytes, so the next record starts in the right place.
    if (source != nullptr)
    {
        source->writeSamples (index, destination);
        return destination + uint64_t (record.numFrames) * 2 * sizeof (float);
    }

    for (const float sample : record.samples)
        destination = storeChunkSample (destination, sample);

    return destination;
}

} // namespace

bool readChunkU32 (ChunkReader& reader, uint32_t& value) noexcept
{
    // Nothing is consumed on failure.
    if (reader.remaining() < 4)
        return false;

    value = loadU32 (reader.data + reader.position);
    reader.position += 4;
    return true;
}

bool readChunkString (ChunkReader& reader, std::string& out) noexcept
{
    uint32_t length = 0;

    if (! readChunkU32 (reader, length))
        return false;

    // The length is checked against the bytes that remain before any output is built, so a damaged
    // length cannot make the string grow beyond the chunk.
    if (length > maxChunkFieldValue || length > reader.remaining())
        return false;

    // appendWellFormedUtf8 can throw when the string's allocation fails; the catch keeps the
    // function noexcept.
    try
    {
        out.clear();
        appendWellFormedUtf8 (reader.data + reader.position, length, out);
    }
    catch (...)
    {
        return false;
    }

    // Advances by the raw byte length, not by out's size, since the two differ when replacements
    // were inserted.
    reader.position += length;
    return true;
}

bool decodeStateChunk (const void* data, std::size_t size, DecodedState& out) noexcept
{
    // Reset first, so a failed decode leaves none of an earlier call's contents behind.
    out = DecodedState();

    if (data == nullptr || size < headerBytes)
        return false;

    ChunkReader reader { static_cast<const uint8_t*> (data), size, 0 };

    if (std::memcmp (reader.data, stateChunkMagic, sizeof (stateChunkMagic)) != 0)
        return false;

    reader.position = sizeof (stateChunkMagic);
    uint32_t version = 0;
    // This read cannot fail, because size >= 12 guarantees 4 bytes after the magic.
    readChunkU32 (reader, version);

    if (version < oldestStateChunkVersion || version > stateChunkVersion)
        return false;

    // Version 2 and 3 chunks have no tile assignments text, so that string stays empty.
    if (! readChunkString (reader, out.globalStateJson)
        || ! readChunkString (reader, out.gridPatternsJson)
        || (version >= 4 && ! readChunkString (reader, out.tileAssignmentsJson)))
        return false;

    uint32_t loopCount = 0;

    // A count the remaining bytes cannot back fails here, before the
    // reservation, instead of reserving room for billions of records.
    if (! readChunkU32 (reader, loopCount)
        || uint64_t (loopCount) * smallestRecordBytes (version) > reader.remaining())
        return false;

    try
    {
        // After the check above, a version-4 count can be at most remaining / 41. Example: 1000
        // records need 41000 bytes, so the reservation is bounded by the chunk's own size.
        out.loops.reserve (loopCount);

        for (uint32_t i = 0; i < loopCount; ++i)
        {
            ChunkLoopRecord record;

            if (! readRecord (reader, version, record))
                return false;

            out.loops.push_back (std::move (record));
        }
    }
    catch (...)
    {
        // Vector growth and the sample buffers can throw bad_alloc, which becomes a plain failure
        // here.
        return false;
    }

    return true;
}

const char* chunkEncodeStatusText (ChunkEncodeStatus status) noexcept
{
    switch (status)
    {
        case ChunkEncodeStatus::ok:                  return "ok";
        case ChunkEncodeStatus::emptyGlobalState:    return "empty_global_state";
        case ChunkEncodeStatus::textTooLong:         return "text_too_long";
        case ChunkEncodeStatus::tooManyLoops:        return "too_many_loops";
        case ChunkEncodeStatus::fieldTooLarge:       return "field_too_large";
        case ChunkEncodeStatus::sampleCountMismatch: return "sample_count_mismatch";
        case ChunkEncodeStatus::chunkTooLarge:       return "chunk_too_large";
        case ChunkEncodeStatus::outOfMemory:         return "out_of_memory";
    }

    // Reached only for a value outside the enumerators, such as one cast from a stray number.
    return "unknown_status";
}

ChunkSize measureStateChunk (const DecodedState& state, uint64_t byteLimit, const ChunkSampleSource* samples) noexcept
{
    // A failure always reports zero bytes.
    const auto fail = [] (ChunkEncodeStatus status) { return ChunkSize { status, 0 }; };

    if (state.globalStateJson.empty())
        return fail (ChunkEncodeStatus::emptyGlobalState);

    uint64_t bytes = headerBytes;

    // All three texts are counted, tile assignments included, since the writer always emits
    // version 4.
    for (const auto* text : { &state.globalStateJson, &state.gridPatternsJson, &state.tileAssignmentsJson })
    {
        if (text->size() > maxChunkFieldValue)
            return fail (ChunkEncodeStatus::textTooLong);

        bytes += 4 + text->size();
    }

    if (state.loops.size() > maxChunkFieldValue)
        return fail (ChunkEncodeStatus::tooManyLoops);

    // The loop count field.
    bytes += 4;

    for (const auto& record : state.loops)
    {
        bool fieldsFit = true;
        forEachRecordField (record, stateChunkVersion, [&] (uint32_t field) { fieldsFit = fieldsFit && field <= maxChunkFieldValue; });

        if (! fieldsFit)
            return fail (ChunkEncodeStatus::fieldTooLarge);

        // With a source, the state carries no samples, so the array must be empty. Without one,
        // there must be exactly two samples per frame; for example, 10 frames need 20.
        const uint64_t held = samples != nullptr ? 0 : uint64_t (record.numFrames) * 2;
        if (record.numFrames == 0 || record.samples.size() != held)
            return fail (ChunkEncodeStatus::sampleCountMismatch);

        // Each term is below 2^35 and there are fewer than 2^31 records, so
        // the sum cannot wrap; the limit is checked as it grows all the same.
        bytes += recordFieldBytes (stateChunkVersion) + uint64_t (record.numFrames) * 2 * sizeof (float);

        if (bytes > byteLimit)
            return fail (ChunkEncodeStatus::chunkTooLarge);
    }

    // Covers a state with no loops, where the check inside the loop never runs.
    if (bytes > byteLimit)
        return fail (ChunkEncodeStatus::chunkTooLarge);

    return { ChunkEncodeStatus::ok, bytes };
}

bool writeStateChunk (const DecodedState& state, void* destination, uint64_t destinationSize,
                      const ChunkSampleSource* samples) noexcept
{
    // The size limit is the caller's measurement's; this only makes sure the
    // block fits what is about to be written.
    const auto size = measureStateChunk (state, std::numeric_limits<uint64_t>::max(), samples);

    // Requiring the exact size is what lets writeText, writeRecord and the sample source skip
    // their own bounds checks.
    if (size.status != ChunkEncodeStatus::ok || destination == nullptr || destinationSize != size.bytes)
        return false;

    auto* cursor = static_cast<uint8_t*> (destination);
    std::memcpy (cursor, stateChunkMagic, sizeof (stateChunkMagic));
    // Always writes the newest version number, whatever version the state was decoded from.
    cursor = storeU32 (cursor + sizeof (stateChunkMagic), stateChunkVersion);
    cursor = writeText (cursor, state.globalStateJson);
    cursor = writeText (cursor, state.gridPatternsJson);
    cursor = writeText (cursor, state.tileAssignmentsJson);
    cursor = storeU32 (cursor, static_cast<uint32_t> (state.loops.size()));

    for (std::size_t i = 0; i < state.loops.size(); ++i)
        cursor = writeRecord (cursor, state.loops[i], i, samples);

    return true;
}

ChunkEncodeStatus encodeStateChunk (const DecodedState& state, std::vector<uint8_t>& destination,
                                    uint64_t byteLimit) noexcept
{
    destination.clear();
    const auto size = measureStateChunk (state, byteLimit);

    if (size.status != ChunkEncodeStatus::ok)
        return size.status;

    try
    {
        destination.resize (static_cast<std::size_t> (size.bytes));
    }
    catch (...)
    {
        destination = {};
        return ChunkEncodeStatus::outOfMemory;
    }

    // This write cannot fail: the state passed measurement and the destination was sized from its
    // result.
    writeStateChunk (state, destination.data(), destination.size());
    return ChunkEncodeStatus::ok;
}

} // namespace kelo
