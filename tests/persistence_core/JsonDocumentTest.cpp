/*
 * Tests the shared JSON reading layer. readJsonDocument turns a text into exactly one value or an
 * error kind, and on failure always leaves a null value plus a short reason code. Lookup helpers
 * read a member by type alone, with no coercion between strings, numbers and booleans. Integer
 * reads saturate into a range instead of wrapping. readStateDocuments parses each decoded state
 * text on its own, so one refused text is reported by name without disturbing the others.
 */
#include "JsonDocument.h"
#include "StateDocuments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kelo
{
namespace
{

// Wraps inner in depth opening and depth closing brackets, so nested (2, "x") gives "[[x]]".
std::string nested (int depth, const std::string& inner = "")
{
    return std::string (static_cast<size_t> (depth), '[') + inner + std::string (static_cast<size_t> (depth), ']');
}

TEST (JsonDocument, RefusesWhatIsNotOneShallowDocument)
{
    // Objects and arrays share one depth count: nested (maxJsonNestingDepth - 1, "{...}") is
    // exactly at the limit. An unterminated megabyte of brackets is refused as too deep rather
    // than malformed, so depth is checked while scanning, before the missing end is found.
    // Brackets inside a string never count, and a number beyond a double is malformed instead of
    // becoming infinity.
    const struct
    {
        const char* what;
        std::string text;
        JsonReadError error;
    } cases[] = {
        { "empty", "", JsonReadError::empty },
        { "a null document", "null", JsonReadError::none },
        { "nesting at the limit", nested (maxJsonNestingDepth), JsonReadError::none },
        { "objects and arrays at the limit", nested (maxJsonNestingDepth - 1, "{\"a\":1}"), JsonReadError::none },
        { "one level too deep", nested (maxJsonNestingDepth + 1), JsonReadError::nestedTooDeep },
        { "objects too deep", std::string (65, '{'), JsonReadError::nestedTooDeep },
        { "a megabyte of open brackets", std::string (1000000, '['), JsonReadError::nestedTooDeep },
        { "brackets inside a text do not nest", "[\"" + std::string (1000, '[') + "\\\"{\"]", JsonReadError::none },
        { "unterminated", "{\"a\": [1, 2", JsonReadError::malformed },
        { "a number beyond a double", "{\"a\": 1e999}", JsonReadError::malformed },
        { "a negative number beyond a double", "[-1e999]", JsonReadError::malformed },
        { "text after the document", "{} {}", JsonReadError::malformed },
        { "ill-formed UTF-8 in a text", "[\"\xC3\x28\"]", JsonReadError::malformed },
        { "a bare word", "true false", JsonReadError::malformed },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto result = readJsonDocument (c.text);
        EXPECT_EQ (result.error, c.error) << result.reason();
        // Every failed read, whatever its kind, must leave value null so a caller never works on a
        // half-built document.
        if (! result.ok())
        {
            EXPECT_TRUE (result.value.is_null());
        }
    }

    const auto malformed = readJsonDocument ("{\"a\": 1e999}");
    // rfind (prefix, 0) == 0 is a starts-with test. Malformed reasons carry the parser's detail
    // after "malformed (", while the depth refusal is the bare code.
    EXPECT_EQ (malformed.reason().rfind ("malformed (", 0), 0u) << "the parser says where: " << malformed.reason();
    EXPECT_EQ (readJsonDocument (std::string (1000000, '[')).reason(), "nested_too_deep");
}

// The dumped text keeps z before a, so Json keeps members in insertion order instead of sorting
// keys.
TEST (JsonDocument, KeepsKeyOrderAndValues)
{
    const auto result = readJsonDocument (R"({"z": 1, "a": [true, 2.5, "x"], "m": {"k": null}})");
    ASSERT_TRUE (result.ok());
    EXPECT_EQ (result.value.dump(), R"({"z":1,"a":[true,2.5,"x"],"m":{"k":null}})");
}

// Each member is asked for as a number and as a boolean. Only real numbers count as numbers and
// only the real boolean counts as a boolean. The string "3", null, the list and a missing key give
// the fallback, and the 64-bit maximum reads as the nearest double.
TEST (JsonDocument, NumbersAndBooleansCountOnlyAsThemselves)
{
    const auto document = readJsonDocument (
        R"({"int": 2, "float": 2.5, "negative": -3, "text": "3", "flag": true, "null": null,
            "big": 5000000000, "huge": 18446744073709551615, "list": [1]})").value;

    const struct
    {
        const char* key;
        double number;
        int boolean; // -1: the fallback
    } cases[] = {
        { "int", 2.0, -1 },
        { "float", 2.5, -1 },
        { "negative", -3.0, -1 },
        { "text", -1.0, -1 },
        { "flag", -1.0, 1 },
        { "null", -1.0, -1 },
        { "big", 5000000000.0, -1 },
        { "huge", 18446744073709551615.0, -1 },
        { "list", -1.0, -1 },
        { "missing", -1.0, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        EXPECT_EQ (jsonNumberOr (document, c.key, -1.0), c.number);
        const bool fallback = false;
        EXPECT_EQ (jsonBoolOr (document, c.key, fallback), c.boolean == 1);
        EXPECT_EQ (jsonBool (jsonMember (document, c.key)).has_value(), c.boolean != -1);
    }

    // Members of something that is not an object are missing.
    EXPECT_EQ (jsonMember (Json::array ({ 1, 2 }), "0"), nullptr);
    // A bare number has no members, so jsonNumberOr falls back just as it does for a missing key.
    EXPECT_EQ (jsonNumberOr (Json (4.0), "a", -1.0), -1.0);
}

TEST (JsonDocument, IntegersSaturateInsteadOfWrapping)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        double value;
        int64_t lo, hi, expected;
    } cases[] = {
        { 2.9, 0, 10, 2 },
        { -2.9, -10, 10, -2 },
        { -0.5, 0, 10, 0 },
        { 11.0, 0, 10, 10 },
        { 1e300, 0, 16, 16 },
        { -1e300, -1, 16, -1 },
        { inf, 0, 6, 6 },
        { -inf, 0, 6, 0 },
        { nan, 1, 5, 1 },
        { 9.3e18, 0, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max() },
        { -9.3e18, std::numeric_limits<int64_t>::min(), 0, std::numeric_limits<int64_t>::min() },
    };
    for (const auto& c : cases)
        EXPECT_EQ (saturatingTruncate (c.value, c.lo, c.hi), c.expected) << c.value;

    // jsonInteger applies the same rule to a member: the 64-bit maximum clamps to 16, 4.99
    // truncates to 4, and the string "7" gives no value.
    const auto document = readJsonDocument (R"({"n": 18446744073709551615, "t": "7", "f": 4.99})").value;
    EXPECT_EQ (jsonInteger (jsonMember (document, "n"), 0, 16), 16);
    EXPECT_EQ (jsonInteger (jsonMember (document, "f"), 0, 16), 4);
    EXPECT_FALSE (jsonInteger (jsonMember (document, "t"), 0, 16).has_value());
}

