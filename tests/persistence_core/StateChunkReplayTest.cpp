#include "fuzz/StateChunkOracle.h"
#include "fuzz/StateDocumentOracle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace kelo
{
namespace
{

namespace fs = std::filesystem;

std::vector<uint8_t> readFile (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

std::vector<fs::path> filesIn (const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator (folder))
        if (entry.is_regular_file())
            files.push_back (entry.path());
    return files;
}

// The fuzzer's seeds and every kept crashing or edge input go through the
// fuzz target's own checks in every build, without the fuzzer.
TEST (StateChunkReplay, SeedCorpusHoldsToEveryPromise)
{
    const auto files = filesIn (fs::path (KELO_FUZZ_DIR) / "corpus");
    ASSERT_FALSE (files.empty());

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.filename().string());
        const auto bytes = readFile (file);
        EXPECT_EQ (test::checkStateChunkInput (bytes.data(), bytes.size()), "");

        DecodedState decoded;
        EXPECT_TRUE (decodeStateChunk (bytes.data(), bytes.size(), decoded)) << "a seed that does not decode explores little";
    }
}

// Kept inputs are named "accept-..." or "reject-..." by the outcome they must have.
TEST (StateChunkReplay, KeptInputsDecodeOrFailAsNamed)
{
    const auto files = filesIn (fs::path (KELO_FUZZ_DIR) / "regressions");
    ASSERT_FALSE (files.empty());

    for (const auto& file : files)
    {
        const auto name = file.filename().string();
        SCOPED_TRACE (name);
        const bool accept = name.rfind ("accept-", 0) == 0;
        ASSERT_TRUE (accept || name.rfind ("reject-", 0) == 0) << "name a kept input by its outcome";

        const auto bytes = readFile (file);
        EXPECT_EQ (test::checkStateChunkInput (bytes.data(), bytes.size()), "");

        DecodedState decoded;
        EXPECT_EQ (decodeStateChunk (bytes.data(), bytes.size(), decoded), accept);
    }
}

// The kept documents go through the reader's checks, and are read or
// refused as their names say.
TEST (StateDocumentReplay, KeptDocumentsAreReadOrRefusedAsNamed)
{
    const auto files = filesIn (fs::path (KELO_FUZZ_DIR) / "documents");
    ASSERT_FALSE (files.empty());

    for (const auto& file : files)
    {
        const auto name = file.filename().string();
        SCOPED_TRACE (name);
        const bool accept = name.rfind ("accept-", 0) == 0;
        ASSERT_TRUE (accept || name.rfind ("reject-", 0) == 0) << "name a kept document by its outcome";

        const auto bytes = readFile (file);
        EXPECT_EQ (test::checkStateDocumentInput (bytes.data(), bytes.size()), "");
        const auto read = readJsonDocument (std::string_view (reinterpret_cast<const char*> (bytes.data()), bytes.size()));
        EXPECT_EQ (read.ok(), accept) << read.reason();
    }
}

} // namespace
} // namespace kelo
