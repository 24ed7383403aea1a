/*
 * Keeps every line logged in a test program in one process-wide buffer guarded by a mutex. The
 * framework's logger and keepLogLine both append to it, and each registered tap sees each line as
 * it is added. A gtest listener empties the buffer when a test starts and takes it when the test
 * ends. It writes the lines to stderr under a heading only when that test failed and something was
 * logged.
 */
#include "TestLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace kelo::test
{
namespace
{

class KeptLines
{
public:
    void add (const juce::String& line)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        text += line.toStdString();
        text += '\n';
        // Taps are called while the lock is held, so a tap that adds, removes or logs through this
        // buffer would lock the same std::mutex again.
        for (auto* tap : taps)
            tap->tapped (line);
    }

    void addTap (LogTap& tap)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        taps.push_back (&tap);
    }

    void removeTap (LogTap& tap)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        taps.erase (std::remove (taps.begin(), taps.end(), &tap), taps.end());
    }

    std::string take()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        std::string taken;
        // The swap hands the kept text to the caller and leaves the buffer empty in one step under
        // the lock.
        taken.swap (text);
        return taken;
    }

private:
    std::mutex mutex;
    std::string text;
    std::vector<LogTap*> taps;
};

// Never destroyed: threads a test left running may still log while the
// program exits.
KeptLines& keptLines()
{
    static auto* lines = new KeptLines();
    return *lines;
}

class KeepingLogger final : public juce::Logger
{
    void logMessage (const juce::String& message) override { keptLines().add (message); }
};

class FailureReport final : public ::testing::EmptyTestEventListener
{
    // Discards lines kept before this test began, such as those logged between tests.
    void OnTestStart (const ::testing::TestInfo&) override { keptLines().take(); }

    void OnTestEnd (const ::testing::TestInfo& info) override
    {
        auto lines = keptLines().take();
        if (! info.result()->Failed() || lines.empty())
            return;
        const auto heading = std::string ("[log] what ") + info.test_suite_name() + "." + info.name()
                             + " logged:\n";
        lines.insert (0, heading);
        // Flushing stdout first keeps gtest's own output for the test ahead of the log lines when
        // both reach the same terminal.
        std::fflush (stdout);
        std::fwrite (lines.data(), 1, lines.size(), stderr);
        std::fflush (stderr);
    }
};

// Installed before main: before any test, and before any thread that logs.
const bool installed = []
{
    static auto* logger = new KeepingLogger();
    juce::Logger::setCurrentLogger (logger);
    ::testing::UnitTest::GetInstance()->listeners().Append (new FailureReport());
    return true;
}();

} // namespace

void keepLogLine (const juce::String& line)
{
    keptLines().add (line);
}

void addLogTap (LogTap& tap)
{
    keptLines().addTap (tap);
}

void removeLogTap (LogTap& tap)
{
    keptLines().removeTap (tap);
}

} // namespace kelo::test
