/*
 * Tests SerialOscGridRuntime against FakeSerialOsc, a UDP fake of the serialosc service and its
 * devices. The fake logs every datagram it receives and can announce or remove devices, withhold
 * answers and send keys. A Journal captures the runtime's log lines and the keys its callback
 * reports. connect discovers grids through list and notify requests, picks one, and handshakes
 * with host, port and info requests before clearing the grid's LEDs. The tests check that traffic,
 * its time-outs, device choice, prefix handling, key parsing, LED maps, and how poll reacts to
 * devices being added or removed.
 */
#include "FakeSerialOsc.h"
#include "GridTestSupport.h"
#include "SerialOscGridRuntime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace kelo
{
namespace
{

using test::FakeSerialOsc;
using test::Journal;
using test::OscPacket;

// Gives each test a bound fake service and a journal; address() points a runtime at the fake's
// loopback port, and grid() builds options for one fake device with a given id and type.
class SerialOscClientTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (service.isBound()); }

    SerialOscServiceAddress address() const { return { "127.0.0.1", service.getServicePort() }; }

    FakeSerialOsc::DeviceOptions grid (std::string id, std::string type = "monome 128")
    {
        FakeSerialOsc::DeviceOptions options;
        options.id = std::move (id);
        options.type = std::move (type);
        return options;
    }

    Journal journal;
    FakeSerialOsc service;
};

TEST_F (SerialOscClientTest, DiscoveryAndHandshakeSendTheServicesMessages)
{
    service.addDevice (grid ("m128a"));
    SerialOscGridRuntime client (address());

    ASSERT_TRUE (client.connect());
    const int receiverPort = client.getReceiverPort();
    // The runtime's own receiver port must fall within 20000 to 59999.
    ASSERT_GE (receiverPort, 20000);
    ASSERT_LE (receiverPort, 59999);

    const auto& info = *client.getDeviceInfo();
    ASSERT_TRUE (info.has_value());
    EXPECT_EQ (info->id, "serialosc:m128a");
    EXPECT_EQ (info->serial, "m128a");
    EXPECT_EQ (info->name, "monome 128");
    EXPECT_EQ (info->transport, "serialosc");
    EXPECT_EQ (info->cols, 16);
    EXPECT_EQ (info->rows, 8);
    EXPECT_TRUE (client.isConnected());

    ASSERT_TRUE (service.waitFor ([&] { return service.count ("m128a", "/monome/grid/led/level/all") == 1; }));
    // On a loaded machine a request may go out again before its answer is
    // in; what counts is the order in which each message first went out.
    std::vector<std::string> traffic;
    // Keeps each "target address ,tags" entry at its first occurrence only, so resends don't
    // change the order compared below.
    for (const auto& datagram : service.datagrams())
    {
        const auto entry = datagram.to + " " + datagram.packet.address + " ," + datagram.packet.typeTags();
        if (std::find (traffic.begin(), traffic.end(), entry) == traffic.end())
            traffic.push_back (entry);
    }

    const std::vector<std::string> expected {
        "service /serialosc/notify ,si", "service /serialosc/list ,si",
        "m128a /sys/host ,s", "m128a /sys/port ,i", "m128a /sys/info ,i",
        "m128a /monome/grid/led/level/all ,i",
    };
    EXPECT_EQ (traffic, expected);
    // The clear, unlike the requests, must go out exactly once.
    EXPECT_EQ (service.count ("m128a", "/monome/grid/led/level/all"), 1u);

    // The list request and the grid's host, port and info requests carry the loopback host or the
    // receiver port, so replies come back to the runtime.
    const auto list = service.received ("service", "/serialosc/list").at (0);
    EXPECT_EQ (list.stringAt (0), "127.0.0.1");
    EXPECT_EQ (list.intAt (1), receiverPort);
    EXPECT_EQ (service.received ("m128a", "/sys/host").at (0).stringAt (0), "127.0.0.1");
    EXPECT_EQ (service.received ("m128a", "/sys/port").at (0).intAt (0), receiverPort);
    EXPECT_EQ (service.received ("m128a", "/sys/info").at (0).intAt (0), receiverPort);
    EXPECT_EQ (service.received ("m128a", "/monome/grid/led/level/all").at (0).intAt (0), 0);
    EXPECT_TRUE (journal.contains ("log:[monome] serialosc discovered id=m128a type=monome 128 port="
                                   + std::to_string (service.getDevicePort ("m128a"))));
}

