#pragma once

// A stand-in for the serialosc service and the grids behind it, on loopback
// UDP. It speaks the service's and the devices' OSC messages, always answers
// on the port named in a request's arguments (never the sender's port), and
// records every datagram it receives.

#include "OscPacket.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelo::test
{

class FakeSerialOsc
{
public:
    struct DeviceOptions
    {
        std::string id;
        std::string type = "monome 128";
        int cols = 16;
        int rows = 8;
        std::string prefix = "/monome";
        std::optional<int> advertisedPort; // the port the service reports; the real one when empty
        bool answersInfo = true;
        // The first this many answers to /sys/info leave /sys/prefix out: the
        // device names its prefix late.
        int prefixAnswersWithheld = 0;
        bool listed = true; // reported in answer to /serialosc/list
    };

    struct Datagram
    {
        std::string to; // "service" or the receiving device's id
        OscPacket packet;
    };

    // Binds the service to 127.0.0.1:servicePort (0: a free port).
    explicit FakeSerialOsc (int servicePort = 0);
    ~FakeSerialOsc();

    FakeSerialOsc (const FakeSerialOsc&) = delete;
    FakeSerialOsc& operator= (const FakeSerialOsc&) = delete;

    bool isBound() const { return serviceSocket >= 0; }
    int getServicePort() const { return servicePort; }

    void addDevice (DeviceOptions options);
    int getDevicePort (const std::string& id) const;

    // The first `count` list requests go unanswered.
    void ignoreListRequests (int count);

    // Runs on the fake's thread when a device is asked for its info, before
    // it answers.
    void onInfoRequest (std::function<void (const std::string& deviceId)> hook);

    // Reports a device to whoever asked for the list last, unasked.
    void announceDevice (const std::string& id);

    // Tells the waiting notify requester of a connect or disconnect; false
    // when nobody waits.
    bool notifyAdded (const std::string& id) { return notifyChange (id, true); }
    bool notifyRemoved (const std::string& id) { return notifyChange (id, false); }

    // The device's prefix changes (another program set it): it answers to
    // the new one only and tells its host with /sys/prefix.
    bool changePrefix (const std::string& id, const std::string& prefix);

    // A key from the device to the port it was told with /sys/port.
    bool sendKey (const std::string& id, int x, int y, int state);
    bool sendKeyWithPrefix (const std::string& id, const std::string& prefix, int x, int y, int state);

    // Sends a packet from the device's socket to the device's host port.
    bool sendFromDevice (const std::string& id, const OscPacket& packet);

    std::vector<Datagram> datagrams() const;
    std::vector<OscPacket> received (const std::string& to, const std::string& address) const;
    size_t count (const std::string& to, const std::string& address) const;

    // The device's LEDs as its level messages left them (cols x rows, row-major).
    std::vector<int> levels (const std::string& id) const;

    // The port the device was told to send to, 0 before /sys/port.
    int getDeviceHostPort (const std::string& id) const;

    // Waits (up to timeoutMs) until `condition` holds; checked after every
    // datagram and every 20 ms.
    bool waitFor (const std::function<bool()>& condition, int timeoutMs = 10000) const;

private:
    struct Device
    {
        DeviceOptions options;
        int socket = -1;
        int port = 0;
        int hostPort = 0;
        int infoAnswers = 0;
        std::vector<int> levels;
    };

    void run();
    bool notifyChange (const std::string& id, bool present);
    void handleService (const OscPacket& packet);
    void handleDevice (Device& device, const OscPacket& packet);
    bool sendPacket (int socket, int port, const OscPacket& packet) const;
    void replyDevices (const std::vector<std::string>& ids);

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    int serviceSocket = -1;
    int servicePort = 0;
    std::map<std::string, Device> devices;
    std::vector<std::string> deviceOrder; // as added: the order of list replies
    std::vector<Datagram> log;
    int listRequestsToIgnore = 0;
    int listReplyPort = 0;
    int notifyPort = 0;
    std::function<void (const std::string&)> infoHook;
    std::atomic<bool> stop { false };
    std::thread thread;
};

} // namespace kelo::test
