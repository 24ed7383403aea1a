/*
 * Maps theme ids to their colour sets, the button's cycle, its tooltip and the stored name. Each
 * switch sends unknown ids to a fixed fallback.
 */
#include "ThemeColours.h"

namespace kelo
{

ThemeColours themeColoursFor (EditorTheme theme) noexcept
{
    using juce::Colour;
    switch (theme)
    {
        case themeLight:
            // Values fill the fields in declaration order: background, foreground, muted, accent,
            // panel (at 90% alpha) and text.
            return { Colour (0xffffffffu), Colour (0xff000000u), Colour (0xff5f5f5fu), Colour (0xff8f2f2fu),
                     Colour (0xffffffffu).withAlpha (0.9f), Colour (0xff000000u) };
        case themeSmile:
            return { Colour (0xfffbf8ccu), Colour (0xff000000u), Colour (0xff5f5f5fu), Colour (0xff8f2f2fu),
                     Colour (0xffffffffu).withAlpha (0.9f), Colour (0xff000000u) };
        // Covers themeDark and any unknown id.
        default:
            return { Colour (0xff000000u), Colour (0xffffffffu), Colour (0xff8f8f8fu), Colour (0xffe58a8au),
                     Colour (0xff000000u).withAlpha (0.9f), Colour (0xffffffffu) };
    }
}

EditorTheme nextTheme (EditorTheme theme) noexcept
{
    switch (theme)
    {
        case themeDark: return themeSmile;
        case themeSmile: return themeLight;
        case themeLight: return themeDark;
        // Unknown ids move to smile, as dark does.
        default: return themeSmile;
    }
}

const char* themeButtonTooltip (EditorTheme theme) noexcept
{
    switch (theme)
    {
        case themeDark: return "Switch to smile mode";
        case themeSmile: return "Switch to light mode";
        // Covers themeLight and any unknown id.
        default: return "Switch to dark mode";
    }
}

const char* themeName (EditorTheme theme) noexcept
{
    switch (theme)
    {
        case themeLight: return "light";
        case themeSmile: return "smile";
        // Covers themeDark and any unknown id.
        default: return "dark";
    }
}

} // namespace kelo
