#pragma once

// What must hold for any bytes handed to the state chunk decoder. The fuzz
// target aborts on a broken promise; the replay test runs the same checks over
// the kept inputs in every build.

#include "StateChunk.h"
#include "StateDocumentOracle.h"
#include "Utf8Text.h"

#include <cstring>
#include <string>

namespace kelo::test
{

// Empty when the two states hold the same texts, fields and bit-identical samples.
inline std::string describeStateDifference (const DecodedState& a, const DecodedState& b)
{
    if (a.globalStateJson != b.globalStateJson) return "global state text differs";
    if (a.gridPatternsJson != b.gridPatternsJson) return "grid patterns text differs";
    if (a.tileAssignmentsJson != b.tileAssignmentsJson) return "tile assignments text differs";
    if (a.loops.size() != b.loops.size()) return "loop count differs";

    for (std::size_t i = 0; i < a.loops.size(); ++i)
    {
        const auto& x = a.loops[i];
        const auto& y = b.loops[i];
        const auto where = " of loop " + std::to_string (i);

        if (x.numFrames != y.numFrames || x.sampleRate != y.sampleRate || x.sourceSampleRate != y.sourceSampleRate
            || x.windowStartFrame != y.windowStartFrame || x.windowEndFrame != y.windowEndFrame
            || x.recordedStartFrame != y.recordedStartFrame || x.recordedEndFrame != y.recordedEndFrame
            || x.loopNumber != y.loopNumber || x.playing != y.playing)
            return "fields" + where + " differ";

        if (x.samples.size() != y.samples.size()
            || (! x.samples.empty() && std::memcmp (x.samples.data(), y.samples.data(), x.samples.size() * sizeof (float)) != 0))
            return "samples" + where + " differ";
    }

    return {};
}

// True when the chunk's own text bytes are well-formed, so that decoding kept
// them unchanged. Only called on chunks that decoded.
inline bool chunkTextsAreWellFormed (const uint8_t* data, std::size_t size, uint32_t version)
{
    ChunkReader reader { data, size, 12 };

    for (int text = 0; text < (version >= 4 ? 3 : 2); ++text)
    {
        uint32_t length = 0;
        readChunkU32 (reader, length);

        if (! isWellFormedUtf8 (data + reader.position, length))
            return false;

        reader.position += length;
    }

    return true;
}

inline std::string checkStateChunkInput (const uint8_t* data, std::size_t size)
{
    DecodedState decoded;

    if (! decodeStateChunk (data, size, decoded))
        return {};

    uint32_t version = 0;
    ChunkReader header { data, size, 8 };
    readChunkU32 (header, version);

    for (const auto* text : { &decoded.globalStateJson, &decoded.gridPatternsJson, &decoded.tileAssignmentsJson })
        if (! isWellFormedUtf8 (reinterpret_cast<const uint8_t*> (text->data()), text->size()))
            return "a decoded text is not well-formed UTF-8";

    if (version < 4 && ! decoded.tileAssignmentsJson.empty())
        return "an old chunk decoded a tile assignments text";

    // A restore reads each text with the JSON reader before it touches
    // anything: that reader keeps its promises on whatever a chunk holds.
    for (const auto* text : { &decoded.globalStateJson, &decoded.gridPatternsJson, &decoded.tileAssignmentsJson })
        if (auto problem = checkStateDocumentInput (reinterpret_cast<const uint8_t*> (text->data()), text->size()); ! problem.empty())
            return "a decoded document: " + problem;

    uint64_t sampleBytes = 0;
    bool fieldsFit = true;

    for (const auto& loop : decoded.loops)
    {
        if (loop.numFrames == 0 || loop.samples.size() != uint64_t (loop.numFrames) * 2)
            return "a decoded record's samples do not match its frames";

        if (version < 3 && loop.loopNumber != 0)
            return "a version-2 record decoded a loop number";

        sampleBytes += loop.samples.size() * sizeof (float);
        fieldsFit = fieldsFit && loop.sampleRate <= maxChunkFieldValue && loop.sourceSampleRate <= maxChunkFieldValue
                 && loop.numFrames <= maxChunkFieldValue && loop.windowStartFrame <= maxChunkFieldValue
                 && loop.windowEndFrame <= maxChunkFieldValue && loop.recordedStartFrame <= maxChunkFieldValue
                 && loop.recordedEndFrame <= maxChunkFieldValue && loop.loopNumber <= maxChunkFieldValue;
    }

    if (sampleBytes > size)
        return "decoded more sample bytes than the chunk holds";

    // Whatever decoded is written again unless the encoder's own limits
    // refuse it, and reads back the same.
    std::vector<uint8_t> encoded;
    const auto status = encodeStateChunk (decoded, encoded);

    if (decoded.globalStateJson.empty() || ! fieldsFit)
        return status == ChunkEncodeStatus::ok ? "the encoder wrote a state it must refuse" : std::string();

    if (status != ChunkEncodeStatus::ok)
        return std::string ("re-encoding failed: ") + chunkEncodeStatusText (status);

    DecodedState again;

    if (! decodeStateChunk (encoded.data(), encoded.size(), again))
        return "a re-encoded chunk does not decode";

    if (auto difference = describeStateDifference (decoded, again); ! difference.empty())
        return "round trip: " + difference;

    // A version-4 chunk with well-formed texts is rewritten byte for byte,
    // less any bytes after its last record.
    if (version == 4 && chunkTextsAreWellFormed (data, size, version)
        && (encoded.size() > size || std::memcmp (encoded.data(), data, encoded.size()) != 0))
        return "re-encoding a version-4 chunk changed its bytes";

    return {};
}

} // namespace kelo::test