// The receiver takes datagrams from this machine only.
bool isBoundToLoopback (int port)
{
    std::ifstream table ("/proc/net/udp");
    std::string line;
    std::ostringstream wanted;
    wanted << "0100007F:" << std::uppercase << std::hex << port << " ";
    while (std::getline (table, line))
        if (line.find (wanted.str()) != std::string::npos)
            return true;
    return false;
}

TEST_F (SerialOscClientTest, ReceiverListensOnLoopbackOnlyAndStopsAtDisconnect)
{
    service.addDevice (grid ("m1"));
    SerialOscGridRuntime client (address());
    ASSERT_TRUE (client.connect());

    const int port = client.getReceiverPort();
    EXPECT_TRUE (isBoundToLoopback (port));

    // Disconnect closes the receiver, so its port leaves the table, the runtime reports port 0,
    // and polls and LED writes are refused.
    client.disconnect();
    EXPECT_FALSE (client.isConnected());
    EXPECT_EQ (client.getReceiverPort(), 0);
    EXPECT_FALSE (isBoundToLoopback (port));
    EXPECT_FALSE (client.poll (0));
    EXPECT_FALSE (client.clearLeds());
}

TEST_F (SerialOscClientTest, DiscoveryAsksAgainUntilTheServiceAnswers)
{
    service.addDevice (grid ("m1"));
    // The fake drops the first two list requests, so connect only succeeds after a third, and each
    // retry also sends notify.
    service.ignoreListRequests (2);
    SerialOscGridRuntime client (address());

    ASSERT_TRUE (client.connect());
    EXPECT_GE (service.count ("service", "/serialosc/list"), 3u);
    EXPECT_GE (service.count ("service", "/serialosc/notify"), 3u);
}

TEST_F (SerialOscClientTest, DiscoveryTimesOutWhenNoGridIsOffered)
{
    SerialOscGridRuntime client (address());

    // With no device offered, connect gives up after its discovery period and releases the
    // receiver port.
    EXPECT_FALSE (client.connect());
    EXPECT_TRUE (journal.contains ("log:[monome] serialosc discovery timed out"));
    EXPECT_FALSE (client.isConnected());
    EXPECT_EQ (client.getReceiverPort(), 0);
    // Asked every 250 ms for 2 s.
    EXPECT_GE (service.count ("service", "/serialosc/list"), 2u);
}

TEST_F (SerialOscClientTest, HandshakeTimesOutWhenTheGridNeverAnswers)
{
    auto silent = grid ("m1");
    // answersInfo false leaves every info request unanswered.
    silent.answersInfo = false;
    service.addDevice (silent);
    SerialOscGridRuntime client (address());

    EXPECT_FALSE (client.connect());
    EXPECT_TRUE (journal.contains ("log:[monome] serialosc info handshake timed out"));
    EXPECT_GE (service.count ("m1", "/sys/info"), 2u); // host, port and info go out on every pass
    // Equal counts show host and info go out together on each handshake pass.
    EXPECT_EQ (service.count ("m1", "/sys/info"), service.count ("m1", "/sys/host"));
}

