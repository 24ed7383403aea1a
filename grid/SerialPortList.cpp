/*
 * Lists serial ports that may be grids and finds each one's identity. When
 * KELO_MONOME_SERIAL_PORTS is set, its colon-separated entries of path@identity replace both the
 * sysfs scan and the USB serial lookup. Otherwise ports come from /sys/class/tty and identities
 * from readUsbSerialNumber.
 */
#include "SerialPortList.h"

#include "GridSerialIdentity.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>

namespace kelo
{
namespace
{
    // Only ttyUSB and ttyACM names are taken as USB serial ports.
    bool isUsbSerialName (const std::string& name)
    {
        const auto startsWith = [&] (const char* prefix) { return name.rfind (prefix, 0) == 0; };
        return startsWith ("ttyUSB") || startsWith ("ttyACM");
    }

    // Splits on ':' and keeps empty pieces: "a::b" gives "a", "" and "b", and "" gives one empty
    // string. normalisePortList drops the empty ones later.
    std::vector<std::string> splitPortSetting (const std::string& text)
    {
        std::vector<std::string> ports;
        size_t start = 0;

        while (start <= text.size())
        {
            const auto end = std::min (text.find (':', start), text.size());
            ports.push_back (text.substr (start, end - start));
            start = end + 1;
        }

        return ports;
    }
} // namespace

// Drops empty entries, then sorts and removes duplicates; std::unique needs the sort to find every
// duplicate.
std::vector<std::string> normalisePortList (std::vector<std::string> ports)
{
    ports.erase (std::remove (ports.begin(), ports.end(), std::string()), ports.end());
    std::sort (ports.begin(), ports.end());
    ports.erase (std::unique (ports.begin(), ports.end()), ports.end());
    return ports;
}

std::vector<std::string> scanUsbSerialPorts (const std::string& sysfsTtyFolder, const std::string& deviceFolder)
{
    std::vector<std::string> ports;

    DIR* folder = ::opendir (sysfsTtyFolder.c_str());
    if (folder == nullptr)
        return ports;

    while (const dirent* entry = ::readdir (folder))
    {
        const std::string name = entry->d_name;
        if (! isUsbSerialName (name))
            continue;

        // A port without a device behind it is a leftover class entry.
        struct stat info {};
        if (::stat ((sysfsTtyFolder + "/" + name + "/device").c_str(), &info) != 0)
            continue;

        ports.push_back (deviceFolder + "/" + name);
    }

    ::closedir (folder);
    return normalisePortList (std::move (ports));
}

std::vector<std::string> listSerialPorts()
{
    if (const char* configured = std::getenv ("KELO_MONOME_SERIAL_PORTS"))
    {
        auto ports = splitPortSetting (configured);
        for (auto& port : ports)
            port = port.substr (0, port.find ('@'));
        return normalisePortList (std::move (ports));
    }

    return scanUsbSerialPorts ("/sys/class/tty", "/dev");
}

std::string serialPortIdentity (const std::string& port)
{
    if (const char* configured = std::getenv ("KELO_MONOME_SERIAL_PORTS"))
    {
        for (const auto& entry : splitPortSetting (configured))
        {
            const auto at = entry.find ('@');
            // The path must match exactly: "/dev/ttyACM0@m1" names "/dev/ttyACM0" but not
            // "/dev/ttyACM". Entries without '@' give no identity.
            if (at != std::string::npos && entry.compare (0, at, port) == 0 && at == port.size())
                return entry.substr (at + 1);
        }
        // While the variable is set, a port it does not list gets an empty identity, and the USB
        // device is not read.
        return {};
    }

    return readUsbSerialNumber (port);
}

} // namespace kelo
