#pragma once

// Writes a file beside its target and renames it over the target only once
// every byte is written and flushed to disk, so a failed write never leaves a
// partial file at the target path: the target is either the complete new
// file or whatever was there before. Not for the audio thread.

#include "EngineTypes.h"

#include <cstddef>
#include <string>

namespace kelo
{

class AtomicFileWriter
{
public:
    explicit AtomicFileWriter (std::string targetPath);
    // Removes the temporary file unless it was committed.
    ~AtomicFileWriter();

    AtomicFileWriter (const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator= (const AtomicFileWriter&) = delete;

    // Creates the temporary file (with the permissions a new file at the
    // target would get). false when it cannot be created.
    bool open() noexcept;

    // false once any write has failed; later writes are skipped.
    bool write (const void* data, size_t size) noexcept;

    // ok; invalid_state when a write, the flush or the close failed;
    // invalid_argument when the target could not be replaced. The temporary
    // file is gone afterwards either way.
    EngineStatus commit() noexcept;

    // The system's error number of the first step that failed; 0 while none
    // has.
    int errorNumber() const noexcept { return error; }

private:
    void discard() noexcept;

    std::string target;
    std::string temporary;
    int descriptor = -1;
    bool failed = false;
    int error = 0;
};

} // namespace kelo
