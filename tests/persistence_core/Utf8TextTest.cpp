#include "Utf8Text.h"

#include <gtest/gtest.h>

namespace kelo
{
namespace
{

// Each ill-formed part becomes one U+FFFD; the longest prefix that could still
// have begun a sequence counts as one part, so a cut sequence costs one
// character and the byte that broke it starts afresh.
TEST (Utf8Text, IllFormedPartsBecomeOneReplacementEach)
{
    const std::string r = "\xEF\xBF\xBD";

    struct Case
    {
        const char* name;
        std::string input;
        std::string expected;
    };

    const Case cases[] = {
        { "empty", "", "" },
        { "ascii with NUL", std::string ("a\0b", 3), std::string ("a\0b", 3) },
        { "two to four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB8", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB8" },
        { "edges of the ranges", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
                                 "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF" },
        { "cut at the end", "ab\xE2\x82", "ab" + r },
        { "cut lead alone at the end", "ab\xF0", "ab" + r },
        { "cut before ascii", "\xF0\x9F\x8EX", r + "X" },
        { "cut before another lead", "\xE2\x82\xC3\xA9", r + "\xC3\xA9" },
        { "stray continuation", "\x80\xBF", r + r },
        { "overlong", "\xC0\xAF\xE0\x80\xAF", r + r + r + r + r },
        { "surrogate", "\xED\xA0\x80", r + r + r },
        { "above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r },
        { "never a lead", "\xF5\xFE\xFF", r + r + r },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto* bytes = reinterpret_cast<const uint8_t*> (c.input.data());

        std::string out = "kept:";
        appendWellFormedUtf8 (bytes, c.input.size(), out);
        EXPECT_EQ (out, "kept:" + c.expected);
        EXPECT_EQ (isWellFormedUtf8 (bytes, c.input.size()), c.input == c.expected);
        EXPECT_TRUE (isWellFormedUtf8 (reinterpret_cast<const uint8_t*> (out.data()), out.size()));
    }
}

} // namespace
} // namespace kelo
