// The help overlay and the Ctrl-held parameter map: their geometry, cell
// lists and row layout, and how they open, close, hover and take presses
// over a real processor; pictures of both land in the screenshot folder.

#include "EditorWithLoops.h"
#include "HelpOverlay.h"
#include "ParameterMap.h"
#include "UiSettingsFile.h"

#include <gtest/gtest.h>

namespace kelo
{
namespace
{

using RF = juce::Rectangle<float>;

TEST (ParameterMapLayout, CellsAndBoxFollowTheEditorsSize)
{
    const auto big = layoutParameterMap ({ 0.0f, 0.0f, 840.0f, 760.0f });
    EXPECT_EQ (big.bounds, RF (48.0f, 8.0f, 744.0f, 744.0f));
    EXPECT_EQ (big.cells[0], RF (68.0f, 28.0f, 109.0f, 109.0f));
    EXPECT_EQ (big.cells[7], RF (68.0f + 119.0f, 28.0f + 119.0f, 109.0f, 109.0f)) << "row 1, column 1";

    const auto small = layoutParameterMap ({ 0.0f, 0.0f, 300.0f, 200.0f });
    EXPECT_EQ (small.bounds, RF (58.0f, 8.0f, 184.0f, 184.0f));
    EXPECT_FLOAT_EQ (small.cells[0].getWidth(), 21.5f);

    const auto none = layoutParameterMap ({ 0.0f, 0.0f, 1.0f, 500.0f });
    EXPECT_TRUE (none.bounds.isEmpty());
    EXPECT_TRUE (none.cells[0].isEmpty());

    // Edges: left and top inside, right and bottom outside.
    EXPECT_EQ (parameterMapCellAt (big, { 68.0f, 28.0f }), 0);
    EXPECT_EQ (parameterMapCellAt (big, { 177.0f, 28.0f }), -1) << "in the gap";
    EXPECT_EQ (parameterMapCellAt (big, { 187.0f, 28.0f }), 1);
    EXPECT_EQ (parameterMapCellAt (big, { 10.0f, 10.0f }), -1);
}

TEST (ParameterMapCells, PageOrdersWithoutInputSlotsAndTheSlotCodeInverse)
{
    std::vector<ParameterId> loopIds { 1, 0, 6, 5, 4, 7, 3, 2, 45, 43, 44 };
    for (ParameterId id = 8; id <= 18; ++id)
        loopIds.push_back (id);
    loopIds.push_back (26);
    for (ParameterId id = 19; id <= 25; ++id)
        loopIds.push_back (id);
    loopIds.push_back (27);
    loopIds.push_back (46);
    const std::vector<ParameterId> globalIds { 47, 48, 51, 62, 49, 64, 50, 52, 53, 54,
                                               55, 56, 57, 58, 59, 60, 61, 65, 63 };
    for (const auto& [page, ids] : { std::pair { true, loopIds }, std::pair { false, globalIds } })
    {
        const auto& cells = parameterMapCells (page);
        for (size_t i = 0; i < cells.size(); ++i)
        {
            SCOPED_TRACE (juce::String (page ? "loop " : "global ") + juce::String (i));
            EXPECT_EQ (cells[i].valid, i < ids.size());
            if (i < ids.size())
            {
                EXPECT_EQ (cells[i].parameterId, ids[i]);
            }
        }
    }

    for (uint32_t code = 0; code <= 46; ++code)
        EXPECT_EQ (parameterIdToLoopSlotCode (loopSlotToParameterId (code)), std::optional (code)) << code;
    EXPECT_FALSE (parameterIdToLoopSlotCode (47).has_value());
}

TEST (HelpLayout, PanelCloseButtonAndEveryRowAtEveryScale)
{
    const auto panel = helpPanelBounds ({ 0, 0, 840, 760 }, 1.0f);
    EXPECT_EQ (panel, juce::Rectangle<int> (80, 120, 680, 520));
    EXPECT_EQ (helpCloseButtonBounds (panel, 1.0f), juce::Rectangle<int> (726, 130, 24, 24));
    EXPECT_EQ (helpCloseButtonBounds (panel, 0.5f), juce::Rectangle<int> (736, 128, 16, 16));
    EXPECT_EQ (helpPanelBounds ({ 0, 0, 420, 380 }, 0.5f), juce::Rectangle<int> (40, 60, 340, 260));
    EXPECT_EQ (helpPanelBounds ({ 0, 0, 1260, 1140 }, 1.5f), juce::Rectangle<int> (80, 120, 1100, 900));

    // The window sizes the UI scales give (and a resized one): all rows
    // listed, inside the panel, in order, with text that is still legible.
    struct Case
    {
        int width, height;
        float uiScale, textScale;
        int rowHeight;
    };
    const Case cases[] = {
        { 840, 760, 1.0f, 1.0f, 23 },  // 18 rows of 26 need 468 px of the 418 left
        { 725, 656, 0.863f, 0.932f, 19 },
        { 571, 517, 0.68f, 0.84f, 14 },
        { 420, 380, 0.5f, 0.75f, 10 },
        { 1260, 1140, 1.5f, 1.0f, 26 }, // room to spare: the normal rows
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + "x" + juce::String (c.height));
        const auto p = helpPanelBounds ({ 0, 0, c.width, c.height }, c.uiScale);
        const auto layout = layoutHelpText (p, c.uiScale, c.textScale);
        ASSERT_EQ (layout.rows.size(), helpRows().size());
        EXPECT_EQ (layout.rowHeight, c.rowHeight);
        EXPECT_GE (layout.rows.front().key.getY(), layout.hint.getBottom());
        EXPECT_LE (layout.rows.back().key.getBottom(), p.getBottom() - 16);
        for (size_t i = 1; i < layout.rows.size(); ++i)
            EXPECT_EQ (layout.rows[i].key.getY() - layout.rows[i - 1].key.getY(), layout.rowHeight);
        EXPECT_GE (layout.rowFontHeight, 9.0f);
        EXPECT_LE (layout.rowFontHeight, static_cast<float> (layout.rowHeight));
        EXPECT_LE (layout.titleHeight, static_cast<float> (layout.title.getHeight()));
    }

