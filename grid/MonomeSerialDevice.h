#pragma once

// The grid runtime's fallback backend: a grid on a serial port, used when the
// serialosc service offers none. Runs on the grid poll thread only; keys are
// delivered synchronously from inside poll().

#include "GridSerialConnection.h"
#include "GridTypes.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace kelo
{

class MonomeSerialDevice
{
public:
    MonomeSerialDevice() = default;
    ~MonomeSerialDevice();

    MonomeSerialDevice (const MonomeSerialDevice&) = delete;
    MonomeSerialDevice& operator= (const MonomeSerialDevice&) = delete;

    // Tries open() on every listed port in order and stops at the first grid.
    // A raised `cancel` ends the search at once with false.
    bool connectFirstAvailable (const std::atomic<bool>* cancel = nullptr);

    // Up to six attempts, 100 ms apart; on success the handlers are in place
    // and the LEDs cleared.
    bool open (const std::string& port, const std::atomic<bool>* cancel = nullptr);

    // Closes the device and forgets its description; the key callback stays.
    void close();

    bool isOpen() const noexcept { return device != nullptr; }
    const std::optional<GridDeviceInfo>* getDeviceInfo() const noexcept { return &deviceInfo; }
    void setKeyCallback (MonomeKeyCallback callback) { keyCallback = std::move (callback); }

    // All LEDs to level 0, falling back to the on/off form; true when either
    // reached the device.
    bool clearLeds();

    // One 8 x 8 quad of levels 0..15, row-major (index r * 8 + c).
    bool sendLedMap (int x, int y, const uint8_t levels[64]);

    // Waits up to timeoutMs (0: not at all, negative: without end) for key
    // activity and delivers every key pending once the first one arrives.
    // False once the device has failed.
    bool poll (int timeoutMs);

private:
    static void handleButtonDown (const GridSerialEvent& event, void* userData);
    static void handleButtonUp (const GridSerialEvent& event, void* userData);

    std::unique_ptr<GridSerialConnection> device;
    std::optional<GridDeviceInfo> deviceInfo;
    MonomeKeyCallback keyCallback;
};

} // namespace kelo
