#include "SessionArchiveZip.h"

#include <algorithm>

namespace kelo
{

SessionArchiveZip::SessionArchiveZip (const juce::File& archive) : zip (std::make_unique<juce::ZipFile> (archive)) {}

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
    const auto* entry = zip->getEntry (juce::String::fromUTF8 (name.c_str()), false);
    if (entry == nullptr)
        return EntryRead::missing;
    const auto stated = static_cast<uint64_t> (std::max<juce::int64> (entry->uncompressedSize, 0));
    if (stated > maxBytes)
        return EntryRead::tooLarge;

    std::unique_ptr<juce::InputStream> stream (zip->createStreamForEntry (*entry));
    if (stream == nullptr)
        return EntryRead::unreadable;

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
