#pragma once

// The older grids' serial protocols, "series" and "40h": raw bytes, every
// message from the grid two bytes long, LEDs only on or off. Encoding of what
// we send (from the 16 levels the runtime renders: above 7 is on) and a
// reader for the keys the grid sends. Plain C++, no I/O.

#include "GridSerialIdentity.h"
#include "GridSerialProtocol.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelo::gridserial
{

// A level of 0..15 shows as lit when above 7.
constexpr bool isLitLevel (uint8_t level) noexcept { return level > 7; }

// The 8 row bytes of a quad of 64 levels (row-major): bit i of row r is
// column i.
std::array<uint8_t, 8> quadRowBits (const uint8_t levels[64]) noexcept;

// One quad at (x, y) offsets, multiples of 8: series sends one frame message
// for quadrant x/8 + 2 * (y/8) (nothing beyond quadrant 3); 40h sends its
// eight row messages for the quad at (0, 0) (nothing for any other).
std::vector<uint8_t> encodeLegacyQuad (GridSerialProtocolKind protocol, unsigned int xOffset, unsigned int yOffset,
                                       const uint8_t levels[64]);

// Every LED on or off: series clears in one message, 40h writes its 8 rows.
std::vector<uint8_t> encodeLegacyAll (GridSerialProtocolKind protocol, bool on);

// Splits the grid's bytes into two-byte messages: keys become keyDown or
// keyUp (x, y from the coordinate byte's nibbles), tilt, aux and ADC
// messages "other". A first byte no message starts with is dropped, so the
// pairs fall back into step.
class LegacyMessageReader
{
public:
    explicit LegacyMessageReader (GridSerialProtocolKind protocolToRead) : protocol (protocolToRead) {}

    void feed (const uint8_t* data, size_t size);
    bool next (DeviceMessage& message);
    size_t getDroppedByteCount() const noexcept { return droppedBytes; }

private:
    bool startsMessage (uint8_t byte) const noexcept;

    GridSerialProtocolKind protocol;
    std::vector<uint8_t> buffer;
    size_t readPosition = 0;
    size_t droppedBytes = 0;
};

} // namespace kelo::gridserial
