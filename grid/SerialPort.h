#pragma once

// A raw serial port for a grid: 115200 baud (57600 for some older grids), 8N1, no line discipline (which
// would otherwise rewrite bytes such as 0x0A, 0x0D and 0x04), opened for this
// process alone. Non-blocking; waits go through poll(). Plain POSIX, one
// thread at a time.

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelo
{

class SerialPort
{
public:
    SerialPort() = default;
    ~SerialPort();

    SerialPort (const SerialPort&) = delete;
    SerialPort& operator= (const SerialPort&) = delete;

    // Opens and configures the port (115200 or 57600 baud); false (and
    // closed) when any step fails.
    bool open (const std::string& path, int baudRate = 115200);
    void close();
    bool isOpen() const noexcept { return fd >= 0; }

    // Waits up to timeoutMs for bytes to read: 1 readable, 0 timed out,
    // -1 hung up or failed.
    int waitReadable (int timeoutMs);

    // Reads what is there without waiting: the count (0 when nothing is
    // pending), or -1 once the port has hung up or failed.
    long readAvailable (uint8_t* data, size_t capacity);

    // Writes every byte, waiting up to timeoutMs for room; false on failure.
    bool writeAll (const uint8_t* data, size_t size, int timeoutMs = 200);

private:
    int fd = -1;
};

} // namespace kelo
