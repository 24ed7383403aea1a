/*
 * Emulates the serialosc service and its devices on loopback UDP for tests. The constructor binds
 * the service socket and starts a thread. That thread polls the service and every device socket,
 * decodes each datagram as OSC, logs it and hands it to handleService or handleDevice under the
 * one mutex, then notifies `changed`. Test-side calls take the same mutex to change device state
 * and send from the service or device sockets, but only to ports that earlier host requests named.
 * The destructor stops and joins the thread before closing any socket.
 */
#include "FakeSerialOsc.h"

#include "GridTestSupport.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace kelo::test
{
namespace
{
    // Port 0 lets the kernel pick a free port; getsockname then reads back the real one. On any
    // failure it returns -1 and leaves boundPort untouched, so a caller's default (0) survives.
    int bindLoopbackSocket (int port, int& boundPort)
    {
        const int fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;

        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons (static_cast<uint16_t> (port));
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

        // In/out for getsockname: the size of the buffer going in, the size written coming out.
        socklen_t length = sizeof (address);
        if (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
            || ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) != 0)
        {
            ::close (fd);
            return -1;
        }

        boundPort = ntohs (address.sin_port);
        return fd;
    }
} // namespace

// If binding fails, no thread starts, isBound() is false and servicePort keeps its initial 0.
FakeSerialOsc::FakeSerialOsc (int port)
{
    serviceSocket = bindLoopbackSocket (port, servicePort);
    if (serviceSocket >= 0)
        thread = std::thread ([this] { run(); });
}

// The join comes first so run() can never poll or recv on a descriptor already closed; run's 20 ms
// poll timeout bounds how long it takes to notice `stop`.
FakeSerialOsc::~FakeSerialOsc()
{
    stop.store (true);
    if (thread.joinable())
        thread.join();

    for (auto& [id, device] : devices)
        ::close (device.socket);
    if (serviceSocket >= 0)
        ::close (serviceSocket);
}

// The socket is bound before the lock is taken. run() rebuilds its poll set on every pass, so a
// device added while it runs is picked up on the next pass. If the bind fails, the device keeps
// socket -1 and port 0.
void FakeSerialOsc::addDevice (DeviceOptions options)
{
    Device device;
    device.socket = bindLoopbackSocket (0, device.port);
    // Negative dimensions count as zero, so a bad option gives an empty level grid. Every cell
    // starts at -1, meaning never set.
    device.levels.assign (static_cast<size_t> (std::max (options.cols, 0) * std::max (options.rows, 0)), -1);
    device.options = std::move (options);

    const std::lock_guard<std::mutex> lock (mutex);
    // std::map iterates sorted by id; this vector keeps insertion order for list replies.
    deviceOrder.push_back (device.options.id);
    devices[device.options.id] = std::move (device);
}

// Unknown ids give 0, the same value as a device whose bind failed.
int FakeSerialOsc::getDevicePort (const std::string& id) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    const auto it = devices.find (id);
    return it != devices.end() ? it->second.port : 0;
}

int FakeSerialOsc::getDeviceHostPort (const std::string& id) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    const auto it = devices.find (id);
    return it != devices.end() ? it->second.hostPort : 0;
}

// handleService still records the reply port of an ignored request, so a later announceDevice
// reaches that requester.
void FakeSerialOsc::ignoreListRequests (int count)
{
    const std::lock_guard<std::mutex> lock (mutex);
    listRequestsToIgnore = count;
}

// run() copies the hook under the lock and calls it without the lock, so the hook may call this
// object's locking methods.
void FakeSerialOsc::onInfoRequest (std::function<void (const std::string&)> hook)
{
    const std::lock_guard<std::mutex> lock (mutex);
    infoHook = std::move (hook);
}

// Does nothing and returns false until a port is known (0); true only when sendto accepts the
// whole encoded datagram.
bool FakeSerialOsc::sendPacket (int socket, int port, const OscPacket& packet) const
{
    if (socket < 0 || port <= 0)
        return false;

    const auto bytes = encodeOsc (packet);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (static_cast<uint16_t> (port));
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    return ::sendto (socket, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*> (&address),
                     sizeof (address))
           == static_cast<ssize_t> (bytes.size());
}

// Replies leave from the service socket. An advertisedPort, when set, replaces the device's real
// port, and devices.at throws std::out_of_range for an id never added.
void FakeSerialOsc::replyDevices (const std::vector<std::string>& ids)
{
    // Caller holds the lock.
    for (const auto& id : ids)
    {
        const auto& device = devices.at (id);
        auto packet = makeOsc ("/serialosc/device");
        packet << device.options.id << device.options.type
               << static_cast<int32_t> (device.options.advertisedPort.value_or (device.port));
        // Before any list request listReplyPort is 0, so these sends are dropped.
        sendPacket (serviceSocket, listReplyPort, packet);
    }
}

