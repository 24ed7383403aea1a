#pragma once

// ui-settings.json as values: one JSON object whose three keys this code
// reads ("last_preset_index", "show_help_on_startup", "theme"), keeping any
// other keys, in their order, when it writes one of them back. Plain C++ (the
// fuzzer uses it); UiSettingsFile reads and writes the file.

#include "JsonDocument.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kelo
{

// The editor's colour themes as the file names them: 0 "dark", 1 "light",
// 2 "smile".
constexpr uint32_t uiThemeDark = 0;
constexpr uint32_t uiThemeLight = 1;
constexpr uint32_t uiThemeSmile = 2;

// "dark", "light", "smile"; any other number is stored as "dark".
const char* uiThemeText (uint32_t theme) noexcept;

// The file's text as the settings object: an empty object when the text is
// not one JSON object (invalid is then true).
Json readUiSettingsText (std::string_view text, bool& invalid);

// The object in the multi-line form, CR LF line breaks.
std::string writeUiSettingsText (const Json& settings);

// A JSON number rounded to the nearest integer (halves away from zero),
// limited to the signed 32-bit range; -1 for anything else or no key.
int32_t lastPresetIndexFrom (const Json& settings) noexcept;

// No key: true. A boolean: that boolean. Anything else: true, and invalid
// is set.
bool showHelpOnStartupFrom (const Json& settings, bool& invalid) noexcept;

// No key: smile. The value as text (a number or boolean in its JSON form),
// trimmed and lower-cased, naming one of the three themes: that theme.
// Anything else: smile, marked unknown with the untrimmed text.
struct StoredTheme
{
    uint32_t theme = uiThemeSmile;
    bool unknown = false;
    std::string text;
};

StoredTheme themeFrom (const Json& settings);

} // namespace kelo
