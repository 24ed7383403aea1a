// Leftovers of killed writers: the settings folder's temporary files and the
// archive's staging folders are removed once the process that made them is
// gone, and left alone while it runs.

#include "StaleFiles.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace kelo
{
namespace
{

// The id of a process that has ended.
pid_t endedProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit (0);
    int status = 0;
    ::waitpid (child, &status, 0);
    return child;
}

TEST (StaleFiles, LeftoversOfEndedProcessesGoAndThoseOfRunningOnesStay)
{
    const auto root = juce::File::createTempFile ("kelo-stale-files");
    const auto settings = root.getChildFile ("settings");
    const auto temp = root.getChildFile ("temp");
    ASSERT_TRUE (settings.createDirectory().wasOk() && temp.createDirectory().wasOk());
    const auto ended = juce::String (endedProcess());
    const auto running = juce::String (::getpid());

    const struct
    {
        juce::File file;
        bool folder;
        bool removed;
    } cases[] = {
        { settings.getChildFile ("presets.json.tmp-" + ended + "-3"), false, true },
        { settings.getChildFile ("ui-settings.json.tmp-" + ended + "-0"), false, true },
        { settings.getChildFile ("presets.json.tmp-" + running + "-1"), false, false },
        { settings.getChildFile ("presets.json.tmp-1-2"), false, false }, // the init process
        { settings.getChildFile ("presets.json"), false, false },
        { settings.getChildFile ("notes.tmp-x-1"), false, false },
        { temp.getChildFile ("kelo-" + ended + "-5f3a_kelo_session_archive_tmp"), true, true },
        { temp.getChildFile ("kelo-" + running + "-77_kelo_session_archive_tmp"), true, false },
        { temp.getChildFile ("temp_1a2bkelo_session_archive_tmp"), true, false }, // names no process
        { temp.getChildFile ("kelo-" + ended + "-5f3a"), true, false },
    };
    int expected = 0;
    for (const auto& c : cases)
    {
        if (c.folder)
            ASSERT_TRUE (c.file.getChildFile ("loops").createDirectory().wasOk()
                         && c.file.getChildFile ("loops/000.wav").replaceWithText ("x"));
        else
            ASSERT_TRUE (c.file.replaceWithText ("x"));
        expected += c.removed ? 1 : 0;
    }

    EXPECT_EQ (removeStaleTemporaryFiles (settings, temp), expected);
    for (const auto& c : cases)
        EXPECT_EQ (c.file.exists(), ! c.removed) << c.file.getFileName();
    EXPECT_EQ (removeStaleTemporaryFiles (settings, temp), 0);
    root.deleteRecursively();
}

} // namespace
} // namespace kelo
