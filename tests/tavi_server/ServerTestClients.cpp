/*
 * Drives the runtime server from outside, as a real client would. WebSocketClient runs a
 * websocketpp client endpoint on its own I/O thread, whose handlers push received messages and the
 * open, fail or close outcome into a shared State under its mutex and then signal its condition
 * variable. The test thread waits on that variable, with timeouts, in next, take and waitClosed,
 * while send and close post their work onto the I/O thread. The HTTP helpers build request text
 * and hand it to sendRawHttp, which reads the reply from a blocking asio socket and splits it into
 * status, headers and body.
 */
#include "ServerTestClients.h"

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tavi::test
{
namespace
{

using Client = websocketpp::client<websocketpp::config::asio_client>;

std::string lowerCase (std::string text)
{
    // The unsigned char parameter keeps bytes above 127 from reaching tolower as negative values,
    // which it does not accept.
    std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return static_cast<char> (std::tolower (c)); });
    return text;
}

} // namespace

// Everything the handlers touch, shared with them so it outlives the client
// object until the I/O thread is joined.
struct WebSocketClient::State
{
    Client client;
    std::thread ioThread;
    Client::connection_ptr connection;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> messages;
    // Set once by finish after the open, fail or close handler runs; the constructor waits on it.
    bool settled = false; // opened or failed
    bool open = false;
    bool closed = false;
    int handshakeStatus = 0;
    int closeCode = 0;
    std::string closeReason;

    // Runs for all three outcomes, so handshakeStatus is recorded even when the handshake fails. A
    // failure also counts as closed, so waitClosed returns after a refused handshake too, with
    // whatever remote close code the connection reports. The notification comes after the lock is
    // released, so woken waiters do not block on it at once.
    void finish (bool opened, bool isClosed)
    {
        {
            const std::lock_guard lock (mutex);
            handshakeStatus = static_cast<int> (connection->get_response_code());
            settled = true;
            open = opened;
            if (isClosed)
            {
                closed = true;
                closeCode = static_cast<int> (connection->get_remote_close_code());
                closeReason = connection->get_remote_close_reason();
            }
        }
        changed.notify_all();
    }
};

WebSocketClient::WebSocketClient (std::uint16_t port, const Headers& headers)
    : state (std::make_shared<State>())
{
    auto& client = state->client;
    // With every access and error channel cleared, the library writes no log lines into the test
    // output.
    client.clear_access_channels (websocketpp::log::alevel::all);
    client.clear_error_channels (websocketpp::log::elevel::all);
    client.init_asio();

    std::error_code error;
    state->connection = client.get_connection ("ws://127.0.0.1:" + std::to_string (port) + "/", error);
    // On this early return no I/O thread is started: isOpen stays false, and close and the
    // destructor see a thread that is not joinable and do nothing.
    if (error)
    {
        ADD_FAILURE() << "client connection: " << error.message();
        return;
    }
    for (const auto& [name, value] : headers)
        state->connection->append_header (name, value);

    // The handlers hold a plain State pointer; it stays valid because the destructor joins the I/O
    // thread, the only place they run, before the State is released.
    State* s = state.get();
    state->connection->set_open_handler ([s] (websocketpp::connection_hdl) { s->finish (true, false); });
    state->connection->set_fail_handler ([s] (websocketpp::connection_hdl) { s->finish (false, true); });
    state->connection->set_close_handler ([s] (websocketpp::connection_hdl) { s->finish (false, true); });
    state->connection->set_message_handler ([s] (websocketpp::connection_hdl, Client::message_ptr message) {
        {
            const std::lock_guard lock (s->mutex);
            s->messages.push_back (message->get_payload());
        }
        s->changed.notify_all();
    });

    client.connect (state->connection);
    // connect only queues the handshake; client.run on the new thread performs it and keeps
    // dispatching handlers until stop is called.
    state->ioThread = std::thread ([s] { s->client.run(); });

    std::unique_lock lock (state->mutex);
    // A timeout only records a failure: the object stays usable, with isOpen false and
    // handshakeStatus 0.
    if (! state->changed.wait_for (lock, replyTimeout, [s] { return s->settled; }))
        ADD_FAILURE() << "the WebSocket handshake did not finish";
}

