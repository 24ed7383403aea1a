#pragma once

// Hand-built state chunks: a byte writer that knows the layout but shares no
// code with the encoder, a sample state, and the table of edge cases that the
// unit tests check and that the seed generator writes out as replayed inputs.

#include "StateChunk.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::test
{

struct ChunkBytes
{
    std::vector<uint8_t> bytes;

    ChunkBytes& raw (std::string_view text)
    {
        bytes.insert (bytes.end(), text.begin(), text.end());
        return *this;
    }

    ChunkBytes& magic() { return raw ("KELOSTV2"); }

    ChunkBytes& byte (uint8_t value)
    {
        bytes.push_back (value);
        return *this;
    }

    ChunkBytes& u32 (uint32_t value)
    {
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back (static_cast<uint8_t> (value >> shift));
        return *this;
    }

    ChunkBytes& f32 (float value)
    {
        uint32_t bits;
        std::memcpy (&bits, &value, 4);
        return u32 (bits);
    }

    ChunkBytes& text (std::string_view value) { return u32 (static_cast<uint32_t> (value.size())).raw (value); }

    ChunkBytes& header (uint32_t version) { return magic().u32 (version); }

    // The record as the given version lays it out: no loop number before 3.
    ChunkBytes& record (uint32_t version, const ChunkLoopRecord& loop)
    {
        u32 (loop.numFrames).u32 (loop.sampleRate).u32 (loop.sourceSampleRate);
        u32 (loop.windowStartFrame).u32 (loop.windowEndFrame);
        u32 (loop.recordedStartFrame).u32 (loop.recordedEndFrame);

        if (version >= 3)
            u32 (loop.loopNumber);

        byte (loop.playing ? 1 : 0);

        for (const float sample : loop.samples)
            f32 (sample);

        return *this;
    }

    // Header, texts (the third only in version 4) and the loop count.
    ChunkBytes& preamble (uint32_t version, const DecodedState& state, uint32_t loopCount)
    {
        header (version).text (state.globalStateJson).text (state.gridPatternsJson);

        if (version >= 4)
            text (state.tileAssignmentsJson);

        return u32 (loopCount);
    }

    ChunkBytes& chunk (uint32_t version, const DecodedState& state)
    {
        preamble (version, state, static_cast<uint32_t> (state.loops.size()));

        for (const auto& loop : state.loops)
            record (version, loop);

        return *this;
    }

    ChunkBytes& dropLast (std::size_t count)
    {
        bytes.resize (bytes.size() - count);
        return *this;
    }
};

inline float floatFromBits (uint32_t bits)
{
    float value;
    std::memcpy (&value, &bits, 4);
    return value;
}

inline ChunkLoopRecord makeRecord (uint32_t numFrames, uint32_t loopNumber, bool playing)
{
    ChunkLoopRecord loop;
    loop.numFrames = numFrames;
    loop.sampleRate = 48000;
    loop.sourceSampleRate = 48000;
    loop.windowStartFrame = 0;
    loop.windowEndFrame = numFrames;
    loop.recordedStartFrame = 0;
    loop.recordedEndFrame = numFrames;
    loop.loopNumber = loopNumber;
    loop.playing = playing;

    for (uint32_t i = 0; i < numFrames * 2; ++i)
        loop.samples.push_back (0.5f * std::sin (0.05f * float (i)));

    return loop;
}

// Two loops with values that show any slip: an imported loop with a window
// inside its recorded span, awkward samples (negative zero, a NaN with a
// payload, infinity, a subnormal), and texts with CR LF and non-ASCII text.
inline DecodedState sampleState()
{
    DecodedState state;
    state.globalStateJson = "{\r\n  \"schemaVersion\": 5,\r\n  \"note\": \"Fl\xC3\xB6te \xE2\x82\xAC\"\r\n}";
    state.gridPatternsJson = "{\"0\":[{\"t\":0.25,\"x\":3,\"y\":1}]}";
    state.tileAssignmentsJson = "{\"0\":{\"1\":2}}";

    auto imported = makeRecord (3, 2, true);
    imported.sourceSampleRate = 44100;
    imported.windowStartFrame = 1;
    imported.windowEndFrame = 2;
    imported.samples = { 0.5f, -0.25f, -0.0f, floatFromBits (0x7FC01234u),
                         std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min() };

    auto short_ = makeRecord (1, 16, false);
    short_.sampleRate = 96000;
    short_.sourceSampleRate = 96000;

    state.loops.push_back (std::move (imported));
    state.loops.push_back (std::move (short_));
    return state;
}

struct ChunkCase
{
    std::string name;
    std::vector<uint8_t> bytes;
    bool accepted;
};

// Every case names its outcome; the seed generator writes each one out as
// "accept-<name>.bin" or "reject-<name>.bin".
inline std::vector<ChunkCase> stateChunkEdgeCases()
{
    const auto state = sampleState();
    const DecodedState noTexts;
    const auto loop = makeRecord (4, 1, true);

    auto withRecordField = [&] (auto change)
    {
        auto changed = loop;
        change (changed);
        return ChunkBytes().preamble (4, noTexts, 1).record (4, changed).bytes;
    };

    return {
        { "v2-chunk", ChunkBytes().chunk (2, state).bytes, true },
        { "v3-chunk", ChunkBytes().chunk (3, state).bytes, true },
        { "v4-chunk", ChunkBytes().chunk (4, state).bytes, true },
        { "no-loops", ChunkBytes().chunk (4, noTexts).bytes, true },
        { "trailing-bytes", ChunkBytes().chunk (4, state).raw ("and some more").bytes, true },
        { "unchecked-record-fields", withRecordField ([] (ChunkLoopRecord& r)
          {
              r.sampleRate = 0;
              r.windowEndFrame = 0xFFFFFFFFu;
              r.recordedStartFrame = 9;
              r.loopNumber = 99;
          }), true },
        // Texts cut inside a multi-byte sequence, stray and overlong bytes:
        // each ill-formed part becomes U+FFFD, the loops are kept.
        { "text-cut-inside-utf8-sequence", ChunkBytes().header (4).text ("{}\xE2\x82").text ("\xF0\x9F").text ("\xC3")
                                               .u32 (1).record (4, loop).bytes, true },
        { "text-with-ill-formed-bytes", ChunkBytes().header (3).text ("\xC0\xAF\xED\xA0\x80\xFF{}").text ("\x80")
                                            .u32 (0).bytes, true },

        { "empty", {}, false },
        { "short-block", ChunkBytes().magic().raw ("\x04\x00\x00").bytes, false },
        { "header-only", ChunkBytes().header (4).bytes, false },
        { "wrong-magic", ChunkBytes().raw ("KELOSTV1").u32 (4).text ("{}").text ("").text ("").u32 (0).bytes, false },
        { "version-1", ChunkBytes().chunk (1, noTexts).bytes, false },
        { "version-5", ChunkBytes().chunk (5, noTexts).bytes, false },
        { "text-length-above-limit", ChunkBytes().header (4).u32 (0x80000000u).raw ("{}").bytes, false },
        { "text-length-beyond-data", ChunkBytes().header (4).u32 (100).raw ("{\"cut\":").bytes, false },
        { "text-length-cut", ChunkBytes().header (4).text ("{}").raw ("\x02\x00").bytes, false },
        { "v4-without-third-text", ChunkBytes().header (4).text ("{}").text ("").u32 (0).bytes, false },
        { "loop-count-missing", ChunkBytes().header (4).text ("{}").text ("").text ("").bytes, false },
        { "loop-count-beyond-data", ChunkBytes().preamble (4, noTexts, 0xFFFFFFFFu).record (4, loop).bytes, false },
        // The record count passes the size check; the second record is cut.
        { "second-record-cut-in-fields", ChunkBytes().preamble (4, noTexts, 2).record (4, loop)
                                             .u32 (1).u32 (48000).u32 (48000).u32 (0).u32 (1).bytes, false },
        { "second-record-cut-in-samples", ChunkBytes().preamble (4, noTexts, 2).record (4, loop)
                                              .u32 (2).u32 (48000).u32 (48000).u32 (0).u32 (2).u32 (0).u32 (2).u32 (3)
                                              .byte (1).f32 (0.1f).bytes, false },
        { "playing-byte-2", [&]
          {
              auto bytes = ChunkBytes().preamble (4, noTexts, 1).record (4, loop).bytes;
              bytes[12 + 3 * 4 + 4 + 8 * 4] = 2;
              return bytes;
          }(), false },
        { "zero-frames", withRecordField ([] (ChunkLoopRecord& r) { r.numFrames = 0; }), false },
        { "data-one-float-short", ChunkBytes().preamble (4, noTexts, 1).record (4, loop).dropLast (4).bytes, false },
        { "data-one-byte-short", ChunkBytes().preamble (4, noTexts, 1).record (4, loop).dropLast (1).bytes, false },
        // 61 bytes that announce 2^32 - 1 frames, 32 GiB of samples, and hold one.
        { "frames-beyond-data", ChunkBytes().preamble (2, noTexts, 1).u32 (0xFFFFFFFFu).u32 (48000).u32 (48000)
                                    .u32 (0).u32 (1).u32 (0).u32 (1).byte (0).f32 (0.0f).f32 (0.0f).bytes, false },
    };
}

} // namespace kelo::test
