/*
 * Drives a MonomeSerialDevice against a FakeSerialGrid, a serial-port fake that records each
 * message the device writes and can inject bytes, hang up or stay silent. The fixture's fake is
 * declared before the device, so it is built first, and each test opens the device on the fake's
 * path. Keys reach the test through the key callback, which collects them into a vector of
 * KeyRecord. The tests check the open sequence and reported identity, key framing from a byte
 * burst, poll timeouts and hang-up, packed LED maps, refusal of silent or keyless ports, and port
 * choice from KELO_MONOME_SERIAL_PORTS.
 */
#include "FakeSerialGrid.h"
#include "MonomeSerialDevice.h"
#include "ScopedEnvironment.h"

#include <gtest/gtest.h>

namespace kelo
{
namespace
{

using test::FakeSerialGrid;

// Value type for one key event, comparable and printable so EXPECT_EQ on vectors of it can report
// mismatches readably.
struct KeyRecord
{
    unsigned int x, y;
    bool pressed;
    bool operator== (const KeyRecord& other) const
    {
        return x == other.x && y == other.y && pressed == other.pressed;
    }
};

// Prints a record as "x,y down" or "x,y up", which gtest shows when a key comparison fails.
std::ostream& operator<< (std::ostream& out, const KeyRecord& key)
{
    return out << key.x << "," << key.y << (key.pressed ? " down" : " up");
}

class MonomeSerialDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (grid.isOpen());
        // Each callback appends one record, so keys keeps arrival order for the ordering checks.
        device.setKeyCallback ([this] (unsigned int x, unsigned int y, bool pressed) { keys.push_back ({ x, y, pressed }); });
    }

    // Polls until `count` keys have come in (generous limit).
    bool pollForKeys (size_t count)
    {
        // At most 2000 polls of 5 ms, about 10 seconds; a failing poll ends the wait early with
        // false.
        for (int i = 0; i < 2000 && keys.size() < count; ++i)
            if (! device.poll (5))
                return false;
        return keys.size() >= count;
    }

    FakeSerialGrid grid;
    MonomeSerialDevice device;
    std::vector<KeyRecord> keys;
};

TEST_F (MonomeSerialDeviceTest, OpenReadsTheGridsIdentityAndClearsItsLeds)
{
    ASSERT_TRUE (device.open (grid.path()));
    ASSERT_TRUE (device.isOpen());

    // getDeviceInfo yields something that dereferences to an optional; it holds a value while open
    // and is empty after close.
    const auto& info = *device.getDeviceInfo();
    ASSERT_TRUE (info.has_value());
    EXPECT_EQ (info->id, grid.path());
    EXPECT_EQ (info->serial, "m1000042");
    EXPECT_EQ (info->name, "monome 128");
    EXPECT_EQ (info->transport, "mext");
    EXPECT_EQ (info->cols, 16);
    EXPECT_EQ (info->rows, 8);

    // Query, id and size requests, then all LEDs to level 0.
    ASSERT_TRUE (grid.waitFor ([&] { return grid.count (0x19) >= 1; }));
    // The first four messages must be the three single-byte requests and then the two-byte clear,
    // in that order.
    const auto messages = grid.messages();
    ASSERT_GE (messages.size(), 4u);
    EXPECT_EQ (messages[0], std::vector<uint8_t> ({ 0x00 }));
    EXPECT_EQ (messages[1], std::vector<uint8_t> ({ 0x01 }));
    EXPECT_EQ (messages[2], std::vector<uint8_t> ({ 0x05 }));
    EXPECT_EQ (messages[3], std::vector<uint8_t> ({ 0x19, 0x00 }));

    device.close();
    EXPECT_FALSE (device.isOpen());
    EXPECT_FALSE (device.getDeviceInfo()->has_value());
    // After close, clearLeds and even a zero-timeout poll report failure.
    EXPECT_FALSE (device.clearLeds());
    EXPECT_FALSE (device.poll (0));
}

TEST_F (MonomeSerialDeviceTest, ABurstOfKeyBytesBecomesPressesAndReleasesInOrder)
{
    ASSERT_TRUE (device.open (grid.path()));

    // One write with a stray byte in the middle: framing recovers at the next header.
    grid.write ({ 0x21, 1, 2, 0x21, 15, 7, 0xFF, 0x20, 1, 2, 0x20, 15, 7 });
    ASSERT_TRUE (pollForKeys (4));

    // The 0x21 frames become presses and the 0x20 frames releases, in byte order; the 0xFF between
    // them yields no record.
    const std::vector<KeyRecord> expected { { 1, 2, true }, { 15, 7, true }, { 1, 2, false }, { 15, 7, false } };
    EXPECT_EQ (keys, expected);
}

