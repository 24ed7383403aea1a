/*
 * Acts as a monome-style grid on a pseudo-terminal so code under test can open slavePath as if it
 * were a serial device. The constructor opens the master end, holds the slave end open in raw
 * mode, and starts run() on its own thread. run() polls the master, cuts the byte stream into
 * messages by the header lengths of the chosen protocol ("40h", "series", or anything else treated
 * as "mext"), then hands each message to handle(). handle() records the message, updates the LED
 * levels, and, when answers is set, replies to mext queries. One mutex guards master, received and
 * ledLevels, and changed wakes waitFor() after every batch.
 */
#include "FakeSerialGrid.h"

#include "GridTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace kelo::test
{
// Whole length of a message to the grid, 0 for an unknown header.
size_t FakeSerialGrid::hostMessageLength (uint8_t header) const
{
    // For 40h, every header from 0x20 through 0x8F starts a two-byte message.
    if (options.protocol == "40h")
        return (header >> 4) >= 0x2 && (header >> 4) <= 0x8 ? 2 : 0;

    if (options.protocol == "series")
    {
        switch (header >> 4)
        {
            case 0x2: case 0x3: case 0x4: case 0x5: return 2;
            case 0x6: case 0x7: return 3;
            case 0x8: return 9;
            case 0x9: case 0xA: case 0xB: case 0xC: case 0xD: return 1;
            default: return 0;
        }
    }

    // For mext, the whole header byte decides the length, for example 0x1A is three header bytes
    // plus 32 bytes holding 64 four-bit levels.
    switch (header)
    {
        case 0x00: case 0x01: case 0x05: case 0x12: case 0x13: return 1;
        case 0x10: case 0x11: return 3;
        case 0x19: return 2;
        case 0x1A: return 3 + 32;
        case 0x1B: case 0x1C: return 3 + 4;
        default: return 0;
    }
}

std::vector<uint8_t> FakeSerialGrid::keyBytes (int x, int y, bool down) const
{
    // For series and 40h the coordinates share one byte, so each is masked to four bits, e.g. x 3,
    // y 1 gives 0x31, and x 17 becomes 1.
    const auto xy = static_cast<uint8_t> (((x & 0x0F) << 4) | (y & 0x0F));
    if (options.protocol == "series")
        return { static_cast<uint8_t> (down ? 0x00 : 0x10), xy };
    if (options.protocol == "40h")
        return { static_cast<uint8_t> (down ? 0x01 : 0x00), xy };
    return { static_cast<uint8_t> (down ? 0x21 : 0x20), static_cast<uint8_t> (x), static_cast<uint8_t> (y) };
}

FakeSerialGrid::FakeSerialGrid (Options optionsToUse) : options (std::move (optionsToUse))
{
    // -1 marks an LED that no message has set yet.
    ledLevels.assign (static_cast<size_t> (options.cols * options.rows), -1);

    master = ::posix_openpt (O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt (master) != 0 || ::unlockpt (master) != 0)
        return;

    slavePath = ::ptsname (master);
    // Keeping a slave handle open here holds the terminal open between the opens and closes of the
    // code under test; cfmakeraw stops the line discipline from changing or echoing bytes.
    keeper = ::open (slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);

    termios settings {};
    if (keeper >= 0 && ::tcgetattr (keeper, &settings) == 0)
    {
        ::cfmakeraw (&settings);
        ::tcsetattr (keeper, TCSANOW, &settings);
    }

    // The thread starts last, once master and ledLevels are ready for it.
    thread = std::thread ([this] { run(); });
}

FakeSerialGrid::~FakeSerialGrid()
{
    // run() checks stop on every turn, at most a 20 ms poll later, so join returns soon after.
    stop.store (true);
    if (thread.joinable())
        thread.join();
    if (master >= 0)
        ::close (master);
    if (keeper >= 0)
        ::close (keeper);
}

void FakeSerialGrid::hangup()
{
    // Only the reading thread closes the master, so it never reads from a
    // handle number that something else has been given meanwhile.
    hangupRequested.store (true);
    waitFor ([this] {
        const std::lock_guard<std::mutex> lock (mutex);
        return master < 0;
    });
}

void FakeSerialGrid::write (const std::vector<uint8_t>& bytes)
{
    const std::lock_guard<std::mutex> lock (mutex);
    // The mutex keeps this from racing the close in run(); once the master is closed the bytes are
    // dropped.
    if (master >= 0)
        (void) ::write (master, bytes.data(), bytes.size());
}

std::vector<std::vector<uint8_t>> FakeSerialGrid::messages() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return received;
}

size_t FakeSerialGrid::count (uint8_t header) const
{
    size_t n = 0;
    // message[0] always exists, because framing never handles a message shorter than one byte.
    for (const auto& message : messages())
        n += message[0] == header ? 1 : 0;
    return n;
}

std::vector<int> FakeSerialGrid::levels() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return ledLevels;
}

bool FakeSerialGrid::waitFor (const std::function<bool()>& condition, int timeoutMs) const
{
    return waitUntilNotified (mutex, changed, condition, timeoutMs);
}