// The handshake waits for the grid's prefix; a grid that never names one
// is driven under "/monome" once the handshake's time is up.
TEST_F (SerialOscClientTest, TheHandshakeWaitsForThePrefixUntilItsTimeIsUp)
{
    // withheld is how many prefix answers the fake holds back; late says whether the prefix should
    // still arrive before the time-out.
    struct Case { const char* name; int withheld; const char* clearAddress; bool late; };
    for (const auto& c : { Case { "late", 2, "/kelo/grid/led/level/all", true },
                           Case { "never", 1000, "/monome/grid/led/level/all", false } })
    {
        SCOPED_TRACE (c.name);
        FakeSerialOsc fake;
        auto options = grid ("m1");
        options.prefix = "/kelo";
        options.prefixAnswersWithheld = c.withheld;
        fake.addDevice (options);
        SerialOscGridRuntime client ({ "127.0.0.1", fake.getServicePort() });

        const auto start = juce::Time::getMillisecondCounter();
        ASSERT_TRUE (client.connect());
        const auto took = juce::Time::getMillisecondCounter() - start;
        // In the late case the prefix comes on the third info pass; in the never case the count is
        // compared with itself and so left free.
        EXPECT_EQ (fake.count ("m1", "/sys/info"), c.late ? 3u : fake.count ("m1", "/sys/info"));
        // A prefix that arrives ends the handshake well before 2 s; without one, connect waits out
        // the full 2 s.
        EXPECT_TRUE (c.late ? took < 1900u : took >= 2000u) << took;
        // The clear goes out under the prefix in force, /kelo when it arrived and /monome
        // otherwise, and never under the other one.
        ASSERT_TRUE (fake.waitFor ([&] { return fake.count ("m1", c.clearAddress) == 1; }));
        const std::string other = c.late ? "/monome/grid/led/level/all" : "/kelo/grid/led/level/all";
        EXPECT_EQ (fake.count ("m1", other), 0u);
    }
}

TEST_F (SerialOscClientTest, SizesNoGridHasKeepTheHandshakeWaiting)
{
    // Zero columns, 300 columns and 100000 rows each keep the handshake waiting, so connect fails
    // and leaves no device info.
    for (const auto& [cols, rows] : { std::pair { 0, 8 }, std::pair { 300, 8 }, std::pair { 8, 100000 } })
    {
        FakeSerialOsc fake;
        auto odd = grid ("odd");
        odd.cols = cols;
        odd.rows = rows;
        fake.addDevice (odd);
        SerialOscGridRuntime client ({ "127.0.0.1", fake.getServicePort() });

        EXPECT_FALSE (client.connect()) << cols << "x" << rows;
        EXPECT_FALSE (client.getDeviceInfo()->has_value());
    }
    // Three cases with two log lines each make six, so any further log line fails this check.
    EXPECT_EQ (journal.logs().size(), 6u); // a discovery and a time-out line each
}

TEST_F (SerialOscClientTest, TheGridWhoseIdSortsFirstIsChosenAndArcsNever)
{
    struct Case
    {
        std::vector<std::pair<std::string, std::string>> devices; // id, type; replies in this order
        std::string chosen;
        std::vector<std::string> neverContacted;
    };
    // In the first case b7 replies first, but a9 sorts first and wins, so b7 may already have been
    // contacted. In the second, a9 arrives first and b7 is never contacted. In the rest, types
    // "monome arc 4", "ARC" and blank are passed over for any other type, even "some grid" or
    // "anything".
    const Case cases[] {
        { { { "b7", "monome 128" }, { "a9", "monome 64" } }, "a9", {} },
        { { { "a9", "monome 64" }, { "b7", "monome 128" } }, "a9", { "b7" } },
        { { { "a1", "monome arc 4" }, { "b2", "monome 128" } }, "b2", { "a1" } },
        { { { "a1", "ARC" }, { "c3", "some grid" } }, "c3", { "a1" } },
        { { { "a1", "   " }, { "b2", "anything" } }, "b2", { "a1" } },
    };

    for (const auto& c : cases)
    {
        FakeSerialOsc fake;
        for (const auto& [id, type] : c.devices)
            fake.addDevice (grid (id, type));
        SerialOscGridRuntime client ({ "127.0.0.1", fake.getServicePort() });

        ASSERT_TRUE (client.connect()) << c.chosen;
        EXPECT_EQ ((*client.getDeviceInfo())->serial, c.chosen);
        // Checks every datagram's target, so a single request to a skipped device fails the case.
        for (const auto& datagram : fake.datagrams())
            for (const auto& id : c.neverContacted)
                EXPECT_NE (datagram.to, id);
    }
}

