#pragma once

// A ZIP file written entry by entry, laid out as the framework's ZIP builder
// lays it out (each entry's local header with the UTF-8 name flag, the
// method, one time for all, the CRC-32 and both sizes and no extra field,
// then its data; the central directory; its end record), so that a reader
// sees the same archive. The entries are compressed apart from the writing
// (compressZipEntry, on any thread): several can be compressed at once and
// written in their order as each is ready.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelo
{

struct CompressedZipEntry
{
    std::string name;
    std::string data;           // raw deflate stream, or the bytes as they are (level 0)
    uint32_t crc = 0;
    uint64_t uncompressedSize = 0;
    bool deflated = false;
};

// Compresses size bytes at the level (0 stores them); false when zlib fails
// or memory runs out.
bool compressZipEntry (std::string name, const void* data, size_t size, int level, CompressedZipEntry& out) noexcept;

// An entry time in the two 16-bit words the builder writes for it (the
// seconds stored as they are, not halved, as the builder stores them).
uint16_t zipTimeWord (const juce::Time& time) noexcept;
uint16_t zipDateWord (const juce::Time& time) noexcept;

class ZipWriter
{
public:
    // write: appends bytes to the file, false when that failed. dosTime and
    // dosDate: the entries' time in the ZIP's packed form.
    ZipWriter (std::function<bool (const void*, size_t)> write, uint16_t dosTime, uint16_t dosDate);

    // Writes the entry's local header and data. False when a write failed or
    // the file would pass 4 GiB (no ZIP64 records are written).
    bool add (const CompressedZipEntry& entry);
    // Writes the central directory and its end record.
    bool finish();

    uint64_t bytesWritten() const noexcept { return position; }

private:
    struct Record
    {
        std::string name;
        uint32_t crc, compressedSize, uncompressedSize, offset;
        bool deflated;
    };

    bool put (const std::string& bytes);
    std::string flagsAndSizes (const Record& r) const;

    std::function<bool (const void*, size_t)> write;
    uint16_t time, date;
    uint64_t position = 0;
    std::vector<Record> records;
};

} // namespace kelo
