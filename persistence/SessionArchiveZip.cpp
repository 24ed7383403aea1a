#include "SessionArchiveZip.h"

#include <zlib.h>

#include <algorithm>

namespace kelo
{
namespace
{

uint32_t u32At (const uint8_t* p) noexcept
{
    return static_cast<uint32_t> (p[0]) | static_cast<uint32_t> (p[1]) << 8 | static_cast<uint32_t> (p[2]) << 16
           | static_cast<uint32_t> (p[3]) << 24;
}

uint16_t u16At (const uint8_t* p) noexcept
{
    return static_cast<uint16_t> (p[0] | p[1] << 8);
}

struct DirectoryRecord
{
    std::string name;
    uint32_t crc = 0;
    uint32_t uncompressedSize = 0;
};

// The central directory's records as the ZIP's end record points to them:
// the last end record within the file's final MiB, and its directory offset
// (or the one 4 bytes before it, which some writers state instead). Empty
// when there is none or it cannot be read.
std::vector<DirectoryRecord> readDirectory (const juce::File& archive)
{
    std::vector<DirectoryRecord> records;
    juce::FileInputStream in (archive);
    if (! in.openedOk())
        return records;
    const juce::int64 length = in.getTotalLength();
    const juce::int64 tailStart = std::max<juce::int64> (0, length - (1 << 20) - 22);
    std::vector<uint8_t> tail (static_cast<size_t> (length - tailStart));
    if (tail.size() < 22 || ! in.setPosition (tailStart)
        || in.read (tail.data(), static_cast<int> (tail.size())) != static_cast<int> (tail.size()))
        return records;

    size_t end = tail.size() - 22 + 1;
    while (end-- > 0)
        if (u32At (tail.data() + end) == 0x06054b50)
            break;
    if (end == static_cast<size_t> (-1))
        return records;

    const uint16_t count = u16At (tail.data() + end + 10);
    juce::int64 offset = u32At (tail.data() + end + 16);
    uint8_t header[46];
    const auto recordAt = [&in, &header] (juce::int64 at) {
        return in.setPosition (at) && in.read (header, 4) == 4 && u32At (header) == 0x02014b50;
    };
    if (count > 0 && ! recordAt (offset) && offset >= 4 && recordAt (offset - 4))
        offset -= 4;
    if (! in.setPosition (offset))
        return records;

    juce::BufferedInputStream buffered (in, 32768);
    for (uint16_t i = 0; i < count; ++i)
    {
        if (buffered.read (header, 46) != 46 || u32At (header) != 0x02014b50)
            break;
        const uint16_t nameLength = u16At (header + 28);
        std::string name (nameLength, '\0');
        if (buffered.read (name.data(), nameLength) != nameLength)
            break;
        const juce::int64 skip = u16At (header + 30) + u16At (header + 32);
        if (! buffered.setPosition (buffered.getPosition() + skip))
            break;
        records.push_back ({ std::move (name), u32At (header + 16), u32At (header + 24) });
    }
    return records;
}

} // namespace

SessionArchiveZip::SessionArchiveZip (const juce::File& archive) : zip (std::make_unique<juce::ZipFile> (archive))
{
    // Each of the framework's entries gets the checksum of the directory
    // record it was made from: the same position, name and size.
    const auto records = readDirectory (archive);
    checksums.resize (static_cast<size_t> (std::max (zip->getNumEntries(), 0)));
    for (size_t i = 0; i < checksums.size() && i < records.size(); ++i)
    {
        const auto* entry = zip->getEntry (static_cast<int> (i));
        const auto& record = records[i];
        if (entry != nullptr && entry->uncompressedSize == static_cast<juce::int64> (record.uncompressedSize)
            && entry->filename == juce::String::fromUTF8 (record.name.data(), static_cast<int> (record.name.size())))
            checksums[i] = record.crc;
    }
}

SessionArchiveZip::~SessionArchiveZip() = default;

size_t SessionArchiveZip::entryCount() const
{
    return static_cast<size_t> (std::max (zip->getNumEntries(), 0));
}

std::optional<uint64_t> SessionArchiveZip::entrySize (const std::string& name) const
{
    const auto* entry = zip->getEntry (juce::String::fromUTF8 (name.c_str()), false);
    if (entry == nullptr)
        return std::nullopt;
    return static_cast<uint64_t> (std::max<juce::int64> (entry->uncompressedSize, 0));
}

EntryRead SessionArchiveZip::readEntry (const std::string& name, uint64_t maxBytes, std::string& bytes) const
{
    bytes.clear();
    const int index = zip->getIndexOfFileName (juce::String::fromUTF8 (name.c_str()), false);
    const auto* entry = zip->getEntry (index);
    if (entry == nullptr)
        return EntryRead::missing;
    const auto stated = static_cast<uint64_t> (std::max<juce::int64> (entry->uncompressedSize, 0));
    if (stated > maxBytes)
        return EntryRead::tooLarge;

    std::unique_ptr<juce::InputStream> stream (zip->createStreamForEntry (index));
    if (stream == nullptr)
        return EntryRead::unreadable;
    uLong crc = crc32 (0, Z_NULL, 0);

    // Grown as data arrives, not reserved from the stated size: a directory
    // may state more than the entry holds.
    try
    {
        char block[65536];
        for (;;)
        {
            const auto got = stream->read (block, static_cast<int> (sizeof (block)));
            if (got <= 0)
                break;
            if (bytes.size() + static_cast<size_t> (got) > stated)
            {
                bytes.clear();
                return EntryRead::tooLarge; // inflates past what it states
            }
            bytes.append (block, static_cast<size_t> (got));
            crc = crc32 (crc, reinterpret_cast<const Bytef*> (block), static_cast<uInt> (got));
        }
    }
    catch (const std::bad_alloc&)
    {
        bytes.clear();
        return EntryRead::tooLarge;
    }
    if (bytes.size() != stated)
    {
        bytes.clear();
        return EntryRead::unreadable; // damaged or cut short
    }
    const auto& expected = checksums[static_cast<size_t> (index)];
    if (! expected || *expected != static_cast<uint32_t> (crc))
    {
        bytes.clear();
        return EntryRead::corrupt;
    }
    return EntryRead::ok;
}

bool fitsWithoutZip64 (const std::vector<std::pair<std::string, uint64_t>>& entries) noexcept
{
    // Deflate's worst case adds 5 bytes per 16 KiB block to incompressible
    // data; each entry also has a local header, a data descriptor and a
    // directory record with its name twice. Leave a margin besides.
    constexpr uint64_t limit = 0xFFFFFFFFull - (1ull << 20);
    uint64_t total = 22; // the directory's end record
    for (const auto& [name, size] : entries)
    {
        const uint64_t stored = size + (size / 16384 + 1) * 5;
        const uint64_t records = 30 + 16 + 46 + 2 * static_cast<uint64_t> (name.size());
        if (stored > limit || total > limit - stored - records)
            return false;
        total += stored + records;
    }
    return true;
}

} // namespace kelo
