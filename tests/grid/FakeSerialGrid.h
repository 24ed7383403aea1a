#pragma once

// A grid on a pseudo-terminal: answers the serial protocol's query, id and
// size requests, sends key bytes on demand and records what the host sends.
// As an older grid ("series" or "40h") it answers nothing, sends its keys in
// that protocol's two bytes and takes that protocol's LED messages, whose
// LEDs are only on (15) or off (0). Written from the protocol notes,
// independently of the code under test.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelo::test
{

class FakeSerialGrid
{
public:
    struct Options
    {
        int cols = 16;
        int rows = 8;
        std::string id = "m1000042";
        bool answers = true; // false: a port with something silent behind it
        std::string protocol = "mext"; // or "series", "40h"
    };

    explicit FakeSerialGrid (Options options);
    FakeSerialGrid() : FakeSerialGrid (Options {}) {}
    ~FakeSerialGrid();

    FakeSerialGrid (const FakeSerialGrid&) = delete;
    FakeSerialGrid& operator= (const FakeSerialGrid&) = delete;

    bool isOpen() const { return master >= 0; }
    const std::string& path() const { return slavePath; }

    void press (int x, int y) { write (keyBytes (x, y, true)); }
    void release (int x, int y) { write (keyBytes (x, y, false)); }
    std::vector<uint8_t> keyBytes (int x, int y, bool down) const;
    void write (const std::vector<uint8_t>& bytes);

    // Closes the terminal's master side: the host's end hangs up.
    void hangup();

    // Messages received from the host, whole, in arrival order.
    std::vector<std::vector<uint8_t>> messages() const;
    size_t count (uint8_t header) const;

    // LED levels as the host's level messages left them (-1: never set).
    std::vector<int> levels() const;

    bool waitFor (const std::function<bool()>& condition, int timeoutMs = 10000) const;

private:
    void run();
    size_t hostMessageLength (uint8_t header) const;
    void handle (const std::vector<uint8_t>& message);
    void handleLegacy (const std::vector<uint8_t>& message);

    Options options;
    int master = -1;
    int keeper = -1; // our own handle on the terminal, so it stays alive between host opens
    std::string slavePath;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::vector<uint8_t>> received;
    std::vector<int> ledLevels;
    std::atomic<bool> stop { false };
    std::atomic<bool> hangupRequested { false };
    std::thread thread;
};

} // namespace kelo::test
