#pragma once

// The one JSON reader of the plug-in: every JSON document it reads (the host
// state chunk's three texts, and the settings, preset, session and grid
// documents) goes through readJsonDocument, so they all follow the same rules.
//
// Documents come from outside (a host's project, a file the user edited, an
// archive someone sent): the reader refuses nesting deeper than
// maxJsonNestingDepth before it parses anything, so no later step that walks
// a document (converting, writing, comparing) can run out of stack, and any
// text that is not one whole JSON value is refused with a reason. A number
// outside the range of a double ("1e999") is such a text too. A refusal is
// the caller's cue to change nothing.
//
// The values are nlohmann's ordered_json, which keeps an object's keys in the
// order they were written or read, so a document read and written again
// keeps its shape. Plain C++: the fuzzer and the sanitizer builds use it.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelo
{

using Json = nlohmann::ordered_json;

// Our own documents nest four levels at most; 64 leaves room for documents
// still to come and refuses anything built to exhaust the stack.
constexpr int maxJsonNestingDepth = 64;

enum class JsonReadError : uint8_t
{
    none,
    empty,        // no text at all
    nestedTooDeep, // arrays and objects nested deeper than the limit
    malformed,    // not one whole JSON value (numbers beyond a double included)
    outOfMemory,
};

// "ok", "empty", "nested_too_deep", "malformed", "out_of_memory".
const char* jsonReadErrorText (JsonReadError error) noexcept;

struct JsonReadResult
{
    Json value;                // null unless ok()
    JsonReadError error = JsonReadError::none;
    std::string detail;        // the parser's own words for a malformed text

    bool ok() const noexcept { return error == JsonReadError::none; }
    // The error's text, then the detail when there is one.
    std::string reason() const;
};

// How deeply the arrays and objects of a text nest, counting only brackets
// outside strings; stops counting at limit + 1. Cheap and without recursion,
// so it runs before the parser on any text.
int jsonNestingDepth (std::string_view text, int limit = maxJsonNestingDepth) noexcept;

// Reads one JSON document: refused when empty, nested deeper than the
// limit, malformed, or when memory runs out. Never throws.
JsonReadResult readJsonDocument (std::string_view text) noexcept;

//==============================================================================
// The rules every document reader follows: a value counts as a number only
// when it is a JSON number (never a boolean or a text), as a boolean only
// when it is a JSON boolean; a missing or mistyped key keeps the caller's
// fallback; integers are taken from numbers by truncation, limited to the
// field's range (saturating, never wrapping).

// The member of an object, or nullptr when value is not an object or has no
// such key.
const Json* jsonMember (const Json& value, std::string_view key) noexcept;

// The value as a number when it is a JSON number.
std::optional<double> jsonNumber (const Json* value) noexcept;
double jsonNumberOr (const Json& object, std::string_view key, double fallback) noexcept;
double jsonNumberOr (const Json* value, double fallback) noexcept;

std::optional<bool> jsonBool (const Json* value) noexcept;
bool jsonBoolOr (const Json& object, std::string_view key, bool fallback) noexcept;

// value truncated toward zero and limited to [lo, hi]; NaN gives lo.
int64_t saturatingTruncate (double value, int64_t lo, int64_t hi) noexcept;

// A JSON number truncated and limited to [lo, hi]; nullopt when value is not
// a number. Integers too large for a double lose nothing that matters: they
// lie far outside any range a document field has.
std::optional<int64_t> jsonInteger (const Json* value, int64_t lo, int64_t hi) noexcept;

} // namespace kelo
