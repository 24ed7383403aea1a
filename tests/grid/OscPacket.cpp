/*
 * Encodes and decodes OSC messages whose arguments are 32-bit big-endian ints or NUL-terminated
 * strings padded to 4 bytes, for test fakes to build and inspect packets. Packets are built with
 * makeOsc and operator<<, flattened by encodeOsc, and parsed back by decodeOsc. decodeOsc walks a
 * single read position through the address, the type tags and the arguments, and returns nullopt
 * at the first malformed part.
 */
#include "OscPacket.h"

namespace kelo::test
{
namespace
{
    // Writes the text, one NUL, then zeros until the buffer length is a multiple of 4; alignment
    // holds because every append keeps out 4-aligned. "/ab" takes 4 bytes, "/abc" takes 8.
    void appendPaddedString (std::vector<uint8_t>& out, const std::string& text)
    {
        out.insert (out.end(), text.begin(), text.end());
        out.push_back (0);
        while (out.size() % 4 != 0)
            out.push_back (0);
    }

    // Writes the value's two's-complement bits most significant byte first, so -1 becomes FF FF FF
    // FF.
    void appendInt (std::vector<uint8_t>& out, int32_t value)
    {
        const auto bits = static_cast<uint32_t> (value);
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back (static_cast<uint8_t> (bits >> shift));
    }

    // Fails when no NUL lies before size. Otherwise it moves position past the NUL to the next
    // multiple of 4: a NUL at 3 gives (3 + 4) & ~3 = 4, and a NUL at 4 gives 8. Padding that runs
    // past size fails, though out has already been assigned.
    bool readPaddedString (const uint8_t* data, size_t size, size_t& position, std::string& out)
    {
        size_t end = position;
        while (end < size && data[end] != 0)
            ++end;
        if (end >= size)
            return false;

        out.assign (reinterpret_cast<const char*> (data + position), end - position);
        position = (end + 4) & ~static_cast<size_t> (3);
        return position <= size;
    }
} // namespace

std::string OscPacket::typeTags() const
{
    std::string tags;
    for (const auto& argument : arguments)
        tags += argument.type;
    return tags;
}

// Returns -9999 when the index is out of range or the argument is not an int, so a bad lookup
// fails an equality check rather than throwing.
int32_t OscPacket::intAt (size_t index) const
{
    return index < arguments.size() && arguments[index].type == 'i' ? arguments[index].i : -9999;
}

std::string OscPacket::stringAt (size_t index) const
{
    return index < arguments.size() && arguments[index].type == 's' ? arguments[index].s : std::string ("<none>");
}

// Collects only the int arguments, in their original order, skipping strings.
std::vector<int32_t> OscPacket::ints() const
{
    std::vector<int32_t> values;
    for (const auto& argument : arguments)
        if (argument.type == 'i')
            values.push_back (argument.i);
    return values;
}

OscPacket makeOsc (std::string address)
{
    OscPacket packet;
    packet.address = std::move (address);
    return packet;
}

OscPacket& operator<< (OscPacket& packet, int32_t value)
{
    packet.arguments.push_back ({ 'i', value, {} });
    return packet;
}

OscPacket& operator<< (OscPacket& packet, const std::string& value)
{
    packet.arguments.push_back ({ 's', 0, value });
    return packet;
}

std::vector<uint8_t> encodeOsc (const OscPacket& packet)
{
    std::vector<uint8_t> out;
    appendPaddedString (out, packet.address);
    appendPaddedString (out, "," + packet.typeTags());

    // Tags other than i and s still appear in the tag string but add no payload bytes.
    for (const auto& argument : packet.arguments)
    {
        if (argument.type == 'i')
            appendInt (out, argument.i);
        else if (argument.type == 's')
            appendPaddedString (out, argument.s);
    }

    return out;
}

std::optional<OscPacket> decodeOsc (const uint8_t* data, size_t size)
{
    OscPacket packet;
    size_t position = 0;
    std::string tags;

    // The address must be non-empty and begin with '/'.
    if (! readPaddedString (data, size, position, packet.address) || packet.address.empty()
        || packet.address[0] != '/')
        return std::nullopt;

    // Data that ends right after the address is accepted as a message with no arguments.
    if (position == size)
        return packet; // no type tag string: no arguments

    if (! readPaddedString (data, size, position, tags) || tags.empty() || tags[0] != ',')
        return std::nullopt;

    // Tag 0 is the comma; each later tag consumes its payload in order, and any tag besides i or s
    // rejects the whole packet.
    for (size_t t = 1; t < tags.size(); ++t)
    {
        OscArgument argument;
        argument.type = tags[t];

        if (argument.type == 'i')
        {
            if (position + 4 > size)
                return std::nullopt;
            // Rebuilds the big-endian int byte by byte, the reverse of appendInt.
            uint32_t bits = 0;
            for (int k = 0; k < 4; ++k)
                bits = (bits << 8) | data[position + static_cast<size_t> (k)];
            argument.i = static_cast<int32_t> (bits);
            position += 4;
        }
        else if (argument.type == 's')
        {
            if (! readPaddedString (data, size, position, argument.s))
                return std::nullopt;
        }
        else
        {
            return std::nullopt;
        }

        packet.arguments.push_back (std::move (argument));
    }

    return packet;
}

} // namespace kelo::test
