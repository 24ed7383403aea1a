#pragma once

// What must hold for any text handed to the JSON document reader: it never
// crashes, refuses nesting deeper than its limit before parsing, reads back
// what it writes, and the document rules (numbers only from numbers, booleans
// only from booleans, saturating integers) hold for every value. The fuzz
// target aborts on a broken promise; the replay test runs the same checks
// over the kept documents in every build.

#include "JsonDocument.h"
#include "StateDocuments.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kelo::test
{

// The deepest nesting of arrays and objects in a value, walked without
// recursion.
inline int jsonValueDepth (const Json& root)
{
    int deepest = 0;
    std::vector<std::pair<const Json*, int>> pending { { &root, 0 } };
    while (! pending.empty())
    {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (! value->is_structured())
            continue;
        deepest = std::max (deepest, depth + 1);
        for (const auto& child : *value)
            pending.emplace_back (&child, depth + 1);
    }
    return deepest;
}

// The rules on one member of an object: a number only from a number (and
// never NaN), a boolean only from a boolean, integers within their limits.
inline std::string checkMemberRules (const Json& object, const std::string& key, const Json& value)
{
    const auto number = jsonNumber (jsonMember (object, key));
    if (number.has_value() != value.is_number() || (number.has_value() && std::isnan (*number)))
        return "the number rule broken for " + key;

    if (jsonBool (jsonMember (object, key)).has_value() != value.is_boolean())
        return "the boolean rule broken for " + key;

    for (const auto& [lo, hi] : { std::pair<int64_t, int64_t> { 0, 16 }, { -1, 65 }, { INT64_MIN, INT64_MAX } })
        if (const auto n = jsonInteger (&value, lo, hi); n.has_value() && (*n < lo || *n > hi))
            return "an integer outside its limits: " + key;
    return {};
}

inline std::string checkStateDocumentInput (const uint8_t* data, std::size_t size)
{
    const std::string text (reinterpret_cast<const char*> (data), size);
    const auto read = readJsonDocument (text);

    if (jsonNestingDepth (text) > maxJsonNestingDepth && read.error != JsonReadError::nestedTooDeep)
        return "a text nested deeper than the limit was not refused as such";
    if (text.empty() != (read.error == JsonReadError::empty))
        return "an empty text not refused as empty, or a text refused as empty";

    // The chunk's reader says the same about the text in any of its places.
    DecodedState decoded;
    decoded.tileAssignmentsJson = text;
    StateDocuments documents;
    std::vector<std::string> ignored;
    readStateDocuments (decoded, documents, &ignored);
    const bool kept = read.ok() && read.value.is_object();
    if (documents.tileAssignments.is_null() == kept || ignored.size() != (kept || text.empty() ? 0u : 1u))
        return "the chunk's documents and the reader disagree";

    if (! read.ok())
        return read.value.is_null() ? std::string() : "a refused text left a value behind";

    if (jsonValueDepth (read.value) > maxJsonNestingDepth)
        return "an accepted document nests deeper than the limit";

    // What is read can be written and read back as the same value.
    const auto written = read.value.dump();
    const auto again = readJsonDocument (written);
    if (! again.ok() || again.value != read.value)
        return "a document does not read back as written";

    std::vector<const Json*> pending { &read.value };
    while (! pending.empty())
    {
        const Json* value = pending.back();
        pending.pop_back();
        if (value->is_object())
            for (const auto& [key, member] : value->items())
                if (auto problem = checkMemberRules (*value, key, member); ! problem.empty())
                    return problem;
        if (value->is_structured())
            for (const auto& child : *value)
                pending.push_back (&child);
    }
    return {};
}

} // namespace kelo::test