void FakeSerialOsc::announceDevice (const std::string& id)
{
    const std::lock_guard<std::mutex> lock (mutex);
    replyDevices ({ id });
}

// The listed flag changes even when nobody waits, so later list replies reflect the change.
// std::exchange clears notifyPort. For example, after a notify naming port 5000, notifyAdded sends
// to 5000; a following notifyRemoved returns false until the host sends another notify.
bool FakeSerialOsc::notifyChange (const std::string& id, bool present)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (auto it = devices.find (id); it != devices.end())
        it->second.options.listed = present;
    if (notifyPort == 0)
        return false;

    // A notify request covers one change only.
    auto packet = makeOsc (present ? "/serialosc/add" : "/serialosc/remove");
    packet << id;
    return sendPacket (serviceSocket, std::exchange (notifyPort, 0), packet);
}

// The new prefix takes effect before the send, so from now on handleDevice matches LED messages
// only under it. The prefix stays changed even when the send fails because hostPort is still 0.
bool FakeSerialOsc::changePrefix (const std::string& id, const std::string& prefix)
{
    const std::lock_guard<std::mutex> lock (mutex);
    const auto it = devices.find (id);
    if (it == devices.end())
        return false;
    it->second.options.prefix = prefix;
    auto packet = makeOsc ("/sys/prefix");
    packet << prefix;
    return sendPacket (it->second.socket, it->second.hostPort, packet);
}

// Only the prefix is read under the lock. sendFromDevice takes the same non-recursive mutex, so
// holding it across the call would deadlock.
bool FakeSerialOsc::sendKey (const std::string& id, int x, int y, int state)
{
    std::string prefix;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto it = devices.find (id);
        if (it == devices.end())
            return false;
        prefix = it->second.options.prefix;
    }
    return sendKeyWithPrefix (id, prefix, x, y, state);
}

// Takes any prefix, so a test can send keys under a prefix the device no longer uses.
bool FakeSerialOsc::sendKeyWithPrefix (const std::string& id, const std::string& prefix, int x, int y, int state)
{
    auto packet = makeOsc (prefix + "/grid/key");
    packet << static_cast<int32_t> (x) << static_cast<int32_t> (y) << static_cast<int32_t> (state);
    return sendFromDevice (id, packet);
}

bool FakeSerialOsc::sendFromDevice (const std::string& id, const OscPacket& packet)
{
    const std::lock_guard<std::mutex> lock (mutex);
    const auto it = devices.find (id);
    return it != devices.end() && sendPacket (it->second.socket, it->second.hostPort, packet);
}

// Returns a copy, so callers can inspect it without holding the lock.
std::vector<FakeSerialOsc::Datagram> FakeSerialOsc::datagrams() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return log;
}

std::vector<OscPacket> FakeSerialOsc::received (const std::string& to, const std::string& address) const
{
    std::vector<OscPacket> packets;
    const std::lock_guard<std::mutex> lock (mutex);
    for (const auto& datagram : log)
        if (datagram.to == to && datagram.packet.address == address)
            packets.push_back (datagram.packet);
    return packets;
}

size_t FakeSerialOsc::count (const std::string& to, const std::string& address) const
{
    return received (to, address).size();
}

std::vector<int> FakeSerialOsc::levels (const std::string& id) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    const auto it = devices.find (id);
    return it != devices.end() ? it->second.levels : std::vector<int>();
}

bool FakeSerialOsc::waitFor (const std::function<bool()>& condition, int timeoutMs) const
{
    return waitUntilNotified (mutex, changed, condition, timeoutMs);
}

