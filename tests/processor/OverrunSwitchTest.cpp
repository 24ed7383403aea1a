// The overrun diagnostics switch is read once per process, so each setting
// runs in a child process: this test executable again, running only the
// child's test with the variable set.

#include "ProcessorRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

namespace kelo
{
namespace
{

constexpr const char* childMarker = "KELO_OVERRUN_TEST_CHILD";

// The child: blocks that last 64 ns at a 1 GHz block rate, so each one
// overruns. Two back to back, then the switch's variable turned the other way
// (which must change nothing), then one more after the 0.1 s quiet time.
TEST (OverrunSwitch, ChildRunsBlocksThatOverrun)
{
    if (std::getenv (childMarker) == nullptr)
        GTEST_SKIP() << "run as a child by OverrunSwitch.OneLinePerTenthOfASecondOnlyWhenSwitchedOn";

    auto processor = test::makeProcessor();
    processor->setRateAndBufferSizeDetails (1.0e9, 64);
    test::runBlock (*processor, 64, 0.1f);
    test::runBlock (*processor, 64, 0.1f);

    const char* value = std::getenv ("KELO_DEBUG_OVERRUNS");
    const bool on = value != nullptr && value[0] != '\0' && value[0] != '0';
    setenv ("KELO_DEBUG_OVERRUNS", on ? "0" : "1", 1);

    std::this_thread::sleep_for (std::chrono::milliseconds (150));
    test::runBlock (*processor, 64, 0.1f);
}

std::string ownExecutable()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
}

TEST (OverrunSwitch, OneLinePerTenthOfASecondOnlyWhenSwitchedOn)
{
    struct Case
    {
        const char* value; // null: not set
        size_t lines;
    };
    const Case cases[] = { { "1", 2 }, { "off", 2 }, { "0", 0 } };

    const std::regex line (R"(\[OVERRUN blockMs=0\.000 elapsedMs=\d+\.\d{3} ratio=\d+\.\d{2} sr=1000000000\.0 frames=64 load=\d+%\])");

    for (const auto& c : cases)
    {
        std::string command = std::string ("env -u KELO_DEBUG_OVERRUNS ") + childMarker + "=1 ";
        if (c.value != nullptr)
            command += std::string ("KELO_DEBUG_OVERRUNS=") + c.value + " ";
        command += "'" + ownExecutable() + "' --gtest_filter=OverrunSwitch.ChildRunsBlocksThatOverrun 2>&1";

        FILE* child = popen (command.c_str(), "r");
        ASSERT_NE (child, nullptr);
        std::string output;
        char chunk[4096];
        for (size_t n; (n = std::fread (chunk, 1, sizeof (chunk), child)) > 0;)
            output.append (chunk, n);
        const int status = pclose (child);
        ASSERT_EQ (status, 0) << output;
        ASSERT_NE (output.find ("[       OK ] OverrunSwitch.ChildRunsBlocksThatOverrun"), std::string::npos) << output;

        size_t overruns = 0;
        std::istringstream lines (output);
        for (std::string text; std::getline (lines, text);)
        {
            if (text.rfind ("[OVERRUN", 0) != 0)
                continue;
            ++overruns;
            EXPECT_TRUE (std::regex_match (text, line)) << text;
        }
        EXPECT_EQ (overruns, c.lines) << (c.value != nullptr ? c.value : "(not set)");
    }
}

} // namespace
} // namespace kelo
