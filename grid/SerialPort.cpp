/*
 * Owns one raw serial port descriptor. open() configures it; waitReadable and readAvailable read
 * without blocking; writeAll pushes every byte out, waiting through poll() whenever the port is
 * full. An fd of -1 means closed and makes every call fail.
 */
#include "SerialPort.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace kelo
{

SerialPort::~SerialPort()
{
    close();
}

bool SerialPort::open (const std::string& path, int baudRate)
{
    close();
    // Any rate other than 57600 opens at 115200; 9600, for example, gets 115200.
    const speed_t speed = baudRate == 57600 ? B57600 : B115200;

    // O_NONBLOCK keeps reads and writes from blocking, and O_NOCTTY stops the port from becoming
    // this process's controlling terminal.
    const int handle = ::open (path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0)
        return false;

    termios settings {};
    // The steps short-circuit: TIOCEXCL refuses further opens of the port, and the first failing
    // step skips the rest and closes the handle.
    const bool configured = ::ioctl (handle, TIOCEXCL) == 0
                            && ::tcgetattr (handle, &settings) == 0
                            && [&] {
                                   ::cfmakeraw (&settings);
                                   settings.c_cflag |= CLOCAL | CREAD;
                                   // Clearing CSTOPB, PARENB and CRTSCTS gives one stop bit, no
                                   // parity and no hardware flow control.
                                   settings.c_cflag &= ~static_cast<tcflag_t> (CSTOPB | PARENB | CRTSCTS);
                                   // With VMIN and VTIME at 0, a read returns at once with
                                   // whatever bytes are pending.
                                   settings.c_cc[VMIN] = 0;
                                   settings.c_cc[VTIME] = 0;
                                   return ::cfsetispeed (&settings, speed) == 0
                                          && ::cfsetospeed (&settings, speed) == 0;
                               }()
                            && ::tcsetattr (handle, TCSANOW, &settings) == 0;

    if (! configured)
    {
        ::close (handle);
        return false;
    }

    // Whatever arrived before we took the port belongs to no request of ours.
    (void) ::tcflush (handle, TCIOFLUSH);
    // fd is set only after every step has succeeded, so a failed open leaves the port closed.
    fd = handle;
    return true;
}

void SerialPort::close()
{
    if (fd >= 0)
    {
        ::close (fd);
        fd = -1;
    }
}

int SerialPort::waitReadable (int timeoutMs)
{
    if (fd < 0)
        return -1;

    pollfd entry { fd, POLLIN, 0 };
    const int result = ::poll (&entry, 1, timeoutMs);

    // An interrupted poll is reported as a timeout, so the caller simply waits again.
    if (result < 0)
        return errno == EINTR ? 0 : -1;
    if (result == 0)
        return 0;
    // Pending bytes are still readable after a hang-up; the read reports it.
    if ((entry.revents & POLLIN) != 0)
        return 1;
    // A wake-up without POLLIN means a hang-up or an error.
    return -1;
}

long SerialPort::readAvailable (uint8_t* data, size_t capacity)
{
    if (fd < 0)
        return -1;

    pollfd entry { fd, POLLIN, 0 };
    // A zero-timeout poll tells a hung-up port apart from one that simply has nothing pending.
    if (::poll (&entry, 1, 0) < 0 && errno != EINTR)
        return -1;

    if ((entry.revents & POLLIN) == 0)
        return (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 ? -1 : 0;

    const auto count = ::read (fd, data, capacity);
    if (count > 0)
        return static_cast<long> (count);
    // A read that would block or was interrupted counts as nothing pending, not as a failure.
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;

    // Readable yet nothing to read, or a read error: the device has gone.
    return -1;
}

// After a partial write the next write resumes at the first unsent byte. Each stall may wait up to
// timeoutMs, so the whole call can take longer than timeoutMs.
bool SerialPort::writeAll (const uint8_t* data, size_t size, int timeoutMs)
{
    if (fd < 0)
        return false;

    size_t written = 0;
    while (written < size)
    {
        const auto count = ::write (fd, data + written, size - written);
        if (count > 0)
        {
            written += static_cast<size_t> (count);
            continue;
        }

        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;

        pollfd entry { fd, POLLOUT, 0 };
        if (::poll (&entry, 1, timeoutMs) <= 0 || (entry.revents & POLLOUT) == 0)
            return false;
    }

    return true;
}

} // namespace kelo
