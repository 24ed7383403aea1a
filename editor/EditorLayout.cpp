/*
 * Computes the editor's rectangles from its bounds with no stored state. The top bar holds an
 * optional fullscreen button, then theme, runtime-web and monome-status slots at the left margin,
 * plus a transport group that is centred when it fits. The footer is split into three columns
 * along the bottom edge. The notice box and the version-text row are cut out of those columns. The
 * font-height helpers apply floors and clamps to scaled sizes.
 */
#include "EditorLayout.h"

#include <algorithm>

namespace kelo
{

TopBarLayout computeTopBarLayout (juce::Rectangle<int> b, bool standalone) noexcept
{
    // With a full-height window, barH is 30 and the buttons sit at barY + 6, since (30 - 18) / 2
    // is 6.
    const int topHeight = std::min (b.getHeight(), 42);
    const int x0 = b.getX() + 10;
    const int barY = b.getY() + 6;
    // On tiny windows the height and width are floored at 0 rather than going negative.
    const int barH = std::max (topHeight - 12, 0);
    const int innerW = std::max (b.getWidth() - 20, 0);
    const int rowY = barY + (barH - topBarButtonSize) / 2;
    const auto button = [rowY] (int x) { return juce::Rectangle<int> (x, rowY, topBarButtonSize, topBarButtonSize); };

    TopBarLayout layout;
    int x = x0;
    if (standalone)
    {
        layout.fullscreen = button (x0);
        // Slots are 24 apart, so in the standalone case the fullscreen button takes the first slot
        // and shifts the rest by one.
        x = x0 + 24;
    }
    layout.theme = button (x);
    layout.runtimeWeb = button (x + 24);
    layout.monomeStatus = { x + 48, barY + (barH - monomeStatusSize) / 2, monomeStatusSize, monomeStatusSize };

    // Centred when it fits; on a narrow window it starts at the left margin.
    int tx = x0;
    // For a width of 400, innerW is 380 and tx = min(284, 147) = 147. For a width of 100, innerW
    // is 80, and tx stays at x0.
    if (innerW > transportGroupWidth && innerW / 2 - transportGroupWidth / 2 >= 0)
        tx = std::min (x0 + innerW - transportGroupWidth, x0 + innerW / 2 - transportGroupWidth / 2);
    layout.rewind = button (tx);
    // Buttons are 22 apart (18 wide with a 4 px gap), so the last one ends at tx + 106, which is
    // transportGroupWidth.
    layout.stop = button (tx + 22);
    layout.play = button (tx + 44);
    layout.fastForward = button (tx + 66);
    layout.record = button (tx + 88);
    return layout;
}

FooterColumns computeFooterColumns (juce::Rectangle<int> b) noexcept
{
    // The footer is at most 170 tall and sits on the bottom edge, inset 8 px at the sides and 4 px
    // at top and bottom.
    const int footerHeight = std::min (b.getHeight(), 170);
    const int x = b.getX() + 8;
    const int y = b.getY() + b.getHeight() - footerHeight + 4;
    const int w = std::max (b.getWidth() - 16, 0);
    const int h = std::max (footerHeight - 8, 0);
    // The remainder of the division goes to the middle column. For w = 784 the outer columns are
    // 261 wide and the middle is 262.
    const int third = w / 3;

    FooterColumns footer;
    footer.left = { x, y, third, h };
    footer.right = { x + w - third, y, third, h };
    footer.middle = { x + third, y, w - 2 * third, h };
    // The value row is the right column's bottom 24 px, or the whole column when it is shorter.
    const int r = std::min (footer.right.getHeight(), 24);
    footer.valueArea = { footer.right.getX(), footer.right.getBottom() - r, footer.right.getWidth(), r };
    return footer;
}

juce::Rectangle<float> noticeBoundsFor (const FooterColumns& footer) noexcept
{
    const auto& right = footer.right;
    // The box uses at most 86 x 84 of the column's top-right corner, less 6 px on each side. A 261
    // x 154 column gives a 74 x 72 box.
    const int m = std::min (right.getWidth(), 86);
    return juce::Rectangle<int> (right.getX() + right.getWidth() - m + 6, right.getY() + 6, std::max (m - 12, 0),
                                 std::max (std::min (right.getHeight(), 84) - 12, 0))
        .toFloat();
}

std::optional<juce::Rectangle<int>> versionTextBoundsFor (const FooterColumns& footer, bool controlsHidden) noexcept
{
    const auto& left = footer.left;
    if (controlsHidden || left.getWidth() <= 0 || left.getHeight() <= 0)
        return std::nullopt;
    // The row is the left column's bottom 24 px, or the whole column when it is shorter.
    const int h = std::min (24, left.getHeight());
    return juce::Rectangle<int> (left.getX(), left.getBottom() - h, left.getWidth(), h);
}

bool containsPoint (juce::Rectangle<int> r, juce::Point<int> p) noexcept
{
    return p.x >= r.getX() && p.y >= r.getY() && p.x < r.getRight() && p.y < r.getBottom();
}

float scaledFontHeight (float base, float textScale) noexcept
{
    return std::max (base * textScale, 10.0f);
}

float helpOverlayFontHeight (float base, float textScale, float uiScale) noexcept
{
    // With base 14 and textScale 1, a uiScale of 0.5 gives 14 x 0.72 = 10.08, and a uiScale of 1.5
    // gives 14.
    return std::max (scaledFontHeight (base, textScale) * std::clamp (uiScale, 0.72f, 1.0f), 9.0f);
}

float noticeFontHeight (float overlayScale) noexcept
{
    return 20.0f * overlayScale;
}

} // namespace kelo
