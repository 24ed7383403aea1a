// The server's start and stop, and what one client can make it hold, with
// real clients on loopback.

#include "tavi_server/ServerFixture.h"

#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <filesystem>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace tavi::test
{
namespace
{

using ::testing::HasSubstr;

TEST (RuntimeServerStart, RefusesEveryHostButTheLoopbackNames)
{
    // Each host here other than the exact loopback names is refused: the wildcard, the IPv6
    // loopback, another 127 address, a name in other case, an empty name and a name with a
    // trailing space.
    for (const char* host : { "0.0.0.0", "::1", "LocalHost", "127.0.0.2", "", "localhost " })
    {
        SCOPED_TRACE (host);
        RuntimeServer server (nullptr);
        try
        {
            server.start (host, 0);
            FAIL() << "started";
        }
        catch (const RuntimeStartError&)
        {
            // This clause comes first so that a RuntimeStartError, should it also be a
            // runtime_error, fails the case instead of passing as the refusal.
            FAIL() << "not a start error";
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_STREQ (error.what(), "runtime must bind on loopback only");
        }
        // A refused start leaves the server without a port.
        EXPECT_EQ (server.port(), 0);
    }
}

TEST (RuntimeServerStart, LocalhostListensOnTheIpv4Loopback)
{
    RuntimeServer server (nullptr);
    server.start ("localhost", 0);
    ASSERT_NE (server.port(), 0);
    EXPECT_EQ (httpRequest (server.port(), "/").status, 200);
}

TEST (RuntimeServerStart, ASecondStartChangesNothing)
{
    RuntimeServer server (nullptr);
    server.start ("127.0.0.1", 0);
    const auto port = server.port();
    // With port 0 a real second bind would most likely get another free port, so an unchanged port
    // shows the second start did nothing.
    server.start ("127.0.0.1", 0);
    EXPECT_EQ (server.port(), port);
    EXPECT_EQ (httpRequest (port, "/").status, 200);
}

TEST (RuntimeServerStart, APortInUseIsReportedAsSuch)
{
    RuntimeServer first (nullptr);
    first.start ("127.0.0.1", 0);

    RuntimeServer second (nullptr);
    try
    {
        // Binding to the port the first server holds makes listen fail; the message is "runtime
        // start failed during <step>: " followed by the system's message for the error.
        second.start ("127.0.0.1", first.port());
        FAIL() << "started on a port in use";
    }
    catch (const RuntimeStartError& error)
    {
        EXPECT_TRUE (error.addressInUse());
        EXPECT_EQ (std::string (error.what()),
                   "runtime start failed during listen: " + std::make_error_code (std::errc::address_in_use).message());
    }
    EXPECT_EQ (second.port(), 0);
    // The first one is unharmed.
    EXPECT_EQ (httpRequest (first.port(), "/").status, 200);
}

TEST (RuntimeServerStart, StartErrorsTellAddressInUseFromTheRest)
{
    EXPECT_TRUE (RuntimeStartError (std::make_error_code (std::errc::address_in_use), "listen").addressInUse());
    EXPECT_FALSE (RuntimeStartError (std::make_error_code (std::errc::permission_denied), "listen").addressInUse());
    // A default error_code, meaning no error, is not address in use either.
    EXPECT_FALSE (RuntimeStartError (std::error_code(), "start_accept").addressInUse());
    EXPECT_EQ (std::string (RuntimeStartError (std::make_error_code (std::errc::permission_denied), "start_accept").what()),
               "runtime start failed during start_accept: " + std::make_error_code (std::errc::permission_denied).message());
}

// stop on a server that never started, and a repeated stop, are both expected to return quietly.
TEST (RuntimeServerStop, StopWithoutStartAndTwiceDoNothing)
{
    RuntimeServer idle (nullptr);
    idle.stop();
    idle.stop();

    RuntimeServer server (nullptr);
    server.start ("127.0.0.1", 0);
    server.stop();
    server.stop();
    EXPECT_EQ (server.port(), 0);
}

TEST (RuntimeServerStop, AStoppedServerIsNotStartedAgain)
{
    RuntimeServer server (nullptr);
    server.start ("127.0.0.1", 0);
    server.stop();
    // A stopped server refuses a new start and keeps port 0.
    EXPECT_ANY_THROW (server.start ("127.0.0.1", 0));
    EXPECT_EQ (server.port(), 0);
}

TEST (RuntimeServerStop, ClosesEveryConnectionWithGoingAway)
{
    RuntimeServer server (nullptr);
    server.start ("127.0.0.1", 0);
    WebSocketClient first (server.port());
    WebSocketClient second (server.port());
    ASSERT_TRUE (first.isOpen() && second.isOpen());

    server.stop();
    for (auto* client : { &first, &second })
    {
        const auto closed = client->waitClosed();
        ASSERT_TRUE (closed);
        // 1001 is the going-away close code; the reason is "shutdown" for each connection.
        EXPECT_EQ (closed->first, 1001);
        EXPECT_EQ (closed->second, "shutdown");
    }
}

TEST (RuntimeServerStop, EndsAScriptThatLoopsForever)
{
    RuntimeServer server (nullptr);
    server.start ("127.0.0.1", 0);
    WebSocketClient client (server.port());
    client.send (R"j({"type":"run_segment","requestId":"spin","code":"while true do end"})j");
    // The running status shows the endless script has reached the worker before stop is called.
    ASSERT_EQ (client.next(), R"j({"requestId":"spin","state":"running","type":"status"})j");

    // A hang here is the fault; the bound is only there to report it.
    auto stopped = std::async (std::launch::async, [&] { server.stop(); });
    ASSERT_EQ (stopped.wait_for (replyTimeout), std::future_status::ready) << "stop did not return";
}

TEST (RuntimeServerStop, EndsATimerThatLoopsForever)
{
    RuntimeServer server (nullptr);
    server.start ("127.0.0.1", 0);
    WebSocketClient client (server.port());
    // clock.run starts a timer whose function sleeps 1 ms, then spins; the loop runs from the
    // timer, not from the request itself.
    client.send (R"j({"type":"run_segment","requestId":"t","code":"clock.run(function() clock.sleep(0.001) while true do end end)"})j");
    // Stop comes only after three replies have arrived.
    ASSERT_EQ (client.take (3).size(), 3u);

    auto stopped = std::async (std::launch::async, [&] { server.stop(); });
    ASSERT_EQ (stopped.wait_for (replyTimeout), std::future_status::ready) << "stop did not return";
}

using RuntimeServerTest = ServerTest;

// The server's accepted connections, found among this process's sockets:
// bound to its port and not listening.
std::vector<int> acceptedSockets (std::uint16_t port)
{
    std::vector<int> found;
    // Every entry name under /proc/self/fd is a descriptor number; descriptors that are not
    // sockets fail getsockname and are skipped.
    for (const auto& entry : std::filesystem::directory_iterator ("/proc/self/fd"))
    {
        const int fd = std::stoi (entry.path().filename().string());
        sockaddr_in address {};
        socklen_t length = sizeof (address);
        // Only IPv4 sockets whose local port is the server's pass; client sockets in this process
        // have other local ports.
        if (::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) != 0 || address.sin_family != AF_INET
            || ntohs (address.sin_port) != port)
            continue;
        int listening = 1;
        socklen_t size = sizeof (listening);
        // The listening socket shares the port, so SO_ACCEPTCONN is what separates it from
        // accepted connections.
        if (::getsockopt (fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening == 0)
            found.push_back (fd);
    }
    return found;
}

// A run answers with several small frames; Nagle's algorithm would hold the
// later ones back until the client acknowledges the first.
TEST_F (RuntimeServerTest, AcceptedConnectionsSendWithoutDelay)
{
    auto first = connect();
    auto second = connect();
    const auto sockets = acceptedSockets (port);
    // Two clients, two accepted sockets; this works because the server runs in the test's own
    // process.
    ASSERT_EQ (sockets.size(), 2u);
    for (const int fd : sockets)
    {
        int noDelay = 0;
        socklen_t size = sizeof (noDelay);
        ASSERT_EQ (::getsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
        EXPECT_NE (noDelay, 0) << "socket " << fd;
    }
}

TEST_F (RuntimeServerTest, ARequestWhoseConnectionClosedStillRunsInFull)
{
    {
        WebSocketClient leaving (port);
        // The script busy-waits 0.1 s before setting a global, so the connection is closed while
        // the run is still going.
        leaving.send (R"j({"type":"run_segment","requestId":"a","code":"local t = os.clock() while os.clock() - t < 0.1 do end kept_after_close = 42"})j");
        leaving.close();
        ASSERT_TRUE (leaving.waitClosed());
    }

    auto client = connect();
    client->send (R"j({"type":"run_segment","requestId":"b","code":"print(kept_after_close)"})j");
    const auto replies = client->take (4);
    ASSERT_EQ (replies.size(), 4u);
    // The global set by the first connection is visible to the second, so both runs share one Lua
    // state; reply 1 is expected to be the printed line.
    EXPECT_EQ (parsed (replies[1])["text"], "42");
}

TEST_F (RuntimeServerTest, AMessageOverTheLimitClosesOnlyItsConnection)
{
    auto bystander = connect();
    auto sender = connect();

    // Just under the limit is served.
    const std::string padding (RuntimeServer::maxMessageBytes - 100, ' ');
    sender->send (R"j({"type":"ping","ts":3})j" + padding);
    EXPECT_EQ (sender->next(), R"j({"requestId":"","ts":3,"type":"pong"})j");

    // The server answers "message too big" (1009) and drops the connection
    // at once, while this client is still sending: the reset for the bytes
    // it never read can overtake the close frame in this client's receive
    // queue, which then reports an abnormal closure (1006) instead. Either
    // way the connection is closed, and by nothing else.
    sender->send (std::string (2 * 1024 * 1024, 'x'));
    const auto closed = sender->waitClosed();
    ASSERT_TRUE (closed);
    EXPECT_TRUE (closed->first == 1009 || closed->first == 1006) << closed->first << " " << closed->second;

    bystander->send (R"j({"type":"ping","ts":4})j");
    EXPECT_EQ (bystander->next(), R"j({"requestId":"","ts":4,"type":"pong"})j");
    // New connections are still accepted after one was dropped.
    auto newcomer = connect();
    newcomer->send (R"j({"type":"hello"})j");
    EXPECT_THAT (newcomer->next().value_or (""), HasSubstr ("hello_ack"));
}

// One bound to probe: how many requests to send, how large each is, and how many refusals they
// should draw.
struct QueueCase
{
    const char* name;
    std::size_t requests;
    std::size_t bytesEach;
    std::size_t refusedExpected;
};

// gtest prints a parameter through PrintTo, so failures show the case name instead of raw bytes.
void PrintTo (const QueueCase& c, std::ostream* out)
{
    *out << c.name;
}

class RequestQueueTest : public ServerTest, public ::testing::WithParamInterface<QueueCase>
{
};

TEST_P (RequestQueueTest, RefusesRequestsBeyondTheQueueBound)
{
    const auto& c = GetParam();
    auto client = connect();
    // The worker is held by a script, so everything after it stays queued.
    client->send (R"j({"type":"run_segment","requestId":"hold","code":"while true do end"})j");
    ASSERT_EQ (client->next(), R"j({"requestId":"hold","state":"running","type":"status"})j");

    const std::string ping = R"j({"type":"ping","ts":1})j";
    // Each ping is padded with spaces to bytesEach, which must be at least 22; with 32 that adds
    // 10 spaces.
    const std::string request = ping + std::string (c.bytesEach - ping.size(), ' ');
    for (std::size_t i = 0; i < c.requests; ++i)
        client->send (request);

    // In "count", maxQueuedRequests + 20 small pings draw exactly 20 refusals, so the queue holds
    // maxQueuedRequests; in "bytes", 17 pings of a million bytes draw one, so the byte bound
    // admits 16.
    const auto refusals = client->take (c.refusedExpected);
    ASSERT_EQ (refusals.size(), c.refusedExpected);
    for (const auto& refusal : refusals)
        EXPECT_EQ (refusal, R"j({"message":"request queue is full","ok":false,"type":"error"})j");
    // No further refusal arrives, and the queued pings get no answer while the worker stays held.
    EXPECT_TRUE (client->staysQuiet (std::chrono::milliseconds (200)));
    // The runaway script is ended by stop, which the fixture's server runs
    // on destruction.
}

INSTANTIATE_TEST_SUITE_P (Bounds, RequestQueueTest,
                          ::testing::Values (
                              QueueCase { "count", RuntimeServer::maxQueuedRequests + 20, 32, 20 },
                              QueueCase { "bytes", 17, 1'000'000, 1 }),
                          [] (const auto& test) { return std::string (test.param.name); });

} // namespace
} // namespace tavi::test
