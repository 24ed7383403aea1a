// The editor's preset store over a real processor and real files in the
// editor's settings folder: the footer's preset row steps and sets the
// stored slots, the preset save shows its notice in the style of the
// write's outcome, a standalone editor applies the remembered slot, and the
// help flag of ui-settings.json.

#include "EditorRig.h"
#include "PresetSlotSamples.h"
#include "PresetsFile.h"
#include "ScopedFileSizeLimit.h"
#include "SettingsFile.h"

#include <gtest/gtest.h>

namespace kelo
{
namespace editor_presets_test
{

using test::numberedPresetSlots;

class EditorPresets : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (rig.folder.createDirectory().wasOk()); }
    void TearDown() override { rig.folder.deleteRecursively(); }

    juce::File presets() const { return presetsFileIn (rig.folder); }
    juce::File uiSettings() const { return rig.folder.getChildFile ("ui-settings.json"); }
    std::optional<int> rememberedIndex() const
    {
        const int index = UiSettingsFile (rig.folder).loadLastPresetIndex();
        return index < 0 ? std::nullopt : std::optional (index);
    }

    test::EditorRig rig;
};

TEST_F (EditorPresets, ThePresetRowStepsTheStoredSlots)
{
    ASSERT_TRUE (savePresetsFile (presets(), numberedPresetSlots()));
    auto processor = test::makeProcessor();
    processor->clearAllLoops(); // no loop selected: the footer opens on its global page, preset row first
    auto editor = rig.open (*processor);
    ASSERT_FALSE (editor->isLoopMode());
    ASSERT_EQ (editor->getFooterModel().getSelectedParameterId(), presetId);
    EXPECT_EQ (editor->getCurrentPresetName(), "Preset 01");

    const struct
    {
        int key;
        int slot;
    } presses[] = { { juce::KeyPress::upKey, 1 }, { juce::KeyPress::downKey, 0 }, { juce::KeyPress::downKey, 15 } };
    for (const auto& p : presses)
    {
        SCOPED_TRACE (p.slot);
        EXPECT_TRUE (editor->keyPressed (juce::KeyPress (p.key)));
        EXPECT_EQ (editor->getCurrentPresetIndex(), p.slot);
        EXPECT_EQ (editor->getFooterModel().getParameterValue (presetId), p.slot);
        EXPECT_EQ (editor->getCurrentPresetName(), defaultPresetName (static_cast<unsigned> (p.slot)));
        EXPECT_EQ (processor->getLoopHandles().size(), static_cast<size_t> (p.slot % 3 + 1));
        EXPECT_EQ (editor->getFooterModel().footerGlobalValues.inputDb, -double (p.slot));
        EXPECT_EQ (rememberedIndex(), p.slot);
        EXPECT_FALSE (editor->isLoopMode()); // the replacement keeps no selection
    }

    // An adjustment of three whole steps steps three times: 15 -> 2.
    editor->getFooterEditing().adjustSelectedParameter (3.0);
    EXPECT_EQ (editor->getCurrentPresetIndex(), 2);
    EXPECT_EQ (processor->getLoopHandles().size(), 3u);

    // Setting the row's value chooses a slot without applying it.
    editor->getFooterModel().setParameterValue (presetId, 7.6);
    EXPECT_EQ (editor->getCurrentPresetIndex(), 8);
    EXPECT_EQ (editor->getCurrentPresetName(), "Preset 09");
    EXPECT_EQ (processor->getLoopHandles().size(), 3u);
    EXPECT_EQ (rememberedIndex(), 2);
    editor->getFooterModel().setParameterValue (presetId, -3.0);
    EXPECT_EQ (editor->getCurrentPresetIndex(), 0);
}

