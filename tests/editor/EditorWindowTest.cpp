// KELOEditor over a real processor: its size, buttons, tooltips, typeface,
// themes, grid status and notices, in a plug-in wrapper and in the
// standalone application, and on a real window.

#include "EditorRig.h"
#include "VirtualDisplay.h"
#include "WindowVisibility.h"
#include "grid/FakeSerialOsc.h"
#include "grid/GridTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <thread>
#include <vector>

namespace kelo
{
namespace
{

using R = juce::Rectangle<int>;
using test::EditorRig;
using test::ScopedEnvironment;

// The nine buttons in one list, for checks that must hold for each of them.
std::vector<juce::ShapeButton*> all (const KELOEditor::Buttons& b)
{
    return { b.fullscreen, b.theme, b.monomeStatus, b.runtimeWeb, b.rewind, b.stop, b.play, b.fastForward, b.record };
}

// A plug-in editor at the default scale: its fixed size, its buttons' names, places, visibility
// and tooltips, its fonts, the footer tooltip and the startup preset.
TEST (EditorWindow, PluginEditorSizeButtonsAndTooltips)
{
    EditorRig rig;
    test::LogCapture log;
    auto processor = test::makeProcessor();
    auto editor = rig.open (*processor);

    // At scale 1 the editor is 840 × 760 and a 14-pixel font stays 14.
    EXPECT_EQ (editor->getBounds(), R (0, 0, 840, 760));
    EXPECT_FALSE (editor->isResizable());
    EXPECT_FLOAT_EQ (editor->getUiScale(), 1.0f);
    EXPECT_FLOAT_EQ (editor->scaledFontHeight (14.0f), 14.0f);

    const auto b = editor->getButtons();
    struct Case
    {
        juce::ShapeButton* button;
        const char* name;
        R bounds;
        bool visible;
        const char* tooltip;
    };
    // The tape buttons are 18 px wide at 22 px steps, 367 to 473, so their row is centred on x =
    // 420, half of 840; with no full-screen button in a plug-in, theme takes x = 10, and runtime
    // web and the grid indicator keep their slots while hidden.
    const Case cases[] = {
        { b.fullscreen, "standalone-fullscreen", {}, false, "Enter full screen" },
        { b.theme, "theme-toggle", { 10, 12, 18, 18 }, true, "Switch to light mode" },
        { b.runtimeWeb, "runtime-web", { 34, 12, 18, 18 }, false,
          "Runtime web editor is disabled in plugin wrappers. Set KELO_TAVI_RUNTIME_IN_PLUGIN=1 to enable in plugin wrappers." },
        { b.monomeStatus, "monome-status", { 58, 13, 16, 16 }, false, nullptr },
        { b.rewind, "tape-rewind", { 367, 12, 18, 18 }, true, "Rewind" },
        { b.stop, "tape-stop", { 389, 12, 18, 18 }, true, "Stop (press again for start)" },
        { b.play, "tape-play", { 411, 12, 18, 18 }, true, "Play" },
        { b.fastForward, "tape-fast-forward", { 433, 12, 18, 18 }, true, "Fast Forward" },
        { b.record, "tape-record", { 455, 12, 18, 18 }, true, "Record" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (c.button->getName(), c.name);
        EXPECT_EQ (c.button->getBounds(), c.bounds);
        EXPECT_EQ (c.button->isVisible(), c.visible);
        // nullptr skips the tooltip check; the grid indicator's tooltip follows the status text,
        // checked in the grid tests.
        if (c.tooltip != nullptr)
        {
            EXPECT_EQ (c.button->getTooltip(), c.tooltip);
        }
        // No button takes keyboard focus.
        EXPECT_FALSE (c.button->getWantsKeyboardFocus());
    }
    EXPECT_FALSE (b.runtimeWeb->isEnabled());
    EXPECT_FALSE (b.monomeStatus->isEnabled());
    EXPECT_EQ (b.play->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

    // Full-bounds buttons click anywhere inside, whatever the icon's outline.
    EXPECT_TRUE (b.play->hitTest (0, 0));
    // Coordinates are button-local: x 0 to 17 lies inside the 18-px bounds, 18 and -1 outside.
    EXPECT_TRUE (b.play->hitTest (17, 0));
    EXPECT_FALSE (b.play->hitTest (18, 5));
    EXPECT_FALSE (b.play->hitTest (-1, 5));

    // The typeface: the editor's fonts and the default look and feel's.
    ASSERT_NE (editor->getEmbeddedTypeface(), nullptr);
    EXPECT_EQ (editor->makeEditorFont (20.0f).getTypefacePtr(), editor->getEmbeddedTypeface());
    // The default look and feel, not just the editor's own fonts, resolves to Manrope.
    EXPECT_EQ (juce::LookAndFeel::getDefaultLookAndFeel().getTypefaceForFont (juce::Font (12.0f))->getName(), "Manrope");

    // The version tooltip over the footer's title row only.
    EXPECT_EQ (editor->updateHoverTooltip ({ 8, 732 }), "Version 1.5.0");
    // The tooltip area starts at y = 732, since 731 gets nothing, and ends after x = 281.
    EXPECT_EQ (editor->updateHoverTooltip ({ 281, 755 }), "Version 1.5.0");
    EXPECT_EQ (editor->updateHoverTooltip ({ 282, 755 }), "");
    EXPECT_EQ (editor->updateHoverTooltip ({ 100, 731 }), "");

    // A plug-in editor with no remembered preset selects slot 0 and applies nothing.
    EXPECT_TRUE (log.contains ("[lifecycle] startup preset skipped; selecting init patch index=0 (no valid saved preset)"));
    // Slot 0 is named "Preset 01": names count from 1 with two digits, so index 14 gives "Preset
    // 15".
    EXPECT_EQ (editor->getCurrentPresetName(), "Preset 01");
    EXPECT_EQ (defaultPresetName (14), "Preset 15");
}

// A rig made with "1.5" gives an editor 1.5 times the default, 840 × 760 to 1260 × 1140, while
// text keeps scale 1.
TEST (EditorWindow, ScaleOneAndAHalf)
{
    EditorRig rig ("1.5");
    auto processor = test::makeProcessor();
    auto editor = rig.open (*processor);
    EXPECT_EQ (editor->getBounds(), R (0, 0, 1260, 1140));
    EXPECT_FLOAT_EQ (editor->getTextScale(), 1.0f);
    // The tape buttons stay 18 px at 22 px steps and stay centred: 1260 / 2 = 630, less half their
    // 106-px row, 53, gives 577.
    EXPECT_EQ (editor->getButtons().rewind->getBounds(), R (577, 12, 18, 18));
    // The notice keeps its 74 × 72 size and its offsets from the bottom-right corner: 1260 − 1172
    // = 88 and 1140 − 980 = 160, as 840 − 752 and 760 − 600 at scale 1.
    EXPECT_EQ (editor->getNoticeBounds(), juce::Rectangle<float> (1172, 980, 74, 72));
}

// Each row sets or clears WINDOW_WIDTH, WINDOW_HEIGHT and HIDE_CONTROLS before a standalone editor
// opens, then checks its size, resize limits and controls.
TEST (EditorWindow, StandaloneOptionsAndButtons)
{
    struct Case
    {
        const char* what;
        const char* width;
        const char* height;
        const char* hide;
        R bounds;
        int maxWidth, maxHeight;
        bool controls;
    };
    // A width of 1000 is taken; 5000 is taken and raises the maximum width past the 4096 default,
    // while "760px" is not a number and leaves 760; 100000 is ignored, keeping 840; only "1" hides
    // the controls, not "true".
    const Case cases[] = {
        { "defaults", nullptr, nullptr, nullptr, { 0, 0, 840, 760 }, 4096, 4096, true },
        { "width 1000", "1000", nullptr, nullptr, { 0, 0, 1000, 760 }, 4096, 4096, true },
        { "width 5000, bad height", "5000", "760px", nullptr, { 0, 0, 5000, 760 }, 5000, 4096, true },
        { "too large is ignored", "100000", "900", nullptr, { 0, 0, 840, 900 }, 4096, 4096, true },
        { "hidden controls", nullptr, nullptr, "1", { 0, 0, 840, 760 }, 4096, 4096, false },
        { "HIDE_CONTROLS true does not hide", nullptr, nullptr, "true", { 0, 0, 840, 760 }, 4096, 4096, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EditorRig rig;
        ScopedEnvironment width ("WINDOW_WIDTH", c.width);
        ScopedEnvironment height ("WINDOW_HEIGHT", c.height);
        ScopedEnvironment hide ("HIDE_CONTROLS", c.hide);
        auto processor = test::makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
        auto editor = rig.open (*processor);

        EXPECT_EQ (editor->getBounds(), c.bounds);
        EXPECT_TRUE (editor->isResizable());
        ASSERT_NE (editor->getConstrainer(), nullptr);
        // In every row the minimum size equals the starting size.
        EXPECT_EQ (editor->getConstrainer()->getMinimumWidth(), c.bounds.getWidth());
        EXPECT_EQ (editor->getConstrainer()->getMinimumHeight(), c.bounds.getHeight());
        EXPECT_EQ (editor->getConstrainer()->getMaximumWidth(), c.maxWidth);
        EXPECT_EQ (editor->getConstrainer()->getMaximumHeight(), c.maxHeight);
        EXPECT_EQ (editor->areControlsHidden(), ! c.controls);

        const auto b = editor->getButtons();
        // With controls shown the standalone puts full screen at x = 10 and moves theme, runtime
        // web and the grid indicator 24 px right of their plug-in places, runtime web now enabled.
        if (c.controls)
        {
            EXPECT_TRUE (b.fullscreen->isVisible());
            EXPECT_EQ (b.fullscreen->getBounds(), R (10, 12, 18, 18));
            EXPECT_EQ (b.fullscreen->getTooltip(), "Enter full screen");
            EXPECT_EQ (b.theme->getBounds(), R (34, 12, 18, 18));
            EXPECT_TRUE (b.runtimeWeb->isVisible());
            EXPECT_TRUE (b.runtimeWeb->isEnabled());
            EXPECT_EQ (b.runtimeWeb->getTooltip(), "Open runtime web editor");
            EXPECT_EQ (b.runtimeWeb->getBounds(), R (58, 12, 18, 18));
            EXPECT_EQ (b.monomeStatus->getBounds(), R (82, 13, 16, 16));
        }
        else
        {
            // Hidden controls leave every button invisible with empty bounds.
            for (auto* button : all (b))
            {
                EXPECT_FALSE (button->isVisible()) << button->getName();
                EXPECT_TRUE (button->getBounds().isEmpty()) << button->getName();
            }
        }
    }
}

// Each click moves smile → light → dark → smile, and the tooltip names the theme the next click
// gives.
TEST (EditorWindow, ThemeButtonCyclesTheThemes)
{
    EditorRig rig;
    auto processor = test::makeProcessor();
    auto editor = rig.open (*processor);
    auto* theme = editor->getButtons().theme;

    struct Step
    {
        EditorTheme theme;
        const char* tooltip;
    };
    // No stored theme yet: smile, as a missing setting gives.
    const Step steps[] = { { themeSmile, "Switch to light mode" }, { themeLight, "Switch to dark mode" },
                           { themeDark, "Switch to smile mode" }, { themeSmile, "Switch to light mode" } };
    for (size_t i = 0; i < std::size (steps); ++i)
    {
        SCOPED_TRACE (i);
        // Step 0 is the opening state; each later step is one click.
        if (i > 0)
            theme->onClick();
        EXPECT_EQ (editor->getTheme(), steps[i].theme);
        EXPECT_EQ (theme->getTooltip(), steps[i].tooltip);
        // The muted colour follows the current theme's colour set at each step.
        EXPECT_EQ (editor->getThemeMutedColour(), themeColoursFor (steps[i].theme).muted);
    }
}

TEST (EditorWindow, TickAdvancesNoticesAndShowsTheGridStatus)
{
    EditorRig rig;
    double now = 50.0;
    // The editor reads time and randomness through these seams, so its clock moves only when now
    // is changed and every random draw is 0.5.
    editorSeams().clockSeconds = [&now] { return now; };
    editorSeams().randomFloat = [] { return 0.5f; };

    auto processor = test::makeProcessor();
    processor->prepareToPlay (48000.0, 512); // claims the grid, as a host's first prepare does
    auto editor = rig.open (*processor);

    // No grid attached here: the indicator stays hidden and says so.
    editor->timerCallback();
    // With no grid the indicator is hidden, yet its tooltip still carries the status text.
    EXPECT_FALSE (editor->isMonomeConnected());
    EXPECT_EQ (editor->getMonomeStatusText(), "monome: disconnected");
    EXPECT_FALSE (editor->getButtons().monomeStatus->isVisible());
    EXPECT_EQ (editor->getButtons().monomeStatus->getTooltip(), editor->getMonomeStatusText());

    editor->showToast ("saving", "presets", 0, true);
    const auto& overlay = editor->getNoticeOverlay();
    EXPECT_TRUE (overlay.isToastActive());
    // At scale 1 the notice sits at 752, 600, 74 × 72, and the toast's burst holds 64 particles.
    EXPECT_EQ (overlay.getBounds(), juce::Rectangle<float> (752, 600, 74, 72));
    EXPECT_EQ (overlay.getParticles().size(), 64u);
    EXPECT_FLOAT_EQ (overlay.getParticles().items().front().vx, -69.0f) << "half a turn at 28 + 82 x 0.5 px/s";

    // A tick's step is the clock's, at most 0.1 s.
    now += 0.3;
    editor->timerCallback();
    // 0.3 s passed on the clock but the toast aged 0.1 s; three more 0.1 s ticks bring it to 0.4
    // s.
    EXPECT_FLOAT_EQ (overlay.getToastElapsedSeconds(), 0.1f);
    // Each tick moves the clock exactly the 0.1 s cap, so the toast ages that much per call.
    const auto tick = [&] {
        now += 0.1;
        editor->timerCallback();
    };
    for (int i = 0; i < 3; ++i)
        tick();
    EXPECT_TRUE (overlay.isToastActive()) << "0.4 s";
    tick();
    EXPECT_FALSE (overlay.isToastActive()) << "0.5 s: past its 0.45 s";
    for (int i = 0; i < 7; ++i)
        tick();
    EXPECT_TRUE (overlay.isVisible()) << "1.2 s: particles still flying";
    // 1.3 s, past the particles' 1.25 s, hides the overlay.
    tick();
    EXPECT_FALSE (overlay.isVisible()) << "particles gone 1.25 s after the burst";
}

// runWithDisplay is false without a display, and the test then returns early.
TEST (EditorWindow, OpensOnAWindowAndClosesTwice)
{
    if (! test::runWithDisplay())
        return;

    // Two rounds, each with its own rig and processor, open and tear down a window twice.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        EditorRig rig;
        test::LogCapture log;
        auto processor = test::makeProcessor();
        // The new editor becomes the processor's active editor, owned here by the unique_ptr.
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
        ASSERT_NE (dynamic_cast<KELOEditor*> (editor.get()), nullptr);
        EXPECT_EQ (processor->getActiveEditor(), editor.get());
        EXPECT_TRUE (log.contains ("[lifecycle] createEditor wrapper=undefined shuttingDown=0"));

        // The peer that addToDesktop creates matches the 840-px editor width.
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        auto* peer = editor->getPeer();
        ASSERT_NE (peer, nullptr);
        EXPECT_EQ (peer->getBounds().getWidth(), 840);
        editor->repaint();
        peer->performAnyPendingRepaintsNow();

        // Destroying the editor clears the processor's active editor.
        editor.reset();
        EXPECT_EQ (processor->getActiveEditor(), nullptr);
    }
}

// While its window is unmapped (hidden, minimised) the loop views rest (no
// 120 Hz ticks for nobody) and the window's own ticks slow down to keep its
// state in step; all take up their rates again once it shows.
TEST (EditorWindow, LoopViewsRestWhileTheWindowIsHidden)
{
    if (! test::runWithDisplay())
        return;

    EditorRig rig;
    test::LogCapture log;
    auto processor = test::makeProcessor();
    // base owns the editor; editor is the same object seen as KELOEditor.
    std::unique_ptr<juce::AudioProcessorEditor> base (processor->createEditorIfNeeded());
    auto* editor = dynamic_cast<KELOEditor*> (base.get());
    ASSERT_NE (editor, nullptr);
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    auto& field = editor->getLoopManager();

    // The display server maps and unmaps a moment later, and the window's
    // state is asked again at most every 50 ms: the field's refreshes look
    // until the views follow.
    const auto viewsAnimateWhen = [&] (bool visible)
    {
        // Polls up to 50 times, 60 ms apart (about 3 s), reconciling the field and ticking the
        // editor, until the first view's timer matches visibility and both the field and the
        // editor run at their expected intervals.
        editor->setVisible (visible);
        for (int attempt = 0; attempt < 50; ++attempt)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (60));
            field.reconcile();
            editor->timerCallback();
            // Intervals are whole milliseconds by integer division: 1000 / Hz while shown, 1000 /
            // hiddenWindowTickHz while hidden.
            const auto interval = [visible] (int visibleHz) { return 1000 / (visible ? visibleHz : hiddenWindowTickHz); };
            // At least one loop view must exist, since the first view's timer is the one
            // inspected.
            if (field.getNumLoopViews() > 0 && field.getLoopView (0)->isTimerRunning() == visible
                && field.getTimerInterval() == interval (LoopManager::refreshHz)
                && editor->getTimerInterval() == interval (KELOEditor::tickHz))
                return true;
        }
        return false;
    };
    // Shown, hidden, shown again: the rates must come back after a hide.
    EXPECT_TRUE (viewsAnimateWhen (true));
    EXPECT_TRUE (viewsAnimateWhen (false));
    EXPECT_TRUE (viewsAnimateWhen (true));
    // The editor is destroyed while its window is still on the desktop.
    base.reset();
}

// The theme lives in ui-settings.json: the button's choice is stored and
// the next editor opens in it; the constructor only reads it.
TEST (EditorWindow, ThemeIsStoredAndReadBack)
{
    EditorRig rig;
    auto processor = test::makeProcessor();
    const auto file = rig.folder.getChildFile ("ui-settings.json");
    // Each call opens a fresh editor and reads its theme; the editor is destroyed at the end of
    // the expression.
    const auto reopen = [&] { return rig.open (*processor)->getTheme(); };

    EXPECT_EQ (reopen(), themeSmile);
    // Opening alone writes no settings file.
    EXPECT_FALSE (file.exists()) << "opening stores nothing";
    {
        auto editor = rig.open (*processor);
        editor->getButtons().theme->onClick();
        EXPECT_EQ (editor->getTheme(), themeLight);
    }
    // The click stored light, so the next editor opens in it.
    EXPECT_EQ (reopen(), themeLight);
    // The theme is stored as the string "light" under "theme"; the file's text is printed if the
    // check fails.
    EXPECT_EQ (juce::JSON::parse (file).getProperty ("theme", {}).toString(), "light") << file.loadFileAsString();

    struct Case
    {
        const char* stored;
        EditorTheme theme;
        const char* logLine;
    };
    // Stored names are trimmed and matched without regard to case, so " DARK " gives dark; another
    // key beside theme does not change it; an unknown name falls back to smile and logs the name.
    const Case cases[] = {
        { R"({"theme":" DARK "})", themeDark, nullptr },
        { R"({"theme":"smile","last_preset_index":3})", themeSmile, nullptr },
        { R"({"theme":"sepia"})", themeSmile, "[theme] unknown theme 'sepia', defaulting to smile mode." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        ASSERT_TRUE (file.replaceWithText (c.stored));
        test::LogCapture log;
        EXPECT_EQ (reopen(), c.theme);
        // Rows with no expected log line skip the log check.
        if (c.logLine != nullptr)
        {
            EXPECT_TRUE (log.contains (c.logLine));
        }
    }

    // A plug-in editor leaves a remembered preset index on disk only.
    ASSERT_TRUE (file.replaceWithText (R"({"last_preset_index":3})"));
    test::LogCapture log;
    rig.open (*processor);
    // A plug-in editor still starts at index 0; the log notes the stored 3 stays only in the file.
    EXPECT_TRUE (log.contains ("[lifecycle] startup preset skipped; selecting init patch index=0 (last preset retained on disk only)"));
}

// A fake serialosc service with one device; the processor finds it through the port in
// KELO_SERIALOSC_PORT.
TEST (EditorWindow, GridIndicatorFollowsTheGridsConnection)
{
    test::FakeSerialOsc service;
    // The fake must hold a port before that port is placed in the environment.
    ASSERT_TRUE (service.isBound());
    ScopedEnvironment servicePort ("KELO_SERIALOSC_PORT", std::to_string (service.getServicePort()));
    test::FakeSerialOsc::DeviceOptions device;
    device.id = "m1000042";
    service.addDevice (device);

    // Shown while a grid is connected, unless the controls are hidden.
    struct Case
    {
        const char* hideControls;
        bool visible;
    };
    // Two rounds: controls shown, and controls hidden with HIDE_CONTROLS set to "1".
    for (const auto& c : { Case { nullptr, true }, Case { "1", false } })
    {
        SCOPED_TRACE (c.visible);
        EditorRig rig;
        ScopedEnvironment hide ("HIDE_CONTROLS", c.hideControls);
        resetEditorEnvironment();
        auto processor = test::makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
        processor->prepareToPlay (48000.0, 512); // claims the grid
        // waitUntil polls until the processor reports the grid connected, before the editor opens.
        ASSERT_TRUE (test::waitUntil ([&] { return processor->getMonomeStatus().connected; }));
        auto editor = rig.open (*processor);
        // One tick brings the processor's grid status into the editor.
        editor->timerCallback();
        EXPECT_TRUE (editor->isMonomeConnected());
        // Only the start of the status text is checked; the full text is printed on failure.
        EXPECT_TRUE (editor->getMonomeStatusText().startsWith ("monome 16x8")) << editor->getMonomeStatusText();
        EXPECT_EQ (editor->getButtons().monomeStatus->isVisible(), c.visible);
        EXPECT_EQ (editor->getButtons().monomeStatus->getTooltip(), editor->getMonomeStatusText());
        if (c.visible)
        {
            // In the standalone layout the indicator sits at x = 82, the slot after runtime web.
            EXPECT_EQ (editor->getButtons().monomeStatus->getBounds(), R (82, 13, 16, 16));
        }
    }
}

} // namespace
} // namespace kelo
