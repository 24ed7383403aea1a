#include "ServerAccess.h"

#include <charconv>

namespace tavi
{
namespace
{

bool equalsIgnoringCase (std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        const auto lower = [] (char c) { return c >= 'A' && c <= 'Z' ? static_cast<char> (c - 'A' + 'a') : c; };
        if (lower (a[i]) != lower (b[i]))
            return false;
    }
    return true;
}

// "<loopback name>:<port>", the port in plain decimal.
bool isLoopbackAuthority (std::string_view authority, std::uint16_t port) noexcept
{
    // The last colon splits name from port, so any extra colon stays in the name and fails the
    // name compare.
    const auto colon = authority.rfind (':');
    if (colon == std::string_view::npos)
        return false;

    const auto name = authority.substr (0, colon);
    const auto digits = authority.substr (colon + 1);
    if (! equalsIgnoringCase (name, "127.0.0.1") && ! equalsIgnoringCase (name, "localhost"))
        return false;

    char expected[8] = {};
    const auto written = std::to_chars (expected, expected + sizeof (expected), port);
    // The digits must match byte for byte: for port 80, "080", "80/" and an empty port all fail,
    // since to_chars writes at least one digit.
    return digits == std::string_view (expected, static_cast<std::size_t> (written.ptr - expected));
}

} // namespace

bool isAllowedHost (std::string_view hostHeader, std::uint16_t port) noexcept
{
    return isLoopbackAuthority (hostHeader, port);
}

bool isAllowedOrigin (std::optional<std::string_view> origin, std::uint16_t port) noexcept
{
    if (! origin)
        return true;
    constexpr std::string_view scheme = "http://";
    return origin->size() > scheme.size()
        && equalsIgnoringCase (origin->substr (0, scheme.size()), scheme)
        && isLoopbackAuthority (origin->substr (scheme.size()), port);
}

} // namespace tavi
