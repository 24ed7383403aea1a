#pragma once

// Our own access to a grid on a serial port, speaking the grid's serial
// protocol over a raw SerialPort: open with its query, id and size handshake,
// key handlers, non-blocking event handling and LED output. Results follow
// one rule: 0 (or a positive count) for success, negative for failure.
// Plain C++; one thread at a time (the grid poll thread).

#include "GridLegacyProtocol.h"
#include "GridSerialIdentity.h"
#include "GridSerialProtocol.h"
#include "SerialPort.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace kelo
{

enum class GridSerialEventType
{
    buttonUp = 0,
    buttonDown = 1,
};

struct GridSerialEvent
{
    GridSerialEventType type = GridSerialEventType::buttonUp;
    unsigned int x = 0;
    unsigned int y = 0;
};

using GridSerialEventHandler = void (*) (const GridSerialEvent& event, void* userData);

class GridSerialConnection
{
public:
    static constexpr int answerTimeoutMs = 250;

    // Opens the port and asks the grid who it is: a query, an id request and a
    // size request, each answered within answerTimeoutMs. Null when the port
    // does not open, nothing answers the query, no size in 1..256 comes back,
    // or `cancel` is raised meanwhile. The id is optional.
    static std::unique_ptr<GridSerialConnection> open (const std::string& path,
                                                       const std::atomic<bool>* cancel = nullptr);

    // An older grid ("series" or "40h"), which answers no query: its serial
    // number told its protocol and size. Null when the port does not open.
    // Its LEDs are on or off: the levels sent are lit above 7.
    static std::unique_ptr<GridSerialConnection> openLegacy (const std::string& path, const std::string& serialNumber,
                                                             const GridSerialModel& model);

    ~GridSerialConnection();

    GridSerialConnection (const GridSerialConnection&) = delete;
    GridSerialConnection& operator= (const GridSerialConnection&) = delete;

    int registerHandler (GridSerialEventType type, GridSerialEventHandler handler, void* userData);
    int unregisterHandler (GridSerialEventType type);

    // Dispatches one pending key event to its handler: 1 after one event, 0
    // when none is pending, negative once the device has hung up or failed.
    int handleNextEvent();

    int ledLevelAll (unsigned int level);
    int ledAll (bool on);
    int ledLevelMap (unsigned int xOffset, unsigned int yOffset, const uint8_t levels[64]);

    int getRows() const noexcept { return rows; }
    int getCols() const noexcept { return cols; }
    const std::string& getSerial() const noexcept { return serial; }
    const std::string& getFriendlyName() const noexcept { return friendlyName; }
    const char* getProtocol() const noexcept { return gridSerialProtocolName (protocol); }

private:
    GridSerialConnection() = default;

    // Reads what the port holds into the reader; keys go to `pendingKeys`.
    bool pump();
    // Waits until `wanted` arrives (keys met meanwhile are kept).
    bool awaitMessage (gridserial::DeviceMessage::Kind wanted, gridserial::DeviceMessage& found,
                       const std::atomic<bool>* cancel);
    bool takeMessage (gridserial::DeviceMessage::Kind wanted, gridserial::DeviceMessage& found);
    int send (const std::vector<uint8_t>& message);

    struct Handler
    {
        GridSerialEventHandler function = nullptr;
        void* userData = nullptr;
    };

    SerialPort port;
    GridSerialProtocolKind protocol = GridSerialProtocolKind::mext;
    gridserial::DeviceMessageReader reader;
    std::optional<gridserial::LegacyMessageReader> legacyReader; // for series and 40h
    std::deque<GridSerialEvent> pendingKeys;
    std::deque<gridserial::DeviceMessage> pendingReplies;
    Handler handlers[2];
    int rows = 0;
    int cols = 0;
    std::string serial;
    std::string friendlyName;
};

} // namespace kelo