// The 65536-byte buffer holds any UDP datagram. owners[i] names the socket in sockets[i];
// "service" marks the service socket, and every other entry is a device id.
void FakeSerialOsc::run()
{
    std::vector<uint8_t> buffer (65536);

    while (! stop.load())
    {
        std::vector<pollfd> sockets { { serviceSocket, POLLIN, 0 } };
        std::vector<std::string> owners { "service" };
        {
            const std::lock_guard<std::mutex> lock (mutex);
            for (const auto& [id, device] : devices)
            {
                sockets.push_back ({ device.socket, POLLIN, 0 });
                owners.push_back (id);
            }
        }

        // Timeouts and errors simply loop again, which rechecks `stop`; poll ignores a device
        // socket of -1.
        if (::poll (sockets.data(), sockets.size(), 20) <= 0)
            continue;

        for (size_t i = 0; i < sockets.size(); ++i)
        {
            if ((sockets[i].revents & POLLIN) == 0)
                continue;

            const auto size = ::recv (sockets[i].fd, buffer.data(), buffer.size(), 0);
            if (size <= 0)
                continue;

            // Datagrams that do not decode as OSC are dropped without being logged or notified.
            auto packet = decodeOsc (buffer.data(), static_cast<size_t> (size));
            if (! packet)
                continue;

            // The hook runs for every /sys/info sent to a device, even one with answersInfo false.
            // It runs before the request is logged or answered.
            std::function<void (const std::string&)> hook;
            if (owners[i] != "service" && packet->address == "/sys/info")
            {
                const std::lock_guard<std::mutex> lock (mutex);
                hook = infoHook;
            }

            if (hook)
                hook (owners[i]);

            // Recorded and handled at once: a test that waits for a datagram
            // finds what it did (a level map's lights) done.
            {
                const std::lock_guard<std::mutex> lock (mutex);
                log.push_back ({ owners[i], *packet });
                if (owners[i] == "service")
                    handleService (*packet);
                else if (auto it = devices.find (owners[i]); it != devices.end())
                    handleDevice (it->second, *packet);
            }
            // Waiters wake only after the lock is released, with the datagram already logged and
            // its effect applied.
            changed.notify_all();
        }
    }
}

// Only "si" requests (host string, port int) count, and the reply port is always argument 1. The
// list reply port is stored before the ignore check. Replies cover listed devices only, in the
// order they were added.
void FakeSerialOsc::handleService (const OscPacket& packet)
{
    // Caller holds the lock.
    if (packet.typeTags() != "si")
        return;

    if (packet.address == "/serialosc/list")
    {
        listReplyPort = packet.intAt (1);
        if (listRequestsToIgnore > 0)
        {
            --listRequestsToIgnore;
            return;
        }

        std::vector<std::string> ids;
        for (const auto& id : deviceOrder)
            if (devices.at (id).options.listed)
                ids.push_back (id);
        replyDevices (ids);
    }
    else if (packet.address == "/serialosc/notify")
    {
        // Stored until one notifyChange uses it and clears it.
        notifyPort = packet.intAt (1);
    }
}

void FakeSerialOsc::handleDevice (Device& device, const OscPacket& packet)
{
    // Caller holds the lock.
    const auto& options = device.options;

    // hostPort is where sendKey, sendFromDevice and changePrefix send; info replies go elsewhere.
    if (packet.address == "/sys/port" && packet.typeTags() == "i")
    {
        device.hostPort = packet.intAt (0);
    }
    else if (packet.address == "/sys/info" && options.answersInfo)
    {
        // "i" carries the port alone and "si" carries host and port. Any other form gives 0, and
        // every reply is then silently dropped.
        const int replyPort = packet.typeTags() == "i" ? packet.intAt (0)
                              : packet.typeTags() == "si" ? packet.intAt (1)
                                                          : 0;
        OscPacket id = makeOsc ("/sys/id"), size = makeOsc ("/sys/size"), host = makeOsc ("/sys/host"),
                  port = makeOsc ("/sys/port"), prefix = makeOsc ("/sys/prefix"), rotation = makeOsc ("/sys/rotation");
        id << options.id;
        size << static_cast<int32_t> (options.cols) << static_cast<int32_t> (options.rows);
        host << "127.0.0.1";
        // Reports 0 if the host has not yet sent /sys/port.
        port << static_cast<int32_t> (device.hostPort);
        prefix << options.prefix;
        rotation << static_cast<int32_t> (0);

        // The count goes up on every answer. With prefixAnswersWithheld 2, answers 0 and 1 leave
        // out /sys/prefix and answer 2 includes it.
        const bool withholdPrefix = device.infoAnswers++ < options.prefixAnswersWithheld;
        for (const auto* reply : { &id, &size, &host, &port, &prefix, &rotation })
            if (reply != &prefix || ! withholdPrefix)
                sendPacket (device.socket, replyPort, *reply);
    }
    else if (packet.address == options.prefix + "/grid/led/level/all" && packet.typeTags() == "i")
    {
        // The level is stored as sent, with no range check.
        std::fill (device.levels.begin(), device.levels.end(), packet.intAt (0));
    }
    else if (packet.address == options.prefix + "/grid/led/level/map" && packet.typeTags() == std::string (66, 'i'))
    {
        // The 66 ints are an x offset, a y offset, then 64 levels row-major. On a 12-column grid,
        // a map at x 8 stores columns 8 to 11, and its columns c 4 to 7 (x 12 to 15) are dropped.
        const auto values = packet.ints();
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c)
            {
                const int x = values[0] + c, y = values[1] + r;
                if (x < options.cols && y < options.rows)
                    device.levels[static_cast<size_t> (y * options.cols + x)] = values[static_cast<size_t> (2 + r * 8 + c)];
            }
    }
}

} // namespace kelo::test