TEST_F (MonomeSerialDeviceTest, PollWithoutActivityReturnsTrueAfterItsTimeout)
{
    ASSERT_TRUE (device.open (grid.path()));
    // With no pending bytes, poll returns true once its timeout, here 0 and 16 ms, has passed.
    EXPECT_TRUE (device.poll (0));
    EXPECT_TRUE (device.poll (16));
    EXPECT_TRUE (keys.empty());
}

TEST_F (MonomeSerialDeviceTest, LedMapGoesOutPackedAtItsOffset)
{
    ASSERT_TRUE (device.open (grid.path()));

    uint8_t levels[64] {};
    levels[0] = 15;
    levels[9] = 4;  // row 1, column 1
    levels[63] = 9;
    // The 64 levels form an 8 x 8 block placed at column 8, row 0. Index 63 is row 7, column 7 of
    // the block, so it lands at grid column 8 + 7 = 15, index 7 * 16 + 15 of the 16-wide image.
    ASSERT_TRUE (device.sendLedMap (8, 0, levels));

    ASSERT_TRUE (grid.waitFor ([&] { return grid.count (0x1A) == 1; }));
    const auto image = grid.levels();
    EXPECT_EQ (image[0 * 16 + 8], 15);
    EXPECT_EQ (image[1 * 16 + 9], 4);
    EXPECT_EQ (image[7 * 16 + 15], 9);
    EXPECT_EQ (image[7 * 16 + 7], 0); // left quad: cleared at open, untouched since
}

TEST_F (MonomeSerialDeviceTest, HangupMakesPollFail)
{
    ASSERT_TRUE (device.open (grid.path()));
    ASSERT_TRUE (device.poll (0));

    grid.hangup();
    bool failed = false;
    for (int i = 0; i < 200 && ! failed; ++i)
        failed = ! device.poll (5);
    EXPECT_TRUE (failed);
    EXPECT_TRUE (device.isOpen()); // closing is the runtime's decision
}

TEST (MonomeSerialDevice, APortThatDoesNotAnswerIsNotAGrid)
{
    // The false field gives a fake that never answers the query, so open gives up after its tries.
    FakeSerialGrid silent ({ 16, 8, "x", false });
    MonomeSerialDevice device;

    EXPECT_FALSE (device.open (silent.path()));
    EXPECT_FALSE (device.isOpen());
    // Tried six times, one query each.
    EXPECT_TRUE (silent.waitFor ([&] { return silent.count (0x00) == 6; }));
    // A path with no port behind it fails to open as well.
    EXPECT_FALSE (device.open ("/dev/nonexistent-grid-port"));
}

TEST (MonomeSerialDevice, AGridReportingNoKeysIsRefused)
{
    // This fake answers but reports 0 columns, and open still refuses it.
    FakeSerialGrid empty ({ 0, 8, "m0", true });
    MonomeSerialDevice device;
    EXPECT_FALSE (device.open (empty.path()));
}

TEST (MonomeSerialDevice, ConnectFirstAvailableSkipsSilentPortsInListOrder)
{
    FakeSerialGrid silent ({ 16, 8, "x", false });
    FakeSerialGrid real ({ 8, 8, "m64", true });
    // Whichever sorts first, the silent port costs its tries and the grid opens.
    test::ScopedEnvironment ports ("KELO_MONOME_SERIAL_PORTS", silent.path() + ":" + real.path());

    MonomeSerialDevice device;
    ASSERT_TRUE (device.connectFirstAvailable());
    // The answering fake is the one chosen, and its name comes out as "monome 64".
    EXPECT_EQ ((*device.getDeviceInfo())->id, real.path());
    EXPECT_EQ ((*device.getDeviceInfo())->name, "monome 64");
}

TEST (MonomeSerialDevice, ARaisedCancelFlagProbesNothing)
{
    FakeSerialGrid real;
    test::ScopedEnvironment ports ("KELO_MONOME_SERIAL_PORTS", real.path());
    // The flag is raised before the call, so connectFirstAvailable returns false and the fake
    // receives no bytes at all.
    std::atomic<bool> cancel { true };

    MonomeSerialDevice device;
    EXPECT_FALSE (device.connectFirstAvailable (&cancel));
    EXPECT_TRUE (real.messages().empty());
}

} // namespace
} // namespace kelo
