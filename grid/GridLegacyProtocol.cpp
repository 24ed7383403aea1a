/*
 * Turns rendered levels into on/off row bitmasks for series and 40h grids, either per quad or for
 * the whole grid, and decodes what those grids send. LegacyMessageReader works in two steps. feed
 * appends raw bytes, and next skips any byte that cannot start a message before taking the next
 * two bytes as one DeviceMessage.
 */
#include "GridLegacyProtocol.h"

namespace kelo::gridserial
{

std::array<uint8_t, 8> quadRowBits (const uint8_t levels[64]) noexcept
{
    // Example: row 0 levels 0, 15, 8, then zeros set bits 1 and 2, giving 0x06.
    std::array<uint8_t, 8> rows {};
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            if (isLitLevel (levels[r * 8 + c]))
                rows[static_cast<size_t> (r)] |= static_cast<uint8_t> (1u << c);
    return rows;
}

std::vector<uint8_t> encodeLegacyQuad (GridSerialProtocolKind protocol, unsigned int xOffset, unsigned int yOffset,
                                       const uint8_t levels[64])
{
    const auto rows = quadRowBits (levels);
    std::vector<uint8_t> bytes;

    if (protocol == GridSerialProtocolKind::series)
    {
        // Example: offsets (8, 8) give quadrant 3. xOffset 16 is rejected on its own, because with
        // y 0 it would compute quadrant 2, the same as (0, 8).
        const unsigned int quadrant = xOffset / 8 + 2 * (yOffset / 8);
        if (xOffset >= 16 || quadrant > 3)
            return bytes;
        bytes.push_back (static_cast<uint8_t> (0x80 | quadrant));
        bytes.insert (bytes.end(), rows.begin(), rows.end());
    }
    else if (protocol == GridSerialProtocolKind::fortyH && xOffset == 0 && yOffset == 0)
    {
        // Each of the eight row messages carries the row index in the header's low bits, followed
        // by that row's bitmask.
        for (uint8_t y = 0; y < 8; ++y)
        {
            bytes.push_back (static_cast<uint8_t> (0x70 | y));
            bytes.push_back (rows[y]);
        }
    }
    return bytes;
}

std::vector<uint8_t> encodeLegacyAll (GridSerialProtocolKind protocol, bool on)
{
    if (protocol == GridSerialProtocolKind::series)
        return { static_cast<uint8_t> (0x90 | (on ? 1 : 0)) };

    std::vector<uint8_t> bytes;
    // Any other protocol, mext included, gets an empty vector.
    if (protocol == GridSerialProtocolKind::fortyH)
        for (uint8_t y = 0; y < 8; ++y)
        {
            bytes.push_back (static_cast<uint8_t> (0x70 | y));
            bytes.push_back (on ? 0xFF : 0x00);
        }
    return bytes;
}

bool LegacyMessageReader::startsMessage (uint8_t byte) const noexcept
{
    // Only the high nibble is checked; series accepts two more sections than 40h.
    const auto section = byte >> 4;
    if (protocol == GridSerialProtocolKind::series)
        return section == 0x0 || section == 0x1 || section == 0xD || section == 0xE;
    return section == 0x0 || section == 0x1;
}

void LegacyMessageReader::feed (const uint8_t* data, size_t size)
{
    // The buffer is emptied only once every byte has been read; otherwise new bytes go after the
    // unread tail.
    if (readPosition > 0 && readPosition == buffer.size())
    {
        buffer.clear();
        readPosition = 0;
    }
    buffer.insert (buffer.end(), data, data + size);
}

bool LegacyMessageReader::next (DeviceMessage& message)
{
    while (readPosition < buffer.size() && ! startsMessage (buffer[readPosition]))
    {
        ++readPosition;
        ++droppedBytes;
    }
    // A lone start byte stays put until its second byte arrives in a later feed.
    if (buffer.size() - readPosition < 2)
        return false;

    const uint8_t first = buffer[readPosition];
    const uint8_t second = buffer[readPosition + 1];
    readPosition += 2;

    message = DeviceMessage {};
    message.header = first;
    message.kind = DeviceMessage::Kind::other;
    const auto section = first >> 4;
    // For 40h a 0x1 section is consumed as a pair but stays "other".
    if (section == 0x0 || (protocol == GridSerialProtocolKind::series && section == 0x1))
    {
        // series: 0x00 down, 0x10 up (the low nibble unused); 40h: the low
        // nibble is the state, 1 down.
        const bool down = protocol == GridSerialProtocolKind::series ? section == 0x0 : (first & 0x0F) != 0;
        message.kind = down ? DeviceMessage::Kind::keyDown : DeviceMessage::Kind::keyUp;
        // The coordinate byte packs x in its high nibble and y in its low one.
        message.a = static_cast<uint8_t> (second >> 4);
        message.b = static_cast<uint8_t> (second & 0x0F);
    }
    return true;
}

} // namespace kelo::gridserial
