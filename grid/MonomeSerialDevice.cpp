/*
 * Finds and drives a grid on a serial port through GridSerialConnection. open() reads the port's
 * serial number to choose between the legacy opener and the querying one, retries, records the
 * description and registers two static handlers. Those handlers get `this` as user data and
 * forward button events to keyCallback. poll() reads handleNextEvent as positive for an event
 * handled, 0 for nothing pending and negative for failure. close() drops both the connection and
 * the description, so isOpen() and getDeviceInfo() follow it.
 */
#include "MonomeSerialDevice.h"

#include "SerialPortList.h"

#include <chrono>
#include <thread>

namespace kelo
{
namespace
{
    constexpr int openAttempts = 6;
    constexpr int openRetryPauseMs = 100;

    // A null flag means the caller cannot cancel.
    bool isCancelled (const std::atomic<bool>* cancel)
    {
        return cancel != nullptr && cancel->load();
    }

    // Sleeps in short steps so a raised cancel flag ends the pause early.
    void pause (int milliseconds, const std::atomic<bool>* cancel)
    {
        // Each step sleeps at most 10 ms, so a cancel is noticed within about 10 ms; a 100 ms
        // pause is about ten steps.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
        while (! isCancelled (cancel) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (std::min (milliseconds, 10)));
    }
} // namespace

MonomeSerialDevice::~MonomeSerialDevice()
{
    close();
}

bool MonomeSerialDevice::connectFirstAvailable (const std::atomic<bool>* cancel)
{
    for (const auto& port : listSerialPorts())
    {
        // Cancel is checked between ports, and open() checks it again between attempts.
        if (isCancelled (cancel))
            return false;
        if (open (port, cancel))
            return true;
    }
    return false;
}

bool MonomeSerialDevice::open (const std::string& port, const std::atomic<bool>* cancel)
{
    // An earlier device is closed first, so a failed open leaves the object closed.
    close();

    // The older grids answer no query: the port's serial number tells their
    // protocol and size. Every other port is asked.
    const auto serialNumber = serialPortIdentity (port);
    const auto model = classifyGridSerialNumber (serialNumber);

    std::unique_ptr<GridSerialConnection> handle;
    for (int attempt = 0; attempt < openAttempts && handle == nullptr; ++attempt)
    {
        if (isCancelled (cancel))
            return false;

        // A known model whose protocol is not mext goes to openLegacy with that model. An
        // unrecognised serial number or a mext grid is opened by query.
        handle = model.has_value() && model->protocol != GridSerialProtocolKind::mext
                     ? GridSerialConnection::openLegacy (port, serialNumber, *model)
                     : GridSerialConnection::open (port, cancel);
        // Every failed attempt, the last one included, pauses 100 ms, so a port with no grid costs
        // about 600 ms plus the six attempts.
        if (handle == nullptr)
            pause (openRetryPauseMs, cancel);
    }

    if (handle == nullptr)
        return false;

    GridDeviceInfo info;
    info.id = port;
    info.serial = handle->getSerial();
    info.name = handle->getFriendlyName();
    info.transport = handle->getProtocol();
    info.rows = handle->getRows();
    info.cols = handle->getCols();

    // If the second registration fails, the first is undone; the handle is then destroyed on
    // return, leaving the device closed.
    if (handle->registerHandler (GridSerialEventType::buttonDown, &MonomeSerialDevice::handleButtonDown, this) != 0)
        return false;

    if (handle->registerHandler (GridSerialEventType::buttonUp, &MonomeSerialDevice::handleButtonUp, this) != 0)
    {
        handle->unregisterHandler (GridSerialEventType::buttonDown);
        return false;
    }

    // Stored only after both handlers are in place, so isOpen() never reports a half-set device.
    device = std::move (handle);
    deviceInfo = std::move (info);
    (void) clearLeds();
    return true;
}

void MonomeSerialDevice::close()
{
    device.reset();
    deviceInfo.reset();
}

bool MonomeSerialDevice::clearLeds()
{
    if (device == nullptr)
        return false;

    // The on/off form is tried only when the level form fails.
    return device->ledLevelAll (0) == 0 || device->ledAll (false) == 0;
}

bool MonomeSerialDevice::sendLedMap (int x, int y, const uint8_t levels[64])
{
    if (device == nullptr || levels == nullptr)
        return false;

    return device->ledLevelMap (static_cast<unsigned int> (x), static_cast<unsigned int> (y), levels) == 0;
}

bool MonomeSerialDevice::poll (int timeoutMs)
{
    if (device == nullptr)
        return false;

    const auto start = std::chrono::steady_clock::now();
    int result = device->handleNextEvent();

    // Nothing pending: a timeout of 0 returns at once, a positive timeout keeps checking every 1
    // ms until it has passed, and a negative timeout checks until something arrives. A timeout
    // returns true because it is not a failure.
    while (result == 0)
    {
        if (timeoutMs == 0)
            return true;

        if (timeoutMs > 0)
        {
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds> (
                                    std::chrono::steady_clock::now() - start)
                                    .count();
            if (waited >= timeoutMs)
                return true;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
        result = device->handleNextEvent();
    }

    if (result < 0)
        return false;

    // One event arrived: take every other one already pending too.
    while ((result = device->handleNextEvent()) > 0)
    {
    }

    // True when the drain ends with nothing pending, false when it ends on a failure.
    return result == 0;
}

void MonomeSerialDevice::handleButtonDown (const GridSerialEvent& event, void* userData)
{
    // userData is the `this` passed to registerHandler in open().
    auto* self = static_cast<MonomeSerialDevice*> (userData);
    if (self->keyCallback)
        self->keyCallback (event.x, event.y, true);
}

void MonomeSerialDevice::handleButtonUp (const GridSerialEvent& event, void* userData)
{
    auto* self = static_cast<MonomeSerialDevice*> (userData);
    if (self->keyCallback)
        self->keyCallback (event.x, event.y, false);
}

} // namespace kelo
