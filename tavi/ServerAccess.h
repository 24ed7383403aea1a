#pragma once

// Who may talk to the runtime server. It listens on loopback only, but a
// browser lets any page it shows reach loopback: a foreign page may open a
// WebSocket to the port (it sends its own Origin), and a DNS name that a
// foreign site rebinds to 127.0.0.1 reaches the port under that site's name
// (it sends that name as Host). Scripts can use Lua's io and os, so both are
// refused.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavi
{

// The Host header must name 127.0.0.1 or localhost (in any letter case) with
// the server's port.
bool isAllowedHost (std::string_view hostHeader, std::uint16_t port) noexcept;

// A WebSocket handshake without an Origin comes from a program that is not a
// browser and is allowed; with one, it must be the server's own origin,
// http://127.0.0.1:<port> or http://localhost:<port>.
bool isAllowedOrigin (std::optional<std::string_view> origin, std::uint16_t port) noexcept;

} // namespace tavi