    const auto full = layoutHelpText (panel, 1.0f, 1.0f);
    EXPECT_EQ (full.title, juce::Rectangle<int> (98, 136, 644, 27));
    EXPECT_EQ (full.rows[0].key, juce::Rectangle<int> (88, 136 + 27 + 27 + 9 + 1, 322, 21));
    EXPECT_EQ (full.rows[0].description, juce::Rectangle<int> (98 + 322 + 2, 200, 644 - 322 - 24, 21));

    // With room to spare the normal heights: rows of 26, at scale 0.68 rows
    // of 19 and a title of 25.2 x 0.72.
    const auto roomy = layoutHelpText ({ 0, 0, 800, 700 }, 1.0f, 1.0f);
    EXPECT_EQ (roomy.rowHeight, 26);
    EXPECT_EQ (roomy.title.getHeight(), 30);
    const auto scaled = layoutHelpText ({ 0, 0, 800, 700 }, 0.68f, 0.84f);
    EXPECT_EQ (scaled.rowHeight, 19);
    EXPECT_NEAR (scaled.titleHeight, 18.144f, 1.0e-4f);

    // Under 32 px no text at all.
    const auto tiny = layoutHelpText ({ 0, 0, 600, 31 }, 1.0f, 1.0f);
    EXPECT_TRUE (tiny.rows.empty());
    EXPECT_EQ (tiny.title.getHeight(), 0);
}

class EditorHelp : public test::EditorWithLoops
{
protected:
    void holdCtrl (bool held)
    {
        editorSeams().modifiers = [held] {
            return held ? juce::ModifierKeys (juce::ModifierKeys::ctrlModifier) : juce::ModifierKeys();
        };
    }
    void pointAt (juce::Point<float> p)
    {
        editorSeams().mousePosition = [p] (const juce::Component&) { return p; };
    }
    void save (const juce::String& name)
    {
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        const juce::File folder (KELO_EDITOR_SCREENSHOT_DIR);
        folder.createDirectory();
        const auto file = folder.getChildFile (name);
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
};

TEST_F (EditorHelp, StartupHelpFadesInAndAClickOutsideClosesItForGood)
{
    open ({ { 2.0, -0.4, -6.0 }, { 1.0, 0.5, -12.0 } });
    EXPECT_TRUE (editor->isHelpOnStartupEnabled()) << "nothing stored: shown";
    editor->showHelpOnStartup();
    EXPECT_FLOAT_EQ (editor->getHelpTargetAlpha(), 1.0f);
    for (int i = 0; i < 15; ++i)
        tick();
    EXPECT_FLOAT_EQ (editor->getHelpAlpha(), 1.0f);
    editor->showHelpOnStartup();
    save ("editor-help.png");

    // A press on the panel stays there; the loop field behind sees nothing.
    EXPECT_TRUE (editor->interceptLoopFieldPress (1, { 300.0f, 300.0f }));
    EXPECT_TRUE (editor->isHelpVisible());
    // The top buttons close the help instead of acting.
    const auto theme = editor->getTheme();
    editor->getButtons().theme->onClick();
    EXPECT_EQ (editor->getTheme(), theme);
    EXPECT_FALSE (editor->isHelpVisible());
    EXPECT_FALSE (UiSettingsFile (rig.folder).loadShowHelpOnStartup());

    // Opened again with H, closed by its close button, then by a press
    // outside the panel.
    editor->handleKeyPress (juce::KeyPress ('h', {}, 'h'));
    const auto close = editor->getHelpCloseButtonBounds().getCentre().toFloat();
    EXPECT_TRUE (editor->interceptLoopFieldPress (1, close));
    EXPECT_FALSE (editor->isHelpVisible());
    editor->handleKeyPress (juce::KeyPress ('h', {}, 'h'));
    EXPECT_TRUE (editor->interceptLoopFieldPress (1, { 20.0f, 400.0f }));
    EXPECT_FALSE (editor->isHelpVisible());

    // The next editor does not show it at start.
    editor.reset();
    editor = rig.open (*processor);
    EXPECT_FALSE (editor->isHelpOnStartupEnabled());
    editor->showHelpOnStartup();
    EXPECT_FLOAT_EQ (editor->getHelpTargetAlpha(), 0.0f);
}

// The smallest window the UI scale gives: the picture shows every row.
TEST (EditorHelpSmall, EveryRowShowsAtHalfScale)
{
    test::EditorRig rig ("0.5");
    auto processor = test::makeProcessor();
    auto editor = rig.open (*processor);
    ASSERT_EQ (editor->getWidth(), 420);
    editor->showHelpOnStartup();
    for (int i = 0; i < 15; ++i)
        editor->timerCallback();
    ASSERT_FLOAT_EQ (editor->getHelpAlpha(), 1.0f);
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    const juce::File folder (KELO_EDITOR_SCREENSHOT_DIR);
    folder.createDirectory();
    const auto file = folder.getChildFile ("editor-help-half-scale.png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);

    // The last row's key is drawn: its text differs from the panel's fill.
    const auto layout = layoutHelpText (editor->getHelpPanelBounds(), 0.5f, 0.75f);
    ASSERT_EQ (layout.rows.size(), helpRows().size());
    const auto lastKey = layout.rows.back().key;
    const auto fill = image.getPixelAt (lastKey.getX() + 4, lastKey.getY() - 1);
    bool inked = false;
    for (int x = lastKey.getX(); x < lastKey.getRight() && ! inked; ++x)
        for (int y = lastKey.getY(); y < lastKey.getBottom() && ! inked; ++y)
            inked = image.getPixelAt (x, y) != fill;
    EXPECT_TRUE (inked);
}

TEST (EditorHelpHidden, ControlsHiddenKeepTheHelpClosed)
{
    test::EditorRig rig;
    test::ScopedEnvironment hide ("HIDE_CONTROLS", "1");
    auto processor = test::makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    auto editor = rig.open (*processor);
    ASSERT_TRUE (editor->areControlsHidden());
    EXPECT_TRUE (editor->handleKeyPress (juce::KeyPress ('h', {}, 'h')));
    editor->showHelpOnStartup();
    editor->timerCallback();
    EXPECT_FALSE (editor->isHelpVisible());
    EXPECT_FLOAT_EQ (editor->getHelpAlpha(), 0.0f);
    EXPECT_FLOAT_EQ (editor->getHelpTargetAlpha(), 0.0f);
}

TEST_F (EditorHelp, CtrlShowsTheMapWhoseHoverPicksTheFootersParameter)
{
    open ({ { 2.0, -0.4, -6.0 }, { 1.0, 0.5, -12.0 } });
    auto& model = editor->getFooterModel();
    const auto& layout = editor->getParameterMapLayout();

    tick();
    EXPECT_FALSE (editor->isParameterMapActive());
    holdCtrl (true);
    pointAt ({ 5.0f, 5.0f });
    tick();
    ASSERT_TRUE (editor->isParameterMapActive());
    EXPECT_EQ (editor->getParameterMapHoverIndex(), -1);
    EXPECT_TRUE (editor->interceptLoopFieldPress (1, { 400.0f, 400.0f })) << "a press only ends the look";

    // Loop page: cell 2 is id 6, whose slot code is 2.
    pointAt (layout.cells[2].getCentre());
    tick();
    EXPECT_EQ (editor->getParameterMapHoverIndex(), 2);
    EXPECT_EQ (model.selectedLoopParameter, 2u);
    EXPECT_EQ (model.getSelectedParameterId(), 6u);
    save ("editor-parameter-map.png");

    // An invalid cell only moves the highlight.
    pointAt (layout.cells[33].getCentre());
    tick();
    EXPECT_EQ (editor->getParameterMapHoverIndex(), 33);
    EXPECT_EQ (model.getSelectedParameterId(), 6u);

    // Released: gone at the next tick, or at once on a key event.
    holdCtrl (false);
    EXPECT_TRUE (editor->keyStateChanged (false));
    EXPECT_FALSE (editor->isParameterMapActive());
    EXPECT_EQ (editor->getParameterMapHoverIndex(), -1);
    EXPECT_FALSE (editor->keyStateChanged (false)) << "nothing changed";

    // Not while the help shows, nor with the window in the background.
    holdCtrl (true);
    editor->handleKeyPress (juce::KeyPress ('h', {}, 'h'));
    tick();
    EXPECT_FALSE (editor->isParameterMapActive());
    editor->closeHelpOverlay();
    editorSeams().windowFocused = [] (const juce::Component&) { return false; };
    tick();
    EXPECT_FALSE (editor->isParameterMapActive());
}

TEST_F (EditorHelp, GlobalPageHoverSkipsQuantizeBpmWhileLengthsAreFree)
{
    open ({ { 1.0, 0.0, -6.0 } });
    ASSERT_TRUE (processor->removeLoop (loops[0]));
    editor->getLoopManager().reconcile();
    ASSERT_FALSE (editor->isLoopMode());
    auto& model = editor->getFooterModel();
    ASSERT_FALSE (model.isLengthQuantizeEnabled());

    holdCtrl (true);
    tick();
    const auto& layout = editor->getParameterMapLayout();
    pointAt (layout.cells[1].getCentre()); // Quantize Resolution, id 48
    tick();
    EXPECT_EQ (model.getSelectedParameterId(), 48u);
    pointAt (layout.cells[2].getCentre()); // Quantize BPM, disabled
    tick();
    EXPECT_EQ (editor->getParameterMapHoverIndex(), 2);
    EXPECT_EQ (model.getSelectedParameterId(), 48u);
    pointAt (layout.cells[3].getCentre()); // Global LFO, id 62
    tick();
    EXPECT_EQ (model.getSelectedParameterId(), 62u);
    save ("editor-parameter-map-global.png");
}

} // namespace
} // namespace kelo
