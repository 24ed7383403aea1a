#pragma once

// Where a grid may sit on a serial port: the USB serial ports present now.

#include <string>
#include <vector>

namespace kelo
{

// Paths of the USB serial ports present now (/dev/ttyUSB* and /dev/ttyACM*
// that sysfs lists with a device behind them), sorted byte-wise and without
// duplicates. No other port is ever listed, so no other port gets probed.
// When KELO_MONOME_SERIAL_PORTS is set, its paths (separated by ':') take the
// place of the scan, sorted and deduplicated the same way; set but empty, it
// lists nothing.
std::vector<std::string> listSerialPorts();

// The scan itself, over a sysfs tty class folder (normally /sys/class/tty),
// naming each port under deviceFolder (normally /dev).
std::vector<std::string> scanUsbSerialPorts (const std::string& sysfsTtyFolder, const std::string& deviceFolder);

// The USB serial number of the device behind a listed port, which names the
// older grids' protocol. When KELO_MONOME_SERIAL_PORTS lists the ports, an
// entry may carry it after an "@" (path@serial, for ports such as a
// pseudo-terminal that sysfs knows nothing of); listSerialPorts gives the
// path alone.
std::string serialPortIdentity (const std::string& port);

// Sorts byte-wise and drops duplicates and empty names.
std::vector<std::string> normalisePortList (std::vector<std::string> ports);

} // namespace kelo
