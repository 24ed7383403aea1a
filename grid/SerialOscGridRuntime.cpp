/*
 * Finds a grid through the serialosc service and drives it. connect() binds a loopback receiver on
 * a random port and asks the service for its device list and change notices. It then picks a grid
 * and repeats a host, port and info handshake until the grid has confirmed its id, size and
 * prefix. Replies arrive in oscMessageReceived on the receiver's thread, which updates the shared
 * fields under stateMutex and wakes waiters through stateChanged; connect() and poll() wait on
 * that condition on the poll thread. Once deviceInfo is set, poll() hands queued keys to the key
 * callback, LED messages go out under devicePrefix to the chosen grid's port, and disconnect()
 * stops the receiver before detaching the listener and clearing all state.
 */
#include "SerialOscGridRuntime.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

namespace kelo
{
namespace
{
    // The address this program gives the service and the device as its own.
    const char* const localHost = "127.0.0.1";

    // Each attempt draws a port from 20000 to 59999, since nextInt (40000) yields 0 to 39999; 64
    // taken ports in a row make the bind fail.
    constexpr int receiverBindAttempts = 64;
    constexpr int receiverPortBase = 20000;
    constexpr int receiverPortSpan = 40000;

    // Unsigned subtraction stays right across a wrap of the millisecond counter: a start of
    // 0xFFFFFF00 and a counter of 0x100 give 512.
    uint32_t elapsedSince (uint32_t start)
    {
        return juce::Time::getMillisecondCounter() - start;
    }

    // Each byte goes through unsigned char, so bytes above 127 never reach tolower as negative
    // values.
    std::string toLower (std::string text)
    {
        std::transform (text.begin(), text.end(), text.begin(),
                        [] (unsigned char c) { return static_cast<char> (std::tolower (c)); });
        return text;
    }

    // An empty string counts as blank because all_of holds on an empty range, so selectDevice
    // skips a device with an empty type.
    bool isBlank (const std::string& text)
    {
        return std::all_of (text.begin(), text.end(), [] (unsigned char c) { return std::isspace (c) != 0; });
    }

    bool endsWith (const std::string& text, const std::string& ending)
    {
        return text.size() >= ending.size() && text.compare (text.size() - ending.size(), ending.size(), ending) == 0;
    }

    // True only when arguments first to first + count - 1 exist and every one is an int32; first 0
    // and count 3 need at least three arguments.
    bool hasIntArguments (const juce::OSCMessage& message, int first, int count)
    {
        if (message.size() < first + count)
            return false;
        for (int i = first; i < first + count; ++i)
            if (! message[i].isInt32())
                return false;
        return true;
    }

    // A prefix the framework cannot turn into an address would throw while a
    // message is being built on the poll thread; such a prefix is refused.
    bool isUsablePrefix (const std::string& prefix)
    {
        try
        {
            // Builds the longest LED address that sendLedMap uses under this prefix and throws the
            // pattern away; only whether it parses matters.
            juce::OSCAddressPattern pattern (juce::String (prefix + "/grid/led/level/map"));
            return true;
        }
        catch (const juce::OSCException&)
        {
            return false;
        }
    }

