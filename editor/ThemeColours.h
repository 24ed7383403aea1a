#pragma once

// The editor's three colour themes as data. Theme ids: 0 dark, 1 light,
// 2 smile; any other id paints as dark.

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace kelo
{

using EditorTheme = uint32_t;
constexpr EditorTheme themeDark = 0;
constexpr EditorTheme themeLight = 1;
constexpr EditorTheme themeSmile = 2;

struct ThemeColours
{
    juce::Colour background;
    juce::Colour foreground;
    juce::Colour muted;
    juce::Colour accent;
    juce::Colour panel;
    juce::Colour text;
};

ThemeColours themeColoursFor (EditorTheme theme) noexcept;

// The theme button's cycle: dark -> smile -> light -> dark; any other id
// goes to smile.
EditorTheme nextTheme (EditorTheme theme) noexcept;

// The theme button's tooltip names the theme it switches to.
const char* themeButtonTooltip (EditorTheme theme) noexcept;

// "dark", "light" or "smile" (any other id is stored as "dark").
const char* themeName (EditorTheme theme) noexcept;

} // namespace kelo
