// The preset store over a real processor and real files in a temporary
// settings folder: apply (wrapping, the footer's limits, failures), step,
// capture, save (and a save whose write fails), and the start-up selection.
// The editor that owns the store is played by a small recorder of what the
// store asks of it.

#include "PresetStore.h"
#include "PresetSlotSamples.h"
#include "PresetsFile.h"
#include "ProcessorRig.h"
#include "ScopedFileSizeLimit.h"
#include "SettingsFile.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelo
{
namespace
{

// Stands in for the editor. It keeps the footer globals that the store writes and counts commits,
// loop replacements and repaints. It also records the loop count at each commit, so a test can
// tell whether the globals went out before the loops changed.
class RecordingEditor : public PresetStore::Editor
{
public:
    explicit RecordingEditor (KELOProcessor& p) : processor (p) {}

    PresetGlobals getFooterGlobals() const override { return footer; }
    void setFooterGlobals (const PresetGlobals& globals) override { footer = globals; }
    void commitGlobalSettings() override
    {
        ++commits;
        loopsAtCommit = processor.getLoopHandles().size();
    }
    void loopsReplaced() override { ++replacements; }
    void repaint() override { ++repaints; }

    KELOProcessor& processor;
    PresetGlobals footer;
    int commits = 0, replacements = 0, repaints = 0;
    size_t loopsAtCommit = 0;
};

using test::numberedPresetSlots;

class PresetStoreTest : public ::testing::Test
{
protected:
    // createTempFile only names a unique path, and createDirectory makes it into the settings
    // folder.
    void SetUp() override
    {
        folder = juce::File::createTempFile ("kelo-preset-store");
        ASSERT_TRUE (folder.createDirectory().wasOk());
        processor = test::makeProcessor();
        editor = std::make_unique<RecordingEditor> (*processor);
        store = std::make_unique<PresetStore> (*processor, *editor, folder);
    }

    // The store is dropped before the processor because it holds references to it. Only then is
    // the folder deleted.
    void TearDown() override
    {
        store.reset();
        processor.reset();
        folder.deleteRecursively();
    }

    void writePresets (const std::vector<PresetSlot>& slots) { ASSERT_TRUE (savePresetsFile (presetsFileIn (folder), slots)); }
    juce::File uiSettingsFile() const { return folder.getChildFile ("ui-settings.json"); }

    juce::File folder;
    std::unique_ptr<KELOProcessor> processor;
    std::unique_ptr<RecordingEditor> editor;
    std::unique_ptr<PresetStore> store;
};

// Indices wrap modulo the 16 slots: -1 gives 15, 16 gives 0 and 35 gives 3. In the numbered slots,
// slot k has k%3+1 loops, an input level of -k dB and a first-loop pan of k/100. Each apply
// commits the globals once and, with persisting on, stores the index in ui-settings.json.
TEST_F (PresetStoreTest, ApplyWrapsTheIndexAndReplacesEveryLoop)
{
    writePresets (numberedPresetSlots());
    store->loadPresets();

    const struct
    {
        int index;
        int slot;
    } cases[] = { { -1, 15 }, { 16, 0 }, { 35, 3 }, { 7, 7 } };
    for (const auto& c : cases)
    {
        test::LogCapture log;
        const int commitsBefore = editor->commits;
        store->applyPreset (c.index, true);

        const auto loops = static_cast<size_t> (c.slot % 3 + 1);
        EXPECT_TRUE (log.contains ("[presets][debug] applying preset index=" + std::to_string (c.slot) + " name=\""
                                   + presetSlotName (static_cast<unsigned> (c.slot)) + "\" loops=" + std::to_string (loops)));
        EXPECT_EQ (store->getCurrentPresetIndex(), c.slot);
        EXPECT_EQ (editor->footer.inputDb, -double (c.slot));
        EXPECT_EQ (editor->commits, commitsBefore + 1);
        ASSERT_EQ (processor->getLoopHandles().size(), loops);
        EXPECT_EQ (processor->getLoopSettings (processor->getLoopHandles()[0])->pan, c.slot / 100.0);
        EXPECT_EQ (store->getUiSettings().loadLastPresetIndex(), c.slot);
    }
    EXPECT_EQ (editor->replacements, 4);
    // The globals went out while the old loops were still there.
    EXPECT_EQ (editor->loopsAtCommit, 1u);
}

// With no presets file, loading gives default slots; slot 2 of those has one loop.
TEST_F (PresetStoreTest, AnApplyWithoutPersistingLeavesTheUiSettingsAlone)
{
    store->loadPresets();
    store->applyPreset (2, false);
    EXPECT_EQ (store->getCurrentPresetIndex(), 2);
    EXPECT_FALSE (uiSettingsFile().exists());
    EXPECT_EQ (processor->getLoopHandles().size(), 1u); // the default slot's one loop
}

// The footer's threshold is limited to -120..0 dB. The tempo is limited to 1..300 BPM and rounded
// half to even, so 120.5 gives 120 and 121.5 gives 122.
TEST_F (PresetStoreTest, TheFooterGetsTheThresholdAndTempoLimited)
{
    const struct
    {
        double threshold, bpm;
        double footerThreshold, footerBpm;
    } cases[] = {
        { -200.0, 0.4, -120.0, 1.0 }, { 6.0, 300.6, 0.0, 300.0 }, { -30.0, 120.5, -30.0, 120.0 }, { -1.0, 121.5, -1.0, 122.0 },
    };
    auto slots = numberedPresetSlots();
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        slots[i].globals.recordThresholdDb = cases[i].threshold;
        slots[i].globals.quantizeBpm = cases[i].bpm;
    }
    store->loadPresets(); // defaults, then the slots straight into memory
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        // The file's reader limits the threshold already: apply from memory.
        const_cast<std::vector<PresetSlot>&> (store->getSlots())[i] = slots[i];
        store->applyPreset (static_cast<int> (i), false);
        EXPECT_EQ (editor->footer.recordThresholdDb, cases[i].footerThreshold) << i;
        EXPECT_EQ (editor->footer.quantizeBpm, cases[i].footerBpm) << i;
    }
}

