/*
 * These tests cover the binary state chunk codec. decodeStateChunk reads chunks of versions 2 to 4
 * into a DecodedState, and the encoder side always writes version 4: encodeStateChunk into a
 * vector, or measureStateChunk followed by writeStateChunk into a block of exactly the measured
 * size. ChunkBytes builds reference chunks by hand, sampleState supplies the fixture, and
 * describeStateDifference returns an empty string when two states match. A ChunkSampleSource can
 * write the loop samples straight into the block in place of the records. Size limits and
 * announced lengths are checked before any allocation, which an allocation counter observes. The
 * low-level ChunkReader helpers advance their position only past what they read.
 */
#include "StateChunk.h"
#include "AllocationCounter.h"
#include "fuzz/StateChunkCases.h"
#include "fuzz/StateChunkOracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <sys/mman.h>

namespace kelo
{
namespace
{

using test::ChunkBytes;

TEST (StateChunk, EdgeCasesDecodeOrFailAsTheyShould)
{
    // Each shared edge case must decode or fail as flagged, and the fuzz oracle's checks must also
    // hold for its bytes.
    for (const auto& edge : test::stateChunkEdgeCases())
    {
        SCOPED_TRACE (edge.name);
        DecodedState decoded;
        EXPECT_EQ (decodeStateChunk (edge.bytes.data(), edge.bytes.size(), decoded), edge.accepted);
        EXPECT_EQ (test::checkStateChunkInput (edge.bytes.data(), edge.bytes.size()), "");
    }

    DecodedState decoded;
    // Null data is refused even with a non-zero size.
    EXPECT_FALSE (decodeStateChunk (nullptr, 100, decoded));
}

TEST (StateChunk, HandBuiltChunksOfEveryVersionDecode)
{
    const auto state = test::sampleState();

    for (const uint32_t version : { 2u, 3u, 4u })
    {
        SCOPED_TRACE (version);
        const auto bytes = ChunkBytes().chunk (version, state).bytes;

        auto expected = state;
        // Version 3 chunks carry no tile assignments, so they decode as empty text; version 2 also
        // lacks loop numbers, which decode as 0.
        if (version < 4)
            expected.tileAssignmentsJson.clear();
        if (version < 3)
            for (auto& loop : expected.loops)
                loop.loopNumber = 0;

        DecodedState decoded;
        ASSERT_TRUE (decodeStateChunk (bytes.data(), bytes.size(), decoded));
        EXPECT_EQ (test::describeStateDifference (decoded, expected), "");
    }
}

TEST (StateChunk, EncoderWritesVersionFourThatDecodesBackBitForBit)
{
    const auto state = test::sampleState();

    // The vector starts with unrelated bytes, so equality with the reference shows the encoder
    // replaces its content rather than appending.
    std::vector<uint8_t> encoded { 1, 2, 3 };
    ASSERT_EQ (encodeStateChunk (state, encoded), ChunkEncodeStatus::ok);
    EXPECT_EQ (encoded, ChunkBytes().chunk (4, state).bytes);

    // Measuring gives the exact encoded size, which is what writeStateChunk requires.
    const auto measured = measureStateChunk (state);
    EXPECT_EQ (measured.status, ChunkEncodeStatus::ok);
    EXPECT_EQ (measured.bytes, encoded.size());

    // The output is emptied first: a stale record never survives a decode.
    DecodedState decoded;
    decoded.loops.resize (5);
    decoded.tileAssignmentsJson = "stale";
    ASSERT_TRUE (decodeStateChunk (encoded.data(), encoded.size(), decoded));
    EXPECT_EQ (test::describeStateDifference (decoded, state), "");
}

TEST (StateChunk, StateWithoutLoopsIsHeaderTextsAndZeroCount)
{
    DecodedState state;
    state.globalStateJson = "{}";

    std::vector<uint8_t> encoded;
    ASSERT_EQ (encodeStateChunk (state, encoded), ChunkEncodeStatus::ok);
    // The layout is a version 4 header, the global text, two empty texts, and a loop count of
    // zero.
    EXPECT_EQ (encoded, ChunkBytes().header (4).text ("{}").text ("").text ("").u32 (0).bytes);

    DecodedState decoded;
    ASSERT_TRUE (decodeStateChunk (encoded.data(), encoded.size(), decoded));
    EXPECT_TRUE (decoded.loops.empty());
}

TEST (StateChunk, WriterFillsOnlyABlockOfTheMeasuredSize)
{
    const auto state = test::sampleState();
    const auto size = measureStateChunk (state).bytes;
    // One guard byte past the measured size, and a fill of 0xAA, reveal any write outside the
    // block.
    std::vector<uint8_t> block (size + 1, 0xAA);

    // Sizes one larger or one smaller and a null block are all refused before anything is written.
    EXPECT_FALSE (writeStateChunk (state, block.data(), size + 1));
    EXPECT_FALSE (writeStateChunk (state, block.data(), size - 1));
    EXPECT_FALSE (writeStateChunk (state, nullptr, size));
    EXPECT_EQ (block, std::vector<uint8_t> (size + 1, 0xAA));

    ASSERT_TRUE (writeStateChunk (state, block.data(), size));
    // After the guard byte is dropped, the block must equal the reference chunk.
    block.pop_back();
    EXPECT_EQ (block, ChunkBytes().chunk (4, state).bytes);
}

// Samples written by a source straight into the block (as a save writes the
// loops' own buffers) give the same chunk as samples the records hold.
TEST (StateChunk, SamplesFromASourceGiveTheSameChunk)
{
    const auto state = test::sampleState();
    ASSERT_GE (state.loops.size(), 2u);

    struct HeldSamples final : ChunkSampleSource
    {
        const DecodedState& held;
        explicit HeldSamples (const DecodedState& s) : held (s) {}
        // storeChunkSample returns the advanced pointer, so each sample lands after the previous
        // one.
        void writeSamples (size_t index, uint8_t* destination) const noexcept override
        {
            for (const float sample : held.loops[index].samples)
                destination = storeChunkSample (destination, sample);
        }
    } source (state);

    // The records keep their frame counts but hold no samples, so the source alone supplies them.
    auto fieldsOnly = state;
    for (auto& loop : fieldsOnly.loops)
        loop.samples.clear();

    // Measuring with a source must count the same bytes as records that hold their samples.
    const auto size = measureStateChunk (fieldsOnly, maxStateChunkBytes, &source);
    ASSERT_EQ (size.status, ChunkEncodeStatus::ok);
    EXPECT_EQ (size.bytes, measureStateChunk (state).bytes);
    std::vector<uint8_t> block (size.bytes);
    ASSERT_TRUE (writeStateChunk (fieldsOnly, block.data(), block.size(), &source));
    EXPECT_EQ (block, ChunkBytes().chunk (4, state).bytes);

    // A record that holds samples as well, or has no frames, is refused.
    EXPECT_EQ (measureStateChunk (state, maxStateChunkBytes, &source).status, ChunkEncodeStatus::sampleCountMismatch);
    fieldsOnly.loops[1].numFrames = 0;
    EXPECT_EQ (measureStateChunk (fieldsOnly, maxStateChunkBytes, &source).status, ChunkEncodeStatus::sampleCountMismatch);
}

// A state the decoder could not read back, or the host path could not carry,
// is refused instead of being stored.
TEST (StateChunk, EncoderRefusesStatesItCannotWrite)
{
    struct Case
    {
        const char* name;
        // Captureless lambdas convert to this function pointer, so each case changes one copy of
        // the fixture.
        void (*change) (DecodedState&);
        ChunkEncodeStatus status;
    };

    const Case cases[] = {
        { "empty global state", [] (DecodedState& s) { s.globalStateJson.clear(); }, ChunkEncodeStatus::emptyGlobalState },
        { "rate above 0x7FFFFFFF", [] (DecodedState& s) { s.loops[1].sampleRate = 0x80000000u; }, ChunkEncodeStatus::fieldTooLarge },
        { "loop number above 0x7FFFFFFF", [] (DecodedState& s) { s.loops[0].loopNumber = 0xFFFFFFFFu; }, ChunkEncodeStatus::fieldTooLarge },
        { "no frames", [] (DecodedState& s) { s.loops[1].numFrames = 0; s.loops[1].samples.clear(); }, ChunkEncodeStatus::sampleCountMismatch },
        { "one sample short", [] (DecodedState& s) { s.loops[0].samples.pop_back(); }, ChunkEncodeStatus::sampleCountMismatch },
        { "more frames than samples", [] (DecodedState& s) { s.loops[0].numFrames = 4; }, ChunkEncodeStatus::sampleCountMismatch },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto state = test::sampleState();
        c.change (state);

        // On refusal the output is emptied, and measuring reports the same status with 0 bytes.
        std::vector<uint8_t> encoded { 1, 2, 3 };
        EXPECT_EQ (encodeStateChunk (state, encoded), c.status);
        EXPECT_TRUE (encoded.empty());
        EXPECT_EQ (measureStateChunk (state).status, c.status);
        EXPECT_EQ (measureStateChunk (state).bytes, 0u);
    }

    EXPECT_STREQ (chunkEncodeStatusText (ChunkEncodeStatus::chunkTooLarge), "chunk_too_large");
    // Any value outside the named statuses maps to "unknown_status".
    EXPECT_STREQ (chunkEncodeStatusText (static_cast<ChunkEncodeStatus> (200)), "unknown_status");
}

// The host path takes a signed 32-bit size and the VST3 wrapper appends its
// own trailer: the default limit leaves room for both. A state past the limit
// fails before anything is allocated.
TEST (StateChunk, ChunkBeyondTheLimitFailsToEncode)
{
    static_assert (maxStateChunkBytes + 0x10000 <= 0x7FFFFFFFu);

    const auto state = test::sampleState();
    const auto size = measureStateChunk (state).bytes;

    std::vector<uint8_t> encoded;
    // A limit equal to the measured size passes, so the limit is inclusive.
    EXPECT_EQ (encodeStateChunk (state, encoded, size), ChunkEncodeStatus::ok);
    EXPECT_EQ (encoded.size(), size);

    // Limits one byte short, 12 and 0 must all fail with chunkTooLarge.
    for (const uint64_t limit : { size - 1, uint64_t (12), uint64_t (0) })
    {
        SCOPED_TRACE (limit);
        EXPECT_EQ (measureStateChunk (state, limit).status, ChunkEncodeStatus::chunkTooLarge);

        // Zero allocations while the counter lives means the limit is checked before any buffer is
        // reserved.
        test::ScopedAllocationCounter counter;
        EXPECT_EQ (encodeStateChunk (state, encoded, limit), ChunkEncodeStatus::chunkTooLarge);
        EXPECT_EQ (counter.allocations(), 0u);
        EXPECT_TRUE (encoded.empty());
    }
}

// The decoder checks what a chunk announces against the bytes that are
// there before it allocates: a short chunk never asks for a huge block.
TEST (StateChunk, AnnouncedSizesAreCheckedBeforeAllocating)
{
    struct Case
    {
        const char* name;
        uint64_t allowedAllocations;
    };

    // The loop count fails before the record list is reserved; the frame
    // count after the list (one allocation) but before the sample array.
    for (const auto& c : { Case { "loop-count-beyond-data", 0 }, Case { "frames-beyond-data", 1 } })
    {
        SCOPED_TRACE (c.name);
        const auto cases = test::stateChunkEdgeCases();
        // The case is looked up by name in the shared edge list, so a renamed case fails the
        // ASSERT instead of being skipped.
        const auto edge = std::find_if (cases.begin(), cases.end(), [&] (const auto& e) { return e.name == c.name; });
        ASSERT_NE (edge, cases.end());

        DecodedState decoded;
        test::ScopedAllocationCounter counter;
        EXPECT_FALSE (decodeStateChunk (edge->bytes.data(), edge->bytes.size(), decoded));
        EXPECT_EQ (counter.allocations(), c.allowedAllocations);
    }
}

// A text length of 0x80000000 fails even when that many bytes follow. The
// bytes are a lazily mapped region, so the test costs no memory.
TEST (StateChunk, TextLengthAboveTheLimitFailsEvenWhenTheBytesFollow)
{
    // A 12-byte header, a 4-byte length, 0x80000000 text bytes and 8 more; MAP_NORESERVE lets the
    // mapping exist without committing memory.
    const std::size_t size = 12 + 4 + 0x80000000u + 8;
    void* region = mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE (region, MAP_FAILED);

    const auto header = ChunkBytes().header (4).u32 (0x80000000u).bytes;
    std::memcpy (region, header.data(), header.size());

    DecodedState decoded;
    EXPECT_FALSE (decodeStateChunk (region, size, decoded));

    // The reader starts at 12, on the length field. A refusal leaves it at 16, past the length but
    // not the text.
    ChunkReader reader { static_cast<const uint8_t*> (region), size, 12 };
    std::string text = "kept";
    EXPECT_FALSE (readChunkString (reader, text));
    EXPECT_EQ (reader.position, 16u);

    munmap (region, size);
}

TEST (StateChunk, ReadChunkStringMovesOnlyPastWhatItRead)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
        const char* text;
        uint64_t position;
    };

