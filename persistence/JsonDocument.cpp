/*
 * Implements the shared JSON reader and the typed accessors that document readers build on.
 * readJsonDocument refuses empty text first, then runs the bracket-counting jsonNestingDepth scan
 * so deep nesting never reaches the recursive parser, and only then parses; every failure leaves a
 * reset result whose value is null and whose error names the cause. The accessors chain together:
 * jsonMember finds a key, jsonNumber and jsonBool accept only the matching JSON type, the ...Or
 * forms substitute a fallback, and jsonInteger passes numbers through saturatingTruncate so an
 * out-of-range value clamps to the field's bounds.
 */
#include "JsonDocument.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace kelo
{

const char* jsonReadErrorText (JsonReadError error) noexcept
{
    switch (error)
    {
        case JsonReadError::none: return "ok";
        case JsonReadError::empty: return "empty";
        case JsonReadError::nestedTooDeep: return "nested_too_deep";
        case JsonReadError::malformed: return "malformed";
        case JsonReadError::outOfMemory: return "out_of_memory";
    }
    // Reached only for a value outside the enumerators, such as one cast from a raw byte.
    return "unknown";
}

std::string JsonReadResult::reason() const
{
    std::string text = jsonReadErrorText (error);
    // An empty detail adds nothing, so most errors read as their bare text, e.g.
    // "nested_too_deep"; a malformed text reads "malformed (" followed by the parser's message and
    // ")".
    if (! detail.empty())
        text += " (" + detail + ")";
    return text;
}

int jsonNestingDepth (std::string_view text, int limit) noexcept
{
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;

    for (const char c : text)
    {
        // Inside a string, brackets are plain text. Only a backslash, which makes the next
        // character literal so \" does not close the string, and a closing quote change state.
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }

        if (c == '"')
        {
            inString = true;
        }
        else if (c == '[' || c == '{')
        {
            // The scan stops as soon as deepest passes limit. With limit 64, a text of a million
            // '[' returns 65 after 65 characters instead of scanning to the end.
            deepest = std::max (deepest, ++depth);
            if (deepest > limit)
                return deepest;
        }
        else if ((c == ']' || c == '}') && depth > 0)
        {
            // A stray closer at depth 0 is ignored, so unbalanced text cannot drive depth negative
            // and hide nesting that comes later.
            --depth;
        }
    }
    return deepest;
}

JsonReadResult readJsonDocument (std::string_view text) noexcept
{
    JsonReadResult result;
    if (text.empty())
    {
        result.error = JsonReadError::empty;
        return result;
    }

    // A depth of exactly 64 passes and 65 is refused. The scan runs first because the parser
    // recurses once per nesting level.
    if (jsonNestingDepth (text) > maxJsonNestingDepth)
    {
        result.error = JsonReadError::nestedTooDeep;
        return result;
    }

    try
    {
        result.value = Json::parse (text.begin(), text.end());
    }
    catch (const Json::exception& e)
    {
        // Resetting the whole result drops any partly built value, so value is null on this path.
        result = JsonReadResult {};
        result.error = JsonReadError::malformed;
        // Copying the message can itself throw. In that case the result stays malformed with an
        // empty detail, and the function keeps its noexcept promise.
        try
        {
            result.detail = e.what();
        }
        catch (...)
        {
        }
    }
    catch (...) // std::bad_alloc, or anything else the parser's allocations throw
    {
        result = JsonReadResult {};
        result.error = JsonReadError::outOfMemory;
    }
    return result;
}

//==============================================================================
const Json* jsonMember (const Json& value, std::string_view key) noexcept
{
    if (! value.is_object())
        return nullptr;
    // ordered_json's find needs a key it can compare; a short copy is cheap
    // beside the documents' size, and a failed copy reads as "missing".
    try
    {
        const auto found = value.find (std::string (key));
        // The pointer points into value, so it stays valid only while value lives and is not
        // modified.
        return found == value.end() ? nullptr : &*found;
    }
    catch (...)
    {
        return nullptr;
    }
}

std::optional<double> jsonNumber (const Json* value) noexcept
{
    if (value == nullptr || ! value->is_number())
        return std::nullopt;
    // is_number_integer is also true for unsigned values, so unsigned must be tested first to use
    // the matching get_ref type. Large integers lose precision here: 2^53 + 1 becomes 2^53.
    if (value->is_number_unsigned())
        return static_cast<double> (value->get_ref<const Json::number_unsigned_t&>());
    if (value->is_number_integer())
        return static_cast<double> (value->get_ref<const Json::number_integer_t&>());
    return value->get_ref<const Json::number_float_t&>();
}

double jsonNumberOr (const Json* value, double fallback) noexcept
{
    return jsonNumber (value).value_or (fallback);
}

double jsonNumberOr (const Json& object, std::string_view key, double fallback) noexcept
{
    return jsonNumberOr (jsonMember (object, key), fallback);
}

std::optional<bool> jsonBool (const Json* value) noexcept
{
    if (value == nullptr || ! value->is_boolean())
        return std::nullopt;
    return value->get_ref<const Json::boolean_t&>();
}

bool jsonBoolOr (const Json& object, std::string_view key, bool fallback) noexcept
{
    return jsonBool (jsonMember (object, key)).value_or (fallback);
}

int64_t saturatingTruncate (double value, int64_t lo, int64_t hi) noexcept
{
    // NaN and an empty range (hi < lo) both give lo.
    if (std::isnan (value) || hi < lo)
        return lo;
    // Compare as doubles first: a double beyond int64's range must never be
    // converted.
    const double t = std::trunc (value);
    if (t <= static_cast<double> (lo))
        return lo;
    if (t >= static_cast<double> (hi))
        return hi;
    // Examples with [0, 17]: 3.9 gives 3, -0.5 truncates to 0, and 1e300 gives 17 without any
    // conversion. A hi near int64's maximum rounds up as a double, so values at the top return hi
    // itself.
    return static_cast<int64_t> (t);
}

std::optional<int64_t> jsonInteger (const Json* value, int64_t lo, int64_t hi) noexcept
{
    if (const auto number = jsonNumber (value))
        return saturatingTruncate (*number, lo, hi);
    return std::nullopt;
}

} // namespace kelo