// Steps wrap: 14+3 gives 1, and 5-21 = -16 gives 0. Adding INT_MAX to 3 does not overflow; it
// lands on 3+15-16 = 2. Each step applies the slot and persists the index.
TEST_F (PresetStoreTest, StepWrapsAndPersistsAndAZeroStepDoesNothing)
{
    writePresets (numberedPresetSlots());
    store->loadPresets();

    const struct
    {
        int from, delta, to;
    } cases[] = { { 15, 1, 0 }, { 0, -1, 15 }, { 14, 3, 1 }, { 5, -21, 0 }, { 3, 2147483647, 3 + 2147483647 % 16 - 16 } };
    for (const auto& c : cases)
    {
        store->setCurrentPresetIndexFromParameter (c.from);
        store->stepPreset (c.delta);
        EXPECT_EQ (store->getCurrentPresetIndex(), c.to) << c.from << " " << c.delta;
        EXPECT_EQ (store->getUiSettings().loadLastPresetIndex(), c.to);
        EXPECT_EQ (processor->getLoopHandles().size(), static_cast<size_t> (c.to % 3 + 1));
    }

    // After the file is deleted, a zero step neither writes it again nor repaints.
    ASSERT_TRUE (uiSettingsFile().deleteFile());
    const int repaints = editor->repaints;
    store->stepPreset (0);
    EXPECT_FALSE (uiSettingsFile().exists());
    EXPECT_EQ (editor->repaints, repaints);
}

// The value is rounded half away from zero and limited to 0..15, so 15.6 gives 15, 2.5 gives 3,
// and NaN gives 0. Only the index and name change: nothing is committed, and only the processor's
// own loop remains.
TEST_F (PresetStoreTest, ThePresetParameterRoundsAndLimitsWithoutApplying)
{
    store->loadPresets();
    const struct
    {
        double value;
        int index;
    } cases[] = { { -3.0, 0 }, { 15.6, 15 }, { 2.5, 3 }, { 1e300, 15 }, { std::nan (""), 0 }, { 7.4, 7 } };
    for (const auto& c : cases)
    {
        store->setCurrentPresetIndexFromParameter (c.value);
        EXPECT_EQ (store->getCurrentPresetIndex(), c.index) << c.value;
        EXPECT_EQ (store->getCurrentPresetName(), juce::String (presetSlotName (static_cast<unsigned> (c.index))));
    }
    EXPECT_EQ (editor->commits, 0);
    EXPECT_EQ (processor->getLoopHandles().size(), 1u); // the processor's own first loop
}

