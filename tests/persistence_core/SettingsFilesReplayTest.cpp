// The settings files the fuzzer keeps (tests/fuzz/settings) go through its
// checks in every build, without the fuzzer.

#include "fuzz/SettingsFilesOracle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace kelo
{
namespace
{

namespace fs = std::filesystem;

TEST (SettingsFilesReplay, KeptFilesHoldToEveryPromise)
{
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator (fs::path (KELO_FUZZ_DIR) / "settings"))
    {
        if (! entry.is_regular_file())
            continue;
        SCOPED_TRACE (entry.path().filename().string());
        std::ifstream in (entry.path(), std::ios::binary);
        const std::string text { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
        EXPECT_EQ (test::checkSettingsFileInput (reinterpret_cast<const uint8_t*> (text.data()), text.size()), "");
        ++files;
    }
    EXPECT_GE (files, 4u);
}

} // namespace
} // namespace kelo
