#pragma once

// The grid runtime's first-choice backend: finds a grid through the serialosc
// service over OSC on the loopback interface, then receives its keys and
// sends it LED levels. Received messages are handled on the OSC receiver's
// thread; connecting, polling and sending run on the grid poll thread.

#include "GridTypes.h"

#include <juce_osc/juce_osc.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelo
{

// Where the serialosc service listens. Replies come back to a receiver bound
// to 127.0.0.1, so the service has to be on this machine too.
struct SerialOscServiceAddress
{
    std::string host = "127.0.0.1";
    int port = 12002;
};

// The service's address for a runtime that a processor starts: port 12002,
// unless KELO_SERIALOSC_PORT names another (a whole number from 1 to 65535).
// That variable is for the tests, which play the service on a free port of
// their own so that a real service on this machine and tests running side by
// side never meet.
SerialOscServiceAddress serialOscServiceAddressFromEnvironment();

struct SerialOscDevice
{
    std::string id;
    std::string type;
    int32_t port = 0;
};

struct SerialOscKeyEvent
{
    uint32_t x = 0;
    uint32_t y = 0;
    bool pressed = false;
};

class SerialOscGridRuntime : public juce::OSCReceiver::Listener<juce::OSCReceiver::RealtimeCallback>
{
public:
    static constexpr int discoveryTimeoutMs = 2000;
    static constexpr int handshakeTimeoutMs = 2000;
    static constexpr int retryIntervalMs = 250;

    explicit SerialOscGridRuntime (SerialOscServiceAddress service = {});
    ~SerialOscGridRuntime() override;

    SerialOscGridRuntime (const SerialOscGridRuntime&) = delete;
    SerialOscGridRuntime& operator= (const SerialOscGridRuntime&) = delete;

    // Finds a grid and completes the handshake; blocks for up to about four
    // seconds. A raised `cancel` (followed by interruptWaits()) ends it early
    // with false.
    bool connect (const std::atomic<bool>* cancel = nullptr);

    // Wakes a connect() that waits for the service, so it sees its cancel flag.
    void interruptWaits();

    void disconnect();
    bool isConnected();

    // Read by the poll thread right after a successful connect.
    const std::optional<GridDeviceInfo>* getDeviceInfo() const noexcept { return &deviceInfo; }

    void setKeyCallback (MonomeKeyCallback callback);

    // Waits up to timeoutMs (0: not at all, negative: without end) for keys or
    // a change of the device list, then delivers the keys. False when not
    // connected or once the chosen grid has been removed.
    bool poll (int timeoutMs);

    bool clearLeds();
    bool sendLedMap (int x, int y, const uint8_t levels[64]);
    // True once after the connected grid reported a new prefix: every LED
    // it shows was sent under the old one.
    bool takeFrameResendRequest();

    void oscMessageReceived (const juce::OSCMessage& message) override;

    // The port this client receives on, 0 when unbound.
    int getReceiverPort() const noexcept { return receiverPort; }

private:
    bool sendNotifyRequest();
    bool sendListRequest();
    bool sendInfoRequest();
    bool sendToService (const juce::String& address);
    bool sendToDevice (const juce::OSCMessage& message);
    // A message to the chosen grid under its prefix; nothing when not connected.
    std::optional<juce::OSCMessage> makeLedMessage (const char* address);
    void selectDevice();
    void resetConnectionState();
    void resetHandshakeState();
    bool bindReceiver();
    void closeReceiver();
    bool isCancelled (const std::atomic<bool>* cancel) const;

    std::mutex stateMutex;
    std::condition_variable stateChanged;
    juce::OSCReceiver receiver;
    juce::OSCSender sender;
    bool listenerAttached = false;
    MonomeKeyCallback keyCallback;
    std::unordered_map<std::string, SerialOscDevice> devices;
    std::vector<SerialOscKeyEvent> pendingKeys;
    std::string chosenId;
    std::string chosenType;
    int32_t chosenPort = 0;
    std::string reportedPrefix = "/monome";
    int32_t reportedRows = 0;
    int32_t reportedCols = 0;
    bool listChanged = false;
    bool chosenRemoved = false;
    bool idConfirmed = false;
    bool sizeValid = false;
    bool prefixKnown = false;
    bool frameResendPending = false;
    std::optional<GridDeviceInfo> deviceInfo;
    std::string devicePrefix = "/monome";
    int receiverPort = 0;

    const SerialOscServiceAddress service;
    // The receiver's socket, bound to the loopback address only.
    std::unique_ptr<juce::DatagramSocket> receiverSocket;
};

// Copies a string argument; false for an argument of any other type.
bool readStringArgument (const juce::OSCArgument& argument, std::string& out);

// A prefix as the device reported it, with one leading "/" and no trailing
// ones; "/monome" for an empty one.
std::string normaliseGridPrefix (const std::string& prefix);

} // namespace kelo
