#pragma once

// Real clients for the runtime server over loopback: a WebSocket client on
// websocketpp's own client endpoint, and a raw HTTP/1.1 client on a blocking
// socket, so requests can carry any Host, Origin or method.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavi::test
{

// Generous: the suite runs on a loaded 2-core machine, under sanitizers too.
inline constexpr auto replyTimeout = std::chrono::seconds (30);

using Headers = std::vector<std::pair<std::string, std::string>>;

class WebSocketClient
{
public:
    // Connects to ws://127.0.0.1:<port>/ with the extra handshake headers and
    // waits until the connection opens or fails.
    explicit WebSocketClient (std::uint16_t port, const Headers& headers = {});
    ~WebSocketClient();

    WebSocketClient (const WebSocketClient&) = delete;
    WebSocketClient& operator= (const WebSocketClient&) = delete;

    bool isOpen() const;
    // The HTTP status of the server's handshake answer (101 when it opened).
    int handshakeStatus() const;

    void send (std::string text, bool binary = false);

    // The next text message, or nothing when none comes in time.
    std::optional<std::string> next (std::chrono::milliseconds timeout = replyTimeout);
    // The next count messages; fewer when they do not come in time.
    std::vector<std::string> take (std::size_t count);
    // True when no message arrives within the quiet period.
    bool staysQuiet (std::chrono::milliseconds quiet);

    // The close code and reason the server sent, once the connection closed.
    std::optional<std::pair<int, std::string>> waitClosed (std::chrono::milliseconds timeout = replyTimeout);

    void close();

private:
    struct State;
    std::shared_ptr<State> state;
};

// Runs Lua as a "run_segment" request and returns what it printed (lines
// joined by newlines), with "error: " and the message for a failure, or
// "no reply" when the runtime does not come back to idle in time (no
// message for `timeout`).
std::string runLuaSegment (WebSocketClient& client, const std::string& code,
                           std::chrono::milliseconds timeout = replyTimeout);

struct HttpReply
{
    int status = 0;
    // Header names in lower case.
    std::map<std::string, std::string> headers;
    std::string body;

    bool hasHeader (const std::string& lowerName) const { return headers.count (lowerName) != 0; }
    std::string header (const std::string& lowerName) const;
};

// Sends the raw request text to 127.0.0.1:<port> and reads the reply: up to
// the end of the headers for 101, else to the end of the stream.
HttpReply sendRawHttp (std::uint16_t port, const std::string& request);

// "<method> <target> HTTP/1.1" with Host 127.0.0.1:<port> (or the given one;
// an empty host leaves the header out) and Connection: close.
HttpReply httpRequest (std::uint16_t port, const std::string& target, const std::string& method = "GET",
                       std::optional<std::string> host = std::nullopt, const Headers& headers = {});

// A WebSocket upgrade request with the given Host and extra headers.
HttpReply webSocketHandshake (std::uint16_t port, const std::string& host, const Headers& headers);

} // namespace tavi::test