void FakeSerialGrid::run()
{
    // pending carries a partial message over to the next read.
    std::vector<uint8_t> pending;
    uint8_t chunk[512];

    while (! stop.load())
    {
        int fd = -1;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            // The close and the -1 happen under the mutex, so write() and the condition in
            // hangup() never see a closed handle number.
            if (hangupRequested.load() && master >= 0)
            {
                ::close (master);
                master = -1;
            }
            fd = master;
        }
        if (fd < 0)
        {
            // Waiters are woken before the thread ends, so hangup() sees master < 0.
            changed.notify_all();
            return;
        }

        pollfd entry { fd, POLLIN, 0 };
        if (::poll (&entry, 1, 20) <= 0 || (entry.revents & POLLIN) == 0)
            continue;

        const auto size = ::read (fd, chunk, sizeof (chunk));
        if (size <= 0)
            continue;
        pending.insert (pending.end(), chunk, chunk + size);

        size_t position = 0;
        while (position < pending.size())
        {
            // Example: a series 0x80 header needs 9 bytes; with only 5 buffered the loop breaks
            // and waits for more.
            const auto length = hostMessageLength (pending[position]);
            if (length == 0)
            {
                ++position; // lost framing: skip to a known header
                continue;
            }
            if (pending.size() - position < length)
                break;

            handle ({ pending.begin() + static_cast<std::ptrdiff_t> (position),
                      pending.begin() + static_cast<std::ptrdiff_t> (position + length) });
            position += length;
        }
        pending.erase (pending.begin(), pending.begin() + static_cast<std::ptrdiff_t> (position));
        // Waiters are woken after each read, whether or not any message was complete.
        changed.notify_all();
    }
}

// Older grids: LEDs on (15) or off (0), rows of bits (bit i = column i).
void FakeSerialGrid::handleLegacy (const std::vector<uint8_t>& message)
{
    const std::lock_guard<std::mutex> lock (mutex);
    received.push_back (message);

    const auto setLit = [this] (int x, int y, bool lit) {
        if (x < options.cols && y < options.rows)
            ledLevels[static_cast<size_t> (y * options.cols + x)] = lit ? 15 : 0;
    };
    const auto setRow = [&] (int x0, int y, uint8_t bits) {
        for (int i = 0; i < 8; ++i)
            setLit (x0 + i, y, ((bits >> i) & 1) != 0);
    };
    // id is the high nibble of the header, low is the low nibble, used as a row, column or
    // quadrant.
    const uint8_t id = message[0] >> 4, low = message[0] & 0x0F;

    if (options.protocol == "40h")
    {
        // 40h: headers 0x20 and 0x21 set one LED, id 7 sets row low from a bit mask, id 8 sets
        // column low.
        const int x = message[1] >> 4, y = message[1] & 0x0F;
        if (message[0] == 0x21 || message[0] == 0x20)
            setLit (x, y, message[0] == 0x21);
        else if (id == 0x7)
            setRow (0, low, message[1]);
        else if (id == 0x8)
            for (int i = 0; i < 8; ++i)
                setLit (low, i, ((message[1] >> i) & 1) != 0);
        return;
    }

    switch (id)
    {
        case 0x2: case 0x3: setLit (message[1] >> 4, message[1] & 0x0F, id == 0x2); break;
        case 0x4: setRow (0, low, message[1]); break;
        case 0x6: setRow (0, low, message[1]); setRow (8, low, message[2]); break;
        case 0x8:
            // low picks an 8×8 quadrant, e.g. low 3 gives columns 8–15 and rows 8–15.
            for (int r = 0; r < 8; ++r)
                setRow ((low % 2) * 8, (low / 2) * 8 + r, message[1 + static_cast<size_t> (r)]);
            break;
        case 0x9: std::fill (ledLevels.begin(), ledLevels.end(), (low & 1) != 0 ? 15 : 0); break;
        default: break;
    }
}

void FakeSerialGrid::handle (const std::vector<uint8_t>& message)
{
    if (options.protocol != "mext")
        return handleLegacy (message);

    std::vector<uint8_t> reply;

    {
        // The state changes under the lock, while the reply is written after the lock is released,
        // because write() takes the same mutex.
        const std::lock_guard<std::mutex> lock (mutex);
        received.push_back (message);

        const auto setLevel = [this] (int x, int y, int level) {
            if (x < options.cols && y < options.rows)
                ledLevels[static_cast<size_t> (y * options.cols + x)] = level;
        };

        switch (message[0])
        {
            case 0x19: std::fill (ledLevels.begin(), ledLevels.end(), message[1] & 0x0F); break;
            case 0x12: std::fill (ledLevels.begin(), ledLevels.end(), 0); break;
            case 0x13: std::fill (ledLevels.begin(), ledLevels.end(), 15); break;
            // message[1] and message[2] give the top-left corner and each byte holds two levels,
            // high nibble first; e.g. i 9 reads the low nibble of message[7] for (x+1, y+1).
            case 0x1A:
                for (int i = 0; i < 64; ++i)
                {
                    const uint8_t pair = message[3 + static_cast<size_t> (i / 2)];
                    setLevel (message[1] + i % 8, message[2] + i / 8, i % 2 == 0 ? pair >> 4 : pair & 0x0F);
                }
                break;
            default: break;
        }
    }

    if (! options.answers)
        return;

    switch (message[0])
    {
        case 0x00: reply = { 0x00, 0x01, 0x01, 0x00, 0x02, 0x01 }; break; // one led-grid, one key-grid
        case 0x01:
            // The id is copied into 32 bytes after the header, cut at 32 characters and padded
            // with zeros.
            reply.assign (33, 0);
            reply[0] = 0x01;
            for (size_t i = 0; i < options.id.size() && i < 32; ++i)
                reply[1 + i] = static_cast<uint8_t> (options.id[i]);
            break;
        // The size reply carries the column and row counts, each as one byte.
        case 0x05: reply = { 0x03, static_cast<uint8_t> (options.cols), static_cast<uint8_t> (options.rows) }; break;
        default: break;
    }

    if (! reply.empty())
        write (reply);
}

} // namespace kelo::test
