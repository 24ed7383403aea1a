#pragma once

// A session archive's ZIP file as the archive reader's source: entries are
// looked up by exact name and read into memory, never extracted. A read
// takes no more than the entry's directory states and the caller allows,
// whatever its compressed data would inflate to, so a small entry that
// inflates to gigabytes costs no more than its stated size. Every read is
// checked against the CRC-32 the archive's directory states for the entry,
// so a damaged entry is never taken for an intact one.

#include "SessionArchiveFormat.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <vector>

namespace kelo
{

class SessionArchiveZip final : public SessionArchiveSource
{
public:
    // A file that is no readable ZIP has no entries.
    explicit SessionArchiveZip (const juce::File& archive);
    ~SessionArchiveZip() override;

    size_t entryCount() const override;
    std::optional<uint64_t> entrySize (const std::string& name) const override;
    EntryRead readEntry (const std::string& name, uint64_t maxBytes, std::string& bytes) const override;

private:
    std::unique_ptr<juce::ZipFile> zip;
    // The directory's CRC-32 of each entry, in the framework's entry order;
    // nothing for an entry whose record could not be matched to it.
    std::vector<std::optional<uint32_t>> checksums;
};

// The staged files' sizes as a ZIP of the framework's builder would hold
// them: false when the archive could pass 4 GiB, beyond which its 32-bit
// sizes and offsets (it writes no ZIP64 records) would be wrong.
bool fitsWithoutZip64 (const std::vector<std::pair<std::string, uint64_t>>& entries) noexcept;

} // namespace kelo