// A buffer of 0.5 ms is captured as 5 ms, while the 3 s buffer is kept. The other captured fields
// come from the applied loop: the 0.25 s window, tape stop 2, the input share and slot 1's pan of
// 0.01. The globals come from the editor's footer as it is now.
TEST_F (PresetStoreTest, CaptureTakesTheLoopsAsAppliedWithTheirBufferLength)
{
    auto slots = numberedPresetSlots();
    slots[1].loops[0].allocationSeconds = 0.0005; // a buffer shorter than a capture keeps
    slots[1].loops[1].allocationSeconds = 3.0;
    slots[1].loops[1].settings.tapeStopMode = 2;
    slots[1].loops[1].settings.loopInputPercentByLoopNumber[0] = 40.0;
    writePresets (slots);
    store->loadPresets();
    store->applyPreset (1, false);
    test::runBlock (*processor, 64, 0.0f);

    editor->footer.wetDb = -9.0;
    const auto captured = store->capturePreset();
    EXPECT_EQ (captured.globals.wetDb, -9.0);
    ASSERT_EQ (captured.loops.size(), 2u);
    EXPECT_EQ (captured.loops[0].allocationSeconds, 0.005);
    EXPECT_NEAR (captured.loops[1].allocationSeconds, 3.0, 1e-9);
    EXPECT_EQ (captured.loops[1].settings.tapeStopMode, 2u);
    EXPECT_EQ (captured.loops[1].settings.loopInputPercentByLoopNumber[0], 40.0);
    EXPECT_NEAR (captured.loops[1].settings.loopLengthSeconds, 0.25, 1e-4);
    EXPECT_EQ (captured.loops[1].settings.pan, 0.01);
}

// Saving writes the capture into slot 4 (named "Preset 05") and remembers the index, leaving slot
// 3 untouched in the file.
TEST_F (PresetStoreTest, SavingCapturesIntoTheCurrentSlotAndRemembersIt)
{
    writePresets (numberedPresetSlots());
    store->loadPresets();
    store->applyPreset (4, false);
    editor->footer.dryDb = -1.25;

    ASSERT_TRUE (store->savePresetToCurrentSlot());
    EXPECT_EQ (store->getUiSettings().loadLastPresetIndex(), 4);

    const auto reread = loadPresetsFile (presetsFileIn (folder));
    EXPECT_EQ (reread[4].name, "Preset 05");
    EXPECT_EQ (reread[4].globals.dryDb, -1.25);
    EXPECT_EQ (reread[4].loops.size(), 2u);
    EXPECT_EQ (reread[3].globals.inputDb, -3.0);

    // No loops: an empty slot, which removes every loop when applied from
    // memory and reads back from the file as the default loop.
    for (const auto loop : processor->getLoopHandles())
        ASSERT_TRUE (processor->removeLoop (loop));
    store->setCurrentPresetIndexFromParameter (9);
    ASSERT_TRUE (store->savePresetToCurrentSlot());
    EXPECT_TRUE (store->getSlots()[9].loops.empty());
    test::smallLoop (*processor);
    store->applyPreset (9, false);
    EXPECT_TRUE (processor->getLoopHandles().empty());

    store->loadPresets();
    ASSERT_EQ (store->getSlots()[9].loops.size(), 1u);
    EXPECT_EQ (store->getSlots()[9].loops[0].settings.midiChannelMode, 1u);
}

// A file size limit of half the old file makes the write fail. Slot 2 in memory keeps its -6 dB
// wet level and 3 loops, both files stay byte for byte as before, and one failure line is logged.
TEST_F (PresetStoreTest, AFailedSaveChangesNothingAndSaysSo)
{
    writePresets (numberedPresetSlots());
    store->loadPresets();
    store->applyPreset (6, true);
    store->setCurrentPresetIndexFromParameter (2);
    editor->footer.wetDb = 3.0;
    const auto presetsBefore = readSettingsFile (presetsFileIn (folder));
    const auto uiBefore = readSettingsFile (uiSettingsFile());

    test::LogCapture log;
    {
        test::ScopedFileSizeLimit limit (presetsBefore->size() / 2);
        EXPECT_FALSE (store->savePresetToCurrentSlot());
    }
    EXPECT_EQ (log.countStartingWith ("[presets] failed writing "), 1u);
    EXPECT_EQ (store->getCurrentPresetIndex(), 2);
    EXPECT_EQ (store->getSlots()[2].globals.wetDb, -6.0);
    EXPECT_EQ (store->getSlots()[2].loops.size(), 3u);
    EXPECT_EQ (readSettingsFile (presetsFileIn (folder)), presetsBefore);
    EXPECT_EQ (readSettingsFile (uiSettingsFile()), uiBefore);
}

