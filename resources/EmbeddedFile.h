#pragma once

// A file compiled into the program as constant data. Bundles of them are
// generated at build time by kelo_embed_files (cmake/KeloEmbed.cmake); each
// bundle's rows are sorted by path in ascending byte order.

#include <cstddef>
#include <string_view>

namespace kelo
{

struct EmbeddedFile
{
    std::string_view path; // "/" followed by the path below the bundle's base folder
    std::string_view data; // the file's bytes exactly as stored
};

struct EmbeddedBundle
{
    const EmbeddedFile* files = nullptr;
    std::size_t count = 0;

    const EmbeddedFile* begin() const noexcept { return files; }
    const EmbeddedFile* end() const noexcept { return files + count; }

    // Byte-for-byte lookup of a row's path; nullptr when absent.
    const EmbeddedFile* find (std::string_view path) const noexcept
    {
        for (const auto& file : *this)
            if (file.path == path)
                return &file;
        return nullptr;
    }
};

} // namespace kelo
