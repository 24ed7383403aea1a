// presets.json and ui-settings.json as files in a temporary settings folder:
// their log lines, atomic replacement (a failed write leaves the old file
// byte for byte), folders that cannot be written, and damaged files.

#include "PresetsFile.h"
#include "ScopedEnvironment.h"
#include "ScopedFileSizeLimit.h"
#include "TestLog.h"
#include "SettingsFile.h"
#include "UiSettingsFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelo
{
namespace
{

// Keeps the framework logger's lines while alive.
class LogLines : public juce::Logger
{
public:
    // The previous logger is captured by the member initializer before this body runs, and the
    // destructor puts it back, so nested instances unwind in reverse order.
    LogLines() { juce::Logger::setCurrentLogger (this); }
    ~LogLines() override { juce::Logger::setCurrentLogger (previous); }
    void logMessage (const juce::String& message) override
    {
        // Each message is handed to test::keepLogLine as well as recorded here.
        test::keepLogLine (message);
        lines.push_back (message.toStdString());
    }
    std::vector<std::string> lines;

private:
    juce::Logger* const previous = juce::Logger::getCurrentLogger();
};

class SettingsFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("kelo-settings-files");
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }

    void TearDown() override { folder.deleteRecursively(); }

    std::string path (const juce::File& file) const { return file.getFullPathName().toStdString(); }

    // Lists names in the folder without recursing, both files and folders, in the iterator's
    // order. The tests compare only lists of zero or one entry, so that order never matters.
    std::vector<std::string> folderEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
            names.push_back (entry.getFile().getFileName().toStdString());
        return names;
    }

    juce::File folder;
};

//==============================================================================
TEST_F (SettingsFiles, AFailedWriteLeavesTheOldFileByteForByteAndNoTemporaryFile)
{
    const auto file = folder.getChildFile ("settings.json");
    const std::string old = "old contents\r\n";
    ASSERT_TRUE (writeSettingsFile (file, old));

    {
        // With a 64-byte limit, the 4096-byte write fails part way through. The limit lasts only
        // for this block.
        test::ScopedFileSizeLimit limit (64);
        EXPECT_FALSE (writeSettingsFile (file, std::string (4096, 'x')));
    }
    EXPECT_EQ (readSettingsFile (file), old);
    // Only settings.json is left, so no temporary file survives the failed write.
    EXPECT_EQ (folderEntries(), std::vector<std::string> { "settings.json" });

    // With the limit gone, writes succeed again over the same file.
    EXPECT_TRUE (writeSettingsFile (file, "new"));
    EXPECT_EQ (readSettingsFile (file), "new");
}

TEST_F (SettingsFiles, WritingCreatesMissingFoldersAndFailsWhereNoneCanBe)
{
    const auto nested = folder.getChildFile ("a/b/settings.json");
    EXPECT_TRUE (writeSettingsFile (nested, "x"));
    EXPECT_EQ (readSettingsFile (nested), "x");

    // A regular file where the folder should be: nothing can be created.
    const auto blocker = folder.getChildFile ("blocker");
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));
    // The parent is a regular file, so no folder can be made, and the blocker's text stays as it
    // was.
    EXPECT_FALSE (writeSettingsFile (blocker.getChildFile ("settings.json"), "x"));
    EXPECT_EQ (blocker.loadFileAsString(), "not a folder");

    // A folder where the file should be is not replaced.
    ASSERT_TRUE (folder.getChildFile ("taken").createDirectory().wasOk());
    EXPECT_FALSE (writeSettingsFile (folder.getChildFile ("taken"), "x"));
    EXPECT_TRUE (folder.getChildFile ("taken").isDirectory());
    // A missing file reads as nullopt, not as an empty string.
    EXPECT_EQ (readSettingsFile (folder.getChildFile ("missing")), std::nullopt);
}

