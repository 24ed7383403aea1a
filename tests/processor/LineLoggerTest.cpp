#include "CapturedStandardError.h"
#include "LineLogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace kelo
{
namespace
{

// Six threads log through the framework's logger and one prints to standard
// error directly (as the overrun and head traces do), all released at once,
// with lines of many lengths, a few of them longer than a pipe's atomic write.
TEST (LineLogger, LinesFromSeveralThreadsAtOnceArriveWhole)
{
    // As at the plug-in's entry: no logger yet (an earlier test's entry may
    // have installed one already).
    auto* const previous = juce::Logger::getCurrentLogger();
    juce::Logger::setCurrentLogger (nullptr);
    installLineLogger();
    ASSERT_NE (juce::Logger::getCurrentLogger(), nullptr);

    constexpr int loggerThreads = 6;
    constexpr int linesPerThread = 400;
    const auto lineText = [] (int thread, int n)
    {
        const auto padding = static_cast<size_t> (n % 50 == 49 ? 6000 : (n * 37) % 200);
        return "[save] thread=" + std::to_string (thread) + " n=" + std::to_string (n) + " "
               + std::string (padding, static_cast<char> ('a' + thread));
    };

    std::map<std::string, int> expected;
    test::CapturedStandardError captured;
    {
        std::atomic<bool> go { false };
        std::vector<std::thread> threads;
        for (int t = 0; t <= loggerThreads; ++t)
        {
            threads.emplace_back ([&, t]
                                  {
                                      while (! go.load())
                                          std::this_thread::yield();
                                      for (int n = 0; n < linesPerThread; ++n)
                                      {
                                          const auto text = lineText (t, n);
                                          if (t == loggerThreads)
                                              std::fprintf (stderr, "%s\n", text.c_str());
                                          else
                                              juce::Logger::writeToLog (text);
                                      }
                                  });
            for (int n = 0; n < linesPerThread; ++n)
                ++expected[lineText (t, n)];
        }
        go = true;
        for (auto& thread : threads)
            thread.join();
    }
    const auto text = captured.read();
    juce::Logger::setCurrentLogger (previous);

    std::map<std::string, int> seen;
    std::istringstream lines (text);
    int broken = 0;
    for (std::string line; std::getline (lines, line);)
    {
        if (line.find ("thread=") == std::string::npos)
            continue; // another test's leftover thread may log here too
        if (expected.count (line) == 0 && ++broken <= 3)
            ADD_FAILURE() << "a line not logged as such: " << line.substr (0, 160);
        ++seen[line];
    }
    EXPECT_EQ (broken, 0);
    int missing = 0;
    for (const auto& [line, count] : expected)
        if (seen[line] != count)
            ++missing;
    EXPECT_EQ (missing, 0) << "of " << expected.size() << " lines";
    ASSERT_FALSE (text.empty());
    EXPECT_EQ (text.back(), '\n');
}

} // namespace
} // namespace kelo
