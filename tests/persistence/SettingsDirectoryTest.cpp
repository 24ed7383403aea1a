/*
 * Tests getSettingsDirectory and getApplicationDataDirectory against the environment. A non-empty
 * KELO_SETTINGS_DIR is used as given, with relative values and values made only of spaces resolved
 * against the working directory, and the folder is created with its parents; a file at that path
 * is still returned. An empty or unset variable leads to XDG_CONFIG_HOME/KELO, a relative
 * XDG_CONFIG_HOME gives way to HOME/.config, and a file blocking config/KELO sends the result to
 * KELO in the working directory. Each ScopedEnvironment sets a variable for its own block only.
 */
#include "SettingsDirectory.h"
#include "ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace kelo
{
namespace
{

using test::ScopedEnvironment;

// Runs each case in a fresh temporary folder that also serves as the working
// directory and as XDG_CONFIG_HOME, so nothing touches the user's own folders.
class SettingsDirectoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile only picks an unused name, so the folder is made at that name. A failing
        // ASSERT here stops the case before it runs.
        root = juce::File::createTempFile ("kelo-settings-test");
        ASSERT_TRUE (root.createDirectory().wasOk());
        // It is saved before root becomes the working directory, because TearDown must step back
        // out of root before root is deleted.
        previousWorkingDirectory = juce::File::getCurrentWorkingDirectory();
        root.setAsCurrentWorkingDirectory();
    }

    void TearDown() override
    {
        previousWorkingDirectory.setAsCurrentWorkingDirectory();
        root.deleteRecursively();
    }

    juce::File root, previousWorkingDirectory;
};

TEST_F (SettingsDirectoryTest, ConfiguredFolderIsCreatedWithItsParents)
{
    // None of the three levels exists yet, so a passing check shows that the parents were created
    // too.
    const auto wanted = root.getChildFile ("a/b/c");
    ScopedEnvironment env ("KELO_SETTINGS_DIR", wanted.getFullPathName().toStdString());

    EXPECT_EQ (getSettingsDirectory(), wanted);
    EXPECT_TRUE (wanted.isDirectory());
}

TEST_F (SettingsDirectoryTest, ConfiguredExistingFolderIsReturnedUnchanged)
{
    const auto wanted = root.getChildFile ("existing");
    ASSERT_TRUE (wanted.createDirectory().wasOk());
    ASSERT_TRUE (wanted.getChildFile ("presets.json").replaceWithText ("{}"));
    ScopedEnvironment env ("KELO_SETTINGS_DIR", wanted.getFullPathName().toStdString());

    EXPECT_EQ (getSettingsDirectory(), wanted);
    EXPECT_EQ (wanted.getChildFile ("presets.json").loadFileAsString(), "{}");
    // A single entry means the call added nothing next to the file that was already there.
    EXPECT_EQ (wanted.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST_F (SettingsDirectoryTest, ConfiguredFileIsReturnedThoughItIsNoFolder)
{
    const auto file = root.getChildFile ("not-a-folder");
    ASSERT_TRUE (file.replaceWithText ("x"));
    ScopedEnvironment env ("KELO_SETTINGS_DIR", file.getFullPathName().toStdString());

    EXPECT_EQ (getSettingsDirectory(), file);
    EXPECT_TRUE (file.existsAsFile());
    // The returned path is not checked to be a folder, so files written under it fail.
    EXPECT_FALSE (file.getChildFile ("presets.json").replaceWithText ("{}")); // writes there fail
}

TEST_F (SettingsDirectoryTest, RelativeAndBlankValuesResolveAgainstTheWorkingDirectory)
{
    const struct
    {
        const char* value;
        const char* child;
    } cases[] = {
        { "relative/settings", "relative/settings" },
        { "   ", "   " }, // blanks only are not empty: they are the name
    };

    // Because root is the working directory, each value is joined onto root. "   " becomes a
    // folder whose name is three spaces.
    for (const auto& c : cases)
    {
        ScopedEnvironment env ("KELO_SETTINGS_DIR", std::string (c.value));
        const auto folder = getSettingsDirectory();
        EXPECT_EQ (folder, root.getChildFile (c.child)) << "'" << c.value << "'";
        EXPECT_TRUE (folder.isDirectory()) << "'" << c.value << "'";
    }
}

TEST_F (SettingsDirectoryTest, EmptyOrUnsetVariableUsesTheConfigurationFolder)
{
    ScopedEnvironment xdg ("XDG_CONFIG_HOME", root.getChildFile ("config").getFullPathName().toStdString());

    // Both unset (nullopt) and set to an empty string are tested, and both must give the same
    // folder.
    for (std::optional<std::string> value : { std::optional<std::string>(), std::optional<std::string> ("") })
    {
        ScopedEnvironment env ("KELO_SETTINGS_DIR", value);
        const auto folder = getSettingsDirectory();
        EXPECT_EQ (folder, root.getChildFile ("config/KELO"));
        EXPECT_TRUE (folder.isDirectory());
    }
}

TEST_F (SettingsDirectoryTest, RelativeXdgConfigHomeIsIgnored)
{
    ScopedEnvironment xdg ("XDG_CONFIG_HOME", std::string ("relative-config"));
    ScopedEnvironment home ("HOME", root.getChildFile ("home").getFullPathName().toStdString());
    // The relative XDG value is passed over in favour of HOME/.config.
    EXPECT_EQ (getApplicationDataDirectory(), root.getChildFile ("home/.config"));
}

TEST_F (SettingsDirectoryTest, FileInTheWayFallsBackToTheWorkingDirectory)
{
    ScopedEnvironment xdg ("XDG_CONFIG_HOME", root.getChildFile ("config").getFullPathName().toStdString());
    ScopedEnvironment env ("KELO_SETTINGS_DIR", std::nullopt);
    ASSERT_TRUE (root.getChildFile ("config").createDirectory().wasOk());
    // A regular file takes the place where config/KELO would be created.
    ASSERT_TRUE (root.getChildFile ("config/KELO").replaceWithText ("in the way"));

    const auto folder = getSettingsDirectory();
    EXPECT_EQ (folder, root.getChildFile ("KELO"));
    EXPECT_TRUE (folder.isDirectory());
}

TEST_F (SettingsDirectoryTest, NothingIsCachedBetweenCalls)
{
    {
        ScopedEnvironment env ("KELO_SETTINGS_DIR", root.getChildFile ("first").getFullPathName().toStdString());
        EXPECT_EQ (getSettingsDirectory(), root.getChildFile ("first"));
    }
    ScopedEnvironment env ("KELO_SETTINGS_DIR", root.getChildFile ("second").getFullPathName().toStdString());
    // The second call sees the changed variable, so each call reads the environment again.
    EXPECT_EQ (getSettingsDirectory(), root.getChildFile ("second"));
}

} // namespace
} // namespace kelo
