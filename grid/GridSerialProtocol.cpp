/*
 * Encodes the requests and LED messages sent to a mext grid, and parses its replies.
 * deviceMessageLength gives each known header's full length. DeviceMessageReader keeps a buffer
 * with a read position: feed appends bytes, and next skips unknown headers, waits for incomplete
 * messages, and fills a DeviceMessage with kind, a, b or id text.
 */
#include "GridSerialProtocol.h"

#include <algorithm>

namespace kelo::gridserial
{

std::vector<uint8_t> encodeQuery() { return { queryHeader }; }
std::vector<uint8_t> encodeRequestId() { return { requestIdHeader }; }
std::vector<uint8_t> encodeRequestSize() { return { requestSizeHeader }; }

std::vector<uint8_t> encodeLedAll (bool on)
{
    return { on ? ledAllOnHeader : ledAllOffHeader };
}

std::vector<uint8_t> encodeLedLevelAll (unsigned int level)
{
    // Levels above 15 are sent as 15.
    return { ledLevelAllHeader, static_cast<uint8_t> (std::min (level, 15u)) };
}

std::vector<uint8_t> encodeLedLevelMap (unsigned int xOffset, unsigned int yOffset, const uint8_t levels[64])
{
    std::vector<uint8_t> message;
    // Reserves the header, two offset bytes and the packed payload.
    message.reserve (3 + levelMapPayloadLength);
    message.push_back (ledLevelMapHeader);
    message.push_back (static_cast<uint8_t> (xOffset));
    message.push_back (static_cast<uint8_t> (yOffset));

    // Two levels share a byte, the even index in the high nibble: levels 3 and 12 become 0x3C.
    for (size_t i = 0; i < 64; i += 2)
    {
        const auto high = std::min<uint8_t> (levels[i], 15);
        const auto low = std::min<uint8_t> (levels[i + 1], 15);
        message.push_back (static_cast<uint8_t> ((high << 4) | low));
    }

    return message;
}

size_t deviceMessageLength (uint8_t header) noexcept
{
    // Lengths include the header; 0 marks a header that starts no known message.
    switch (header)
    {
        case queryResponseHeader: return 3;
        // The id carries fixed-length text after its header.
        case idHeader: return 1 + idTextLength;
        case sizeHeader: return 3;
        case keyUpHeader:
        case keyDownHeader: return 3;
        // Encoder messages are known only so their bytes are skipped whole; they come out as
        // "other".
        case 0x50: return 3; // encoder delta: n, d
        case 0x51:           // encoder switch up: n
        case 0x52: return 2; // encoder switch down: n
        default: return 0;
    }
}

void DeviceMessageReader::feed (const uint8_t* data, size_t size)
{
    // Compact lazily so a steady stream does not shift bytes on every feed.
    if (readPosition > 0 && readPosition >= buffer.size() / 2)
    {
        buffer.erase (buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t> (readPosition));
        readPosition = 0;
    }

    buffer.insert (buffer.end(), data, data + size);
}

bool DeviceMessageReader::next (DeviceMessage& message)
{
    while (readPosition < buffer.size())
    {
        const auto header = buffer[readPosition];
        const auto length = deviceMessageLength (header);

        // An unknown byte is dropped one at a time until a known header appears.
        if (length == 0)
        {
            ++readPosition;
            ++droppedBytes;
            continue;
        }

        // An incomplete message stays unread, with readPosition unchanged, until more bytes
        // arrive.
        if (buffer.size() - readPosition < length)
            return false;

        const uint8_t* bytes = buffer.data() + readPosition;
        message = {};
        message.header = header;

        switch (header)
        {
            case queryResponseHeader: message.kind = DeviceMessage::Kind::queryResponse; break;
            case sizeHeader: message.kind = DeviceMessage::Kind::size; break;
            case keyUpHeader: message.kind = DeviceMessage::Kind::keyUp; break;
            case keyDownHeader: message.kind = DeviceMessage::Kind::keyDown; break;
            case idHeader:
            {
                message.kind = DeviceMessage::Kind::id;
                // The fixed-length text is cut at its first NUL and then stripped of trailing
                // spaces; all spaces gives an empty id.
                std::string text (reinterpret_cast<const char*> (bytes + 1), idTextLength);
                text = text.substr (0, text.find ('\0'));
                const auto end = text.find_last_not_of (' ');
                text.erase (end == std::string::npos ? 0 : end + 1);
                message.text = std::move (text);
                break;
            }
            default: message.kind = DeviceMessage::Kind::other; break;
        }

        // a and b come from bytes 1 and 2; two-byte messages set only a.
        if (header != idHeader)
        {
            message.a = bytes[1];
            if (length >= 3)
                message.b = bytes[2];
        }

        readPosition += length;
        return true;
    }

    // Everything has been read or dropped, so the buffer can start over.
    buffer.clear();
    readPosition = 0;
    return false;
}

void DeviceMessageReader::reset()
{
    buffer.clear();
    readPosition = 0;
    // Unlike the empty-buffer path in next, reset also zeroes the dropped-byte count.
    droppedBytes = 0;
}

} // namespace kelo::gridserial
