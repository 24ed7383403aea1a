#pragma once

// The editor's geometry as pure functions of its bounds: the top bar's
// buttons, the footer's three columns, the notice box and the text heights.
// The editor's resized and paint only apply them.

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace kelo
{

constexpr int topBarButtonSize = 18;
constexpr int monomeStatusSize = 16;
constexpr int transportGroupWidth = 106; // five 18 px buttons, 4 px apart

struct TopBarLayout
{
    juce::Rectangle<int> fullscreen; // empty outside a standalone application
    juce::Rectangle<int> theme;
    juce::Rectangle<int> runtimeWeb;
    juce::Rectangle<int> monomeStatus;
    juce::Rectangle<int> rewind, stop, play, fastForward, record;
};

TopBarLayout computeTopBarLayout (juce::Rectangle<int> bounds, bool standalone) noexcept;

// The footer's geometry (the footer is painted over the loop field): three
// columns over the bottom 170 px, and the bottom row of the right column
// where the selected value is shown.
struct FooterColumns
{
    juce::Rectangle<int> left, middle, right;
    juce::Rectangle<int> valueArea;
};

FooterColumns computeFooterColumns (juce::Rectangle<int> bounds) noexcept;

// The notice overlay's box: the top-right corner of the right column.
juce::Rectangle<float> noticeBoundsFor (const FooterColumns& footer) noexcept;

// The title row of the left column, where the version tooltip shows; none
// while the controls are hidden or the column is empty.
std::optional<juce::Rectangle<int>> versionTextBoundsFor (const FooterColumns& footer, bool controlsHidden) noexcept;

// Inside the rectangle: left and top edges included, right and bottom not.
bool containsPoint (juce::Rectangle<int> r, juce::Point<int> p) noexcept;

// Every editor text height: max(base x textScale, 10).
float scaledFontHeight (float base, float textScale) noexcept;

// The help overlay's texts: max(scaledFontHeight (base) x clamp(uiScale,
// 0.72, 1), 9).
float helpOverlayFontHeight (float base, float textScale, float uiScale) noexcept;

// The notice overlay's texts: 20 x its scale, no floor.
float noticeFontHeight (float overlayScale) noexcept;

} // namespace kelo
