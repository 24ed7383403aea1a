/*
 * Turns a request target into a status, content type, cache rule and body, from the embedded page
 * files or from a given bundle through the same replyFor rules; an empty target is looked up as
 * "/".
 */
#include "WebUiReply.h"

#include "WebAssets.h"

#include <optional>

namespace tavi
{
namespace
{

constexpr std::string_view plainText = "text/plain; charset=utf-8";

WebUiReply replyFor (std::size_t assetCount, const std::optional<WebAsset>& asset) noexcept
{
    // An empty table gives 503 for every target, decided before the lookup result, so a build
    // without the page never reports 404.
    if (assetCount == 0)
        return { 503, plainText, {}, "tavi-web assets are not embedded. Build them with scripts/build_web.sh and rebuild." };
    if (! asset)
        return { 404, plainText, {}, "not found" };

    // Any content type containing text/html is revalidated; everything else is cached for 604800
    // seconds, one week.
    const bool html = asset->contentType.find ("text/html") != std::string_view::npos;
    return { 200, asset->contentType, html ? "no-cache" : "public, max-age=604800, immutable", asset->bytes };
}

} // namespace

WebUiReply webUiReplyFor (std::string_view requestTarget) noexcept
{
    return replyFor (webAssetCount(), findWebAsset (requestTarget.empty() ? "/" : requestTarget));
}

WebUiReply webUiReplyFor (const kelo::EmbeddedBundle& files, std::string_view requestTarget) noexcept
{
    return replyFor (files.count, findWebAssetIn (files, requestTarget.empty() ? "/" : requestTarget));
}

} // namespace tavi