TEST_F (SerialOscClientTest, AGridOnPortZeroIsNoCandidate)
{
    auto broken = grid ("a0");
    // A device advertised at port 0 is dropped, and with no other device discovery times out.
    broken.advertisedPort = 0;
    service.addDevice (broken);
    SerialOscGridRuntime client (address());

    EXPECT_FALSE (client.connect());
    EXPECT_TRUE (journal.contains ("log:[monome] serialosc discovery timed out"));
}

TEST_F (SerialOscClientTest, ALowerSortingGridAppearingDuringTheHandshakeNeverLendsItsId)
{
    // b7 (16 x 8) is chosen first; just before it answers, a9 (8 x 8) is
    // announced. b7's late size must not be taken for a9's.
    auto b7 = grid ("b7");
    auto a9 = grid ("a9", "monome 64");
    a9.cols = 8;
    // listed false keeps a9 out of the list reply; it appears only when announced from the info
    // hook.
    a9.listed = false;
    service.addDevice (b7);
    service.addDevice (a9);
    // The hook fires when the runtime asks b7 for info, so a9 arrives mid-handshake and the
    // runtime must switch to it.
    service.onInfoRequest ([&] (const std::string& id) {
        if (id == "b7")
            service.announceDevice ("a9");
    });

    SerialOscGridRuntime client (address());
    ASSERT_TRUE (client.connect());

    // The 8 x 8 size must be a9's own answer, not b7's 16 x 8 reply arriving late.
    const auto& info = **client.getDeviceInfo();
    EXPECT_EQ (info.serial, "a9");
    EXPECT_EQ (info.cols, 8);
    EXPECT_EQ (info.rows, 8);
}

TEST (SerialOscPrefix, ReportedPrefixesAreNormalised)
{
    // Trailing slashes are dropped and a leading one added; an empty prefix becomes /monome, and a
    // run of only slashes becomes /.
    const std::pair<std::string, std::string> cases[] {
        { "foo/", "/foo" }, { "///", "/" }, { "", "/monome" }, { "/a/b//", "/a/b" }, { "/monome", "/monome" },
    };
    for (const auto& [reported, stored] : cases)
        EXPECT_EQ (normaliseGridPrefix (reported), stored) << reported;
}

class ConnectedClientTest : public SerialOscClientTest
{
protected:
    // Adds device m1 under the prefix member before connecting; PrefixedClientTest sets prefix in
    // its constructor, which runs before SetUp.
    void SetUp() override
    {
        SerialOscClientTest::SetUp();
        auto options = grid ("m1");
        options.prefix = prefix;
        service.addDevice (options);
        ASSERT_TRUE (client.connect());
        client.setKeyCallback ([this] (unsigned int x, unsigned int y, bool pressed) { journal.key (x, y, pressed); });
    }

    // Polls in 5 ms steps under waitUntil, ignoring poll's result, until the journal holds count
    // keys.
    bool pollForKeys (size_t count)
    {
        return test::waitUntil ([&] {
            client.poll (5);
            return journal.keys().size() >= count;
        });
    }

    std::string prefix = "/monome";
    // Built after the base members exist, so address() can read the fake's port; connecting waits
    // for SetUp.
    SerialOscGridRuntime client { address() };
};

TEST_F (ConnectedClientTest, KeysUnderAnyPrefixArriveInOrderWithNegativeCoordinatesAsZero)
{
    service.sendKey ("m1", 3, 2, 1);
    service.sendKeyWithPrefix ("m1", "/whatever/else", 3, 2, 0);
    // Any prefix is accepted: x of -1 becomes 0 and a state of 7 counts as down, while the
    // two-argument message yields no key.
    service.sendKeyWithPrefix ("m1", "/x", -1, 5, 7);
    auto malformed = test::makeOsc ("/monome/grid/key");
    malformed << 1 << 2; // too few arguments
    service.sendFromDevice ("m1", malformed);
    service.sendKey ("m1", 15, 7, 0);

    ASSERT_TRUE (pollForKeys (4));
    EXPECT_EQ (journal.keys(), (std::vector<std::string> { "3,2,down", "3,2,up", "0,5,down", "15,7,up" }));
}

