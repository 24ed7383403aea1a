// The older serial grids, "series" and "40h": told apart by the port's USB
// serial number, driven with the frames the runtime renders (lit above level
// 7), their keys read in their own two bytes. The fake grid on a
// pseudo-terminal speaks each protocol.

#include "FakeSerialGrid.h"
#include "GridLegacyProtocol.h"
#include "GridSerialIdentity.h"
#include "MonomeSerialDevice.h"
#include "ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <filesystem>
#include <fstream>

namespace kelo
{
namespace
{

using Kind = GridSerialProtocolKind;

// Classifies each serial number in the table. A case with no kind expects no model, and size and
// baud are checked only when a model comes back.
TEST (GridSerialIdentity, SerialNumbersNameTheProtocolAndSize)
{
    struct Case { const char* serial; std::optional<Kind> kind; int cols, rows, baud; };
    const Case cases[] = {
        { "m64-0084", Kind::series, 8, 8, 115200 },
        { "m128-020", Kind::series, 16, 8, 115200 },
        { "m128_020", Kind::series, 16, 8, 115200 },
        { "m256-004", Kind::series, 16, 16, 115200 },
        { "mk12", Kind::series, 16, 16, 115200 },
        { "m40h0200", Kind::fortyH, 8, 8, 115200 },
        { "a40h-001", Kind::fortyH, 8, 8, 57600 },
        { "a40h_17", Kind::fortyH, 8, 8, 57600 },
        { "m1000065", Kind::mext, 0, 0, 115200 },
        { "m128020", Kind::mext, 0, 0, 115200 }, // no separator: a mext number
        { "m128-", std::nullopt, 0, 0, 0 },
        { "a40h0001", std::nullopt, 0, 0, 0 },
        { "FT1234", std::nullopt, 0, 0, 0 },
        { "", std::nullopt, 0, 0, 0 },
    };
    for (const auto& c : cases)
    {
        // Labels any failure with the serial number under test.
        SCOPED_TRACE (c.serial);
        const auto model = classifyGridSerialNumber (c.serial);
        // ASSERT leaves the test on a mismatch, so the *c.kind below is only read when the case
        // has a kind.
        ASSERT_EQ (model.has_value(), c.kind.has_value());
        if (! model)
            continue;
        EXPECT_EQ (model->protocol, *c.kind);
        EXPECT_EQ (model->cols, c.cols);
        EXPECT_EQ (model->rows, c.rows);
        EXPECT_EQ (model->baudRate, c.baud);
    }
}

// The serial number sits on the USB device above the tty's interface.
TEST (GridSerialIdentity, TheSerialNumberIsReadFromTheUsbDeviceAboveTheTty)
{
    namespace fs = std::filesystem;
    // Builds a throwaway tree shaped like sysfs under the temp folder; the process id in its name
    // keeps test processes that run at the same time apart.
    const auto root = fs::temp_directory_path() / ("kelo-sysfs-" + std::to_string (::getpid()));
    // Clears any tree left behind by an earlier run that had the same process id.
    fs::remove_all (root);
    // usb is the USB device folder that holds the serial file; ttyUSB3 sits inside its interface
    // folder 1-2:1.0, below it.
    const auto usb = root / "devices" / "usb1" / "1-2";
    fs::create_directories (usb / "1-2:1.0" / "ttyUSB3");
    std::ofstream (usb / "idVendor") << "0403\n";
    std::ofstream (usb / "serial") << "m128-020\n";
    fs::create_directories (root / "class" / "tty" / "ttyUSB3");
    // The tty's device link points at the interface and not at the USB device, so the serial file
    // is found one folder above where the link lands.
    fs::create_directory_symlink (usb / "1-2:1.0", root / "class" / "tty" / "ttyUSB3" / "device");
    // ttyS0 has a class folder but no device link, like a port with no USB device behind it.
    fs::create_directories (root / "class" / "tty" / "ttyS0");

    const auto ttyFolder = (root / "class" / "tty").string();
    EXPECT_EQ (readUsbSerialNumber ("/dev/ttyUSB3", ttyFolder), "m128-020");
    // A port with no device link and a port with no class folder at all both give an empty string.
    EXPECT_EQ (readUsbSerialNumber ("/dev/ttyS0", ttyFolder), "");
    EXPECT_EQ (readUsbSerialNumber ("/dev/ttyUSB9", ttyFolder), "");
    fs::remove_all (root);
}

// Each case feeds all of its bytes at once and then drains the reader. Messages of kind other are
// skipped, so in the first case ten bytes make five pairs, of which three are keys.
TEST (GridLegacyProtocol, KeysAreReadInPairsAndAStrayByteIsDropped)
{
    struct Case { Kind kind; std::vector<uint8_t> bytes; std::vector<std::string> keys; size_t dropped; };
    const Case cases[] = {
        { Kind::series, { 0x00, 0x32, 0x10, 0x32, 0xD0, 0x80, 0xE1, 0x05, 0x0F, 0xF7 }, { "3,2,down", "3,2,up", "15,7,down" }, 0 },
        { Kind::series, { 0x55, 0x00, 0x12 }, { "1,2,down" }, 1 },
        { Kind::fortyH, { 0x01, 0x45, 0x00, 0x45, 0x13, 0xFF, 0x01, 0x77 }, { "4,5,down", "4,5,up", "7,7,down" }, 0 },
        { Kind::fortyH, { 0x70, 0x01, 0x00 }, { "0,0,down" }, 1 },
    };
    for (const auto& c : cases)
    {
        // The reader is built for one protocol and reads every pair by that protocol.
        gridserial::LegacyMessageReader reader (c.kind);
        reader.feed (c.bytes.data(), c.bytes.size());
        std::vector<std::string> keys;
        gridserial::DeviceMessage message;
        while (reader.next (message))
            if (message.kind != gridserial::DeviceMessage::Kind::other)
                keys.push_back (std::to_string (message.a) + "," + std::to_string (message.b)
                                + (message.kind == gridserial::DeviceMessage::Kind::keyDown ? ",down" : ",up"));
        EXPECT_EQ (keys, c.keys);
        // The count of bytes thrown away while the reader got back in step with the pairs.
        EXPECT_EQ (reader.getDroppedByteCount(), c.dropped);
    }
}

// Each older grid on a pseudo-terminal, named by the serial number its port
// carries: opened without a query, its keys arrive, and a frame of levels
// goes out in its protocol's bytes, lit above level 7.
TEST (GridLegacySerialDevice, EachOlderGridIsDrivenInItsOwnProtocol)
{
    struct Case { const char* protocol; const char* serial; int cols, rows; };
    for (const auto& c : { Case { "series", "m128-020", 16, 8 }, Case { "series", "m64-0084", 8, 8 },
                           Case { "series", "m256_004", 16, 16 }, Case { "40h", "m40h0200", 8, 8 },
                           Case { "40h", "a40h-001", 8, 8 } })
    {
        SCOPED_TRACE (c.serial);
        test::FakeSerialGrid::Options options;
        options.protocol = c.protocol;
        options.cols = c.cols;
        options.rows = c.rows;
        // With answers off, the fake stays silent to any query, so connecting has to rely on the
        // serial number given in the port setting.
        options.answers = false; // these grids answer no query
        test::FakeSerialGrid grid (options);
        ASSERT_TRUE (grid.isOpen());
        // The port setting takes the form path@serial, which hands over the serial number directly
        // and needs no sysfs lookup.
        test::ScopedEnvironment ports ("KELO_MONOME_SERIAL_PORTS", grid.path() + "@" + c.serial);

        MonomeSerialDevice device;
        std::vector<std::string> keys;
        device.setKeyCallback ([&] (unsigned int x, unsigned int y, bool pressed) {
            keys.push_back (std::to_string (x) + "," + std::to_string (y) + (pressed ? ",down" : ",up"));
        });
        ASSERT_TRUE (device.connectFirstAvailable());
        const auto& info = **device.getDeviceInfo();
        EXPECT_EQ (info.id, grid.path());
        EXPECT_EQ (info.serial, c.serial);
        EXPECT_EQ (info.transport, c.protocol);
        EXPECT_EQ (info.cols, c.cols);
        EXPECT_EQ (info.rows, c.rows);
        // The name is "monome " followed by the cell count, e.g. 16x8 gives "monome 128".
        EXPECT_EQ (info.name, "monome " + std::to_string (c.cols * c.rows));

        // The clear, in the protocol's own bytes: nothing of the current
        // protocol's queries went out.
        ASSERT_TRUE (grid.waitFor ([&] { return grid.levels()[0] == 0; }));
        // The first message the fake recorded has to be the clear; a query sent first would fail
        // this comparison.
        const auto first = grid.messages().at (0);
        if (std::string (c.protocol) == "series")
            EXPECT_EQ (first, std::vector<uint8_t> ({ 0x90 }));
        else
            EXPECT_EQ (first, std::vector<uint8_t> ({ 0x70, 0x00 }));

        grid.press (3, 2);
        grid.release (3, 2);
        grid.press (7, 7);
        // Polls in steps of 5 ms, at most 400 times, until three keys have arrived; every poll has
        // to succeed.
        for (int i = 0; i < 400 && keys.size() < 3; ++i)
            ASSERT_TRUE (device.poll (5));
        EXPECT_EQ (keys, (std::vector<std::string> { "3,2,down", "3,2,up", "7,7,down" }));

        // Quads of levels: 8 and up lit, 7 and below dark.
        uint8_t levels[64] {};
        // The same quad is used everywhere: cells 0 and 2 (levels 15 and 8) should light, and
        // cells 1 and 63 (levels 7 and 4) should stay dark.
        levels[0] = 15;
        levels[1] = 7;
        levels[2] = 8;
        levels[63] = 4;
        // Counting the messages first lets the frame's own messages be picked out afterwards.
        const auto messagesBefore = grid.messages().size();
        // Sends the quad at each 8-cell origin, e.g. a 16x16 grid gets (0,0), (8,0), (0,8) and
        // (8,8).
        for (int y = 0; y < c.rows; y += 8)
            for (int x = 0; x < c.cols; x += 8)
                ASSERT_TRUE (device.sendLedMap (x, y, levels));
        // 16x8 gives 2 quads, 8x8 gives 1 and 16x16 gives 4.
        const int quads = (c.cols / 8) * (c.rows / 8);
        ASSERT_TRUE (grid.waitFor ([&] {
            const auto image = grid.levels();
            // Each quad lights two cells at 15, so 2 * quads cells at 15 means every quad has
            // arrived.
            return std::count (image.begin(), image.end(), 15) == 2 * quads;
        }));
        const auto image = grid.levels();
        for (int y = 0; y < c.rows; y += 8)
            for (int x = 0; x < c.cols; x += 8)
            {
                // Reads the fake's row-major image, offset by the quad's origin.
                const auto at = [&] (int dx, int dy) { return image[static_cast<size_t> ((y + dy) * c.cols + x + dx)]; };
                EXPECT_EQ (at (0, 0), 15);
                EXPECT_EQ (at (1, 0), 0);
                EXPECT_EQ (at (2, 0), 15);
                EXPECT_EQ (at (7, 7), 0);
            }
        const auto messages = grid.messages();
        if (std::string (c.protocol) == "series")
        {
            // The series protocol sends one message per quad; only the first one's bytes are
            // checked.
            ASSERT_EQ (messages.size(), messagesBefore + static_cast<size_t> (quads));
            EXPECT_EQ (messages[messagesBefore],
                       std::vector<uint8_t> ({ 0x80, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 }));
        }
        else
        {
            // Both 40h cases are 8x8, a single quad, and its frame goes out as eight two-byte
            // messages; the first and the last are checked.
            ASSERT_EQ (messages.size(), messagesBefore + 8);
            EXPECT_EQ (messages[messagesBefore], std::vector<uint8_t> ({ 0x70, 0x05 }));
            EXPECT_EQ (messages[messagesBefore + 7], std::vector<uint8_t> ({ 0x77, 0x00 }));
        }
    }
}

} // namespace
} // namespace kelo
