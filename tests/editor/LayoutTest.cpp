// The top bar's buttons, the footer's columns, the notice box and the
// themes' colours, as pure functions of the editor's bounds and theme.

#include "EditorLayout.h"
#include "ThemeColours.h"

#include <gtest/gtest.h>

namespace kelo
{
namespace
{

using R = juce::Rectangle<int>;

// Each case fixes every top bar rectangle for one window size. The transport group is 106 px wide
// (four 22 px gaps plus one 18 px button), so rewind starts at the inner centre minus 53: for 1260
// wide that is 10 + 620 - 53 = 577.
TEST (TopBarLayout, ButtonPlacementInPluginAndStandalone)
{
    struct Case
    {
        const char* what;
        R bounds;
        bool standalone;
        // fullscreen stays an empty rectangle in the plug-in cases. In standalone, each left-hand
        // button moves 24 px right to make room for it. monome is a 16 px square, one pixel lower
        // than the 18 px buttons beside it.
        R fullscreen, theme, runtimeWeb, monome, rewind;
    };
    const Case cases[] = {
        // 820 inner: the transport group is centred at 10 + 410 - 53.
        { "plug-in 840x760", { 0, 0, 840, 760 }, false, {}, { 10, 12, 18, 18 }, { 34, 12, 18, 18 }, { 58, 13, 16, 16 }, { 367, 12, 18, 18 } },
        { "standalone 840x760", { 0, 0, 840, 760 }, true, { 10, 12, 18, 18 }, { 34, 12, 18, 18 }, { 58, 12, 18, 18 }, { 82, 13, 16, 16 }, { 367, 12, 18, 18 } },
        { "plug-in 1260x1140", { 0, 0, 1260, 1140 }, false, {}, { 10, 12, 18, 18 }, { 34, 12, 18, 18 }, { 58, 13, 16, 16 }, { 577, 12, 18, 18 } },
        { "standalone 1260x1140", { 0, 0, 1260, 1140 }, true, { 10, 12, 18, 18 }, { 34, 12, 18, 18 }, { 58, 12, 18, 18 }, { 82, 13, 16, 16 }, { 577, 12, 18, 18 } },
        // 80 inner is not wider than the group: it starts at the margin.
        { "100 wide", { 0, 0, 100, 760 }, false, {}, { 10, 12, 18, 18 }, { 34, 12, 18, 18 }, { 58, 13, 16, 16 }, { 10, 12, 18, 18 } },
        // A 20 px high window: the bar is 8 high and the buttons overhang it.
        { "20 high", { 0, 0, 840, 20 }, false, {}, { 10, 1, 18, 18 }, { 34, 1, 18, 18 }, { 58, 2, 16, 16 }, { 367, 1, 18, 18 } },
        { "offset bounds", { 5, 7, 840, 760 }, false, {}, { 15, 19, 18, 18 }, { 39, 19, 18, 18 }, { 63, 20, 16, 16 }, { 372, 19, 18, 18 } },
    };
    for (const auto& c : cases)
    {
        // Tags any failure in this iteration with the case name, because every case runs the same
        // assertions.
        SCOPED_TRACE (c.what);
        const auto layout = computeTopBarLayout (c.bounds, c.standalone);
        EXPECT_EQ (layout.fullscreen, c.fullscreen);
        EXPECT_EQ (layout.theme, c.theme);
        EXPECT_EQ (layout.runtimeWeb, c.runtimeWeb);
        EXPECT_EQ (layout.monomeStatus, c.monome);
        EXPECT_EQ (layout.rewind, c.rewind);
        // The group: five buttons 22 px apart.
        EXPECT_EQ (layout.stop, c.rewind.translated (22, 0));
        EXPECT_EQ (layout.play, c.rewind.translated (44, 0));
        EXPECT_EQ (layout.fastForward, c.rewind.translated (66, 0));
        EXPECT_EQ (layout.record, c.rewind.translated (88, 0));
    }
    // On the 100 px window the record button reaches past the right edge.
    EXPECT_EQ (computeTopBarLayout ({ 0, 0, 100, 760 }, false).record.getRight(), 116);
}

// The columns split the width inside 8 px margins. For 840 wide, the 824 px left over gives 274,
// 276 and 274, with the middle column taking the remainder. Each column is 162 high and ends 4 px
// above the bottom.
TEST (FooterLayout, ColumnsNoticeBoxAndTitleRow)
{
    struct Case
    {
        const char* what;
        R bounds;
        // value is the bottom 24 px strip of the right column. title in these cases is the same
        // strip of the left column.
        R left, middle, right, value;
        // The notice box sits 6 px in from the right column's top and right edges and is 74 by 72
        // when the column is wide enough. At 120 wide the 34 px column leaves 34 - 12 = 22.
        juce::Rectangle<float> notice;
        R title;
    };
    const Case cases[] = {
        { "840x760", { 0, 0, 840, 760 }, { 8, 594, 274, 162 }, { 282, 594, 276, 162 }, { 558, 594, 274, 162 },
          { 558, 732, 274, 24 }, { 752, 600, 74, 72 }, { 8, 732, 274, 24 } },
        { "1260x1140", { 0, 0, 1260, 1140 }, { 8, 974, 414, 162 }, { 422, 974, 416, 162 }, { 838, 974, 414, 162 },
          { 838, 1112, 414, 24 }, { 1172, 980, 74, 72 }, { 8, 1112, 414, 24 } },
        { "100 high", { 0, 0, 840, 100 }, { 8, 4, 274, 92 }, { 282, 4, 276, 92 }, { 558, 4, 274, 92 },
          { 558, 72, 274, 24 }, { 752, 10, 74, 72 }, { 8, 72, 274, 24 } },
        // Narrow columns: the notice box shrinks with the column.
        { "120 wide", { 0, 0, 120, 760 }, { 8, 594, 34, 162 }, { 42, 594, 36, 162 }, { 78, 594, 34, 162 },
          { 78, 732, 34, 24 }, { 84, 600, 22, 72 }, { 8, 732, 34, 24 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto footer = computeFooterColumns (c.bounds);
        EXPECT_EQ (footer.left, c.left);
        EXPECT_EQ (footer.middle, c.middle);
        EXPECT_EQ (footer.right, c.right);
        EXPECT_EQ (footer.valueArea, c.value);
        EXPECT_EQ (noticeBoundsFor (footer), c.notice);
        // With the flag false, the version text takes the title strip. With it true, there is no
        // rectangle at all.
        EXPECT_EQ (versionTextBoundsFor (footer, false), std::optional<R> (c.title));
        EXPECT_EQ (versionTextBoundsFor (footer, true), std::nullopt);
    }
    // Too small for any column.
    const auto tiny = computeFooterColumns ({ 0, 0, 10, 6 });
    // A 10 by 6 window leaves no room: the version text gets no rectangle and the notice box is
    // empty.
    EXPECT_EQ (versionTextBoundsFor (tiny, false), std::nullopt);
    EXPECT_TRUE (noticeBoundsFor (tiny).isEmpty());
}

TEST (FooterLayout, PointsOnTheRightAndBottomEdgesAreOutside)
{
    // containsPoint treats the rectangle as half-open. x runs from 8 up to but not including 8 +
    // 274 = 282, and y from 732 up to but not including 756.
    const R r { 8, 732, 274, 24 };
    EXPECT_TRUE (containsPoint (r, { 8, 732 }));
    EXPECT_TRUE (containsPoint (r, { 281, 755 }));
    EXPECT_FALSE (containsPoint (r, { 282, 740 }));
    EXPECT_FALSE (containsPoint (r, { 100, 756 }));
    EXPECT_FALSE (containsPoint (r, { 7, 740 }));
}

// Each case checks one theme id: each colour as a packed ARGB word, the cycle dark to smile to
// light to dark, the button tooltip and the name.
TEST (Themes, ColoursCycleAndTooltips)
{
    struct Case
    {
        EditorTheme theme;
        uint32_t background, foreground, muted, accent, panel, text;
        EditorTheme next;
        const char* tooltip;
        const char* name;
    };
    // In the id 7 case, the expected tooltip matches light's rather than dark's.
    const Case cases[] = {
        { themeDark, 0xff000000, 0xffffffff, 0xff8f8f8f, 0xffe58a8a, 0xe6000000, 0xffffffff, themeSmile, "Switch to smile mode", "dark" },
        { themeLight, 0xffffffff, 0xff000000, 0xff5f5f5f, 0xff8f2f2f, 0xe6ffffff, 0xff000000, themeDark, "Switch to dark mode", "light" },
        { themeSmile, 0xfffbf8cc, 0xff000000, 0xff5f5f5f, 0xff8f2f2f, 0xe6ffffff, 0xff000000, themeLight, "Switch to light mode", "smile" },
        // Unknown ids paint as dark, cycle to smile, are named dark.
        { 7, 0xff000000, 0xffffffff, 0xff8f8f8f, 0xffe58a8a, 0xe6000000, 0xffffffff, themeSmile, "Switch to dark mode", "dark" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto colours = themeColoursFor (c.theme);
        EXPECT_EQ (colours.background.getARGB(), c.background);
        EXPECT_EQ (colours.foreground.getARGB(), c.foreground);
        EXPECT_EQ (colours.muted.getARGB(), c.muted);
        EXPECT_EQ (colours.accent.getARGB(), c.accent);
        EXPECT_EQ (colours.panel.getARGB(), c.panel); // alpha 0.9 -> 230
        EXPECT_EQ (colours.text.getARGB(), c.text);
        EXPECT_EQ (nextTheme (c.theme), c.next);
        EXPECT_STREQ (themeButtonTooltip (c.theme), c.tooltip);
        EXPECT_STREQ (themeName (c.theme), c.name);
    }
}

} // namespace
} // namespace kelo
