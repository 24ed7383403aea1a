#pragma once

// What the runtime server answers a plain HTTP request with: the embedded
// page file for the request target, with its content type and a cache rule
// (the HTML shell is revalidated on every load, the hashed script, style
// sheet, fonts and icons are kept for a week), 404 for a file that is not
// embedded, 503 when the build embedded no page at all.

#include "EmbeddedFile.h"

#include <string_view>

namespace tavi
{

struct WebUiReply
{
    int status = 0;
    std::string_view contentType;
    std::string_view cacheControl; // empty: no "Cache-Control" header
    std::string_view body;         // constant data, copied only into the reply
};

// The request target as sent (path and query, undecoded); the method and the
// other headers do not matter.
WebUiReply webUiReplyFor (std::string_view requestTarget) noexcept;

// The same rules over any bundle, for tests.
WebUiReply webUiReplyFor (const kelo::EmbeddedBundle& files, std::string_view requestTarget) noexcept;

} // namespace tavi