// An empty text leaves its document null and is not reported. Only a text that was present and
// refused goes into ignored.
TEST (StateDocuments, AnUnreadableTextIsIgnoredByNameAndTheOthersAreKept)
{
    DecodedState decoded;
    decoded.globalStateJson = R"({"schemaVersion": 5})";
    decoded.gridPatternsJson = "{}";

    StateDocuments documents;
    std::vector<std::string> ignored;
    readStateDocuments (decoded, documents, &ignored);
    EXPECT_TRUE (ignored.empty());
    EXPECT_EQ (documents.globalState["schemaVersion"], 5);
    EXPECT_TRUE (documents.gridPatterns.is_object());
    EXPECT_TRUE (documents.tileAssignments.is_null()) << "an empty text is no document";

    const struct
    {
        std::string DecodedState::* text;
        Json StateDocuments::* document;
        std::string content;
        const char* reason;
    } cases[] = {
        { &DecodedState::globalStateJson, &StateDocuments::globalState, std::string (1000000, '['), "global_state nested_too_deep" },
        { &DecodedState::globalStateJson, &StateDocuments::globalState, "[1, 2]", "global_state not_an_object" },
        { &DecodedState::gridPatternsJson, &StateDocuments::gridPatterns, "{\"a\": ", "grid_patterns malformed" },
        { &DecodedState::gridPatternsJson, &StateDocuments::gridPatterns, "7", "grid_patterns not_an_object" },
        { &DecodedState::tileAssignmentsJson, &StateDocuments::tileAssignments, nested (100), "tile_assignments nested_too_deep" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.reason);
        // Each case starts from the good texts, gives tileAssignmentsJson a valid "{}" so all
        // three would be objects, then damages exactly one text through the member pointer.
        DecodedState bad = decoded;
        bad.tileAssignmentsJson = "{}";
        bad.*c.text = c.content;
        // documents is reused from the earlier read, so the null check below also proves a refused
        // text resets its document instead of keeping the previous object.
        ignored.clear();
        readStateDocuments (bad, documents, &ignored);
        // The reason begins with the document's name, then the error code. A well-formed array or
        // number is refused as not_an_object, just like broken text.
        ASSERT_EQ (ignored.size(), 1u);
        EXPECT_EQ (ignored[0].rfind (c.reason, 0), 0u) << ignored[0];
        EXPECT_TRUE ((documents.*c.document).is_null());
        // The other texts are read as ever.
        int kept = 0;
        for (const auto* other : { &documents.globalState, &documents.gridPatterns, &documents.tileAssignments })
            kept += other->is_object() ? 1 : 0;
        // Exactly two of the three documents must still be objects, which is the two texts left
        // undamaged.
        EXPECT_EQ (kept, 2);
    }
}

} // namespace
} // namespace kelo
