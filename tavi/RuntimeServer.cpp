#include "RuntimeServer.h"

#include "LuaRuntime.h"
#include "RuntimeProtocol.h"
#include "ServerAccess.h"
#include "WebUiReply.h"

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace tavi
{
namespace
{

using Endpoint = websocketpp::server<websocketpp::config::asio>;
using Handle = websocketpp::connection_hdl;
using protocol::Json;

// The page never sends a body; anything larger is not ours.
constexpr std::size_t maxHttpBodyBytes = 64 * 1024;

// How long stop waits for the clients to answer the closing handshake
// before it stops the I/O loop regardless.
constexpr auto closeHandshakeWait = std::chrono::seconds (2);

constexpr auto requestWait = std::chrono::milliseconds (2);
constexpr auto turnPause = std::chrono::milliseconds (1);
// With no clock or metro pending a turn has nothing to tick: the worker
// then sleeps until a request comes or the server stops, looking again at
// this interval.
constexpr auto idleWait = std::chrono::milliseconds (250);

bool sameConnection (const Handle& a, const Handle& b) noexcept
{
    return ! a.owner_before (b) && ! b.owner_before (a);
}

} // namespace

RuntimeStartError::RuntimeStartError (const std::error_code& error, const std::string& stage)
    : std::runtime_error ("runtime start failed during " + stage + ": " + error.message()),
      // asio reports socket errors in its own category, which knows no
      // portable conditions: compare with its code as well.
      reason (error && (error == asio::error::address_in_use || error == std::errc::address_in_use) ? 1u : 0u)
{
}

struct PendingRequest
{
    Handle connection;
    std::string payload;
    // A reset that interrupts the runtime from its arrival until it is served.
    bool resetsRuntime = false;
};

struct RuntimeServer::Impl
{
    explicit Impl (std::unique_ptr<RuntimeHostApi> hostApi) : runtime (std::move (hostApi)) {}

    // Destroyed last, after both threads are joined: whatever the I/O loop
    // still holds (connections, posted sends) goes with it.
    Endpoint endpoint;
    std::thread ioThread;
    std::thread workerThread;

    std::mutex requestMutex;
    std::condition_variable requestCondition;
    std::deque<PendingRequest> requests;
    std::size_t queuedBytes = 0;

    std::mutex connectionMutex;
    std::condition_variable connectionsChanged;
    std::vector<Handle> connections;
    bool closingStarted = false;

    std::atomic<bool> running { false };
    std::atomic<std::uint16_t> boundPort { 0 };

    // Destroyed first: closes the Lua state while everything it may call
    // back into still exists.
    LuaRuntime runtime;

    void start (const std::string& host, std::uint16_t port);
    void stop();

    void configureEndpoint();
    void runIoLoop() noexcept;
    void closeConnectionsOnIoThread();

    bool validate (Handle connection);
    void onOpen (Handle connection);
    void onClose (Handle connection);
    void onMessage (Handle connection, const Endpoint::message_ptr& message);
    void handleHttp (Handle connection);
    void sendHttpReply (const Endpoint::connection_ptr& connection, int status, std::string_view contentType,
                        std::string_view body);

    void workerLoop();
    void dispatchRequest (const PendingRequest& request);
    void sendText (const Handle& connection, const Json& message);
    void postText (const Handle& connection, std::shared_ptr<const std::string> text);
    void broadcast (const Json& message);
    void broadcastConsole (const std::string& stream, const std::string& text);
    void broadcastError (const std::string& message);
};

//==============================================================================
void RuntimeServer::Impl::start (const std::string& host, std::uint16_t port)
{
    if (running.load())
        return;
    if (host != "127.0.0.1" && host != "localhost")
        throw std::runtime_error ("runtime must bind on loopback only");

    running.store (true);
    try
    {
        runtime.setPrintCallback ([this] (const std::string& stream, const std::string& text) { broadcastConsole (stream, text); });
        runtime.setErrorCallback ([this] (const std::string& message) { broadcastError (message); });
        configureEndpoint();
    }
    catch (...)
    {
        // Typically a second start after stop: the transport can be set up
        // only once.
        running.store (false);
        throw;
    }

    // "localhost" passes the check above but listens on 127.0.0.1 too: never
    // on whatever else the name may resolve to.
    const asio::ip::tcp::endpoint address (asio::ip::address_v4::loopback(), port);
    std::error_code error;
    endpoint.listen (address, error);
    if (error)
    {
        running.store (false);
        throw RuntimeStartError (error, "listen");
    }
    boundPort.store (endpoint.get_local_endpoint (error).port());

    endpoint.start_accept (error);
    if (error)
    {
        running.store (false);
        std::error_code ignored;
        endpoint.stop_listening (ignored);
        endpoint.stop();
        boundPort.store (0);
        throw RuntimeStartError (error, "start_accept");
    }

    // websocketpp settles the host's byte order for 64-bit frame lengths in an
    // unguarded static on first use; settle it now, before this server's (or
    // any other server's in the process) I/O thread can race on it.
    websocketpp::lib::net::_htonll (0);

    ioThread = std::thread ([this] { runIoLoop(); });
    workerThread = std::thread ([this] { workerLoop(); });
}

void RuntimeServer::Impl::configureEndpoint()
{
    endpoint.clear_access_channels (websocketpp::log::alevel::all);
    endpoint.clear_error_channels (websocketpp::log::elevel::all);
    endpoint.init_asio();
    endpoint.set_reuse_addr (true);
    endpoint.set_max_message_size (RuntimeServer::maxMessageBytes);
    endpoint.set_max_http_body_size (maxHttpBodyBytes);

    endpoint.set_validate_handler ([this] (Handle connection) { return validate (std::move (connection)); });
    endpoint.set_open_handler ([this] (Handle connection) { onOpen (std::move (connection)); });
    endpoint.set_close_handler ([this] (Handle connection) { onClose (std::move (connection)); });
    endpoint.set_message_handler ([this] (Handle connection, Endpoint::message_ptr message) {
        onMessage (std::move (connection), message);
    });
    endpoint.set_http_handler ([this] (Handle connection) { handleHttp (std::move (connection)); });

    // A run answers with several small frames in a row (status, console,
    // result, status). With Nagle's algorithm the later ones wait for the
    // client's delayed acknowledgement: some 40 ms on every run. Set once
    // the connection is accepted (the library's socket-init handler runs
    // before that, on a socket that is not open yet).
    endpoint.set_tcp_pre_init_handler ([this] (Handle connection) {
        std::error_code error;
        const auto con = endpoint.get_con_from_hdl (connection, error);
        if (! error)
            con->get_raw_socket().set_option (asio::ip::tcp::no_delay (true), error);
    });
}

void RuntimeServer::Impl::runIoLoop() noexcept
{
    // A handler that throws would end the loop and with it every connection:
    // report it and go on.
    for (;;)
    {
        try
        {
            endpoint.run();
            return;
        }
        catch (const std::exception& error)
        {
            std::fprintf (stderr, "[tavi] server I/O handler failed: %s\n", error.what());
        }
        catch (...)
        {
            std::fprintf (stderr, "[tavi] server I/O handler failed\n");
        }
    }
}

void RuntimeServer::Impl::stop()
{
    if (! running.exchange (false))
        return;

    // A script that never returns would hold the worker forever.
    runtime.requestStop();
    {
        // A worker between its look at the flag and its wait would miss a
        // notification sent without the lock.
        const std::lock_guard lock (requestMutex);
    }
    requestCondition.notify_all();

    if (ioThread.joinable())
    {
        // The acceptor and the connections belong to the I/O thread: close
        // them there, then give the clients a moment to answer the closing
        // handshake so they see 1001 "shutdown" rather than a dropped socket.
        asio::post (endpoint.get_io_service(), [this] { closeConnectionsOnIoThread(); });
        std::unique_lock lock (connectionMutex);
        connectionsChanged.wait_for (lock, closeHandshakeWait, [this] { return closingStarted && connections.empty(); });
    }

    endpoint.stop();
    if (ioThread.joinable())
        ioThread.join();
    if (workerThread.joinable())
        workerThread.join();
    boundPort.store (0);
}

void RuntimeServer::Impl::closeConnectionsOnIoThread()
{
    std::error_code ignored;
    endpoint.stop_listening (ignored);

    std::vector<Handle> open;
    {
        const std::lock_guard lock (connectionMutex);
        open = connections;
    }
    for (const auto& connection : open)
        endpoint.close (connection, websocketpp::close::status::going_away, "shutdown", ignored);

    {
        const std::lock_guard lock (connectionMutex);
        closingStarted = true;
    }
    connectionsChanged.notify_all();
}

//==============================================================================
bool RuntimeServer::Impl::validate (Handle connection)
{
    std::error_code error;
    const auto con = endpoint.get_con_from_hdl (connection, error);
    if (error)
        return false;

    const auto& request = con->get_request();
    const auto& headers = request.get_headers();
    const auto origin = headers.find ("Origin");
    const auto port = boundPort.load();
    if (isAllowedHost (request.get_header ("Host"), port)
        && isAllowedOrigin (origin == headers.end() ? std::nullopt : std::optional<std::string_view> (origin->second), port))
        return true;

    con->set_status (websocketpp::http::status_code::forbidden);
    return false;
}

void RuntimeServer::Impl::onOpen (Handle connection)
{
    {
        const std::lock_guard lock (connectionMutex);
        if (! closingStarted)
        {
            connections.push_back (std::move (connection));
            return;
        }
    }
    // Its handshake finished after stop closed the others (both run here, on
    // the I/O thread, so nothing opens in between unnoticed).
    std::error_code ignored;
    endpoint.close (connection, websocketpp::close::status::going_away, "shutdown", ignored);
}

void RuntimeServer::Impl::onClose (Handle connection)
{
    {
        const std::lock_guard lock (connectionMutex);
        connections.erase (std::remove_if (connections.begin(), connections.end(),
                                           [&] (const Handle& open) { return sameConnection (open, connection); }),
                           connections.end());
    }
    connectionsChanged.notify_all();
}

void RuntimeServer::Impl::onMessage (Handle connection, const Endpoint::message_ptr& message)
{
    const auto& payload = message->get_payload();
    // A reset is what a person sends when a script will not end: it stops
    // the script that holds the worker (and whatever runs before the reset
    // is served), or it would wait behind that script forever.
    const bool resetsRuntime = protocol::isResetRequest (payload);
    bool queued = false;
    {
        const std::lock_guard lock (requestMutex);
        if (requests.size() < RuntimeServer::maxQueuedRequests && queuedBytes + payload.size() <= RuntimeServer::maxQueuedBytes)
        {
            requests.push_back ({ connection, payload, resetsRuntime });
            queuedBytes += payload.size();
            queued = true;
            // Under the lock, so the worker cannot serve the reset before the
            // interrupt it ends has begun.
            if (resetsRuntime)
                runtime.beginInterrupt();
        }
    }

    if (queued)
    {
        requestCondition.notify_one();
        return;
    }

    // A client that sends faster than scripts run is told so rather than
    // letting the queue grow without end. The text is fixed, so nothing is
    // serialised here on the I/O thread.
    static const std::string queueFull = protocol::serialise (protocol::makeErrorReply (protocol::queueFullError, {}));
    std::error_code ignored;
    endpoint.send (connection, queueFull, websocketpp::frame::opcode::text, ignored);
}

void RuntimeServer::Impl::handleHttp (Handle connection)
{
    std::error_code error;
    const auto con = endpoint.get_con_from_hdl (connection, error);
    if (error)
        return;

    if (! isAllowedHost (con->get_request_header ("Host"), boundPort.load()))
    {
        sendHttpReply (con, 403, "text/plain; charset=utf-8", "forbidden");
        return;
    }

    const auto reply = webUiReplyFor (con->get_request().get_uri());
    sendHttpReply (con, reply.status, reply.contentType, reply.body);
    if (! reply.cacheControl.empty())
        con->replace_header ("Cache-Control", std::string (reply.cacheControl));
}

void RuntimeServer::Impl::sendHttpReply (const Endpoint::connection_ptr& connection, int status,
                                         std::string_view contentType, std::string_view body)
{
    connection->set_status (static_cast<websocketpp::http::status_code::value> (status));
    connection->replace_header ("Content-Type", std::string (contentType));
    connection->set_body (std::string (body));
}

//==============================================================================
void RuntimeServer::Impl::workerLoop()
{
    if (! running.load())
        return;

    for (;;)
    {
        std::optional<PendingRequest> request;
        const bool timersPending = runtime.hasPendingTimers();
        {
            std::unique_lock lock (requestMutex);
            if (requests.empty())
            {
                if (timersPending)
                    requestCondition.wait_for (lock, requestWait);
                else
                    requestCondition.wait_for (lock, idleWait,
                                               [this] { return ! requests.empty() || ! running.load(); });
            }
            if (! requests.empty())
            {
                request = std::move (requests.front());
                requests.pop_front();
                queuedBytes -= request->payload.size();
            }
        }

        // Nothing a request or a timer does may end the worker.
        try
        {
            if (request)
                dispatchRequest (*request);
            // Timers that fire while a reset waits would only be stopped.
            if (! runtime.isInterrupted())
                runtime.tick();
        }
        catch (...)
        {
        }
        if (request && request->resetsRuntime)
            runtime.endInterrupt();

        std::this_thread::sleep_until (std::chrono::steady_clock::now() + turnPause);
        if (! running.load())
            return;
    }
}

void RuntimeServer::Impl::dispatchRequest (const PendingRequest& request)
{
    protocol::dispatchRequest (runtime, request.payload, [&] (const Json& reply) { sendText (request.connection, reply); });
}

void RuntimeServer::Impl::sendText (const Handle& connection, const Json& message)
{
    postText (connection, std::make_shared<const std::string> (protocol::serialise (message)));
}

void RuntimeServer::Impl::postText (const Handle& connection, std::shared_ptr<const std::string> text)
{
    // Posted tasks run in order, so each connection gets the worker's
    // messages in the order they were produced. A connection that has gone
    // makes the send fail, which is ignored.
    asio::post (endpoint.get_io_service(), [this, connection, text = std::move (text)] {
        std::error_code ignored;
        endpoint.send (connection, *text, websocketpp::frame::opcode::text, ignored);
    });
}

void RuntimeServer::Impl::broadcast (const Json& message)
{
    std::vector<Handle> open;
    {
        const std::lock_guard lock (connectionMutex);
        open = connections;
    }
    if (open.empty())
        return;

    const auto text = std::make_shared<const std::string> (protocol::serialise (message));
    for (const auto& connection : open)
        postText (connection, text);
}

void RuntimeServer::Impl::broadcastConsole (const std::string& stream, const std::string& text)
{
    broadcast (protocol::makeConsoleEvent (stream, text));
}

void RuntimeServer::Impl::broadcastError (const std::string& message)
{
    broadcast (protocol::makeErrorEvent (message));
}

//==============================================================================
RuntimeServer::RuntimeServer (std::unique_ptr<RuntimeHostApi> hostApi)
    : impl (std::make_unique<Impl> (std::move (hostApi)))
{
}

RuntimeServer::~RuntimeServer()
{
    stop();
}

void RuntimeServer::start (const std::string& host, std::uint16_t port)
{
    impl->start (host, port);
}

void RuntimeServer::stop()
{
    impl->stop();
}

std::uint16_t RuntimeServer::port() const noexcept
{
    return impl->running.load() ? impl->boundPort.load() : std::uint16_t { 0 };
}

} // namespace tavi
