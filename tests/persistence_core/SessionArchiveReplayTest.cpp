// The archives the importer's fuzzer keeps (tests/fuzz/archives) go through
// its checks in every build, without the fuzzer.

#include "fuzz/SessionArchiveOracle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace kelo
{
namespace session_archive_replay_test
{

namespace fs = std::filesystem;

TEST (SessionArchiveReplay, KeptArchivesHoldToEveryPromise)
{
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator (fs::path (KELO_FUZZ_DIR) / "archives"))
    {
        if (! entry.is_regular_file())
            continue;
        SCOPED_TRACE (entry.path().filename().string());
        std::ifstream in (entry.path(), std::ios::binary);
        const std::string bytes { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
        EXPECT_EQ (test::checkSessionArchiveInput (reinterpret_cast<const uint8_t*> (bytes.data()), bytes.size()), "");
        ++files;
    }
    EXPECT_GE (files, 5u);

    // The kept archive of two loops reads as the exporter wrote it.
    std::ifstream in (fs::path (KELO_FUZZ_DIR) / "archives" / "two-loops.bin", std::ios::binary);
    const std::string bytes { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
    const auto plan = planSessionArchive (test::decodeArchiveInput (reinterpret_cast<const uint8_t*> (bytes.data()), bytes.size()));
    ASSERT_EQ (plan.error, "");
    ASSERT_EQ (plan.loops.size(), 2u);
    EXPECT_EQ (plan.loops[0].reason, "");
    EXPECT_EQ (plan.loops[0].spans.sourceSampleRateHz, 44100u);
    EXPECT_EQ (plan.loops[1].reason, "");
    EXPECT_EQ (plan.selectedLoopIndex, 1);
}

} // namespace session_archive_replay_test
} // namespace kelo