    // On success the position is 4 plus the text length, e.g. 4+6=10 for the plain text. A
    // multibyte sequence cut off at the end is replaced by the UTF-8 replacement character. A
    // missing length leaves the position at 0; a length beyond the data or above the limit moves
    // only past the 4-byte length.
    const Case cases[] = {
        { "empty text", ChunkBytes().u32 (0).raw ("x").bytes, true, "", 4 },
        { "plain text", ChunkBytes().text ("h\xC3\xA9llo").raw ("x").bytes, true, "h\xC3\xA9llo", 10 },
        { "cut sequence", ChunkBytes().text ("ab\xE2\x82").bytes, true, "ab\xEF\xBF\xBD", 8 },
        { "no length", ChunkBytes().raw ("\x01\x00\x00").bytes, false, "", 0 },
        { "length beyond data", ChunkBytes().u32 (6).raw ("12345").bytes, false, "", 4 },
        { "length above limit", ChunkBytes().u32 (0x80000000u).raw ("12345").bytes, false, "", 4 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ChunkReader reader { c.bytes.data(), c.bytes.size(), 0 };
        std::string text;
        EXPECT_EQ (readChunkString (reader, text), c.ok);
        EXPECT_EQ (reader.position, c.position);
        EXPECT_EQ (text, c.ok ? c.text : "");
    }

    // A reader whose position lies past its end reads nothing.
    const auto bytes = ChunkBytes().u32 (0).bytes;
    // The position 9 lies past the 4-byte data, so remaining() is 0; the read fails and leaves
    // value untouched at 7.
    ChunkReader beyond { bytes.data(), bytes.size(), 9 };
    uint32_t value = 7;
    EXPECT_EQ (beyond.remaining(), 0u);
    EXPECT_FALSE (readChunkU32 (beyond, value));
    EXPECT_EQ (value, 7u);
}

} // namespace
} // namespace kelo