//==============================================================================
TEST_F (SettingsFiles, PresetsLoadLogsWhatItMetAndAlwaysGivesSixteenSlots)
{
    const auto file = presetsFileIn (folder);
    const auto p = path (file);
    const std::string good = R"({"global":{"dry_db":-2},"loops":[{}]})";
    const auto kept = file.getSiblingFile ("presets.json.unreadable");
    const auto keptLine = "[presets] kept the unreadable file as " + path (kept);
    // Entry 0 is good, entry 1 has an array for its globals, and the loop adds 18 good entries for
    // indices 2 to 19, making 20. Slot 0 takes -2 from entry 0, entry 1 is skipped and logged, and
    // entries past 16 are dropped.
    std::string twenty = "[" + good + R"(,{"global":[],"loops":[]})";
    for (int i = 2; i < 20; ++i)
        twenty += "," + good;
    twenty += "]";

    // Each case holds the file text (empty means no file at all), the log lines expected in order,
    // and slot 0's dry dB, which stays at the default -6 whenever nothing is read. A megabyte of
    // '[' and a number like 1e999 are logged the same way as a wrong root, and the file is kept.
    const struct
    {
        std::string text; // nothing: no file
        std::vector<std::string> lines;
        double slot0DryDb;
    } cases[] = {
        { {}, { "[presets][debug] presets file not found, using defaults: " + p }, -6.0 },
        { "[]", { "[presets][debug] loaded presets file: " + p + " entries=0" }, -6.0 },
        { "{}", { "[presets] invalid JSON root, expected array: " + p, keptLine }, -6.0 },
        { "[{]", { "[presets] invalid JSON root, expected array: " + p, keptLine }, -6.0 },
        { std::string (1 << 20, '['), { "[presets] invalid JSON root, expected array: " + p, keptLine }, -6.0 },
        { "[" + good + ",1e999]", { "[presets] invalid JSON root, expected array: " + p, keptLine }, -6.0 },
        { twenty,
          { "[presets][debug] loaded presets file: " + p + " entries=20", "[presets] skipped malformed preset[1]",
            "[presets] ignoring extra entries beyond 16" },
          -2.0 },
    };

    for (const auto& c : cases)
    {
        // The file and its kept copy are both removed each round, so one case's leftovers cannot
        // satisfy the next.
        file.deleteFile();
        if (! c.text.empty())
        {
            ASSERT_TRUE (writeSettingsFile (file, c.text));
        }

        kept.deleteFile();
        // The logger is created after the file is written, so only the load's own lines are
        // caught.
        LogLines log;
        const auto slots = loadPresetsFile (file);
        EXPECT_EQ (log.lines, c.lines) << c.text.substr (0, 40);
        // What could not be read is kept for the user, byte for byte.
        if (log.lines.back() == keptLine)
            EXPECT_EQ (readSettingsFile (kept), c.text);
        else
            EXPECT_FALSE (kept.exists());
        // Sixteen slots come back in every case.
        ASSERT_EQ (slots.size(), presetSlotCount);
        EXPECT_EQ (slots[0].globals.dryDb, c.slot0DryDb);
        // Slot 1 stays at the default even in the twenty-entry case: the skipped entry leaves its
        // slot empty instead of moving the later entries up.
        EXPECT_EQ (slots[1].globals.dryDb, -6.0);
        // Slot names count from 1 and use two digits, as the saved text's "Preset 01" shows.
        EXPECT_EQ (slots[15].name, "Preset 16");
    }
}

TEST_F (SettingsFiles, PresetsSavedAreLoadedBackAndAFailedSaveKeepsTheOldFile)
{
    // The folder does not exist yet, so the load gives defaults and the save has to create the
    // folder.
    const auto file = presetsFileIn (folder.getChildFile ("not-yet"));
    auto slots = loadPresetsFile (file);
    slots[3].globals.wetDb = -12.5;
    slots[3].loops[0].settings.playbackRate = -0.5;

    ASSERT_TRUE (savePresetsFile (file, slots));
    const auto written = readSettingsFile (file);
    ASSERT_TRUE (written.has_value());
    // The presets are saved as one line with no CR or LF, starting with the first slot's name.
    EXPECT_EQ (written->find_first_of ("\r\n"), std::string::npos);
    EXPECT_EQ (written->rfind ("[{\"name\":\"Preset 01\",", 0), 0u);

    const auto back = loadPresetsFile (file);
    EXPECT_EQ (back[3].globals.wetDb, -12.5);
    EXPECT_EQ (back[3].loops[0].settings.playbackRate, -0.5);

    slots[3].globals.wetDb = 0.0;
    LogLines log;
    {
        // Half the size of the last file is not enough for the new one, so the save fails and the
        // file must still equal written.
        test::ScopedFileSizeLimit limit (written->size() / 2);
        EXPECT_FALSE (savePresetsFile (file, slots));
    }
    EXPECT_EQ (log.lines, std::vector<std::string> { "[presets] failed writing " + path (file) });
    EXPECT_EQ (readSettingsFile (file), written);
}

//==============================================================================
TEST_F (SettingsFiles, UiSettingsWithoutAFileGiveDefaultsAndWriteNothing)
{
    const UiSettingsFile settings (folder);
    LogLines log;
    // With no file, these defaults come back: -1, show help true, and the smile theme.
    EXPECT_EQ (settings.loadLastPresetIndex(), -1);
    EXPECT_TRUE (settings.loadShowHelpOnStartup());
    EXPECT_EQ (settings.loadTheme(), uiThemeSmile);
    EXPECT_TRUE (log.lines.empty());
    EXPECT_TRUE (folderEntries().empty());
}

