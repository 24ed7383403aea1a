#pragma once

// What the grid runtime and its two backends share: the connected grid's
// description, the processor's two callbacks and the backend codes.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelo
{

// Called on the grid poll thread for every key change.
using MonomeKeyCallback = std::function<void (unsigned int x, unsigned int y, bool pressed)>;

// Called on the grid poll thread for every LED frame; fills `levels` with
// cols x rows brightness values (0 dark, 1 full), row-major.
using MonomeLedFrameCallback = std::function<void (int cols, int rows, std::vector<float>& levels)>;

enum class MonomeBackend : uint32_t
{
    none = 0,
    libmonome = 1, // a grid on a serial port
    serialosc = 2,
};

const char* monomeBackendName (uint32_t backend) noexcept;

// The grids that exist have at most 16 x 16 keys; a larger size reported by a
// device or a service is refused rather than sizing per-cell buffers from it.
constexpr int maxGridDimension = 256;

constexpr bool isUsableGridSize (int cols, int rows) noexcept
{
    return cols >= 1 && rows >= 1 && cols <= maxGridDimension && rows <= maxGridDimension;
}

struct GridDeviceInfo
{
    std::string id;        // "serialosc:" + service id, or the serial port's path
    std::string serial;
    std::string name;      // device type or friendly name
    std::string transport; // "serialosc" or the serial protocol's name
    int32_t rows = 0;
    int32_t cols = 0;
};

} // namespace kelo
