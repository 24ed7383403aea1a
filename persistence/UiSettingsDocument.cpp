/*
 * Converts between the text of ui-settings.json and values. The text is read into a JSON object,
 * or an empty one if it is not an object. It is written back indented, with CR LF line breaks.
 * Each of the three keys is read out with its own fallback rule. The readers take the whole object
 * and look up their one key.
 */
#include "UiSettingsDocument.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace kelo
{

const char* uiThemeText (uint32_t theme) noexcept
{
    switch (theme)
    {
        case uiThemeLight: return "light";
        case uiThemeSmile: return "smile";
        // Any other number falls back to "dark", so a saved theme is always a name that themeFrom
        // recognises.
        default: return "dark";
    }
}

Json readUiSettingsText (std::string_view text, bool& invalid)
{
    auto document = readJsonDocument (text);
    invalid = ! document.ok() || ! document.value.is_object();
    // Callers always get an object, so looking up or assigning a key on the result is valid.
    return invalid ? Json::object() : std::move (document.value);
}

std::string writeUiSettingsText (const Json& settings)
{
    // Uses two-space indentation, and invalid UTF-8 inside a string is replaced instead of
    // throwing.
    const auto text = settings.dump (2, ' ', false, Json::error_handler_t::replace);
    std::string crlf;
    // Reserves room for the added CR bytes, estimated at one per 16 characters; the string still
    // grows if more are needed.
    crlf.reserve (text.size() + text.size() / 16);
    for (const char c : text)
    {
        if (c == '\n') // only the layout's: a line break inside a text is written escaped
            crlf += '\r';
        crlf += c;
    }
    return crlf;
}

int32_t lastPresetIndexFrom (const Json& settings) noexcept
{
    const auto index = jsonNumber (jsonMember (settings, "last_preset_index"));
    if (! index.has_value())
        return -1;
    // std::round takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3. The int32 bounds
    // are passed as limits, so 1e12 comes out at the maximum.
    return static_cast<int32_t> (saturatingTruncate (std::round (*index), std::numeric_limits<int32_t>::min(),
                                                     std::numeric_limits<int32_t>::max()));
}

bool showHelpOnStartupFrom (const Json& settings, bool& invalid) noexcept
{
    invalid = false;
    const auto* value = jsonMember (settings, "show_help_on_startup");
    if (value == nullptr)
        return true;
    if (const auto flag = jsonBool (value))
        return *flag;
    invalid = true;
    return true;
}

StoredTheme themeFrom (const Json& settings)
{
    StoredTheme stored;
    const auto* value = jsonMember (settings, "theme");
    if (value == nullptr)
        return stored;

    std::string text;
    if (value->is_string())
        text = value->get_ref<const std::string&>();
    else if (! value->is_null())
        text = value->dump (-1, ' ', false, Json::error_handler_t::replace);

    auto name = text;
    const auto isBlank = [] (unsigned char c) { return std::isspace (c) != 0; };
    name.erase (name.begin(), std::find_if_not (name.begin(), name.end(), isBlank));
    name.erase (std::find_if_not (name.rbegin(), name.rend(), isBlank).base(), name.end());
    // Example: " Light\n" becomes "light" and matches uiThemeLight.
    std::transform (name.begin(), name.end(), name.begin(), [] (unsigned char c) { return static_cast<char> (std::tolower (c)); });

    for (const uint32_t theme : { uiThemeDark, uiThemeLight, uiThemeSmile })
        if (name == uiThemeText (theme))
            return { theme, false, {} };

    stored.unknown = true;
    // The untrimmed text is kept for the log message.
    stored.text = std::move (text);
    return stored;
}

} // namespace kelo
