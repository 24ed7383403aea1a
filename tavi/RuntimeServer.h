#pragma once

// The loopback server through which a browser page drives the scripting
// runtime: WebSocket connections carry the JSON request protocol, plain HTTP
// requests get the embedded live-coding page, both on one port of 127.0.0.1.
// It owns the Lua runtime and runs every piece of Lua work on one worker
// thread of its own; a second thread runs the network I/O loop. Requests are
// served one at a time in arrival order, but a "reset_vm" stops the script
// that holds the worker as soon as it arrives, so a runaway script cannot
// keep the reset (and everything after it) waiting.
//
// Only pages served by this server itself may open a WebSocket (a browser
// sends their origin), and every request must name the loopback address or
// localhost with this server's port as its Host: any page the user visits
// could otherwise run scripts, which can reach Lua's io and os libraries.

#include "RuntimeHostApi.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tavi
{

// A failed start at a named stage ("listen", "start_accept"). addressInUse()
// tells the runtime host to try the next port.
class RuntimeStartError : public std::runtime_error
{
public:
    RuntimeStartError (const std::error_code& error, const std::string& stage);

    bool addressInUse() const noexcept { return reason == 1; }
    std::uint32_t reasonCode() const noexcept { return reason; }

private:
    std::uint32_t reason = 0;
};

class RuntimeServer
{
public:
    // What one client can make the server hold.
    static constexpr std::size_t maxMessageBytes = 1024 * 1024;
    static constexpr std::size_t maxQueuedRequests = 256;
    static constexpr std::size_t maxQueuedBytes = 16 * 1024 * 1024;

    // Builds the Lua runtime over the host interface (an in-memory one when
    // null); throws when the Lua state cannot be created. Nothing listens yet.
    explicit RuntimeServer (std::unique_ptr<RuntimeHostApi> hostApi);
    // Stops the server first.
    ~RuntimeServer();

    RuntimeServer (const RuntimeServer&) = delete;
    RuntimeServer& operator= (const RuntimeServer&) = delete;

    // Listens on 127.0.0.1 at the port (0 picks a free one) and starts both
    // threads. host must be exactly "127.0.0.1" or "localhost", else a
    // std::runtime_error; listen and accept failures throw RuntimeStartError.
    // Does nothing while running. A stopped server cannot be started again.
    void start (const std::string& host, std::uint16_t port);

    // Closes every connection, ends a running script, stops the I/O loop and
    // joins both threads. Does nothing when not running.
    void stop();

    // The port actually listened on while running (useful after port 0);
    // 0 otherwise.
    std::uint16_t port() const noexcept;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

} // namespace tavi
