/*
 * Tests the compiled-in table of web files: its sorted rows, the content type each file extension
 * maps to, and how request targets resolve to a file, the root page or nothing. findWebAsset is
 * checked on the real table, and findWebAssetIn on a small hand-built bundle. The page-shell test
 * scans the embedded HTML, manifest, tile configuration and style sheet for quoted paths, and
 * checks that every file they name is itself a row. The helpers find the two hashed rows by prefix
 * and extension, so no test depends on a particular build's hash.
 */
#include "WebAssets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavi
{
namespace
{

bool startsWith (std::string_view text, std::string_view prefix)
{
    // substr clamps its length to the text, so a shorter text just fails the comparison: "/a"
    // against "/assets/" compares "/a" with "/assets/" and gives false.
    return text.substr (0, prefix.size()) == prefix;
}

bool endsWith (std::string_view text, std::string_view suffix)
{
    // The size check must come first, because text.size() - suffix.size() is unsigned and substr
    // throws when its start is past the end.
    return text.size() >= suffix.size() && text.substr (text.size() - suffix.size()) == suffix;
}

// The one hashed row under /assets/ with the given extension.
std::string hashedAsset (std::string_view extension)
{
    std::string found;
    // Scans every row rather than stopping at the first match, so that a second row with the same
    // extension is reported.
    for (std::size_t i = 0; i < webAssetCount(); ++i)
    {
        const auto path = webAssetAt (i).path;
        if (startsWith (path, "/assets/index-") && endsWith (path, extension))
        {
            EXPECT_TRUE (found.empty()) << "two " << extension << " assets: " << found << " and " << path;
            found = std::string (path);
        }
    }
    // On no match this records a failure and returns an empty string, which the callers' own
    // emptiness checks also catch.
    EXPECT_FALSE (found.empty()) << "no " << extension << " asset";
    return found;
}

// Every quoted text in a file that begins with "/" and ends with the suffix.
std::vector<std::string> quotedPaths (std::string_view text, std::string_view suffix)
{
    std::vector<std::string> paths;
    // Each search resumes one byte past the last opening quote, so every quote followed by a slash
    // is tried as an opening.
    for (std::size_t at = text.find ("\"/"); at != std::string_view::npos; at = text.find ("\"/", at + 1))
    {
        const auto end = text.find ('"', at + 1);
        if (end == std::string_view::npos)
            break;
        // For src="/a.js" the opening quote is at 4 and the closing one at 10, so this takes 5
        // bytes from 5: "/a.js".
        const auto quoted = text.substr (at + 1, end - at - 1);
        if (endsWith (quoted, suffix))
            paths.emplace_back (quoted);
    }
    return paths;
}

std::string_view pageBytes()
{
    const auto page = findWebAssetExact ("/index.html");
    // Yields an empty view when there is no page row, and the tests assert it is not empty before
    // using it.
    return page ? page->bytes : std::string_view();
}

TEST (WebAssets, TableHoldsThePageFilesSortedWithTheirTypes)
{
    const std::vector<std::string_view> fixedPaths = {
        "/android-icon-144x144.png", "/android-icon-192x192.png", "/android-icon-36x36.png",
        "/android-icon-48x48.png", "/android-icon-72x72.png", "/android-icon-96x96.png",
        "/apple-icon-114x114.png", "/apple-icon-120x120.png", "/apple-icon-144x144.png",
        "/apple-icon-152x152.png", "/apple-icon-180x180.png", "/apple-icon-57x57.png",
        "/apple-icon-60x60.png", "/apple-icon-72x72.png", "/apple-icon-76x76.png",
        "/apple-icon-precomposed.png", "/apple-icon.png",
        "/browserconfig.xml", "/favicon-16x16.png", "/favicon-32x32.png", "/favicon-96x96.png", "/favicon.ico",
        "/fonts/JetBrainsMono-Bold.woff2", "/fonts/JetBrainsMono-Medium.woff2", "/fonts/JetBrainsMono-Regular.woff2",
        "/index.html", "/manifest.json",
        "/ms-icon-144x144.png", "/ms-icon-150x150.png", "/ms-icon-310x310.png", "/ms-icon-70x70.png",
    };

    // Two rows beyond the fixed list: the hashed script and the hashed style sheet under /assets/.
    ASSERT_EQ (webAssetCount(), fixedPaths.size() + 2);
    std::vector<std::string_view> withoutHashed;
    for (std::size_t i = 0; i < webAssetCount(); ++i)
    {
        const auto asset = webAssetAt (i);
        if (i > 0)
        {
            // A strict less-than on string views is a byte-wise comparison, so it proves both
            // order and no duplicates. This is why "/apple-icon-precomposed.png" precedes
            // "/apple-icon.png": '-' sorts before '.'.
            EXPECT_LT (webAssetAt (i - 1).path, asset.path) << "rows must be sorted and distinct";
        }
        EXPECT_FALSE (asset.bytes.empty()) << asset.path;
        EXPECT_EQ (asset.contentType, webContentType (asset.path));
        EXPECT_NE (asset.contentType, "application/octet-stream") << asset.path;

        const auto found = findWebAssetExact (asset.path);
        ASSERT_TRUE (found.has_value()) << asset.path;
        // Equal data pointers show the lookup hands back the table's own storage.
        EXPECT_EQ (found->bytes.data(), asset.bytes.data()) << "a view into the table, not a copy";

        if (!startsWith (asset.path, "/assets/"))
            withoutHashed.push_back (asset.path);
    }
    // Only the hashed rows are left out, so this pins every other row, in order.
    EXPECT_EQ (withoutHashed, fixedPaths);
    EXPECT_FALSE (hashedAsset (".js").empty());
    EXPECT_FALSE (hashedAsset (".css").empty());

    // Binary files come through byte for byte.
    EXPECT_EQ (findWebAssetExact ("/favicon-16x16.png")->bytes.substr (0, 8), std::string_view ("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ (findWebAssetExact ("/fonts/JetBrainsMono-Regular.woff2")->bytes.substr (0, 4), "wOF2");
    EXPECT_EQ (findWebAssetExact ("/favicon.ico")->bytes.substr (0, 4), std::string_view ("\0\0\1\0", 4));
}

TEST (WebAssets, ContentTypesFollowTheExtension)
{
    // The type comes from the extension of the last path segment, matched case-sensitively. An
    // unknown or missing extension falls back to the generic binary type, as with ".woff",
    // "/INDEX.HTML" and "/a.b/c".
    const struct { std::string_view path, type; } cases[] = {
        { "/index.html", "text/html; charset=utf-8" },
        { "/assets/index-abc.js", "text/javascript; charset=utf-8" },
        { "/assets/index-abc.css", "text/css; charset=utf-8" },
        { "/manifest.json", "application/json; charset=utf-8" },
        { "/browserconfig.xml", "text/xml; charset=utf-8" },
        { "/apple-icon.png", "image/png" },
        { "/favicon.ico", "image/x-icon" },
        { "/fonts/x.woff2", "font/woff2" },
        { "/fonts/x.woff", "application/octet-stream" },
        { "/INDEX.HTML", "application/octet-stream" },
        { "/a.b/c", "application/octet-stream" },
        { "/noextension", "application/octet-stream" },
        { "", "application/octet-stream" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (webContentType (c.path), c.type) << c.path;
}

TEST (WebAssets, RequestTargetsFindThePageAFileOrNothing)
{
    const auto script = hashedAsset (".js");
    const auto page = pageBytes();
    ASSERT_FALSE (page.empty());

    enum Expect { Page, Script, Icon, Nothing };
    // A target whose last segment has no extension falls back to the page. One with an extension
    // must match a row exactly, or nothing is found.
    const struct { std::string target; Expect expect; } cases[] = {
        { "", Page },
        { "/", Page },
        { "/index.html", Page },
        { script, Script },
        { "/favicon.ico", Icon },
        { "/missing.js", Nothing },
        { "/editor/settings", Page },       // a route of the page
        { "/fonts/", Page },                // a folder without its own index.html
        { "/a.b/c", Page },                 // the dot is not in the last segment
        { "/?x=1", Page },
        { "/favicon.ico?v=2", Nothing },    // the query is part of the target
        { "/INDEX.HTML", Nothing },         // case-sensitive
        { "/index.html/", Page },
        { "index.html", Nothing },          // no leading slash: no row, and an extension
        { "/%66avicon.ico", Nothing },      // no percent decoding
        { std::string ("/favicon.ico\0", 13), Nothing },
    };
    for (const auto& c : cases)
    {
        const auto found = findWebAsset (c.target);
        switch (c.expect)
        {
            case Page:
                ASSERT_TRUE (found.has_value()) << c.target;
                EXPECT_EQ (found->path, "/index.html") << c.target;
                EXPECT_EQ (found->contentType, "text/html; charset=utf-8");
                // Routes get the very page bytes, not a different document.
                EXPECT_EQ (found->bytes, page);
                break;
            case Script:
                ASSERT_TRUE (found.has_value()) << c.target;
                EXPECT_EQ (found->path, script);
                EXPECT_EQ (found->contentType, "text/javascript; charset=utf-8");
                break;
            case Icon:
                ASSERT_TRUE (found.has_value()) << c.target;
                EXPECT_EQ (found->path, "/favicon.ico");
                EXPECT_EQ (found->contentType, "image/x-icon");
                break;
            case Nothing:
                EXPECT_FALSE (found.has_value()) << c.target << " found " << found->path;
                break;
        }
    }
}

TEST (WebAssets, FolderPathsGiveTheirOwnIndexWhenThereIsOne)
{
    // The rows are in sorted order, like the real table.
    static const kelo::EmbeddedFile rows[] = {
        { "/docs/guide.txt", "guide" },
        { "/docs/index.html", "docs" },
        { "/index.html", "page" },
    };
    // The count must match the three rows above.
    const kelo::EmbeddedBundle files { rows, 3 };

    // A trailing slash looks for that folder's own index.html first, and falls back to the root
    // page when there is none.
    const struct { std::string_view target; std::string_view bytes; } cases[] = {
        { "/docs/", "docs" },
        { "/docs", "page" },       // no slash: a route
        { "/docs/more/", "page" }, // no index there
        { "/", "page" },
        { "/docs/guide.txt", "guide" },
    };
    for (const auto& c : cases)
    {
        const auto found = findWebAssetIn (files, c.target);
        ASSERT_TRUE (found.has_value()) << c.target;
        EXPECT_EQ (found->bytes, c.bytes) << c.target;
    }
    EXPECT_FALSE (findWebAssetIn (files, "/docs/missing.txt").has_value());

    // A build without web assets finds nothing at all, the page included.
    EXPECT_FALSE (findWebAssetIn (kelo::EmbeddedBundle {}, "/").has_value());
    EXPECT_FALSE (findWebAssetIn (kelo::EmbeddedBundle {}, "/editor").has_value());
}

TEST (WebAssets, PageShellKeepsCrlfAndNamesEmbeddedFiles)
{
    const auto page = pageBytes();
    ASSERT_FALSE (page.empty());
    EXPECT_NE (page.find ("<title>kelo live coding</title>"), std::string_view::npos);

    // Each line feed must be preceded by a carriage return. The i > 0 guard keeps a line feed at
    // byte 0 from reading before the start.
    std::size_t lineEnds = 0;
    for (std::size_t i = 0; i < page.size(); ++i)
        if (page[i] == '\n')
        {
            ++lineEnds;
            EXPECT_TRUE (i > 0 && page[i - 1] == '\r') << "bare line feed at byte " << i;
        }
    // Needing more than ten line ends keeps the CRLF check from passing on a page with few lines.
    EXPECT_GT (lineEnds, 10u);

    // The script and style sheet it loads are the hashed rows of the table.
    EXPECT_EQ (quotedPaths (page, ".js"), std::vector<std::string> { hashedAsset (".js") });
    EXPECT_EQ (quotedPaths (page, ".css"), std::vector<std::string> { hashedAsset (".css") });

    // Every icon, manifest or font that the shell, the manifest, the tile
    // configuration and the style sheet name is served.
    const std::string css = hashedAsset (".css");
    // The minimum counts stop a scan that finds no quoted paths from passing vacuously.
    const struct { std::string_view file; std::string_view suffix; std::size_t atLeast; } references[] = {
        { "/index.html", ".png", 10 },
        { "/index.html", ".ico", 1 },
        { "/index.html", ".json", 1 },
        { "/index.html", ".xml", 1 },
        { "/manifest.json", ".png", 6 },
        { "/browserconfig.xml", ".png", 3 },
    };
    for (const auto& ref : references)
    {
        const auto file = findWebAssetExact (ref.file);
        ASSERT_TRUE (file.has_value()) << ref.file;
        const auto paths = quotedPaths (file->bytes, ref.suffix);
        EXPECT_GE (paths.size(), ref.atLeast) << ref.file << " " << ref.suffix;
        for (const auto& path : paths)
            EXPECT_TRUE (findWebAssetExact (path).has_value()) << ref.file << " names missing " << path;
    }

    const auto sheet = findWebAssetExact (css)->bytes;
    std::size_t fonts = 0;
    for (auto at = sheet.find ("url("); at != std::string_view::npos; at = sheet.find ("url(", at + 1))
    {
        // For url("/fonts/a.woff2") this takes everything from just after "url(" up to the ')', so
        // the surrounding quotes are still present here.
        auto path = sheet.substr (at + 4, sheet.find (')', at) - at - 4);
        if (!path.empty() && (path.front() == '"' || path.front() == '\''))
            path = path.substr (1, path.size() - 2);
        EXPECT_TRUE (findWebAssetExact (path).has_value()) << "style sheet names missing " << path;
        ++fonts;
    }
    // Three url() references, one for each of the three font rows.
    EXPECT_EQ (fonts, 3u);
}

} // namespace
} // namespace tavi