TEST_F (EditorPresets, ASaveShowsItsNoticeInTheStyleOfTheWritesOutcome)
{
    ASSERT_TRUE (savePresetsFile (presets(), numberedPresetSlots()));
    auto processor = test::makeProcessor();
    auto editor = rig.open (*processor);
    editor->getFooterModel().setParameterValue (presetId, 4.0);
    editor->getFooterModel().footerGlobalValues.wetDb = 3.0;

    ASSERT_TRUE (editor->savePresetToCurrentSlot());
    EXPECT_TRUE (editor->getNoticeOverlay().isToastActive());
    EXPECT_EQ (editor->getNoticeOverlay().getToastKind(), 0u);
    EXPECT_FALSE (editor->isStatusActive());
    const auto saved = loadPresetsFile (presets());
    EXPECT_EQ (saved[4].globals.wetDb, 3.0);
    EXPECT_EQ (saved[4].loops.size(), processor->getLoopHandles().size());
    EXPECT_EQ (rememberedIndex(), 4);

    // A write that fails part way: nothing on disk or in the store changes,
    // and the notice says so.
    editor->getFooterModel().setParameterValue (presetId, 6.0);
    editor->getFooterModel().footerGlobalValues.wetDb = -1.0;
    const auto presetsBefore = readSettingsFile (presets());
    const auto uiBefore = readSettingsFile (uiSettings());
    {
        test::ScopedFileSizeLimit limit (presetsBefore->size() / 2);
        EXPECT_FALSE (editor->savePresetToCurrentSlot());
    }
    EXPECT_EQ (editor->getNoticeOverlay().getToastKind(), 1u);
    EXPECT_TRUE (editor->isStatusActive());
    EXPECT_EQ (editor->getStatusKind(), 1u);
    EXPECT_EQ (editor->getStatusText(), "Presets not saved: File too large");
    EXPECT_EQ (readSettingsFile (presets()), presetsBefore);
    EXPECT_EQ (readSettingsFile (uiSettings()), uiBefore);
    EXPECT_EQ (editor->getPresetStore().getSlots()[6].globals.wetDb, -6.0);
    EXPECT_EQ (editor->getCurrentPresetIndex(), 6);
}

TEST_F (EditorPresets, AStandaloneEditorAppliesTheRememberedSlotAtItsStart)
{
    ASSERT_TRUE (savePresetsFile (presets(), numberedPresetSlots()));
    ASSERT_TRUE (writeSettingsFile (uiSettings(), R"({"last_preset_index": 5})"));
    auto processor = test::makeProcessor (juce::AudioProcessor::wrapperType_Standalone);

    test::LogCapture log;
    auto editor = rig.open (*processor);
    EXPECT_TRUE (log.contains ("[lifecycle] startup preset applying index=5"));
    EXPECT_EQ (editor->getCurrentPresetIndex(), 5);
    EXPECT_EQ (processor->getLoopHandles().size(), 3u);
    EXPECT_EQ (editor->getFooterModel().footerGlobalValues.inputDb, -5.0);
    EXPECT_EQ (readSettingsFile (uiSettings()), R"({"last_preset_index": 5})");

    // The next editor of the same processor only selects slot 0.
    editor.reset();
    editor = rig.open (*processor);
    EXPECT_EQ (editor->getCurrentPresetIndex(), 0);
    EXPECT_EQ (processor->getLoopHandles().size(), 3u);
}

TEST_F (EditorPresets, TheHelpFlagIsReadAtTheStartAndStoredWhenDismissed)
{
    auto processor = test::makeProcessor();
    EXPECT_TRUE (rig.open (*processor)->isHelpOnStartupEnabled()); // no file

    ASSERT_TRUE (writeSettingsFile (uiSettings(), R"({"show_help_on_startup": "false"})"));
    EXPECT_TRUE (rig.open (*processor)->isHelpOnStartupEnabled()); // not a boolean

    ASSERT_TRUE (writeSettingsFile (uiSettings(), R"({"theme": "light", "extra": [1]})"));
    auto editor = rig.open (*processor);
    EXPECT_TRUE (editor->isHelpOnStartupEnabled());
    editor->saveShowHelpOnStartup (false);
    EXPECT_FALSE (editor->isHelpOnStartupEnabled());
    const auto stored = UiSettingsFile (rig.folder).load();
    EXPECT_EQ (stored.dump(), R"({"theme":"light","extra":[1],"show_help_on_startup":false})");
    EXPECT_FALSE (rig.open (*processor)->isHelpOnStartupEnabled());
}

} // namespace editor_presets_test
} // namespace kelo