// The 1e300 s loop fails and is skipped, so only the 0.5-pan loop remains. The globals are still
// committed, but loopsReplaced is not called and the index is not persisted, even though
// persisting was asked.
TEST_F (PresetStoreTest, ALoopThatCannotBeAllocatedIsReportedAndSkipped)
{
    ASSERT_TRUE (writeSettingsFile (presetsFileIn (folder),
                                    R"([{"global":{"input_db":-4},"loops":[{"allocation_seconds":1e300},)"
                                    R"({"allocation_seconds":0.5,"pan":0.5}]}])"));
    store->loadPresets();
    test::LogCapture log;
    store->applyPreset (0, true);

    const auto lines = log.all();
    const auto report = std::find_if (lines.begin(), lines.end(), [] (const std::string& l) { return l.rfind ("[presets] apply errors:\n", 0) == 0; });
    ASSERT_NE (report, lines.end());
    EXPECT_EQ (report->rfind ("[presets] apply errors:\nloop[0]: failed to allocate loop (reason=buffer-allocation-bad_alloc, "
                              "requested_allocation_seconds=",
                              0),
               0u);
    // The header "[presets] apply errors:\n" takes 24 characters, so no newline after position 25
    // means a single error line.
    EXPECT_EQ (report->find ('\n', 25), std::string::npos); // one failed loop, one line

    ASSERT_EQ (processor->getLoopHandles().size(), 1u);
    EXPECT_EQ (processor->getLoopSettings (processor->getLoopHandles()[0])->pan, 0.5);
    EXPECT_EQ (editor->footer.inputDb, -4.0); // committed all the same
    EXPECT_EQ (store->getCurrentPresetIndex(), 0);
    EXPECT_EQ (editor->replacements, 0);
    EXPECT_FALSE (uiSettingsFile().exists());
}

// A VST3 processor always starts on slot 0, whatever ui-settings.json says: an index in range is
// only kept on disk, and indices out of range or a missing file count as no saved preset. Nothing
// is committed, and the file is not rewritten.
TEST_F (PresetStoreTest, APlugInNeverAppliesAPresetAtStartUp)
{
    writePresets (numberedPresetSlots());
    const struct
    {
        const char* stored; // ui-settings.json, or nothing
        const char* reason;
    } cases[] = {
        { R"({"last_preset_index": 5})", "last preset retained on disk only" },
        { R"({"last_preset_index": 16})", "no valid saved preset" },
        { R"({"last_preset_index": -1})", "no valid saved preset" },
        { nullptr, "no valid saved preset" },
    };
    for (const auto& c : cases)
    {
        uiSettingsFile().deleteFile();
        if (c.stored != nullptr)
        {
            ASSERT_TRUE (writeSettingsFile (uiSettingsFile(), c.stored));
        }
        const auto before = readSettingsFile (uiSettingsFile());

        auto plugIn = test::makeProcessor (juce::AudioProcessor::wrapperType_VST3);
        RecordingEditor plugInEditor (*plugIn);
        PresetStore plugInStore (*plugIn, plugInEditor, folder);
        test::LogCapture log;
        plugInStore.selectAtStartup();

        EXPECT_TRUE (log.contains (std::string ("[lifecycle] startup preset skipped; selecting init patch index=0 (") + c.reason + ")"));
        EXPECT_EQ (plugInStore.getCurrentPresetIndex(), 0);
        EXPECT_EQ (plugInStore.getSlots().size(), presetSlotCount);
        EXPECT_EQ (plugInEditor.commits, 0);
        EXPECT_EQ (readSettingsFile (uiSettingsFile()), before);
    }
}

// A standalone applies slot 5 (5%3+1 = 3 loops) and leaves the file as it was. A second store on
// the same processor skips start-up and stays on slot 0.
TEST_F (PresetStoreTest, AStandaloneAppliesTheRememberedSlotOnceWithoutRewritingIt)
{
    writePresets (numberedPresetSlots());
    ASSERT_TRUE (writeSettingsFile (uiSettingsFile(), R"({"last_preset_index": 5})"));

    auto standalone = test::makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    RecordingEditor first (*standalone);
    PresetStore firstStore (*standalone, first, folder);
    test::LogCapture log;
    firstStore.selectAtStartup();

    EXPECT_TRUE (log.contains ("[lifecycle] startup preset applying index=5"));
    EXPECT_EQ (firstStore.getCurrentPresetIndex(), 5);
    EXPECT_EQ (standalone->getLoopHandles().size(), 3u);
    EXPECT_EQ (readSettingsFile (uiSettingsFile()), R"({"last_preset_index": 5})");

    // A second editor of the same processor applies nothing.
    RecordingEditor second (*standalone);
    PresetStore secondStore (*standalone, second, folder);
    secondStore.selectAtStartup();
    EXPECT_TRUE (log.contains ("[lifecycle] startup preset skipped; selecting init patch index=0 (last preset retained on disk only)"));
    EXPECT_EQ (second.commits, 0);
    EXPECT_EQ (secondStore.getCurrentPresetIndex(), 0);
}

} // namespace
} // namespace kelo
