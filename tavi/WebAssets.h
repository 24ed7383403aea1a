#pragma once

// The live-coding page that the scripting server answers plain HTTP requests
// with: its files are compiled in as constant data (resources/web, embedded
// by resources/CMakeLists.txt), so serving it needs no files on disk.

#include "EmbeddedFile.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace tavi
{

// One served file: three views into constant data, nothing owned.
struct WebAsset
{
    std::string_view path;        // "/" followed by the path below resources/web
    std::string_view contentType; // the "Content-Type" to answer with
    std::string_view bytes;       // the file exactly as built
};

// The content type for a path's extension; "application/octet-stream" for
// an extension the page does not use.
std::string_view webContentType (std::string_view path) noexcept;

// The embedded table, sorted by path in ascending byte order. Empty in a
// build without web assets.
std::size_t webAssetCount() noexcept;
WebAsset webAssetAt (std::size_t index) noexcept;

// The row whose path equals the given one byte for byte.
std::optional<WebAsset> findWebAssetExact (std::string_view path) noexcept;

// The asset that answers a request target (path and query, undecoded):
// "/" and empty give the page; a folder path its index.html when there is
// one; a last segment with an extension only its own file; any other path is
// a route of the page and gives the page.
std::optional<WebAsset> findWebAsset (std::string_view requestTarget) noexcept;

// The same lookups over any bundle, for tests of the rules themselves.
std::optional<WebAsset> findWebAssetExactIn (const kelo::EmbeddedBundle& files, std::string_view path) noexcept;
std::optional<WebAsset> findWebAssetIn (const kelo::EmbeddedBundle& files, std::string_view requestTarget) noexcept;

} // namespace tavi
