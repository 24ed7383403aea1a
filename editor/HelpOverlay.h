#pragma once

// The help overlay: a panel over the loop field listing the key bindings,
// with a close button in its top-right corner. Its geometry is a pure
// function of the editor's bounds and scales; drawing takes the theme's
// colours and the overlay's opacity.

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace kelo
{

struct HelpRow
{
    const char* key;
    const char* description;
};

// The rows in the order they are listed.
const std::vector<HelpRow>& helpRows();

// The local bounds less 80 px left and right and 120 px top and bottom, the
// margins scaled down with a UI scale below 1.
juce::Rectangle<int> helpPanelBounds (juce::Rectangle<int> localBounds, float uiScale) noexcept;
// A square of side max(24 x uiScale, 16) whose top-right corner sits
// max(10 x uiScale, 8) px inside the panel's.
juce::Rectangle<int> helpCloseButtonBounds (juce::Rectangle<int> panel, float uiScale) noexcept;

struct HelpTextLayout
{
    float titleHeight = 0.0f, hintHeight = 0.0f, rowFontHeight = 0.0f; // font heights
    juce::Rectangle<int> title, hint;
    struct Row
    {
        juce::Rectangle<int> key, description;
    };
    std::vector<Row> rows; // every row in order; none when the panel has no room
    int rowHeight = 0;
};

HelpTextLayout layoutHelpText (juce::Rectangle<int> panel, float uiScale, float textScale);

struct HelpColours
{
    juce::Colour panel, text, foreground, muted;
};

void paintHelpOverlay (juce::Graphics& g, juce::Rectangle<int> localBounds, float uiScale, float textScale,
                       float alpha, const HelpColours& colours, const juce::Path& closeIcon,
                       juce::Typeface::Ptr typeface);

} // namespace kelo
