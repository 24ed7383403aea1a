#pragma once

// The JSON messages the runtime server exchanges with its clients, and the
// dispatcher that answers one request against the Lua runtime. Replies go
// out through a sink, so the dispatcher knows nothing of connections.
//
// Every message goes out compact with its keys in ascending byte order
// (nlohmann's default object), raw UTF-8, and never fails to serialise:
// invalid UTF-8 from scripts or the parser is replaced.

#include "LuaRuntime.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace tavi::protocol
{

using Json = nlohmann::json;

// Sends one reply to the requester.
using ReplySink = std::function<void (const Json& message)>;

inline constexpr char runtimeVersion[] = "0.1.0";
inline constexpr char defaultProtocolVersion[] = "1";
inline constexpr char queueFullError[] = "request queue is full";

std::string serialise (const Json& message);

// The member's text; a missing member, one of another type and a message
// that is not an object all throw std::runtime_error
// "missing or invalid string key: " + key.
std::string requireStringField (const Json& message, const char* key);

// A number read as a 32-bit signed integer: fractions dropped, values out of
// range limited to the range. A member of another type throws the JSON
// library's type error.
std::int32_t readInt32 (const Json& value);

// "requestId" only when not empty.
Json makeErrorReply (const std::string& message, const std::string& requestId);
Json makeResultReply (const std::string& requestId);
Json makeStatus (const std::string& requestId, const char* state);
Json makeConsoleEvent (const std::string& stream, const std::string& text);
Json makeErrorEvent (const std::string& message);

// True when the payload is a "reset_vm" request that will be served (it
// has a string "requestId"). Cheap for any other payload: only one that
// contains the type's name is parsed. Never throws for what a client sends.
bool isResetRequest (const std::string& payload);

// Parses and answers one request payload: every reply goes to the sink, in
// order. Never throws for anything a client sends.
void dispatchRequest (LuaRuntime& runtime, const std::string& payload, const ReplySink& reply);

} // namespace tavi::protocol
