#pragma once

// A minimal OSC 1.0 message codec (int32 and string arguments only) for the
// test fakes, written independently of the code under test.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelo::test
{

struct OscArgument
{
    char type = 'i'; // 'i' or 's'; anything else is kept as its tag only
    int32_t i = 0;
    std::string s;
};

struct OscPacket
{
    std::string address;
    std::vector<OscArgument> arguments;

    std::string typeTags() const;
    int32_t intAt (size_t index) const;
    std::string stringAt (size_t index) const;
    std::vector<int32_t> ints() const;
};

OscPacket makeOsc (std::string address);
OscPacket& operator<< (OscPacket& packet, int32_t value);
OscPacket& operator<< (OscPacket& packet, const std::string& value);
inline OscPacket& operator<< (OscPacket& packet, const char* value) { return packet << std::string (value); }

std::vector<uint8_t> encodeOsc (const OscPacket& packet);

// Nothing for bundles or malformed data.
std::optional<OscPacket> decodeOsc (const uint8_t* data, size_t size);

} // namespace kelo::test
