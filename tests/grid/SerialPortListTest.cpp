/*
 * Tests the serial port listing: a scan of a sysfs-like class folder built in a temporary
 * directory, a colon-separated environment setting that takes the scan's place, and the
 * normalising step that orders the names and removes repeats.
 */
#include "ScopedEnvironment.h"
#include "SerialPortList.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

namespace kelo
{
namespace
{

using Ports = std::vector<std::string>;

TEST (SerialPortList, ScanListsOnlyUsbSerialPortsWithADeviceSortedByteWise)
{
    const juce::TemporaryFile folder;
    const auto sysfs = folder.getFile();
    ASSERT_TRUE (sysfs.createDirectory().wasOk());

    const auto addPort = [&] (const char* name, bool withDevice) {
        const auto port = sysfs.getChildFile (name);
        ASSERT_TRUE (port.createDirectory().wasOk());
        if (withDevice)
        {
            ASSERT_TRUE (port.getChildFile ("device").createDirectory().wasOk());
        }
    };
    addPort ("ttyUSB1", true);
    addPort ("ttyUSB10", true);
    addPort ("ttyACM0", true);
    addPort ("ttyS0", true);    // a built-in port: never probed
    addPort ("tty1", true);
    addPort ("ttyUSB3", false); // a class entry with nothing behind it

    // Of the six entries, ttyS0 and tty1 are dropped by name and ttyUSB3 because it has no device
    // folder; in byte order, ttyUSB1 comes before ttyUSB10 because it is a prefix of it.
    const auto ports = scanUsbSerialPorts (sysfs.getFullPathName().toStdString(), "/dev");
    EXPECT_EQ (ports, (Ports { "/dev/ttyACM0", "/dev/ttyUSB1", "/dev/ttyUSB10" }));

    // A sysfs folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE (scanUsbSerialPorts ("/nonexistent-sysfs-folder", "/dev").empty());
}

TEST (SerialPortList, SettingReplacesTheScan)
{
    struct Case
    {
        const char* setting;
        Ports expected;
    };
    // Empty pieces between colons and repeated paths are dropped, and the result is in byte order,
    // so "/dev/pts/10" comes before "/dev/pts/3" ('1' < '3').
    const Case cases[] {
        { "/dev/pts/3:/dev/pts/10:/dev/pts/3", { "/dev/pts/10", "/dev/pts/3" } },
        { "/dev/ttyUSB0", { "/dev/ttyUSB0" } },
        { "::/dev/a::", { "/dev/a" } },
        { "", {} },
    };

    for (const auto& c : cases)
    {
        test::ScopedEnvironment env ("KELO_MONOME_SERIAL_PORTS", std::string (c.setting));
        EXPECT_EQ (listSerialPorts(), c.expected) << "setting: " << c.setting;
    }
}

TEST (SerialPortList, NormalisingSortsAndDropsDuplicates)
{
    // Byte order puts "COM10" before "COM3"; the second "COM3" and the empty name are removed.
    EXPECT_EQ (normalisePortList ({ "COM3", "COM10", "COM3", "" }), (Ports { "COM10", "COM3" }));
}

} // namespace
} // namespace kelo
