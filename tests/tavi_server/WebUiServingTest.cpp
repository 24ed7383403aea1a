// The page over real HTTP on loopback, and who may talk to the server at
// all: foreign origins and foreign host names are refused.

#include "WebAssets.h"
#include "WebUiReply.h"
#include "tavi_server/ServerFixture.h"

#include <gmock/gmock.h>

#include <string>

namespace tavi::test
{
namespace
{

using ::testing::StartsWith;

using WebUiServingTest = ServerTest;

// The hashed script the page shell names.
std::string scriptPath()
{
    // The first asset whose path starts with "/assets/index-", 14 characters, and ends in ".js".
    for (std::size_t i = 0; i < webAssetCount(); ++i)
        if (const auto path = webAssetAt (i).path; path.substr (0, 14) == "/assets/index-" && path.substr (path.size() - 3) == ".js")
            return std::string (path);
    ADD_FAILURE() << "no script in the asset table";
    return {};
}

std::string bytesOf (std::string_view path)
{
    const auto asset = findWebAssetExact (path);
    // A missing asset gives an empty string, so a case would then expect an empty body.
    return asset ? std::string (asset->bytes) : std::string();
}

TEST_F (WebUiServingTest, AnswersTheRequestTargetsAsTheTableSays)
{
    constexpr const char* page = "text/html; charset=utf-8";
    constexpr const char* plain = "text/plain; charset=utf-8";
    constexpr const char* longLived = "public, max-age=604800, immutable";
    const auto index = bytesOf ("/index.html");
    ASSERT_FALSE (index.empty());

    struct Case
    {
        std::string target;
        int status;
        std::string contentType;
        std::string body;
        std::string cacheControl; // empty: no header
    };
    // Targets are matched as sent: no query is stripped for assets, no case folding, no percent
    // decoding and no dot segments resolved. A target without an exact asset gets the page when
    // its last segment has no dot, and 404 when it does.
    const Case cases[] = {
        { "/", 200, page, index, "no-cache" },
        { "/index.html", 200, page, index, "no-cache" },
        { scriptPath(), 200, "text/javascript; charset=utf-8", bytesOf (scriptPath()), longLived },
        { "/favicon.ico", 200, "image/x-icon", bytesOf ("/favicon.ico"), longLived },
        { "/fonts/JetBrainsMono-Regular.woff2", 200, "font/woff2", bytesOf ("/fonts/JetBrainsMono-Regular.woff2"), longLived },
        { "/manifest.json", 200, "application/json; charset=utf-8", bytesOf ("/manifest.json"), longLived },
        { "/missing.js", 404, plain, "not found", "" },
        { "/editor/settings", 200, page, index, "no-cache" },
        { "/fonts/", 200, page, index, "no-cache" },
        { "/a.b/c", 200, page, index, "no-cache" },
        { "/?x=1", 200, page, index, "no-cache" },
        { "/favicon.ico?v=2", 404, plain, "not found", "" },
        { "/INDEX.HTML", 404, plain, "not found", "" },
        { "/%69ndex.html", 404, plain, "not found", "" },
        { "/../index.html", 404, plain, "not found", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.target);
        const auto reply = httpRequest (port, c.target);
        EXPECT_EQ (reply.status, c.status);
        EXPECT_EQ (reply.header ("content-type"), c.contentType);
        // Checked separately because header gives an empty string for an absent header.
        EXPECT_EQ (reply.hasHeader ("cache-control"), ! c.cacheControl.empty());
        EXPECT_EQ (reply.header ("cache-control"), c.cacheControl);
        EXPECT_EQ (reply.header ("content-length"), std::to_string (c.body.size()));
        // EXPECT_TRUE instead of EXPECT_EQ, so a mismatch reports the size rather than dumping
        // asset bytes.
        EXPECT_TRUE (reply.body == c.body) << "body of " << reply.body.size() << " bytes differs";
    }
}

TEST_F (WebUiServingTest, EveryMethodGetsTheSameAnswer)
{
    const auto get = httpRequest (port, "/");
    for (const char* method : { "POST", "HEAD", "PUT" })
    {
        SCOPED_TRACE (method);
        // HEAD is expected to report the same content-length as GET; only headers are compared,
        // not bodies.
        const auto reply = httpRequest (port, "/", method);
        EXPECT_EQ (reply.status, get.status);
        EXPECT_EQ (reply.header ("content-type"), get.header ("content-type"));
        EXPECT_EQ (reply.header ("cache-control"), get.header ("cache-control"));
        EXPECT_EQ (reply.header ("content-length"), get.header ("content-length"));
    }
}

TEST (WebUiReply, WithoutEmbeddedAssetsEveryRequestGets503)
{
    // A default EmbeddedBundle holds no assets, so every target falls to the 503 reply.
    const kelo::EmbeddedBundle none;
    for (const char* target : { "/", "/index.html", "/missing.js" })
    {
        const auto reply = webUiReplyFor (none, target);
        EXPECT_EQ (reply.status, 503);
        EXPECT_EQ (reply.contentType, "text/plain; charset=utf-8");
        EXPECT_TRUE (reply.cacheControl.empty());
        EXPECT_THAT (std::string (reply.body), StartsWith ("tavi-web assets are not embedded. "));
        EXPECT_NE (reply.body.find ("scripts/build_web.sh"), std::string_view::npos);
        // The message is a single line.
        EXPECT_EQ (reply.body.find ('\n'), std::string_view::npos);
    }
}

TEST_F (WebUiServingTest, OnlyLoopbackHostNamesWithThisPortAreServed)
{
    const auto own = std::to_string (port);
    // port + 1 wraps to 1 at 65535, so the other port is never this one.
    const auto other = std::to_string (port == 65535 ? 1 : port + 1);
    struct Case
    {
        std::string host; // empty: no Host header
        int status;
    };
    // The name is matched regardless of case, but the port must be given and must be this
    // server's; a foreign name, even one starting with a loopback address, is refused.
    const Case cases[] = {
        { "127.0.0.1:" + own, 200 },
        { "localhost:" + own, 200 },
        { "LOCALHOST:" + own, 200 },
        { "attacker.example:" + own, 403 },
        { "127.0.0.1.attacker.example:" + own, 403 },
        { "127.0.0.1:" + other, 403 },
        { "localhost", 403 },
        { "127.0.0.1", 403 },
        { "", 400 }, // HTTP/1.1 needs a Host: the library refuses it first
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.host);
        const auto reply = httpRequest (port, "/", "GET", c.host);
        EXPECT_EQ (reply.status, c.status);
        if (c.status == 403)
        {
            // A refusal carries the body "forbidden" and no cache-control header.
            EXPECT_EQ (reply.body, "forbidden");
            EXPECT_FALSE (reply.hasHeader ("cache-control"));
        }
    }
}

TEST_F (WebUiServingTest, OnlyTheServersOwnPagesMayOpenAWebSocket)
{
    const auto own = std::to_string (port);
    const auto other = std::to_string (port == 65535 ? 1 : port + 1);
    const std::string host = "127.0.0.1:" + own;
    struct Case
    {
        std::string host;
        Headers headers;
        int status;
    };
    // A request without Origin is let through; with one, it must be http with this host and port,
    // so https, another port, "null" and an empty value are refused. A foreign Host is refused
    // whatever the Origin.
    const Case cases[] = {
        { host, {}, 101 }, // not a browser
        { host, { { "Origin", "http://127.0.0.1:" + own } }, 101 },
        { "localhost:" + own, { { "Origin", "http://localhost:" + own } }, 101 },
        { host, { { "Origin", "http://attacker.example" } }, 403 },
        { host, { { "Origin", "http://127.0.0.1:" + other } }, 403 },
        { host, { { "Origin", "https://127.0.0.1:" + own } }, 403 },
        { host, { { "Origin", "null" } }, 403 },
        { host, { { "Origin", "" } }, 403 },
        { "attacker.example:" + own, {}, 403 },
        { "attacker.example:" + own, { { "Origin", "http://attacker.example:" + own } }, 403 },
    };
    for (const auto& c : cases)
    {
        // The trace shows the Origin value when the case has one.
        SCOPED_TRACE (c.host + (c.headers.empty() ? "" : " " + c.headers[0].second));
        EXPECT_EQ (webSocketHandshake (port, c.host, c.headers).status, c.status);
    }

    // And through a full client: refused with 403, never opened.
    WebSocketClient foreign (port, { { "Origin", "http://attacker.example" } });
    EXPECT_FALSE (foreign.isOpen());
    // The refused handshake reaches the client's fail handler, which records 403 as the handshake
    // status.
    EXPECT_EQ (foreign.handshakeStatus(), 403);
    WebSocketClient ownPage (port, { { "Origin", "http://127.0.0.1:" + own } });
    EXPECT_TRUE (ownPage.isOpen());
}

} // namespace
} // namespace tavi::test
