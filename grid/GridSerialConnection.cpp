/*
 * A grid connection on a SerialPort, for both current and older grids. open performs the query, id
 * and size handshake, and openLegacy takes protocol and size from a model. pump reads bytes into
 * the matching reader, queuing keys in pendingKeys and replies in pendingReplies. awaitMessage
 * takes replies during the handshake. Later, handleNextEvent hands keys to the registered handlers
 * one at a time. LED calls pick legacy or mext encoding by whether legacyReader is set.
 */
#include "GridSerialConnection.h"

#include "GridTypes.h"

#include <algorithm>
#include <chrono>

namespace kelo
{
namespace
{
    using Kind = gridserial::DeviceMessage::Kind;
    using Clock = std::chrono::steady_clock;

    // Short enough that a raised cancel flag is seen promptly.
    constexpr int cancelCheckMs = 20;

    // A null flag means the operation can never be cancelled.
    bool isCancelled (const std::atomic<bool>* cancel)
    {
        return cancel != nullptr && cancel->load();
    }

    // buttonDown uses slot 1; every other type shares slot 0.
    size_t handlerIndex (GridSerialEventType type)
    {
        return type == GridSerialEventType::buttonDown ? 1 : 0;
    }
} // namespace

std::unique_ptr<GridSerialConnection> GridSerialConnection::open (const std::string& path,
                                                                  const std::atomic<bool>* cancel)
{
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<GridSerialConnection> connection (new GridSerialConnection());

    if (isCancelled (cancel) || ! connection->port.open (path))
        return nullptr;

    gridserial::DeviceMessage reply;

    // Without an answer to the query the port is not treated as a grid.
    if (connection->send (gridserial::encodeQuery()) != 0
        || ! connection->awaitMessage (Kind::queryResponse, reply, cancel))
        return nullptr;

    if (connection->send (gridserial::encodeRequestId()) != 0)
        return nullptr;
    // A missing id leaves serial empty and goes on, unless the wait ended by cancellation.
    if (connection->awaitMessage (Kind::id, reply, cancel))
        connection->serial = reply.text;
    else if (isCancelled (cancel))
        return nullptr;

    if (connection->send (gridserial::encodeRequestSize()) != 0
        || ! connection->awaitMessage (Kind::size, reply, cancel)
        || ! isUsableGridSize (reply.a, reply.b))
        return nullptr;

    connection->cols = reply.a;
    connection->rows = reply.b;
    // Example: a 16 x 8 grid is named "monome 128".
    connection->friendlyName = "monome " + std::to_string (connection->cols * connection->rows);
    // Answers to the handshake that came twice are of no further use.
    connection->pendingReplies.clear();
    return connection;
}

std::unique_ptr<GridSerialConnection> GridSerialConnection::openLegacy (const std::string& path,
                                                                        const std::string& serialNumber,
                                                                        const GridSerialModel& model)
{
    // Mext models carry size 0 and are refused here; they go through open instead.
    if (model.protocol == GridSerialProtocolKind::mext || ! isUsableGridSize (model.cols, model.rows))
        return nullptr;

    std::unique_ptr<GridSerialConnection> connection (new GridSerialConnection());
    if (! connection->port.open (path, model.baudRate))
        return nullptr;

    connection->protocol = model.protocol;
    // From here on, the presence of legacyReader routes reading and LED output to the legacy
    // encoders.
    connection->legacyReader.emplace (model.protocol);
    connection->cols = model.cols;
    connection->rows = model.rows;
    connection->serial = serialNumber;
    connection->friendlyName = "monome " + std::to_string (model.cols * model.rows);
    return connection;
}

GridSerialConnection::~GridSerialConnection() = default;

int GridSerialConnection::registerHandler (GridSerialEventType type, GridSerialEventHandler handler, void* userData)
{
    if (handler == nullptr)
        return -1;

    // Registering again replaces the earlier handler for that slot.
    handlers[handlerIndex (type)] = { handler, userData };
    return 0;
}

int GridSerialConnection::unregisterHandler (GridSerialEventType type)
{
    handlers[handlerIndex (type)] = {};
    return 0;
}

bool GridSerialConnection::pump()
{
    uint8_t chunk[256];

    for (;;)
    {
        // Reads in 256-byte chunks until the port reports nothing more; a negative count means the
        // port failed.
        const auto count = port.readAvailable (chunk, sizeof (chunk));
        if (count < 0)
            return false;
        if (count == 0)
            break;
        if (legacyReader.has_value())
            legacyReader->feed (chunk, static_cast<size_t> (count));
        else
            reader.feed (chunk, static_cast<size_t> (count));
    }

    gridserial::DeviceMessage message;
    // Drains every complete message. "Other" kinds such as encoders, tilt or ADC are discarded.
    while (legacyReader.has_value() ? legacyReader->next (message) : reader.next (message))
    {
        if (message.kind == Kind::keyDown || message.kind == Kind::keyUp)
        {
            pendingKeys.push_back ({ message.kind == Kind::keyDown ? GridSerialEventType::buttonDown
                                                                    : GridSerialEventType::buttonUp,
                                     message.a,
                                     message.b });
        }
        else if (message.kind != Kind::other)
        {
            pendingReplies.push_back (std::move (message));
        }
    }

    return true;
}

bool GridSerialConnection::takeMessage (Kind wanted, gridserial::DeviceMessage& found)
{
    // Takes the oldest reply of the wanted kind, leaving earlier replies of other kinds queued.
    for (auto it = pendingReplies.begin(); it != pendingReplies.end(); ++it)
    {
        if (it->kind == wanted)
        {
            found = std::move (*it);
            pendingReplies.erase (it);
            return true;
        }
    }
    return false;
}

bool GridSerialConnection::awaitMessage (Kind wanted, gridserial::DeviceMessage& found,
                                         const std::atomic<bool>* cancel)
{
    // The 250 ms timeout counts separately for each awaited reply.
    const auto deadline = Clock::now() + std::chrono::milliseconds (answerTimeoutMs);

    for (;;)
    {
        if (! pump())
            return false;
        if (takeMessage (wanted, found))
            return true;
        if (isCancelled (cancel))
            return false;

        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        // Waits are capped at 20 ms so the cancel flag is checked often: 250 ms left still waits
        // only 20.
        if (port.waitReadable (static_cast<int> (std::min<long long> (left, cancelCheckMs))) < 0)
            return false;
    }
}

int GridSerialConnection::handleNextEvent()
{
    // The port is read only when no key is queued, so one read can feed several calls.
    if (pendingKeys.empty() && ! pump())
        return -1;

    if (pendingKeys.empty())
    {
        // Replies nobody waits for any more would pile up otherwise.
        pendingReplies.clear();
        return 0;
    }

    const auto event = pendingKeys.front();
    pendingKeys.pop_front();

    const auto& handler = handlers[handlerIndex (event.type)];
    // An event without a handler is still consumed and counted as 1.
    if (handler.function != nullptr)
        handler.function (event, handler.userData);

    return 1;
}

int GridSerialConnection::send (const std::vector<uint8_t>& message)
{
    // Success only when all bytes were written.
    return port.writeAll (message.data(), message.size()) ? 0 : -1;
}

int GridSerialConnection::ledLevelAll (unsigned int level)
{
    if (legacyReader.has_value())
        return send (gridserial::encodeLegacyAll (protocol, gridserial::isLitLevel (static_cast<uint8_t> (std::min (level, 15u)))));
    return send (gridserial::encodeLedLevelAll (level));
}

int GridSerialConnection::ledAll (bool on)
{
    if (legacyReader.has_value())
        return send (gridserial::encodeLegacyAll (protocol, on));
    return send (gridserial::encodeLedAll (on));
}

int GridSerialConnection::ledLevelMap (unsigned int xOffset, unsigned int yOffset, const uint8_t levels[64])
{
    if (levels == nullptr)
        return -1;
    if (legacyReader.has_value())
    {
        // A quad the grid has no LEDs for is done with.
        const auto bytes = gridserial::encodeLegacyQuad (protocol, xOffset, yOffset, levels);
        // An empty encoding reports success, so the caller can count that quad as sent.
        return bytes.empty() ? 0 : send (bytes);
    }
    return send (gridserial::encodeLedLevelMap (xOffset, yOffset, levels));
}

} // namespace kelo