TEST_F (ConnectedClientTest, LedMapsCarryOffsetsAndLevelsLimitedTo15)
{
    uint8_t levels[64] {};
    levels[0] = 20;
    levels[1] = 15;
    levels[63] = 3;
    // Offset 8, 0 followed by 64 levels gives 66 ints, and level 20 is sent as 15.
    ASSERT_TRUE (client.sendLedMap (8, 0, levels));

    ASSERT_TRUE (service.waitFor ([&] { return service.count ("m1", "/monome/grid/led/level/map") == 1; }));
    const auto map = service.received ("m1", "/monome/grid/led/level/map").at (0);
    ASSERT_EQ (map.typeTags(), std::string (66, 'i'));
    const auto values = map.ints();
    EXPECT_EQ (values[0], 8);
    EXPECT_EQ (values[1], 0);
    EXPECT_EQ (values[2], 15);
    EXPECT_EQ (values[3], 15);
    EXPECT_EQ (values[65], 3);
    // A null level array is refused.
    EXPECT_FALSE (client.sendLedMap (0, 0, nullptr));
}

TEST_F (ConnectedClientTest, AddOrRemoveMakesTheNextPollAskAgain)
{
    const auto notifies = service.count ("service", "/serialosc/notify");
    const auto infos = service.count ("m1", "/sys/info");

    // An added device makes the next poll renew the notify request and repeat the info request to
    // m1.
    ASSERT_TRUE (service.notifyAdded ("other"));
    ASSERT_TRUE (service.waitFor ([&] {
        client.poll (5);
        return service.count ("service", "/serialosc/notify") == notifies + 1 && service.count ("m1", "/sys/info") == infos + 1;
    }));

    // The renewed notify request lets the service report the next change.
    ASSERT_TRUE (service.notifyRemoved ("other"));
    ASSERT_TRUE (service.waitFor ([&] {
        // Poll must stay true when a device other than m1 goes away.
        EXPECT_TRUE (client.poll (5)); // another grid's removal does not matter
        return service.count ("service", "/serialosc/notify") == notifies + 2;
    }));
}

TEST_F (ConnectedClientTest, RemovalOfTheChosenGridMakesEveryPollFail)
{
    ASSERT_TRUE (client.poll (0));
    // Removing m1 makes a later poll fail, and every poll after that fails too, while the runtime
    // stays connected.
    ASSERT_TRUE (service.notifyRemoved ("m1"));

    ASSERT_TRUE (test::waitUntil ([&] { return ! client.poll (5); }));
    EXPECT_FALSE (client.poll (0));
    EXPECT_FALSE (client.poll (16));
    EXPECT_TRUE (client.isConnected()); // closing is the runtime's decision
}

class PrefixedClientTest : public ConnectedClientTest
{
protected:
    PrefixedClientTest() { prefix = "/kelo"; }
};

TEST_F (PrefixedClientTest, LedMessagesUseTheReportedPrefix)
{
    // A key sent after the handshake's replies arrives after them.
    service.sendKey ("m1", 0, 0, 1);
    ASSERT_TRUE (pollForKeys (1));

    uint8_t levels[64] {};
    // The map goes out under /kelo, the prefix m1 reported.
    ASSERT_TRUE (client.sendLedMap (0, 0, levels));
    ASSERT_TRUE (service.waitFor ([&] { return service.count ("m1", "/kelo/grid/led/level/map") == 1; }));
    EXPECT_EQ (service.count ("m1", "/monome/grid/led/level/map"), 0u);
}

TEST_F (ConnectedClientTest, APrefixNoAddressCanCarryIsIgnored)
{
    auto reply = test::makeOsc ("/sys/prefix");
    // A prefix containing a space and a '#' is ignored, leaving the default /monome.
    reply << "/bad prefix#";
    service.sendFromDevice ("m1", reply);
    // Waiting for this key ensures the bad prefix reply was handled before the map is sent.
    service.sendKey ("m1", 1, 1, 1);
    ASSERT_TRUE (pollForKeys (1));

    uint8_t levels[64] {};
    EXPECT_TRUE (client.sendLedMap (0, 0, levels));
    EXPECT_TRUE (service.waitFor ([&] { return service.count ("m1", "/monome/grid/led/level/map") == 1; }));
}

} // namespace
} // namespace kelo
