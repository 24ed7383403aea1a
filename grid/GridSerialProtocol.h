#pragma once

// The grid's own serial protocol: every message is one header byte (section
// in the high nibble, command in the low nibble) and a payload whose length
// the header fixes. Encoding of what we send and a framing reader for what the
// grid sends. Plain C++, no I/O.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelo::gridserial
{

// To the grid.
enum ToDevice : uint8_t
{
    queryHeader = 0x00,
    requestIdHeader = 0x01,
    requestSizeHeader = 0x05,
    ledOffHeader = 0x10,
    ledOnHeader = 0x11,
    ledAllOffHeader = 0x12,
    ledAllOnHeader = 0x13,
    ledLevelAllHeader = 0x19,
    ledLevelMapHeader = 0x1A,
};

// From the grid.
enum FromDevice : uint8_t
{
    queryResponseHeader = 0x00,
    idHeader = 0x01,
    sizeHeader = 0x03,
    keyUpHeader = 0x20,
    keyDownHeader = 0x21,
};

constexpr size_t idTextLength = 32;
constexpr size_t levelMapPayloadLength = 32; // 64 levels, two per byte

constexpr uint8_t sectionLedGrid = 1;
constexpr uint8_t sectionKeyGrid = 2;

// Builders: each returns the complete message.
std::vector<uint8_t> encodeQuery();
std::vector<uint8_t> encodeRequestId();
std::vector<uint8_t> encodeRequestSize();
std::vector<uint8_t> encodeLedAll (bool on);
std::vector<uint8_t> encodeLedLevelAll (unsigned int level);

// One 8 x 8 quad at offset (x, y): 64 levels row by row, limited to 15, packed
// two per byte with the first of each pair in the high nibble.
std::vector<uint8_t> encodeLedLevelMap (unsigned int xOffset, unsigned int yOffset, const uint8_t levels[64]);

struct DeviceMessage
{
    enum class Kind
    {
        queryResponse, // a = section, b = number of components
        id,            // text = the id without its NUL or space padding
        size,          // a = columns, b = rows
        keyUp,         // a = x, b = y
        keyDown,       // a = x, b = y
        other,         // a known message this program has no use for
    };

    Kind kind = Kind::other;
    uint8_t header = 0;
    uint8_t a = 0;
    uint8_t b = 0;
    std::string text;
};

// Whole length (header included) of a device message, or 0 for a header this
// reader does not know.
size_t deviceMessageLength (uint8_t header) noexcept;

// Splits the grid's byte stream into messages. An unknown header byte means
// framing was lost: it is dropped, and so is every byte after it until a
// known header.
class DeviceMessageReader
{
public:
    void feed (const uint8_t* data, size_t size);

    // Takes the next complete message; false when none is complete yet.
    bool next (DeviceMessage& message);

    size_t getDroppedByteCount() const noexcept { return droppedBytes; }
    void reset();

private:
    std::vector<uint8_t> buffer;
    size_t readPosition = 0;
    size_t droppedBytes = 0;
};

} // namespace kelo::gridserial
