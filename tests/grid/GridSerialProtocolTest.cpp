/*
 * Checks the encoders and the byte-stream reader of the current serial grid protocol. Encoders are
 * compared byte for byte with fixed expectations. The reader takes bytes through feed, and readAll
 * drains it through next. The tests cover a stream split across many feeds, getting back in step
 * after unknown bytes while keeping a drop count, and keeping an incomplete message until the rest
 * of its bytes arrive.
 */
#include "GridSerialProtocol.h"

#include <gtest/gtest.h>

namespace kelo::gridserial
{
namespace
{

using Kind = DeviceMessage::Kind;

// Pulls out complete messages until next returns false; any partial message stays inside the
// reader for a later feed.
std::vector<DeviceMessage> readAll (DeviceMessageReader& reader)
{
    std::vector<DeviceMessage> messages;
    DeviceMessage message;
    while (reader.next (message))
        messages.push_back (message);
    return messages;
}

TEST (GridSerialProtocol, LevelMapPacksTwoLevelsPerByteHighNibbleFirstAndLimitsTo15)
{
    uint8_t levels[64];
    // Fills the levels 0 to 15 and then repeats, so each byte pair can be predicted, e.g. levels 2
    // and 3 pack to 0x23.
    for (int i = 0; i < 64; ++i)
        levels[i] = static_cast<uint8_t> (i % 16);
    levels[0] = 20;  // over the top
    levels[63] = 255;

    const auto message = encodeLedLevelMap (8, 16, levels);

    // Three header bytes plus 64 levels packed two per byte (32 bytes) gives 35.
    ASSERT_EQ (message.size(), 35u);
    EXPECT_EQ (message[0], 0x1A);
    EXPECT_EQ (message[1], 8);
    EXPECT_EQ (message[2], 16);
    EXPECT_EQ (message[3], 0xF1);  // 15 (limited), 1
    EXPECT_EQ (message[4], 0x23);
    // Byte 10 is pair 7 after the 3-byte header, so it holds levels 14 and 15.
    EXPECT_EQ (message[10], 0xEF); // levels 14 and 15
    // The last byte holds cell 62 (level 14) and cell 63, whose 255 is limited to 15.
    EXPECT_EQ (message[34], 0xEF); // 14, 15 (limited)
}

TEST (GridSerialProtocol, SmallMessagesHaveTheirHeaders)
{
    EXPECT_EQ (encodeQuery(), std::vector<uint8_t> ({ 0x00 }));
    EXPECT_EQ (encodeRequestId(), std::vector<uint8_t> ({ 0x01 }));
    EXPECT_EQ (encodeRequestSize(), std::vector<uint8_t> ({ 0x05 }));
    EXPECT_EQ (encodeLedAll (false), std::vector<uint8_t> ({ 0x12 }));
    EXPECT_EQ (encodeLedAll (true), std::vector<uint8_t> ({ 0x13 }));
    EXPECT_EQ (encodeLedLevelAll (7), std::vector<uint8_t> ({ 0x19, 7 }));
    // Any level above 15 is limited to 15, as 99 is here.
    EXPECT_EQ (encodeLedLevelAll (99), std::vector<uint8_t> ({ 0x19, 15 }));
}

TEST (GridSerialProtocol, ReaderSplitsAStreamFedOneByteAtATime)
{
    std::vector<uint8_t> stream { 0x00, 0x01, 0x01, 0x03, 16, 8, 0x21, 3, 4, 0x20, 3, 4, 0x50, 1, 0xFF, 0x52, 2 };
    std::vector<uint8_t> id (33, 0);
    id[0] = 0x01;
    const std::string text = "m1000042  ";
    std::copy (text.begin(), text.end(), id.begin() + 1);
    // Inserting at position 3 puts the 33-byte id message (header plus 32 bytes of padded text)
    // right after the 3-byte query response.
    stream.insert (stream.begin() + 3, id.begin(), id.end());

    DeviceMessageReader reader;
    std::vector<DeviceMessage> messages;
    // Feeding one byte at a time and draining after each byte checks that no message comes out
    // before its last byte has arrived.
    for (const auto byte : stream)
    {
        reader.feed (&byte, 1);
        for (auto& message : readAll (reader))
            messages.push_back (message);
    }

    ASSERT_EQ (messages.size(), 7u);
    EXPECT_EQ (messages[0].kind, Kind::queryResponse);
    EXPECT_EQ (messages[0].a, 1);
    EXPECT_EQ (messages[0].b, 1);
    EXPECT_EQ (messages[1].kind, Kind::id);
    EXPECT_EQ (messages[1].text, "m1000042"); // NUL and space padding removed
    EXPECT_EQ (messages[2].kind, Kind::size);
    EXPECT_EQ (messages[2].a, 16);
    EXPECT_EQ (messages[2].b, 8);
    EXPECT_EQ (messages[3].kind, Kind::keyDown);
    EXPECT_EQ (messages[3].a, 3);
    EXPECT_EQ (messages[3].b, 4);
    EXPECT_EQ (messages[4].kind, Kind::keyUp);
    EXPECT_EQ (messages[5].kind, Kind::other); // encoder delta, length 3
    EXPECT_EQ (messages[6].kind, Kind::other); // encoder switch, length 2
    EXPECT_EQ (reader.getDroppedByteCount(), 0u);
}

TEST (GridSerialProtocol, ReaderDropsBytesUntilAKnownHeaderAfterLosingFraming)
{
    DeviceMessageReader reader;
    // 0xFF and 0x7E come before the first key and 0x99 sits between the keys, which gives the
    // three dropped bytes.
    const std::vector<uint8_t> stream { 0xFF, 0x7E, 0x21, 1, 2, 0x99, 0x20, 1, 2 };
    reader.feed (stream.data(), stream.size());

    const auto messages = readAll (reader);
    ASSERT_EQ (messages.size(), 2u);
    EXPECT_EQ (messages[0].kind, Kind::keyDown);
    EXPECT_EQ (messages[1].kind, Kind::keyUp);
    EXPECT_EQ (reader.getDroppedByteCount(), 3u);
}

TEST (GridSerialProtocol, ReaderKeepsAnIncompleteMessageForTheNextFeed)
{
    DeviceMessageReader reader;
    const uint8_t first[] { 0x21, 5 };
    // The 6 completes the pending key, and the lone 0x20 starts a message that stays incomplete,
    // so only one message comes out.
    const uint8_t second[] { 6, 0x20 };
    reader.feed (first, sizeof (first));
    EXPECT_TRUE (readAll (reader).empty());

    reader.feed (second, sizeof (second));
    const auto messages = readAll (reader);
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].a, 5);
    EXPECT_EQ (messages[0].b, 6);
}

} // namespace
} // namespace kelo::gridserial
