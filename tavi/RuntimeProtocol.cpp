/*
 * Turns one text payload from a client into JSON replies against the Lua runtime. dispatchRequest
 * parses the payload and answer routes it on "type" to a handler. Each handler pushes its replies
 * through the sink in order. Any exception a handler throws becomes a single error reply, which
 * carries the request's id when that id is a string. The make* builders fix each reply's shape,
 * serialise writes them out compactly, and isResetRequest is a separate check that never throws.
 */
#include "RuntimeProtocol.h"

#include <chrono>
#include <limits>
#include <stdexcept>

namespace tavi::protocol
{
namespace
{

// Sent in hello_ack as a JSON array of strings.
constexpr const char* capabilities[] = { "run_segment", "run_file", "reset_vm", "completion", "clock", "metro" };

// An optional member of the wrong type is an error, not the fallback.
std::string optionalString (const Json& message, const char* key, const std::string& fallback)
{
    const auto member = message.find (key);
    return member == message.end() ? fallback : member->get<std::string>();
}

std::int32_t optionalInt32 (const Json& object, const char* key, std::int32_t fallback)
{
    const auto member = object.find (key);
    // A present member goes through readInt32, so 1e12 becomes 2147483647, while a string member
    // throws and ends as an error reply.
    return member == object.end() ? fallback : readInt32 (*member);
}

// The request's "requestId" when it is a string, for error replies.
std::string requestIdOf (const Json& message)
{
    if (! message.is_object())
        return {};
    const auto member = message.find ("requestId");
    return member != message.end() && member->is_string() ? member->get<std::string>() : std::string();
}

// For signed integers and floating-point numbers.
template <typename Number>
std::int32_t clampToInt32 (Number value)
{
    constexpr auto lowest = std::numeric_limits<std::int32_t>::min();
    constexpr auto highest = std::numeric_limits<std::int32_t>::max();
    // Both bounds convert exactly to double and int64, so the comparisons are exact: 3e9 gives
    // 2147483647, and -2.5 passes both checks and truncates to -2.
    if (value <= static_cast<Number> (lowest))
        return lowest;
    if (value >= static_cast<Number> (highest))
        return highest;
    return static_cast<std::int32_t> (value);
}

std::int64_t wallClockMillis()
{
    using namespace std::chrono;
    return duration_cast<milliseconds> (system_clock::now().time_since_epoch()).count();
}

void runChunk (LuaRuntime& runtime, const Json& message, const std::string& type, const ReplySink& reply)
{
    // Both fields are read before anything is sent, so a missing one yields only the error reply,
    // with no status.
    const auto requestId = requireStringField (message, "requestId");
    const auto code = requireStringField (message, "code");
    const auto filename = optionalString (message, "filename", type);

    // Replies go out as running, then result or error, then idle. If execute throws instead, no
    // idle is sent, because dispatchRequest's catch sends the only reply.
    reply (makeStatus (requestId, "running"));
    // An empty filename also falls back to the type, so the chunk name is never empty: "" with
    // run_file gives "run_file".
    const auto result = runtime.execute (code, filename.empty() ? type : filename);
    if (result.ok)
    {
        reply (makeResultReply (requestId));
    }
    else
    {
        auto error = makeErrorReply (result.message, requestId);
        if (! result.traceback.empty())
            error["traceback"] = result.traceback;
        reply (error);
    }
    reply (makeStatus (requestId, "idle"));
}

void resetRuntime (LuaRuntime& runtime, const Json& message, const ReplySink& reply)
{
    const auto requestId = requireStringField (message, "requestId");
    reply (makeStatus (requestId, "resetting"));
    runtime.reset();
    reply (makeResultReply (requestId));
    reply (makeStatus (requestId, "idle"));
}

void completeWord (LuaRuntime& runtime, const Json& message, const ReplySink& reply)
{
    CompletionRequest request;
    request.requestId = requireStringField (message, "requestId");
    request.code = requireStringField (message, "code");
    request.filename = optionalString (message, "filename", {});
    // Without an object cursor, line and column keep the request's own initial values.
    request.maxItems = optionalInt32 (message, "maxItems", 64);
    // A cursor that is no object is ignored.
    if (const auto cursor = message.find ("cursor"); cursor != message.end() && cursor->is_object())
    {
        request.line = optionalInt32 (*cursor, "line", 1);
        request.column = optionalInt32 (*cursor, "column", 1);
    }

    auto items = Json::array();
    for (const auto& item : runtime.complete (request))
    {
        // detail and insertText are left out when empty rather than sent as "".
        Json entry { { "kind", item.kind }, { "label", item.label } };
        if (! item.detail.empty())
            entry["detail"] = item.detail;
        if (! item.insertText.empty())
            entry["insertText"] = item.insertText;
        items.push_back (std::move (entry));
    }
    reply (Json { { "items", std::move (items) }, { "requestId", request.requestId }, { "type", "completion_response" } });
}

void answer (LuaRuntime& runtime, const Json& message, const ReplySink& reply)
{
    // Anything but an object has no "type" and so is an unknown command.
    const auto type = message.is_object() ? optionalString (message, "type", {}) : std::string();

    if (type == "hello")
    {
        // The client's protocolVersion is echoed back, or the default when it is absent; a
        // non-string one throws and becomes an error reply.
        reply (Json { { "capabilities", capabilities },
                      { "protocolVersion", optionalString (message, "protocolVersion", defaultProtocolVersion) },
                      { "runtimeVersion", runtimeVersion },
                      { "type", "hello_ack" } });
    }
    else if (type == "ping")
    {
        // ts passes through readInt32, so 5000000000 comes back as 2147483647 and 1.9 as 1.
        reply (Json { { "requestId", optionalString (message, "requestId", {}) },
                      { "ts", optionalInt32 (message, "ts", 0) },
                      { "type", "pong" } });
    }
    else if (type == "run_segment" || type == "run_file")
    {
        runChunk (runtime, message, type, reply);
    }
    else if (type == "reset_vm")
    {
        resetRuntime (runtime, message, reply);
    }
    else if (type == "completion_request")
    {
        completeWord (runtime, message, reply);
    }
    else
    {
        // requestIdOf never throws, so this reply always goes out.
        reply (makeErrorReply ("unknown command type", requestIdOf (message)));
    }
}

} // namespace

bool isResetRequest (const std::string& payload)
{
    // A payload without this text cannot have type "reset_vm", so it is rejected without parsing.
    if (payload.find ("reset_vm") == std::string::npos)
        return false;
    // With exceptions off, bad input parses to a discarded value, which is not an object.
    const auto message = Json::parse (payload, nullptr, false);
    if (! message.is_object())
        return false;
    const auto type = message.find ("type");
    const auto requestId = message.find ("requestId");
    // Comparing JSON with the literal is false for a non-string type rather than throwing.
    return type != message.end() && *type == "reset_vm" && requestId != message.end() && requestId->is_string();
}

std::string serialise (const Json& message)
{
    // Compact output without ASCII escaping; invalid UTF-8 is replaced with U+FFFD instead of
    // throwing.
    return message.dump (-1, ' ', false, Json::error_handler_t::replace);
}

std::string requireStringField (const Json& message, const char* key)
{
    if (message.is_object())
        if (const auto member = message.find (key); member != message.end() && member->is_string())
            return member->get<std::string>();
    throw std::runtime_error (std::string ("missing or invalid string key: ") + key);
}

std::int32_t readInt32 (const Json& value)
{
    switch (value.type())
    {
        case Json::value_t::number_integer:
            // nlohmann stores only negative integers here; non-negative ones arrive as
            // number_unsigned.
            return clampToInt32 (value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
        {
            const auto number = value.get<std::uint64_t>();
            // An unsigned value cannot go below zero, so only the upper bound matters: 4000000000
            // gives 2147483647.
            return number >= static_cast<std::uint64_t> (std::numeric_limits<std::int32_t>::max())
                ? std::numeric_limits<std::int32_t>::max()
                : static_cast<std::int32_t> (number);
        }
        case Json::value_t::number_float:
            return clampToInt32 (value.get<double>());
        default:
            // The library's own answer: booleans convert, the rest throw.
            return value.get<std::int32_t>();
    }
}

Json makeErrorReply (const std::string& message, const std::string& requestId)
{
    // With an empty id the key is absent, as in the reply to invalid JSON.
    Json reply { { "message", message }, { "ok", false }, { "type", "error" } };
    if (! requestId.empty())
        reply["requestId"] = requestId;
    return reply;
}

Json makeResultReply (const std::string& requestId)
{
    return { { "ok", true }, { "requestId", requestId }, { "type", "result" } };
}

Json makeStatus (const std::string& requestId, const char* state)
{
    return { { "requestId", requestId }, { "state", state }, { "type", "status" } };
}

Json makeConsoleEvent (const std::string& stream, const std::string& text)
{
    // ts is wall-clock milliseconds as 64 bits and is not clamped.
    return { { "source", "lua" }, { "stream", stream }, { "text", text }, { "ts", wallClockMillis() }, { "type", "console" } };
}

Json makeErrorEvent (const std::string& message)
{
    // Same shape as an error reply with no id; it is meant for broadcasting to every client.
    return { { "message", message }, { "ok", false }, { "type", "error" } };
}

void dispatchRequest (LuaRuntime& runtime, const std::string& payload, const ReplySink& reply)
{
    Json message;
    try
    {
        // Only parse_error is caught here; the error reply then has no id, since none could be
        // read.
        message = Json::parse (payload);
    }
    catch (const Json::parse_error& error)
    {
        reply (makeErrorReply (std::string ("invalid json: ") + error.what(), {}));
        return;
    }

    try
    {
        answer (runtime, message, reply);
    }
    catch (const std::exception& error)
    {
        // The message was parsed successfully, so a string requestId ties the error to its
        // request.
        reply (makeErrorReply (error.what(), requestIdOf (message)));
    }
}

} // namespace tavi::protocol
