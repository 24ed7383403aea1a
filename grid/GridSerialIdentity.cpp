/*
 * Maps a USB serial number to a grid model by its pattern, names protocols, and finds a tty's USB
 * serial number in sysfs. classifyGridSerialNumber checks patterns with small string helpers.
 * readUsbSerialNumber resolves the tty's device link, walks up to the USB device folder, and reads
 * its serial attribute.
 */
#include "GridSerialIdentity.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace kelo
{
namespace
{
    bool startsWith (const std::string& text, const std::string& prefix)
    {
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        return text.rfind (prefix, 0) == 0;
    }

    bool allDigits (const std::string& text, size_t from)
    {
        // An empty tail counts as not digits, so "m" alone matches nothing.
        if (from >= text.size())
            return false;
        for (size_t i = from; i < text.size(); ++i)
            if (std::isdigit (static_cast<unsigned char> (text[i])) == 0)
                return false;
        return true;
    }

    // prefix, then "-" or "_", then digits.
    bool separatedNumber (const std::string& text, const std::string& prefix)
    {
        return startsWith (text, prefix) && text.size() > prefix.size()
               && (text[prefix.size()] == '-' || text[prefix.size()] == '_') && allDigits (text, prefix.size() + 1);
    }

    std::string readFirstLine (const std::string& path)
    {
        std::ifstream file (path);
        std::string line;
        if (! std::getline (file, line))
            return {};
        // Trailing whitespace, including a line end such as a carriage return, is stripped.
        while (! line.empty() && std::isspace (static_cast<unsigned char> (line.back())) != 0)
            line.pop_back();
        return line;
    }

    bool exists (const std::string& path)
    {
        std::ifstream file (path);
        // Existence is tested by opening the path for reading.
        return file.good();
    }
} // namespace

std::optional<GridSerialModel> classifyGridSerialNumber (const std::string& serial)
{
    using Kind = GridSerialProtocolKind;
    // Example: "m64-0123" gives an 8 x 8 series grid. "m1000286" falls through to the mext rule
    // with size 0.
    if (separatedNumber (serial, "m64"))
        return GridSerialModel { Kind::series, 8, 8, 115200 };
    if (separatedNumber (serial, "m128"))
        return GridSerialModel { Kind::series, 16, 8, 115200 };
    if (separatedNumber (serial, "m256"))
        return GridSerialModel { Kind::series, 16, 16, 115200 };
    // Kits need digits right after "mk", with no separator.
    if (startsWith (serial, "mk") && allDigits (serial, 2))
        return GridSerialModel { Kind::series, 16, 16, 115200 }; // kits: assumed the largest
    if (startsWith (serial, "m40h") && allDigits (serial, 4))
        return GridSerialModel { Kind::fortyH, 8, 8, 115200 };
    if (separatedNumber (serial, "a40h"))
        return GridSerialModel { Kind::fortyH, 8, 8, 57600 };
    // Mext size is left at 0 because the grid reports its own size.
    if (startsWith (serial, "m") && allDigits (serial, 1))
        return GridSerialModel { Kind::mext, 0, 0, 115200 };
    return std::nullopt;
}

const char* gridSerialProtocolName (GridSerialProtocolKind protocol) noexcept
{
    switch (protocol)
    {
        case GridSerialProtocolKind::series: return "series";
        case GridSerialProtocolKind::fortyH: return "40h";
        case GridSerialProtocolKind::mext: break;
    }
    return "mext";
}

std::string readUsbSerialNumber (const std::string& portPath, const std::string& sysfsTtyFolder)
{
    // Example: "/dev/ttyACM0" gives "ttyACM0". A path ending in '/' gives an empty name.
    const auto slash = portPath.find_last_of ('/');
    const auto name = slash == std::string::npos ? portPath : portPath.substr (slash + 1);
    if (name.empty())
        return {};

    // The tty's device is an interface of the USB device; the serial number
    // is an attribute of the USB device (the folder with idVendor) above it.
    std::unique_ptr<char, decltype (&std::free)> resolved (
        ::realpath ((sysfsTtyFolder + "/" + name + "/device").c_str(), nullptr), &std::free);
    // No resolved path means the tty is not in sysfs or has no device link.
    if (resolved == nullptr)
        return {};

    std::string folder = resolved.get();
    // Climbs at most eight parent folders looking for the USB device's idVendor.
    for (int depth = 0; depth < 8 && folder.size() > 1; ++depth)
    {
        if (exists (folder + "/idVendor"))
            return exists (folder + "/serial") ? readFirstLine (folder + "/serial") : std::string();
        // Removing the last path component moves one folder up. At the root the string becomes
        // empty and the loop ends.
        folder = folder.substr (0, folder.find_last_of ('/'));
    }
    return {};
}

} // namespace kelo
