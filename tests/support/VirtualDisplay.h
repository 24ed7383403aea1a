#pragma once

// Tests that open real windows, dialogs or move the pointer need an X
// display of their own: the test runs itself again in a child process on a
// virtual display started for it (support/virtual_display.sh, which several
// tests can start at the same moment) and passes or fails with it. Nothing
// it does reaches the display of the session the tests were started in,
// nor another test's windows. With KELO_TEST_USE_DISPLAY=1 the child runs
// on the display the program was started with instead (TestDisplay.h).

#include "TestDisplay.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace kelo::test
{

// True when the caller should run the test body here; otherwise the test was
// run in the child and its verdict reported.
inline bool runWithDisplay()
{
    if (onOwnDisplay())
        return true;

    const auto quoted = [] (const std::string& text) {
        std::string result = "'";
        for (const char c : text)
            result += c == '\'' ? std::string ("'\\''") : std::string (1, c);
        return result + "'";
    };
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string (info->test_suite_name()) + "." + info->name();
    // The script is handed the starting display for KELO_TEST_USE_DISPLAY.
    const std::string command = "env DISPLAY=" + quoted (startingDisplay()) + " " + quoted (KELO_VIRTUAL_DISPLAY)
                                + " /proc/" + std::to_string (::getpid()) + "/exe --gtest_filter=" + quoted (filter)
                                + " 2>&1";
    std::string output;
    if (FILE* pipe = ::popen (command.c_str(), "r"))
    {
        std::array<char, 4096> chunk {};
        while (std::fgets (chunk.data(), static_cast<int> (chunk.size()), pipe) != nullptr)
            output += chunk.data();
        const int status = ::pclose (pipe);
        EXPECT_EQ (status, 0) << output;
        EXPECT_NE (output.find ("[  PASSED  ] 1 test"), std::string::npos) << output;
    }
    else
    {
        ADD_FAILURE() << "could not start the virtual display";
    }
    return false;
}

} // namespace kelo::test
