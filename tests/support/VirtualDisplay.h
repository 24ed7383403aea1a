#pragma once

// Tests that open real windows need an X display. Without one, the test runs
// itself again in a child process on a virtual display of its own
// (support/virtual_display.sh, which several tests can start at the same
// moment) and passes or fails with it; with one, it runs here.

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
    const char* display = std::getenv ("DISPLAY");
    if (display != nullptr && *display != '\0')
        return true;

    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string (info->test_suite_name()) + "." + info->name();
    const std::string command = std::string ("'") + KELO_VIRTUAL_DISPLAY + "' /proc/" + std::to_string (::getpid())
                                + "/exe --gtest_filter='" + filter + "' 2>&1";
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