    // Turns an OSCException from an unparsable address into an empty result, so callers report a
    // failed send instead of throwing.
    std::optional<juce::OSCMessage> makeMessage (const std::string& address)
    {
        try
        {
            return juce::OSCMessage (juce::OSCAddressPattern (juce::String (address)));
        }
        catch (const juce::OSCException&)
        {
            return std::nullopt;
        }
    }
} // namespace

bool readStringArgument (const juce::OSCArgument& argument, std::string& out)
{
    if (! argument.isString())
        return false;
    out = argument.getString().toStdString();
    return true;
}

// Adds one leading slash and strips trailing ones: "grid//" becomes "/grid", and "/" stays "/"
// because the loop keeps at least one character.
std::string normaliseGridPrefix (const std::string& prefix)
{
    if (prefix.empty())
        return "/monome";

    std::string result = prefix.front() == '/' ? prefix : "/" + prefix;
    while (result.size() > 1 && result.back() == '/')
        result.pop_back();
    return result;
}

SerialOscGridRuntime::SerialOscGridRuntime (SerialOscServiceAddress serviceAddress)
    : service (std::move (serviceAddress))
{
}

SerialOscGridRuntime::~SerialOscGridRuntime()
{
    disconnect();
}

// A null flag means the caller cannot cancel, so the answer is false.
bool SerialOscGridRuntime::isCancelled (const std::atomic<bool>* cancel) const
{
    return cancel != nullptr && cancel->load();
}

// Callers hold stateMutex. Clears everything learnt from the service and the device, including
// deviceInfo, so isConnected() turns false and makeLedMessage and sendToDevice refuse to send.
void SerialOscGridRuntime::resetConnectionState()
{
    devices.clear();
    pendingKeys.clear();
    deviceInfo.reset();
    chosenId.clear();
    chosenType.clear();
    chosenPort = 0;
    reportedPrefix = "/monome";
    devicePrefix = "/monome";
    reportedRows = 0;
    reportedCols = 0;
    listChanged = false;
    chosenRemoved = false;
    idConfirmed = false;
    prefixKnown = false;
    frameResendPending = false;
    sizeValid = false;
}

// Clears only what a handshake confirmed and keeps the device list and the chosen id, type and
// port; the prefix falls back to "/monome".
void SerialOscGridRuntime::resetHandshakeState()
{
    idConfirmed = false;
    sizeValid = false;
    prefixKnown = false;
    reportedRows = 0;
    reportedCols = 0;
    reportedPrefix = "/monome";
    devicePrefix = "/monome";
}

// On success receiverSocket owns the bound socket and receiverPort holds its number; a socket from
// a failed attempt is freed when its unique_ptr leaves scope.
bool SerialOscGridRuntime::bindReceiver()
{
    // A generator of our own: the framework's shared one is not thread-safe,
    // and this runs on the grid thread.
    juce::Random random;
    for (int attempt = 0; attempt < receiverBindAttempts; ++attempt)
    {
        const int port = receiverPortBase + random.nextInt (receiverPortSpan);

        // Only processes on this machine may send us keys, and a port that
        // another socket holds counts as taken.
        auto socket = std::make_unique<juce::DatagramSocket> (false);
        socket->setEnablePortReuse (false);
        if (! socket->bindToPort (port, localHost))
            continue;

        if (! receiver.connectToSocket (*socket))
            continue;

        receiverSocket = std::move (socket);
        receiverPort = port;
        return true;
    }

    return false;
}

// Starts from a closed state by disconnecting first. The listener is attached before the socket is
// bound, so any message the receiver delivers reaches this object. Every failure path leaves the
// runtime disconnected.
bool SerialOscGridRuntime::connect (const std::atomic<bool>* cancel)
{
    disconnect();
    receiver.addListener (this);
    listenerAttached = true;

    if (! bindReceiver())
    {
        juce::Logger::writeToLog ("[monome] serialosc receiver bind failed");
        receiver.removeListener (this);
        listenerAttached = false;
        juce::Logger::writeToLog ("[monome] serialosc setup failed");
        return false;
    }

    // If the sender cannot be set up, the receiver bound above is closed and the listener
    // detached, so nothing stays open.
    if (! sender.connect (juce::String (service.host), service.port))
    {
        juce::Logger::writeToLog ("[monome] serialosc sender connect failed");
        closeReceiver();
        receiver.removeListener (this);
        listenerAttached = false;
        juce::Logger::writeToLog ("[monome] serialosc setup failed");
        return false;
    }

    {
        const std::lock_guard<std::mutex> lock (stateMutex);
        // Cleared before the first request goes out, so every reply lands on fresh state.
        resetConnectionState();
    }

    if (! sendNotifyRequest())
    {
        juce::Logger::writeToLog ("[monome] serialosc notify request failed");
        disconnect();
        return false;
    }

    if (! sendListRequest())
    {
        juce::Logger::writeToLog ("[monome] serialosc list request failed");
        disconnect();
        return false;
    }

    // Discovery: ask again every 250 ms until a grid is offered.
    const auto discoveryStart = juce::Time::getMillisecondCounter();
    // Each pass checks cancel and the 2000 ms timeout, then waits up to 250 ms under the lock for
    // a usable grid before asking the service again. That makes about eight rounds of requests
    // before discovery gives up.
    for (;;)
    {
        if (isCancelled (cancel))
        {
            disconnect();
            return false;
        }

        if (elapsedSince (discoveryStart) >= static_cast<uint32_t> (discoveryTimeoutMs))
        {
            juce::Logger::writeToLog ("[monome] serialosc discovery timed out");
            disconnect();
            return false;
        }

        {
            std::unique_lock<std::mutex> lock (stateMutex);
            selectDevice();
            if (chosenPort > 0)
                break;

            stateChanged.wait_for (lock, std::chrono::milliseconds (retryIntervalMs), [&] {
                selectDevice();
                return chosenPort > 0 || isCancelled (cancel);
            });
            selectDevice();
            if (chosenPort > 0)
                break;
        }

        // After a cancel no requests are sent; the check at the top of the loop disconnects and
        // returns false.
        if (isCancelled (cancel))
            continue;

        (void) sendNotifyRequest();
        (void) sendListRequest();
    }

    std::string discoveredId, discoveredType;
    int32_t discoveredPort = 0;
    {
        const std::lock_guard<std::mutex> lock (stateMutex);
        discoveredId = chosenId;
        discoveredType = chosenType;
        discoveredPort = chosenPort;
        // Handshake flags are cleared here, so a size or prefix that arrived during discovery is
        // not counted toward the handshake that follows.
        resetHandshakeState();
    }
    juce::Logger::writeToLog ("[monome] serialosc discovered id=" + juce::String (discoveredId)
                              + " type=" + juce::String (discoveredType) + " port=" + juce::String (discoveredPort));

    // Handshake: tell the device where to send, ask for its settings, and
    // repeat every 250 ms until it has confirmed its id and reported its size
    // and prefix: every LED message goes out under the grid's own prefix, so
    // the first clear and frame must not leave before the prefix is known. A
    // device that never names a prefix is driven under "/monome" once the
    // time is up.
    const auto handshakeStart = juce::Time::getMillisecondCounter();
    bool handshakeDone = false;
    while (! handshakeDone)
    {
        if (isCancelled (cancel))
        {
            disconnect();
            return false;
        }

        // The port is read again each round because a /serialosc/device reply can still make
        // selectDevice switch grids during the handshake.
        int32_t port = 0;
        {
            const std::lock_guard<std::mutex> lock (stateMutex);
            port = chosenPort;
        }

        juce::OSCMessage hostMessage ("/sys/host", juce::String (localHost));
        juce::OSCMessage portMessage ("/sys/port", static_cast<juce::int32> (receiverPort));

        // After the timeout, a grid that confirmed its id and a usable size is accepted even
        // without a prefix. devicePrefix then keeps the "/monome" set by resetHandshakeState.
        if (elapsedSince (handshakeStart) >= static_cast<uint32_t> (handshakeTimeoutMs))
        {
            const std::lock_guard<std::mutex> lock (stateMutex);
            if (idConfirmed && sizeValid)
                break;
        }

        // Otherwise a timeout, a lost port or a failed send ends connect with false, and the
        // timeout message is logged for each of these.
        if (elapsedSince (handshakeStart) >= static_cast<uint32_t> (handshakeTimeoutMs) || port < 1
            || ! sendToDevice (hostMessage) || ! sendToDevice (portMessage) || ! sendInfoRequest())
        {
            juce::Logger::writeToLog ("[monome] serialosc info handshake timed out");
            disconnect();
            return false;
        }

        std::unique_lock<std::mutex> lock (stateMutex);
        // wait_for returns the predicate's value, which is also true after a cancel, so the three
        // flags are tested again. A cancel then loops back to the cancel check at the top.
        handshakeDone = stateChanged.wait_for (lock, std::chrono::milliseconds (retryIntervalMs), [&] {
            return (idConfirmed && sizeValid && prefixKnown) || isCancelled (cancel);
        }) && idConfirmed && sizeValid && prefixKnown;
    }

    {
        std::unique_lock<std::mutex> lock (stateMutex);
        // The size, port and id are checked again under the lock before deviceInfo is built; any
        // failure disconnects.
        if (! isUsableGridSize (reportedCols, reportedRows) || chosenPort < 1 || chosenId.empty())
        {
            lock.unlock();
            disconnect();
            return false;
        }

        GridDeviceInfo info;
        info.id = "serialosc:" + chosenId;
        info.serial = chosenId;
        info.name = chosenType;
        info.transport = "serialosc";
        info.rows = reportedRows;
        info.cols = reportedCols;
        // Setting deviceInfo is what marks the runtime connected. isConnected() turns true,
        // selectDevice stops switching grids, and poll and makeLedMessage start working.
        deviceInfo = std::move (info);
        devicePrefix = reportedPrefix.empty() ? std::string ("/monome") : reportedPrefix;
    }

    (void) clearLeds();
    return true;
}

// For a thread that has just raised connect()'s cancel flag: the waits in connect() test that flag
// in their predicates and return once woken.
void SerialOscGridRuntime::interruptWaits()
{
    {
        // Taking the lock orders this wake-up after a waiter's predicate test.
        const std::lock_guard<std::mutex> lock (stateMutex);
    }
    stateChanged.notify_all();
}

// Called by the destructor, at the start of connect and on each failure path in it. Resetting the
// state last leaves chosenPort at 0, so later sends return false.
void SerialOscGridRuntime::disconnect()
{
    sender.disconnect();

    // The receiver thread walks the listener list: stop it before changing it.
    closeReceiver();

    if (listenerAttached)
    {
        receiver.removeListener (this);
        listenerAttached = false;
    }

    const std::lock_guard<std::mutex> lock (stateMutex);
    resetConnectionState();
}

void SerialOscGridRuntime::closeReceiver()
{
    // The receiver's thread stops first (it looks for the stop request at
    // least every 100 ms); only then is the socket shut and freed. Shutting
    // it down first changed the socket under the thread's read.
    receiver.disconnect();
    if (receiverSocket != nullptr)
        receiverSocket->shutdown();
    receiverSocket.reset();
    receiverPort = 0;
}

bool SerialOscGridRuntime::isConnected()
{
    const std::lock_guard<std::mutex> lock (stateMutex);
    return deviceInfo.has_value();
}

void SerialOscGridRuntime::setKeyCallback (MonomeKeyCallback callback)
{
    const std::lock_guard<std::mutex> lock (stateMutex);
    keyCallback = std::move (callback);
}

// Callers hold stateMutex. Skips devices whose type contains "arc" or is blank and devices with a
// port below 1, then takes the lowest id in string order: of "m2" and "m10", "m10" wins.
void SerialOscGridRuntime::selectDevice()
{
    // Once connected the choice is fixed: LEDs and keys stay with the grid
    // whose size and prefix the handshake established.
    if (deviceInfo.has_value())
        return;

    std::vector<const SerialOscDevice*> candidates;
    for (const auto& [id, device] : devices)
    {
        const auto type = toLower (device.type);
        if (type.find ("arc") != std::string::npos)
            continue;
        if (isBlank (type))
            continue;
        if (device.port < 1)
            continue;
        candidates.push_back (&device);
    }

    // With no candidate the earlier choice stays, even if its device has since been erased from
    // devices.
    if (candidates.empty())
        return;

    const auto* first = *std::min_element (candidates.begin(), candidates.end(),
                                           [] (const SerialOscDevice* a, const SerialOscDevice* b) { return a->id < b->id; });

    // What a handshake confirmed belongs to the grid it was confirmed for.
    if (! chosenId.empty() && first->id != chosenId)
        resetHandshakeState();

    chosenId = first->id;
    chosenType = first->type;
    chosenPort = first->port;
}

// Returns false before connect has completed.
bool SerialOscGridRuntime::poll (int timeoutMs)
{
    std::vector<SerialOscKeyEvent> keys;
    bool refreshRequests = false;
    bool removed = false;
    {
        std::unique_lock<std::mutex> lock (stateMutex);
        if (! deviceInfo.has_value())
            return false;

        // Wakes for queued keys, a change in the service's device list, or removal of the chosen
        // grid.
        const auto somethingHappened = [this] { return ! pendingKeys.empty() || listChanged || chosenRemoved; };
        if (! somethingHappened())
        {
            if (timeoutMs < 0)
                stateChanged.wait (lock, somethingHappened);
            else if (timeoutMs > 0)
                stateChanged.wait_for (lock, std::chrono::milliseconds (timeoutMs), somethingHappened);
        }

        // The swap takes every queued key at once and leaves the queue empty. Keys are delivered
        // after the lock is released, so a callback that sends LEDs, which takes the non-recursive
        // stateMutex, cannot deadlock.
        keys.swap (pendingKeys);
        refreshRequests = std::exchange (listChanged, false);
        // chosenRemoved is read but not cleared, so every later poll returns false until the next
        // connect.
        removed = chosenRemoved;
    }

    if (refreshRequests)
    {
        // The service reports only the next change; ask again for the one after.
        (void) sendNotifyRequest();
        (void) sendInfoRequest();
    }

    // The callback is copied under the lock, so setKeyCallback on another thread can replace it
    // while this copy runs.
    MonomeKeyCallback callback;
    {
        const std::lock_guard<std::mutex> lock (stateMutex);
        callback = keyCallback;
    }

    if (callback)
        for (const auto& key : keys)
            callback (key.x, key.y, key.pressed);

    return ! removed;
}

// Reads the prefix under the lock, because oscMessageReceived can replace it when the grid reports
// a new one.
std::optional<juce::OSCMessage> SerialOscGridRuntime::makeLedMessage (const char* address)
{
    std::string prefix;
    {
        const std::lock_guard<std::mutex> lock (stateMutex);
        if (! deviceInfo.has_value() || chosenPort < 1)
            return std::nullopt;
        prefix = devicePrefix;
    }

    // A prefix of "/monome" and "/grid/led/level/all" give "/monome/grid/led/level/all"; an
    // unparsable result gives nothing.
    return makeMessage (prefix + address);
}

// Reads and clears the flag in one locked step, so each prefix change produces exactly one true.
bool SerialOscGridRuntime::takeFrameResendRequest()
{
    const std::lock_guard<std::mutex> lock (stateMutex);
    return std::exchange (frameResendPending, false);
}

bool SerialOscGridRuntime::clearLeds()
{
    auto message = makeLedMessage ("/grid/led/level/all");
    if (! message)
        return false;

    message->addInt32 (0);
    return sendToDevice (*message);
}

// Sends x, y and 64 levels, each capped at 15: a level of 200 goes out as 15.
bool SerialOscGridRuntime::sendLedMap (int x, int y, const uint8_t levels[64])
{
    if (levels == nullptr)
        return false;

    auto message = makeLedMessage ("/grid/led/level/map");
    if (! message)
        return false;

    message->addInt32 (x);
    message->addInt32 (y);
    for (int i = 0; i < 64; ++i)
        message->addInt32 (std::min<juce::int32> (levels[i], 15));

    return sendToDevice (*message);
}

// Sends to the chosen grid's port on the loopback address; the port is read under the lock because
// the receiver thread can change it.
bool SerialOscGridRuntime::sendToDevice (const juce::OSCMessage& message)
{
    int32_t port = 0;
    {
        const std::lock_guard<std::mutex> lock (stateMutex);
        port = chosenPort;
    }

    if (port < 1)
        return false;

    return sender.sendToIPAddress (localHost, port, message);
}

// Each service request carries this client's host and receive port so the service replies there;
// before a bind there is no port and nothing is sent.
bool SerialOscGridRuntime::sendToService (const juce::String& address)
{
    if (receiverPort < 1)
        return false;

    juce::OSCMessage message { juce::OSCAddressPattern (address) };
    message.addString (localHost);
    message.addInt32 (receiverPort);
    return sender.sendToIPAddress (juce::String (service.host), service.port, message);
}

bool SerialOscGridRuntime::sendNotifyRequest()
{
    return sendToService ("/serialosc/notify");
}

bool SerialOscGridRuntime::sendListRequest()
{
    return sendToService ("/serialosc/list");
}

// Asks the grid for its settings, naming only the port to reply to; the grid's replies arrive as
// the /sys messages handled below.
bool SerialOscGridRuntime::sendInfoRequest()
{
    if (receiverPort < 1)
        return false;

    return sendToDevice (juce::OSCMessage ("/sys/info", static_cast<juce::int32> (receiverPort)));
}

// Runs on the receiver's thread. Known addresses update state under the lock and then wake every
// waiter. Echoes of /sys/host and /sys/port, malformed messages and unknown addresses return
// without waking anyone.
void SerialOscGridRuntime::oscMessageReceived (const juce::OSCMessage& message)
{
    const auto address = message.getAddressPattern().toString().toStdString();

    if (address == "/sys/host" || address == "/sys/port")
        return;

    {
        const std::lock_guard<std::mutex> lock (stateMutex);

        if (address == "/serialosc/device")
        {
            SerialOscDevice device;
            // A device entry needs a string id, a string type and an int32 port; anything else is
            // dropped. A repeated id replaces its earlier entry.
            if (message.size() < 3 || ! readStringArgument (message[0], device.id)
                || ! readStringArgument (message[1], device.type) || ! message[2].isInt32())
                return;

            device.port = message[2].getInt32();
            devices[device.id] = device;
            selectDevice();
        }
        else if (address == "/serialosc/add")
        {
            // Only flags the change; poll() answers it with a new notify request.
            listChanged = true;
        }
        else if (address == "/serialosc/remove")
        {
            std::string id;
            // A removal without a readable id still counts as a list change.
            if (message.size() >= 1)
                (void) readStringArgument (message[0], id);

            listChanged = true;
            if (! id.empty())
            {
                devices.erase (id);
                if (id == chosenId)
                    chosenRemoved = true;
            }
        }
        else if (address == "/sys/id")
        {
            std::string id;
            if (message.size() < 1 || ! readStringArgument (message[0], id))
                return;

            // An id from a grid other than the chosen one is ignored; when none is chosen yet, the
            // reported id becomes the choice.
            if (chosenId.empty() || chosenId == id)
            {
                chosenId = id;
                idConfirmed = true;
            }
        }
        else if (address == "/sys/size")
        {
            // The size carries no id: it counts only once the chosen grid has
            // confirmed its id, so a late reply of a grid chosen before cannot
            // lend the chosen one its size.
            if (! hasIntArguments (message, 0, 2) || ! idConfirmed)
                return;

            // Negative counts are clamped to 0 before the size check.
            reportedCols = std::max (message[0].getInt32(), 0);
            reportedRows = std::max (message[1].getInt32(), 0);
            sizeValid = isUsableGridSize (reportedCols, reportedRows);
        }
        else if (address == "/sys/prefix")
        {
            std::string prefix;
            if (message.size() < 1 || ! readStringArgument (message[0], prefix) || ! idConfirmed)
                return;

            // The reported prefix is normalised first; one that cannot form an address is ignored,
            // and the earlier prefix stays.
            prefix = normaliseGridPrefix (prefix);
            if (! isUsablePrefix (prefix))
                return;

            // A prefix that changes while connected (another program set it)
            // leaves the grid's lights under the old one: the whole frame
            // goes out again under the new one.
            if (deviceInfo.has_value() && prefix != devicePrefix)
                frameResendPending = true;
            reportedPrefix = prefix;
            devicePrefix = reportedPrefix;
            prefixKnown = true;
        }
        else if (address == "/sys/rotation")
        {
        }
        else if (endsWith (address, "/grid/key"))
        {
            if (! hasIntArguments (message, 0, 3))
                return;

            // Negative coordinates become 0 and any non-zero state counts as pressed. The address
            // is matched only by its ending, so keys under any prefix are queued.
            pendingKeys.push_back ({ static_cast<uint32_t> (std::max (message[0].getInt32(), 0)),
                                     static_cast<uint32_t> (std::max (message[1].getInt32(), 0)),
                                     message[2].getInt32() != 0 });
        }
        else
        {
            return;
        }
    }

    stateChanged.notify_all();
}

// Accepts only decimal digits. "8000" gives 8000, while "80a", "0" and "70000" keep the default
// 12002. The check inside the loop stops the value from growing without bound on long input.
SerialOscServiceAddress serialOscServiceAddressFromEnvironment()
{
    SerialOscServiceAddress address;
    const char* text = std::getenv ("KELO_SERIALOSC_PORT");
    if (text == nullptr || *text == '\0')
        return address;

    long port = 0;
    for (const char* c = text; *c != '\0'; ++c)
    {
        if (*c < '0' || *c > '9' || port > 65535)
            return address;
        port = port * 10 + (*c - '0');
    }
    if (port >= 1 && port <= 65535)
        address.port = static_cast<int> (port);
    return address;
}

} // namespace kelo