WebSocketClient::~WebSocketClient()
{
    // close posts a normal close; the wait of at most 5 s lets the server's close frame arrive,
    // and stop ends run even if it never does, so the join cannot hang on an unanswered close.
    close();
    if (state->ioThread.joinable())
    {
        // Give the closing handshake a moment, then end the loop regardless.
        waitClosed (std::chrono::seconds (5));
        state->client.stop();
        state->ioThread.join();
    }
}

bool WebSocketClient::isOpen() const
{
    const std::lock_guard lock (state->mutex);
    return state->open;
}

int WebSocketClient::handshakeStatus() const
{
    const std::lock_guard lock (state->mutex);
    return state->handshakeStatus;
}

void WebSocketClient::send (std::string text, bool binary)
{
    // On the client's own I/O thread: its objects are not for other threads.
    State* s = state.get();
    // The text is moved into the posted lambda, so the caller's string need not outlive the call;
    // the binary flag picks the frame opcode.
    asio::post (s->client.get_io_service(), [s, binary, text = std::move (text)] {
        s->connection->send (text, binary ? websocketpp::frame::opcode::binary : websocketpp::frame::opcode::text);
    });
}

void WebSocketClient::close()
{
    State* s = state.get();
    if (! s->ioThread.joinable())
        return;
    asio::post (s->client.get_io_service(), [s] {
        std::error_code ignored;
        // The error_code overload keeps a close on an already closed connection from throwing on
        // the I/O thread.
        s->connection->close (websocketpp::close::status::normal, "", ignored);
    });
}

std::optional<std::string> WebSocketClient::next (std::chrono::milliseconds timeout)
{
    std::unique_lock lock (state->mutex);
    // Messages are returned in arrival order; a message stays queued until some call of next takes
    // it.
    if (! state->changed.wait_for (lock, timeout, [this] { return ! state->messages.empty(); }))
        return std::nullopt;
    auto message = std::move (state->messages.front());
    state->messages.pop_front();
    return message;
}

std::vector<std::string> WebSocketClient::take (std::size_t count)
{
    std::vector<std::string> messages;
    // Stops at the first timeout, so at most one full wait is spent when messages are missing.
    while (messages.size() < count)
    {
        auto message = next();
        if (! message)
            break;
        messages.push_back (std::move (*message));
    }
    return messages;
}

bool WebSocketClient::staysQuiet (std::chrono::milliseconds quiet)
{
    // A message that does arrive within the period is consumed and lost to later calls.
    return ! next (quiet).has_value();
}

std::optional<std::pair<int, std::string>> WebSocketClient::waitClosed (std::chrono::milliseconds timeout)
{
    std::unique_lock lock (state->mutex);
    // closed never goes back to false, so repeated calls return the same code and reason at once.
    if (! state->changed.wait_for (lock, timeout, [this] { return state->closed; }))
        return std::nullopt;
    return std::make_pair (state->closeCode, state->closeReason);
}

//==============================================================================
std::string HttpReply::header (const std::string& lowerName) const
{
    const auto found = headers.find (lowerName);
    // An absent header and an empty one both give an empty string; hasHeader tells them apart.
    return found == headers.end() ? std::string() : found->second;
}

