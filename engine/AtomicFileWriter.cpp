/*
 * Writes a file so the target is replaced whole or not at all. open creates a unique temporary
 * file beside it, write appends to it, and commit flushes, closes and renames it over the target.
 * discard or the destructor removes it. Once a write fails, later writes refuse and commit
 * discards.
 */
#include "AtomicFileWriter.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace kelo
{

AtomicFileWriter::AtomicFileWriter (std::string targetPath) : target (std::move (targetPath)) {}

AtomicFileWriter::~AtomicFileWriter()
{
    discard();
}

bool AtomicFileWriter::open() noexcept
{
    if (descriptor >= 0 || target.empty())
        return false;

    // Shared by every writer in the process, so together with the process id each attempt names a
    // new file.
    static std::atomic<uint32_t> counter { 0 };

    // Building the name can throw, so the catch keeps the function noexcept, and the name is then
    // dropped.
    try
    {
        // O_EXCL never follows or reuses an existing name; a clash with
        // another writer's file just takes the next number.
        for (int attempt = 0; attempt < 64; ++attempt)
        {
            temporary = target + ".tmp-" + std::to_string (::getpid()) + "-"
                        + std::to_string (counter.fetch_add (1, std::memory_order_relaxed));
            descriptor = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (descriptor >= 0)
                return true;
            if (errno != EEXIST)
                break;
        }
        // Any error other than a name clash ends the loop, and 64 clashes also land here.
        error = errno;
    }
    catch (...)
    {
    }

    temporary.clear();
    return false;
}

bool AtomicFileWriter::write (const void* data, size_t size) noexcept
{
    if (descriptor < 0 || failed)
        return false;

    const auto* bytes = static_cast<const char*> (data);
    while (size > 0)
    {
        const ssize_t written = ::write (descriptor, bytes, size);
        if (written < 0)
        {
            // Interrupted calls retry, and partial writes advance and loop.
            if (errno == EINTR)
                continue;
            error = errno;
            failed = true;
            return false;
        }
        bytes += written;
        size -= static_cast<size_t> (written);
    }
    return true;
}

EngineStatus AtomicFileWriter::commit() noexcept
{
    if (descriptor < 0)
        return EngineStatus::invalidState;

    // The data reaches the disk before the rename makes it visible. error keeps the errno of the
    // first call that failed.
    const bool flushed = ! failed && ::fsync (descriptor) == 0;
    if (! failed && ! flushed)
        error = errno;
    const bool closed = ::close (descriptor) == 0;
    if (flushed && ! closed)
        error = errno;
    descriptor = -1;

    if (! flushed || ! closed)
    {
        discard();
        return EngineStatus::invalidState;
    }

    if (std::rename (temporary.c_str(), target.c_str()) != 0)
    {
        error = errno;
        discard();
        return EngineStatus::invalidArgument;
    }

    temporary.clear();
    return EngineStatus::ok;
}

void AtomicFileWriter::discard() noexcept
{
    if (descriptor >= 0)
    {
        ::close (descriptor);
        descriptor = -1;
    }

    if (! temporary.empty())
    {
        ::unlink (temporary.c_str());
        temporary.clear();
    }
}

} // namespace kelo
