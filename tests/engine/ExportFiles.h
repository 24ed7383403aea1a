/*
 * Supports tests of loop export files. ScratchFolder creates a unique directory under the system
 * temp path with mkdtemp and removes it, with everything inside, when it goes out of scope.
 * readBytes and readText load a whole file, and le32 reads a little-endian 32-bit field from the
 * loaded bytes.
 */
#pragma once

// Scratch folders and file readers for the tests of the loop export files.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <stdlib.h>

namespace kelo::test
{

// A fresh folder per test, removed afterwards.
class ScratchFolder
{
public:
    ScratchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelo-export-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX inside the string's own buffer, so afterwards
        // pattern holds the name of the created directory.
        if (::mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("mkdtemp failed");
        folder = pattern;
    }

    ~ScratchFolder()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all (folder, ignored);
    }

    std::string path (const std::string& name) const { return (folder / name).string(); }

    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        for (const auto& item : std::filesystem::directory_iterator (folder))
            result.push_back (item.path().filename().string());
        // directory_iterator yields entries in no fixed order, so the names are sorted to make
        // comparisons stable.
        std::sort (result.begin(), result.end());
        return result;
    }

private:
    std::filesystem::path folder;
};

inline std::vector<uint8_t> readBytes (const std::string& path)
{
    // Opening at the end makes tellg the file size. A missing file gives an empty vector, the same
    // as an empty file.
    std::ifstream in (path, std::ios::binary | std::ios::ate);
    if (! in)
        return {};
    std::vector<uint8_t> bytes (static_cast<size_t> (in.tellg()));
    in.seekg (0);
    in.read (reinterpret_cast<char*> (bytes.data()), static_cast<std::streamsize> (bytes.size()));
    return bytes;
}

inline std::string readText (const std::string& path)
{
    const auto bytes = readBytes (path);
    return { bytes.begin(), bytes.end() };
}

inline uint32_t le32 (const std::vector<uint8_t>& b, size_t at)
{
    // Byte at is lowest, so 01 02 03 04 gives 0x04030201. The top byte is widened first so that
    // shifting a value of 128 or more by 24 stays unsigned. The caller must ensure at + 3 is
    // inside b.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t> (b[at + 3]) << 24);
}

} // namespace kelo::test
