// ui-settings.json as values: the three keys' readers with their defaults
// and odd values, and the writer's multi-line CR LF text that keeps keys it
// does not know, in order.

#include "UiSettingsDocument.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kelo
{
namespace
{

// Wraps the members in braces and parses them. The flag starts true, so the check below passes
// only when the reader itself stores false; a reader that leaves the flag alone fails every case.
Json settingsWith (const std::string& members)
{
    bool invalid = true;
    auto settings = readUiSettingsText ("{" + members + "}", invalid);
    EXPECT_FALSE (invalid) << members;
    return settings;
}

// Numbers are rounded half away from zero (2.5 to 3, -2.5 to -3, -0.4 to 0). A missing key, a
// string, a boolean or null gives -1. Values past the int32_t range clamp to its ends, including
// 2^64 - 1, which no signed 64-bit integer holds.
TEST (UiSettingsDocument, LastPresetIndexRoundsNumbersAndRefusesTheRest)
{
    const struct
    {
        const char* members;
        int32_t expected;
    } cases[] = {
        { "", -1 },
        { R"("last_preset_index": 3)", 3 },
        { R"("last_preset_index": 2.5)", 3 },
        { R"("last_preset_index": -2.5)", -3 },
        { R"("last_preset_index": -0.4)", 0 },
        { R"("last_preset_index": "3")", -1 },
        { R"("last_preset_index": true)", -1 },
        { R"("last_preset_index": null)", -1 },
        { R"("last_preset_index": 1e300)", std::numeric_limits<int32_t>::max() },
        { R"("last_preset_index": -1e300)", std::numeric_limits<int32_t>::min() },
        { R"("last_preset_index": 18446744073709551615)", std::numeric_limits<int32_t>::max() },
    };
    for (const auto& c : cases)
        EXPECT_EQ (lastPresetIndexFrom (settingsWith (c.members)), c.expected) << c.members;
}

// Only a stored false turns the help off. Any other non-boolean value keeps the default of true
// and sets the invalid flag.
TEST (UiSettingsDocument, ShowHelpIsTrueUnlessFalseIsStored)
{
    const struct
    {
        const char* members;
        bool expected;
        bool invalid;
    } cases[] = {
        { "", true, false },
        { R"("show_help_on_startup": false)", false, false },
        { R"("show_help_on_startup": true)", true, false },
        { R"("show_help_on_startup": "false")", true, true },
        { R"("show_help_on_startup": 0)", true, true },
        { R"("show_help_on_startup": null)", true, true },
    };
    for (const auto& c : cases)
    {
        // Starting the flag at the opposite of the expected value proves the reader writes it in
        // each direction rather than leaving it as it was.
        bool invalid = ! c.invalid;
        EXPECT_EQ (showHelpOnStartupFrom (settingsWith (c.members), invalid), c.expected) << c.members;
        EXPECT_EQ (invalid, c.invalid) << c.members;
    }
}

// A string matches a theme after trimming whitespace and ignoring case. Anything else keeps the
// default smile theme, is marked unknown and keeps its text: the string untouched, or, for a
// non-string, the value's compact JSON text.
TEST (UiSettingsDocument, ThemeTextsAreTrimmedAndCaseBlind)
{
    const struct
    {
        const char* members;
        uint32_t theme;
        bool unknown;
        const char* text;
    } cases[] = {
        { "", uiThemeSmile, false, "" },
        { R"("theme": " Light ")", uiThemeLight, false, "" },
        { R"("theme": "DARK")", uiThemeDark, false, "" },
        { R"("theme": "smile")", uiThemeSmile, false, "" },
        { R"("theme": "\tdark\n")", uiThemeDark, false, "" },
        { R"("theme": "blue")", uiThemeSmile, true, "blue" },
        { R"("theme": " blue ")", uiThemeSmile, true, " blue " },
        { R"("theme": 1)", uiThemeSmile, true, "1" },
        { R"("theme": true)", uiThemeSmile, true, "true" },
        { R"("theme": "")", uiThemeSmile, true, "" },
        { R"("theme": ["dark"])", uiThemeSmile, true, "[\"dark\"]" },
    };
    for (const auto& c : cases)
    {
        const auto stored = themeFrom (settingsWith (c.members));
        EXPECT_EQ (stored.theme, c.theme) << c.members;
        EXPECT_EQ (stored.unknown, c.unknown) << c.members;
        EXPECT_EQ (stored.text, c.text) << c.members;
    }

    EXPECT_STREQ (uiThemeText (uiThemeDark), "dark");
    EXPECT_STREQ (uiThemeText (uiThemeLight), "light");
    EXPECT_STREQ (uiThemeText (uiThemeSmile), "smile");
    // A number that names no theme reads back as dark.
    EXPECT_STREQ (uiThemeText (7), "dark");
}

TEST (UiSettingsDocument, TextsThatAreNoObjectReadAsAnEmptyObject)
{
    // Covers an empty text, an array, an unclosed brace, a bare number, nesting 100000 deep, and a
    // number too large for a double.
    for (const std::string& text : { std::string(), std::string ("[]"), std::string ("{"), std::string ("3"),
                                    std::string (100000, '{'), std::string ("{\"a\": 1e999}") })
    {
        // Starts false, so only the reader can make it true.
        bool invalid = false;
        const auto settings = readUiSettingsText (text, invalid);
        EXPECT_TRUE (invalid);
        EXPECT_TRUE (settings.is_object());
        EXPECT_TRUE (settings.empty());
    }
}

TEST (UiSettingsDocument, WrittenTextKeepsEveryKeyInOrderWithCrLf)
{
    // The new key goes last, while the changed theme keeps its place between zeta and alpha. The
    // text uses two-space indents and CR LF between lines, keeps the newline inside the string
    // escaped, and ends at the closing brace with no line end.
    auto settings = settingsWith (R"("zeta": {"nested": [1, "two\nlines"]}, "theme": "dark", "alpha": 1)");
    settings["last_preset_index"] = 4;
    settings["theme"] = "light";
    const auto text = writeUiSettingsText (settings);

    EXPECT_EQ (text, "{\r\n"
                     "  \"zeta\": {\r\n"
                     "    \"nested\": [\r\n"
                     "      1,\r\n"
                     "      \"two\\nlines\"\r\n"
                     "    ]\r\n"
                     "  },\r\n"
                     "  \"theme\": \"light\",\r\n"
                     "  \"alpha\": 1,\r\n"
                     "  \"last_preset_index\": 4\r\n"
                     "}");

    bool invalid = true;
    // Reading the written text back gives a value equal to the one that was written.
    EXPECT_EQ (readUiSettingsText (text, invalid), settings);
    EXPECT_FALSE (invalid);
}

} // namespace
} // namespace kelo
