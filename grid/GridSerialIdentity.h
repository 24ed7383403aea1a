#pragma once

// Which protocol a grid on a serial port speaks, told by the port's USB
// serial number: the older grids ("series" and "40h") never say who they are
// or how big they are, so their protocol and size come from that number.
// Plain C++.

#include <optional>
#include <string>

namespace kelo
{

enum class GridSerialProtocolKind
{
    mext,   // the current protocol: the grid answers queries for its id and size
    series, // 2007-2010 grids: on/off LEDs, frames per quadrant
    fortyH, // 2006 grids: on/off LEDs, 8 x 8, two-byte messages only
};

struct GridSerialModel
{
    GridSerialProtocolKind protocol = GridSerialProtocolKind::mext;
    int cols = 0; // 0 for a mext grid: it reports its own size
    int rows = 0;
    int baudRate = 115200;
};

// The model a serial number names, most specific pattern first: series
// ("m64-", "m128-", "m256-" or with "_", and "mk" kits), 40h ("m40h", and the
// DIY "a40h-"/"a40h_" at 57600 baud), then any other "m" followed by digits
// (mext). None for an empty or unknown number: such a port is asked as a
// mext grid, and what stays silent is not a grid this program drives.
std::optional<GridSerialModel> classifyGridSerialNumber (const std::string& serialNumber);

// The protocol's name as the device info carries it: "mext", "series", "40h".
const char* gridSerialProtocolName (GridSerialProtocolKind protocol) noexcept;

// The USB serial number of the device behind a tty (the "serial" attribute
// of the USB device above it in sysfs); empty when there is none.
std::string readUsbSerialNumber (const std::string& portPath, const std::string& sysfsTtyFolder = "/sys/class/tty");

} // namespace kelo
