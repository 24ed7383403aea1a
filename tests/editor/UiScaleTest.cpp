// The editor's size from display facts, KELO_UI_SCALE and the standalone
// window options; the text heights that follow the scale.

#include "EditorEnvironment.h"
#include "EditorLayout.h"
#include "ScopedEnvironment.h"
#include "UiScale.h"

#include <gtest/gtest.h>

#include <optional>

namespace kelo
{
namespace
{

using test::ScopedEnvironment;

TEST (UiScale, FromDisplayFactsAndOverride)
{
    struct Case
    {
        const char* what;
        double scale;
        std::optional<DisplayFacts> display;
        std::optional<float> forced;
        float uiScale, textScale;
        int width, height;
    };
    const Case cases[] = {
        { "no display", 1.0, std::nullopt, std::nullopt, 1.0f, 1.0f, 840, 760 },
        { "full HD with a task bar", 1.0, DisplayFacts { 1.0, 96.0, 1920, 1040 }, std::nullopt, 0.86307f, 0.93154f, 725, 656 },
        { "a 720 px high screen", 1.0, DisplayFacts { 1.0, 96.0, 1280, 720 }, std::nullopt, 0.68f, 0.84f, 571, 517 },
        { "a large screen stays at 1", 1.0, DisplayFacts { 1.0, 110.0, 3840, 2160 }, std::nullopt, 1.0f, 1.0f, 840, 760 },
        { "a narrow tall screen fits the width", 1.0, DisplayFacts { 1.0, 96.0, 1100, 1400 }, std::nullopt, 0.572917f, 0.786458f, 481, 435 },
        { "never below 0.5", 1.0, DisplayFacts { 1.0, 96.0, 900, 800 }, std::nullopt, 0.5f, 0.75f, 420, 380 },
        { "forced 1.5 whatever the display", 1.0, DisplayFacts { 1.0, 96.0, 1280, 720 }, 1.5f, 1.5f, 1.0f, 1260, 1140 },
        { "forced 1.5 without a display", 1.0, std::nullopt, 1.5f, 1.5f, 1.0f, 1260, 1140 },
        { "forced 0.5", 2.0, DisplayFacts { 2.0, 192.0, 3840, 2100 }, 0.5f, 0.5f, 0.75f, 420, 380 },
        { "forced 0.25: text floor 0.7", 1.0, std::nullopt, 0.25f, 0.25f, 0.7f, 210, 190 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto s = computeEditorScale (c.scale, c.display, c.forced);
        EXPECT_NEAR (s.uiScale, c.uiScale, 1e-4);
        EXPECT_NEAR (s.textScale, c.textScale, 1e-4);
        EXPECT_EQ (s.width, c.width);
        EXPECT_EQ (s.height, c.height);
    }
}

TEST (UiScale, DisplayFactorsForTheDiagnostic)
{
    struct Case
    {
        double scale, dpi, effective, derived;
    };
    const Case cases[] = {
        { 1.0, 96.0, 1.0, 0.5 },    // derived never below 0.5
        { 2.0, 96.0, 1.0, 0.5 },    // a doubled desktop on a low-density screen
        { 2.0, 220.0, 2.0, 1.0 },   // a dense screen
        { 2.0, -1.0, 2.0, 1.0 },    // unknown density
        { 1.5, 120.0, 1.5, 0.75 },
        { 1.9, 169.9, 1.0, 0.5 },
        { 1.9, 170.0, 1.9, 0.95 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.scale << " @ " << c.dpi);
        const double effective = effectiveDisplayScale (c.scale, c.dpi);
        EXPECT_DOUBLE_EQ (effective, c.effective);
        EXPECT_DOUBLE_EQ (displayDerivedScale (effective), c.derived);
    }
    // The desktop scale below 1 counts as 1.
    EXPECT_DOUBLE_EQ (computeEditorScale (0.5, std::nullopt, std::nullopt).displayScale, 1.0);
}

TEST (UiScale, SidesRoundHalvesToEven)
{
    EXPECT_EQ (scaledEditorSide (840, 0.5f), 420);
    EXPECT_EQ (scaledEditorSide (5, 0.5f), 2);  // 2.5 -> 2
    EXPECT_EQ (scaledEditorSide (7, 0.5f), 4);  // 3.5 -> 4
    EXPECT_EQ (scaledEditorSide (760, 0.68f), 517);
}

TEST (UiScale, OverrideText)
{
    struct Case
    {
        const char* text;
        std::optional<float> expected;
    };
    const Case cases[] = {
        { nullptr, std::nullopt }, { "", std::nullopt },   { "1.5", 1.5f },        { " 1.25 ", 1.25f },
        { "0.1", 0.25f },          { "3", 2.0f },          { "1.5x", std::nullopt }, { "abc", std::nullopt },
        { "-1", std::nullopt },    { "0", std::nullopt },  { "inf", std::nullopt }, { "nan", std::nullopt },
        { "1e400", std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text != nullptr ? c.text : "(unset)");
        EXPECT_EQ (parseUiScaleOverride (c.text), c.expected);
    }
}

TEST (UiScale, OverrideIsReadOnceUntilReset)
{
    resetEditorEnvironment();
    {
        ScopedEnvironment scale ("KELO_UI_SCALE", "1.5");
        EXPECT_EQ (getUiScaleOverride(), 1.5f);
    }
    EXPECT_EQ (getUiScaleOverride(), 1.5f) << "kept for the process";
    EXPECT_EQ (readUiScaleOverride(), std::nullopt);
    resetEditorEnvironment();
    EXPECT_EQ (getUiScaleOverride(), std::nullopt);
}

TEST (StandaloneWindowOptions, DimensionText)
{
    struct Case
    {
        const char* text;
        std::optional<int> expected;
    };
    const Case cases[] = {
        { nullptr, std::nullopt }, { "", std::nullopt },         { "1200", 1200 },         { "1200 ", 1200 },
        { "  +900", 900 },         { "1200px", std::nullopt },   { "0", std::nullopt },    { "-5", std::nullopt },
        { "12.5", std::nullopt },  { " ", std::nullopt },        { "5000", 5000 },         { "16384", 16384 },
        { "16385", std::nullopt }, { "99999999999999999999", std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text != nullptr ? c.text : "(unset)");
        EXPECT_EQ (parseWindowDimension (c.text), c.expected);
    }
}

TEST (StandaloneWindowOptions, OnlyTheStandaloneReadsThem)
{
    ScopedEnvironment width ("WINDOW_WIDTH", "1000");
    ScopedEnvironment height ("WINDOW_HEIGHT", "abc");
    struct Case
    {
        const char* hide;
        bool standalone;
        std::optional<int> width;
        bool hidden;
    };
    const Case cases[] = {
        { "1", true, 1000, true },    { "true", true, 1000, false }, { "01", true, 1000, false },
        { nullptr, true, 1000, false }, { "1", false, std::nullopt, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.hide ? c.hide : "(unset)") << " standalone=" << c.standalone);
        ScopedEnvironment hide ("HIDE_CONTROLS", c.hide);
        const auto options = readStandaloneWindowOptions (c.standalone);
        EXPECT_EQ (options.width, c.width);
        EXPECT_EQ (options.height, std::nullopt);
        EXPECT_EQ (options.hideControls, c.hidden);
    }
}

TEST (StandaloneWindowOptions, ResizeLimits)
{
    struct Case
    {
        int width, height, maxWidth, maxHeight;
    };
    const Case cases[] = { { 840, 760, 4096, 4096 }, { 1000, 760, 4096, 4096 }, { 5000, 760, 5000, 4096 },
                           { 840, 4500, 4096, 4500 } };
    for (const auto& c : cases)
    {
        const auto limits = standaloneWindowLimits (c.width, c.height);
        EXPECT_EQ (limits.minWidth, c.width);
        EXPECT_EQ (limits.minHeight, c.height);
        EXPECT_EQ (limits.maxWidth, c.maxWidth);
        EXPECT_EQ (limits.maxHeight, c.maxHeight);
    }
}

TEST (TextHeights, FollowTheTextScaleWithFloors)
{
    struct Case
    {
        float base, textScale, uiScale, plain, help;
    };
    const Case cases[] = {
        { 20.0f, 1.0f, 1.0f, 20.0f, 20.0f },
        { 20.0f, 0.7f, 0.4f, 14.0f, 10.08f },   // help: 14 x 0.72
        { 14.0f, 0.7f, 0.4f, 10.0f, 9.0f },     // 9.8 raised to 10; help 7.2 raised to 9
        { 18.0f, 0.7f, 0.4f, 12.6f, 9.072f },
        { 30.0f, 0.75f, 0.5f, 22.5f, 16.2f },   // forced 0.5: the help title
        { 24.0f, 0.75f, 0.5f, 18.0f, 12.96f },  // and its key rows
        { 16.0f, 0.932f, 0.863f, 14.912f, 12.8691f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.base << " x " << c.textScale);
        EXPECT_NEAR (scaledFontHeight (c.base, c.textScale), c.plain, 1e-4);
        EXPECT_NEAR (helpOverlayFontHeight (c.base, c.textScale, c.uiScale), c.help, 1e-3);
    }
    EXPECT_FLOAT_EQ (noticeFontHeight (0.75f), 15.0f);
    EXPECT_FLOAT_EQ (noticeFontHeight (0.5f), 10.0f) << "no floor for the notice texts";
}

TEST (EditorEnvironment, WrapperNamesAndDebugSwitches)
{
    const char* const names[] = { "undefined", "vst", "vst3", "au", "auv3", "aax", "standalone", "undefined", "undefined" };
    for (int type = 0; type < 9; ++type)
        EXPECT_STREQ (editorWrapperName (type), names[type]) << type;
    EXPECT_STREQ (editorWrapperName (-1), "undefined");

    resetEditorEnvironment();
    {
        ScopedEnvironment on ("KELO_DEBUG_UI_SCALE", "off");
        ScopedEnvironment off ("KELO_DEBUG_UI_TIMING", "00");
        ScopedEnvironment footer ("KELO_DEBUG_FOOTER_WAVEFORM", "1");
        EXPECT_TRUE (debugUiScaleEnabled());
        EXPECT_FALSE (debugUiTimingEnabled());
        EXPECT_TRUE (debugFooterWaveformEnabled());
    }
    EXPECT_TRUE (debugUiScaleEnabled()) << "read once";
    resetEditorEnvironment();
    EXPECT_FALSE (debugUiScaleEnabled());
    EXPECT_FALSE (debugFooterWaveformEnabled());
}

} // namespace
} // namespace kelo
