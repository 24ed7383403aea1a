#pragma once

// STAND-IN until the grid controller lands: the grid runtime under its real
// names with the least it can honestly do. It takes part in the process-wide
// ownership claim (so a second processor logs that the grid is owned
// elsewhere), but it never searches for a device: its status always reads
// disconnected and it never calls its callbacks.

#include <cstdint>
#include <functional>
#include <vector>

namespace kelo
{

using MonomeKeyCallback = std::function<void (unsigned int x, unsigned int y, bool pressed)>;
using MonomeLedFrameCallback = std::function<void (int cols, int rows, std::vector<float>& levels)>;

struct MonomeStatusWord
{
    bool published = false;
    bool connected = false;
    uint32_t backend = 0;
    uint32_t rows = 0;
    uint32_t cols = 0;
};

class MonomeRuntime
{
public:
    MonomeRuntime (MonomeKeyCallback keyCallback, MonomeLedFrameCallback ledFrameCallback);
    ~MonomeRuntime();

    MonomeRuntime (const MonomeRuntime&) = delete;
    MonomeRuntime& operator= (const MonomeRuntime&) = delete;

    void claimMonomeRuntime();
    void releaseMonomeRuntime();

    // Safe on the audio thread.
    MonomeStatusWord readPackedStatus() const noexcept;

    bool ownsGrid() const noexcept;

private:
    MonomeKeyCallback keyCallback;
    MonomeLedFrameCallback ledFrameCallback;
};

} // namespace kelo
