// The archive's own ZIP writer against the framework's ZIP builder: for the
// same entries, levels and time the two files are the same bytes, and the
// framework's reader reads them back.

#include "ZipWriter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelo
{
namespace
{

// The comparison is byte for byte, so it holds only while both writers compress each entry alike
// at its level and lay out the local headers, central directory and end record in the same order
// with the same time and date.
TEST (ZipWriter, WritesTheBytesTheFrameworksBuilderWrites)
{
    // Audio-like floats (as a loop's WAV holds), text, silence, nothing.
    std::string audio (1 << 20, '\0');
    // The bound i + 4 <= size keeps each four-byte memcpy inside the buffer, and since 1 << 20 is
    // a multiple of 4, every byte gets written.
    for (size_t i = 0; i + 4 <= audio.size(); i += 4)
    {
        // A slow sine plus a small ramp that repeats every 97 samples gives data that compresses
        // only partly, unlike the all-zero second loop.
        const float v = 0.3f * std::sin (0.001f * static_cast<float> (i)) + 1e-4f * static_cast<float> (i % 97);
        std::memcpy (audio.data() + i, &v, 4);
    }
    // The entries cover level 9 and level 0 (stored as is), a large and a zero-length entry, and
    // names with and without a folder.
    const struct
    {
        std::string name;
        std::string bytes;
        int level;
    } entries[] = {
        { "loops/000.wav", audio, 9 },
        { "loops/000.json", R"({"engine":{"loopEndFrame":4800},"ui":{"pan":0.25}})", 9 },
        { "loops/001.wav", std::string (300000, '\0'), 9 },
        { "stored.bin", "as it is", 0 },
        { "empty.json", "", 9 },
        { "manifest.json", R"({"schemaVersion":2,"loops":[]})", 9 },
    };
    const juce::Time time (2026, 11, 14, 13, 37, 45, 0, true);

    juce::ZipFile::Builder builder;
    for (const auto& e : entries)
        builder.addEntry (new juce::MemoryInputStream (e.bytes.data(), e.bytes.size(), false), e.level,
                          juce::String::fromUTF8 (e.name.c_str()), time);
    juce::MemoryOutputStream expected;
    ASSERT_TRUE (builder.writeToStream (expected, nullptr));

    std::string written;
    // The sink appends each chunk and reports success with true; the second test shows that a
    // false return makes add fail.
    ZipWriter writer ([&written] (const void* data, size_t size) {
        written.append (static_cast<const char*> (data), size);
        return true;
    }, zipTimeWord (time), zipDateWord (time));
    for (const auto& e : entries)
    {
        CompressedZipEntry entry;
        // Compression happens apart from writing; add then takes the finished entry with its
        // sizes.
        ASSERT_TRUE (compressZipEntry (e.name, e.bytes.data(), e.bytes.size(), e.level, entry));
        ASSERT_TRUE (writer.add (entry));
    }
    ASSERT_TRUE (writer.finish());
    // bytesWritten has to agree with what actually reached the sink.
    EXPECT_EQ (writer.bytesWritten(), written.size());
    ASSERT_EQ (written.size(), expected.getDataSize());
    EXPECT_TRUE (std::memcmp (written.data(), expected.getData(), written.size()) == 0);

    juce::MemoryInputStream in (written.data(), written.size(), false);
    juce::ZipFile zip (in);
    ASSERT_EQ (zip.getNumEntries(), 6);
    // Entry 0 is the mebibyte of audio; reading it back through the framework's reader proves the
    // compressed data inflates to the original bytes.
    std::unique_ptr<juce::InputStream> first (zip.createStreamForEntry (0));
    juce::MemoryBlock read;
    first->readIntoMemoryBlock (read);
    EXPECT_EQ (read.getSize(), audio.size());
    EXPECT_TRUE (std::memcmp (read.getData(), audio.data(), audio.size()) == 0);
}

TEST (ZipWriter, AFailedWriteOrAFileBeyondFourGibibytesFails)
{
    CompressedZipEntry entry;
    ASSERT_TRUE (compressZipEntry ("a", "abc", 3, 9, entry));
    ZipWriter failing ([] (const void*, size_t) { return false; }, 0, 0);
    EXPECT_FALSE (failing.add (entry));

    ZipWriter writer ([] (const void*, size_t) { return true; }, 0, 0);
    CompressedZipEntry huge = entry;
    // 0x100000000 is 2^32, one more than a 32-bit size field can hold.
    huge.uncompressedSize = 0x100000000ull;
    EXPECT_FALSE (writer.add (huge));
    // After refusing the oversized entry, the same writer still accepts a normal one, so a refusal
    // leaves it usable.
    EXPECT_TRUE (writer.add (entry));
}

} // namespace
} // namespace kelo