TEST_F (SettingsFiles, UiSettingsReadersLogOddValues)
{
    const UiSettingsFile settings (folder);
    const struct
    {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        { R"({"show_help_on_startup": "false", "theme": "blue"})",
          { "[ui-settings] invalid show_help_on_startup value, defaulting to true.",
            "[theme] unknown theme 'blue', defaulting to smile mode." } },
        { R"({"theme": 1})", { "[theme] unknown theme '1', defaulting to smile mode." } },
        { R"({"theme": " Light "})", {} },
        { "[1]",
          { "[ui-settings] invalid JSON, using defaults.", "[ui-settings] invalid JSON, using defaults.",
            "[ui-settings] invalid JSON, using defaults." } },
    };
    for (const auto& c : cases)
    {
        // The file is rewritten before each case, and the logger is created afterwards, so each
        // case counts only its three reads.
        ASSERT_TRUE (writeSettingsFile (settings.getFile(), c.text));
        LogLines log;
        settings.loadShowHelpOnStartup();
        settings.loadTheme();
        settings.loadLastPresetIndex();
        // Each load reads the file again and logs for itself, so a non-object root like [1] gives
        // one line per reader, three in all. " Light " gives no line.
        EXPECT_EQ (log.lines, c.lines) << c.text;
    }
}

TEST_F (SettingsFiles, UiSettingsSavesKeepOtherKeysInTheirOrder)
{
    const UiSettingsFile settings (folder);
    ASSERT_TRUE (writeSettingsFile (settings.getFile(), R"({"theme": "dark", "window": {"w": 800}, "z": [1]})"));

    // Each save reads the file, sets one key and writes it back. Keys already there keep their
    // places, new keys are appended in the order they were first saved, and the text uses
    // two-space indents and CRLF.
    settings.saveLastPresetIndex (5);
    settings.saveShowHelpOnStartup (false);
    settings.saveTheme (uiThemeLight);
    EXPECT_EQ (readSettingsFile (settings.getFile()),
               "{\r\n  \"theme\": \"light\",\r\n  \"window\": {\r\n    \"w\": 800\r\n  },\r\n  \"z\": [\r\n    1\r\n  ],\r\n"
               "  \"last_preset_index\": 5,\r\n  \"show_help_on_startup\": false\r\n}");
    EXPECT_EQ (settings.loadLastPresetIndex(), 5);
    EXPECT_FALSE (settings.loadShowHelpOnStartup());
    EXPECT_EQ (settings.loadTheme(), uiThemeLight);
}

TEST_F (SettingsFiles, UiSettingsSaveIntoAnInvalidFileKeepsOnlyTheNewKey)
{
    const UiSettingsFile settings (folder);
    // Truncated JSON is logged once and replaced by an empty object, so the dark theme is lost.
    ASSERT_TRUE (writeSettingsFile (settings.getFile(), "{\"theme\": \"dark\","));
    LogLines log;
    settings.saveLastPresetIndex (2);
    EXPECT_EQ (log.lines, std::vector<std::string> { "[ui-settings] invalid JSON, using defaults." });
    EXPECT_EQ (readSettingsFile (settings.getFile()), "{\r\n  \"last_preset_index\": 2\r\n}");
}

TEST_F (SettingsFiles, UiSettingsFailedWritesAreLoggedAndChangeNothing)
{
    const UiSettingsFile settings (folder);
    settings.saveTheme (uiThemeDark);
    const auto before = readSettingsFile (settings.getFile());

    LogLines log;
    {
        // Four bytes cannot hold the file, so the save fails, logs once and leaves before intact.
        test::ScopedFileSizeLimit limit (4);
        settings.saveLastPresetIndex (9);
    }
    EXPECT_EQ (log.lines, std::vector<std::string> { "[ui-settings] failed writing " + path (settings.getFile()) });
    EXPECT_EQ (readSettingsFile (settings.getFile()), before);

    // A settings folder that cannot exist.
    const auto blocker = folder.getChildFile ("blocker");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    // Its folder would sit under a regular file, so it can never be created.
    const UiSettingsFile nowhere (blocker.getChildFile ("settings"));
    log.lines.clear();
    EXPECT_FALSE (nowhere.write (Json::object()));
    nowhere.saveShowHelpOnStartup (false);
    // write and the save give two lines between them, and the load after that still returns the
    // default.
    EXPECT_EQ (log.lines.size(), 2u);
    EXPECT_TRUE (nowhere.loadShowHelpOnStartup());
}

TEST_F (SettingsFiles, UiSettingsFollowTheSettingsDirectoryWhenNoFolderIsGiven)
{
    const auto elsewhere = folder.getChildFile ("configured");
    {
        test::ScopedEnvironment env ("KELO_SETTINGS_DIR", elsewhere.getFullPathName().toStdString());
        // A UiSettingsFile made without a folder takes KELO_SETTINGS_DIR. The value is then read
        // back through an explicit folder after the variable's block has ended.
        UiSettingsFile().saveLastPresetIndex (7);
    }
    EXPECT_EQ (UiSettingsFile (elsewhere).loadLastPresetIndex(), 7);
}

} // namespace
} // namespace kelo