HttpReply sendRawHttp (std::uint16_t port, const std::string& request)
{
    HttpReply reply;
    asio::io_context io;
    asio::ip::tcp::socket socket (io);
    std::error_code error;
    socket.connect ({ asio::ip::address_v4::loopback(), port }, error);
    if (error)
    {
        ADD_FAILURE() << "connect: " << error.message();
        return reply;
    }

    // A reply that never comes fails the test instead of hanging it.
    timeval timeout { static_cast<time_t> (replyTimeout.count()), 0 };
    // SO_RCVTIMEO on the native socket makes a blocking read_some fail after replyTimeout, 30 s,
    // instead of waiting forever.
    setsockopt (socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));

    asio::write (socket, asio::buffer (request), error);
    if (error)
    {
        ADD_FAILURE() << "write: " << error.message();
        return reply;
    }

    std::string received;
    std::size_t headerEnd = std::string::npos;
    char buffer[65536];
    for (;;)
    {
        const auto count = socket.read_some (asio::buffer (buffer), error);
        received.append (buffer, count);
        if (headerEnd == std::string::npos)
        {
            headerEnd = received.find ("\r\n\r\n");
            // A 101 answer leaves the connection open, so waiting for end of stream would block;
            // reading stops once its header block is complete. Every other reply is read until the
            // server closes the stream.
            if (headerEnd != std::string::npos && received.compare (0, 12, "HTTP/1.1 101") == 0)
                break;
        }
        if (error == asio::error::eof)
            break;
        if (error)
        {
            ADD_FAILURE() << "read: " << error.message();
            return reply;
        }
    }
    if (headerEnd == std::string::npos)
    {
        ADD_FAILURE() << "no complete reply: " << received;
        return reply;
    }

    const auto statusEnd = received.find ("\r\n");
    // The three status digits sit at offsets 9 to 11: in "HTTP/1.1 403 Forbidden" they are "403".
    reply.status = std::stoi (received.substr (9, 3));
    // Each header line is split at its first colon, the value loses its leading spaces and the
    // name is lower-cased; a repeated name keeps its last value.
    for (auto at = statusEnd + 2; at < headerEnd;)
    {
        const auto end = received.find ("\r\n", at);
        const auto line = received.substr (at, end - at);
        const auto colon = line.find (':');
        auto value = line.substr (colon + 1);
        value.erase (0, value.find_first_not_of (' '));
        reply.headers[lowerCase (line.substr (0, colon))] = value;
        at = end + 2;
    }
    // Everything after the blank line is the body; for a 101 reply that is whatever bytes arrived
    // with the headers.
    reply.body = received.substr (headerEnd + 4);
    return reply;
}

HttpReply httpRequest (std::uint16_t port, const std::string& target, const std::string& method,
                       std::optional<std::string> host, const Headers& headers)
{
    std::string request = method + " " + target + " HTTP/1.1\r\n";
    const auto hostValue = host.value_or ("127.0.0.1:" + std::to_string (port));
    if (! hostValue.empty())
        request += "Host: " + hostValue + "\r\n";
    for (const auto& [name, value] : headers)
        request += name + ": " + value + "\r\n";
    // Connection: close makes the server end the stream after its reply, which is where
    // sendRawHttp stops reading.
    request += "Connection: close\r\n\r\n";
    return sendRawHttp (port, request);
}

HttpReply webSocketHandshake (std::uint16_t port, const std::string& host, const Headers& headers)
{
    // A fixed key and version 13 form a well-formed upgrade; the caller's headers come after
    // these, so a test can add Origin.
    Headers upgrade = {
        { "Upgrade", "websocket" },
        { "Connection", "Upgrade" },
        { "Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ==" },
        { "Sec-WebSocket-Version", "13" },
    };
    upgrade.insert (upgrade.end(), headers.begin(), headers.end());

    // Host is always written, even when empty, unlike httpRequest; no Connection: close is sent,
    // since a 101 reply is read only up to its headers.
    std::string request = "GET / HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto& [name, value] : upgrade)
        request += name + ": " + value + "\r\n";
    return sendRawHttp (port, request + "\r\n");
}

std::string runLuaSegment (WebSocketClient& client, const std::string& code, std::chrono::milliseconds timeout)
{
    using Json = nlohmann::json;
    // Every request carries the requestId "test".
    client.send (Json { { "type", "run_segment" }, { "requestId", "test" }, { "code", code } }.dump());
    std::string printed;
    // Each reply must come within timeout; console text is joined with newlines, errors and failed
    // results add their whole JSON, and an idle status ends the run. A result without "ok" counts
    // as success through the default true.
    while (const auto reply = client.next (timeout))
    {
        const auto message = Json::parse (*reply);
        if (message["type"] == "console")
            printed += (printed.empty() ? "" : "\n") + message["text"].get<std::string>();
        if (message["type"] == "error" || (message["type"] == "result" && ! message.value ("ok", true)))
            printed += (printed.empty() ? "" : "\n") + std::string ("error: ") + message.dump();
        if (message["type"] == "status" && message["state"] == "idle")
            return printed;
    }
    return "no reply";
}

} // namespace tavi::test
