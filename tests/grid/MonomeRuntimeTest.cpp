/*
 * Tests MonomeRuntime against a fake serialosc service and fake serial grids. FakeProcessor plays
 * the processor's part: it writes keys into the shared Journal, answers frame requests from a
 * table of lit cells, and can hold a frame open or return one of the wrong size. The fixture
 * builds each runtime with the processor's two callbacks and the fake service's port, and sets the
 * serial port list empty so that only serialosc is searched; SerialFallbackTest points that list
 * at fake grids instead. The results are read from the journal's order of entries, the datagrams
 * and LED image the fake records, and the runtime's packed status and snapshot.
 */
#include "FakeSerialGrid.h"
#include "FakeSerialOsc.h"
#include "GridTestSupport.h"
#include "MonomeRuntime.h"
#include "ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <utility>

namespace kelo
{
namespace
{

using test::FakeSerialGrid;
using test::FakeSerialOsc;
using test::Journal;

// The processor's side of the two callbacks: keys go to the journal, frames
// come from a table the test sets.
class FakeProcessor
{
public:
    // Keeps only a reference, so the journal has to outlive the processor; the fixture declares
    // the journal first for that reason.
    explicit FakeProcessor (Journal& journalToUse) : journal (journalToUse) {}

    MonomeKeyCallback keyCallback()
    {
        return [this] (unsigned int x, unsigned int y, bool pressed) { journal.key (x, y, pressed); };
    }

    MonomeLedFrameCallback ledCallback()
    {
        // Runs once per frame the runtime asks for: it fills cols * rows levels at 0, then writes
        // in the lit cells.
        return [this] (int cols, int rows, std::vector<float>& levels) {
            std::unique_lock<std::mutex> lock (mutex);
            ++frames;
            // exchange clears holdNext, so each holdNextFrame call holds exactly one frame.
            if (std::exchange (holdNext, false))
            {
                held = true;
                frameHeld.notify_all();
                // Waits with the mutex released until finishFrame clears held, which keeps the
                // runtime's frame call open that long.
                frameHeld.wait (lock, [this] { return ! held; });
            }
            if (wrongSize)
            {
                // Three values, whatever the grid's size, give the runtime a frame it has to
                // reject.
                levels.assign (3, 1.0f);
                return;
            }
            levels.assign (static_cast<size_t> (cols * rows), 0.0f);
            // Cells beyond cols * rows are skipped instead of being written out of range.
            for (const auto& [cell, value] : lit)
                if (cell < levels.size())
                    levels[cell] = value;
        };
    }

    void light (size_t cell, float value)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // The value is stored as given, without limiting; tests pass 1.2 and -0.3 to see what the
        // runtime makes of them.
        lit[cell] = value;
    }

    void sendWrongSize (bool wrong)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        wrongSize = wrong;
    }

    int frameCount() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return frames;
    }

    // The next frame takes as long as the test wants: it returns only after
    // finishFrame(). True once the runtime is inside it.
    bool holdNextFrame()
    {
        std::unique_lock<std::mutex> lock (mutex);
        holdNext = true;
        // Gives the runtime up to 10 s to enter the held frame.
        if (frameHeld.wait_for (lock, std::chrono::seconds (10), [this] { return held; }))
            return true;
        // After a timeout holdNext is cleared, so no later frame gets held with nobody left to
        // finish it.
        holdNext = false;
        return false;
    }

    void finishFrame()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        held = false;
        frameHeld.notify_all();
    }

private:
    Journal& journal;
    mutable std::mutex mutex;
    std::condition_variable frameHeld;
    // Maps a row-major cell index (row * cols + column) to the level returned for it.
    std::map<size_t, float> lit;
    bool wrongSize = false;
    bool holdNext = false;
    bool held = false;
    int frames = 0;
};

class MonomeRuntimeTest : public ::testing::Test
{
protected:
    // Every test depends on the fake service having bound its port.
    void SetUp() override { ASSERT_TRUE (service.isBound()); }

    std::unique_ptr<MonomeRuntime> makeRuntime()
    {
        // The runtime is pointed at the fake on loopback, at the fake's own service port.
        return std::make_unique<MonomeRuntime> (processor.keyCallback(), processor.ledCallback(),
                                                SerialOscServiceAddress { "127.0.0.1", service.getServicePort() });
    }

    void addGrid (std::string id = "m1", int cols = 16, int rows = 8)
    {
        FakeSerialOsc::DeviceOptions options;
        options.id = std::move (id);
        options.cols = cols;
        options.rows = rows;
        service.addDevice (options);
    }

    bool waitConnected (MonomeRuntime& runtime)
    {
        return test::waitUntil ([&] { return runtime.readPackedStatus().connected; });
    }

    // Counts the level maps a device received under the default /monome prefix.
    size_t maps (const std::string& id = "m1") const { return service.count (id, "/monome/grid/led/level/map"); }

    // The journal is built first, so it is the current logger before the runtime exists; members
    // are destroyed in reverse order, and the journal goes last.
    Journal journal;
    FakeProcessor processor { journal };
    // No real serial port is ever probed by these tests.
    test::ScopedEnvironment noSerialPorts { "KELO_MONOME_SERIAL_PORTS", std::string() };
    FakeSerialOsc service;
};

// Building a runtime without claiming it publishes nothing, and even destroying it sends no
// datagram and logs nothing.
TEST_F (MonomeRuntimeTest, NothingStartsBeforeTheClaim)
{
    addGrid();
    auto runtime = makeRuntime();

    const auto word = runtime->readPackedStatus();
    EXPECT_FALSE (word.published);
    EXPECT_FALSE (word.connected);
    EXPECT_FALSE (runtime->getStatusSnapshot().published);
    runtime.reset();
    EXPECT_TRUE (service.datagrams().empty());
    EXPECT_TRUE (journal.logs().empty());
}

TEST_F (MonomeRuntimeTest, ConnectsThroughSerialOscAndPublishesTheGrid)
{
    addGrid();
    auto runtime = makeRuntime();
    runtime->claimMonomeRuntime();
    runtime->claimMonomeRuntime(); // a second claim while running changes nothing

    ASSERT_TRUE (journal.waitFor ("log:[monome] using serialosc serialosc:m1 (16x8)"));
    EXPECT_EQ (journal.logs().front(), "[monome] runtime owner claimed by processor instance");

    const auto word = runtime->readPackedStatus();
    EXPECT_TRUE (word.published);
    // Backend 2 goes with serialosc here; the serial fallback shows 1, and a disconnected runtime
    // shows 0.
    EXPECT_EQ (word.backend, 2u);
    EXPECT_EQ (word.cols, 16u);
    EXPECT_EQ (word.rows, 8u);

    const auto snapshot = runtime->getStatusSnapshot();
    EXPECT_TRUE (snapshot.published);
    EXPECT_TRUE (snapshot.connected);
    EXPECT_EQ (snapshot.backend, 2u);
    EXPECT_EQ (snapshot.id, "serialosc:m1");
    EXPECT_EQ (snapshot.serial, "m1");
    EXPECT_EQ (snapshot.name, "monome 128");
    EXPECT_EQ (snapshot.transport, "serialosc");
    EXPECT_EQ (snapshot.cols, 16);
    EXPECT_EQ (snapshot.rows, 8);
}

TEST_F (MonomeRuntimeTest, SendsEveryQuadOnceThenOnlyTheQuadsThatChange)
{
    addGrid();
    auto runtime = makeRuntime();
    runtime->claimMonomeRuntime();
    // A 16x8 grid has two quads, so the first frame sends two maps.
    ASSERT_TRUE (service.waitFor ([&] { return maps() >= 2; }));

    // Frames go on; an unchanged frame sends nothing more.
    const int frames = processor.frameCount();
    ASSERT_TRUE (test::waitUntil ([&] { return processor.frameCount() >= frames + 10; }));
    // Ten more frames with the same image add no map.
    EXPECT_EQ (maps(), 2u);

    // Cell 3 * 16 + 12 is row 3, column 12, which lies in the quad starting at x 8.
    processor.light (3 * 16 + 12, 0.5f);  // quad (8, 0)
    ASSERT_TRUE (service.waitFor ([&] { return maps() >= 3; }));
    // Values outside the range come out limited in the image: 1.2 as 15 and -0.3 as 0, while 0.5
    // shows as 8.
    processor.light (5 * 16 + 1, 1.2f);   // quad (0, 0)
    processor.light (5 * 16 + 2, -0.3f);
    ASSERT_TRUE (service.waitFor ([&] { return maps() >= 4; }));

    const auto sent = service.received ("m1", "/monome/grid/led/level/map");
    ASSERT_EQ (sent.size(), 4u);
    // The first int of each map is the quad's x offset: both quads first, then the quad at 8, then
    // the quad at 0.
    EXPECT_EQ (sent[0].intAt (0), 0);
    EXPECT_EQ (sent[1].intAt (0), 8);
    EXPECT_EQ (sent[2].intAt (0), 8);
    EXPECT_EQ (sent[3].intAt (0), 0);

    const auto image = service.levels ("m1");
    EXPECT_EQ (image[3 * 16 + 12], 8);
    EXPECT_EQ (image[5 * 16 + 1], 15);
    EXPECT_EQ (image[5 * 16 + 2], 0);
    EXPECT_EQ (image[0], 0);
}

// A grid that names its prefix late gets even its first clear and frame
// under that prefix; when its prefix changes later, the whole frame goes
// out again under the new one.
TEST_F (MonomeRuntimeTest, EveryLedMessageUsesTheGridsOwnPrefix)
{
    FakeSerialOsc::DeviceOptions options;
    options.id = "m1";
    options.prefix = "/kelo";
    options.prefixAnswersWithheld = 1;
    service.addDevice (options);
    processor.light (0, 1.0f);
    processor.light (3 * 16 + 12, 1.0f); // a key of the second quad
    auto runtime = makeRuntime();
    runtime->claimMonomeRuntime();

    // Exactly two maps arrive under /kelo, and none under /monome, so even the first frame waited
    // for the late prefix.
    ASSERT_TRUE (service.waitFor ([&] { return service.count ("m1", "/kelo/grid/led/level/map") == 2; }));
    EXPECT_EQ (service.levels ("m1")[0], 15);
    EXPECT_EQ (service.levels ("m1")[3 * 16 + 12], 15);
    EXPECT_GE (service.count ("m1", "/kelo/grid/led/level/all"), 1u);
    EXPECT_EQ (service.count ("m1", "/monome/grid/led/level/all"), 0u);
    EXPECT_EQ (maps(), 0u);

    ASSERT_TRUE (service.changePrefix ("m1", "/other"));
    ASSERT_TRUE (service.waitFor ([&] { return service.count ("m1", "/other/grid/led/level/map") == 2; }));
    const int frames = processor.frameCount();
    ASSERT_TRUE (test::waitUntil ([&] { return processor.frameCount() >= frames + 5; }));
    // Five more frames after the prefix change add no map under either prefix.
    EXPECT_EQ (service.count ("m1", "/other/grid/led/level/map"), 2u); // once, then only changes
    EXPECT_EQ (service.count ("m1", "/kelo/grid/led/level/map"), 2u);
}

TEST_F (MonomeRuntimeTest, AFrameOfTheWrongSizeIsDropped)
{
    addGrid();
    processor.light (0, 1.0f);
    auto runtime = makeRuntime();
    runtime->claimMonomeRuntime();
    ASSERT_TRUE (service.waitFor ([&] { return service.levels ("m1")[0] == 15; }));

    processor.sendWrongSize (true);
    // After the wrong-size frames the cell reads dark, and the runtime stays connected.
    ASSERT_TRUE (service.waitFor ([&] { return service.levels ("m1")[0] == 0; }));
    EXPECT_TRUE (runtime->readPackedStatus().connected);
}

TEST_F (MonomeRuntimeTest, APressSendsARippleThatFadesAndKeysPassToTheProcessor)
{
    addGrid();
    auto runtime = makeRuntime();
    runtime->claimMonomeRuntime();
    ASSERT_TRUE (service.waitFor ([&] { return maps() >= 2; }));

    // Reads the fake's row-major image of the 16x8 grid.
    const auto at = [&] (int x, int y) { return service.levels ("m1")[static_cast<size_t> (y * 16 + x)]; };

    // A key outside the grid is ignored: no ripple, no callback.
    service.sendKey ("m1", 16, 0, 1);
    service.sendKey ("m1", 0, 8, 1);
    service.sendKey ("m1", 4, 3, 1);
    service.sendKey ("m1", 4, 3, 0);

    ASSERT_TRUE (test::waitUntil ([&] { return journal.keys().size() >= 2; }));
    EXPECT_EQ (journal.keys(), (std::vector<std::string> { "4,3,down", "4,3,up" }));

    // The key lights up (up to level 6), then the ring leaves it dark while
    // lighting cells further out, and after 1.6 s all is dark again.
    ASSERT_TRUE (service.waitFor ([&] { return at (4, 3) >= 1; }));
    EXPECT_LE (at (4, 3), 6);
    ASSERT_TRUE (service.waitFor ([&] { return at (4, 3) == 0 && at (6, 3) >= 1; }));
    // Waits until every cell is dark, which marks the end of the ripple.
    ASSERT_TRUE (service.waitFor ([&] {
        const auto image = service.levels ("m1");
        return std::all_of (image.begin(), image.end(), [] (int level) { return level == 0; });
    }));
    // Each map's first two ints are its offsets; every level after them stays at 6 or below for
    // the whole ripple.
    for (const auto& map : service.received ("m1", "/monome/grid/led/level/map"))
    {
        const auto values = map.ints();
        EXPECT_TRUE (std::all_of (values.begin() + 2, values.end(), [] (int v) { return v <= 6; }));
    }
}

// A key that comes while the processor draws a long frame waits for it (the
// first frame after a host prepares makes tens of megabytes of spare loop
// buffer). Its ripple starts at the frame after, as any key's does: the key
// lights up at once, however long the frame before took. Here that frame
// outlasts a ripple's whole life.
TEST_F (MonomeRuntimeTest, AKeyThatWaitedOutALongFrameStillLightsUpAtOnce)
{
    addGrid();
    auto runtime = makeRuntime();
    runtime->claimMonomeRuntime();
    ASSERT_TRUE (service.waitFor ([&] { return maps() >= 2; }));

    // The runtime's thread is now held inside a frame, so the keys sent next have to wait for it.
    ASSERT_TRUE (processor.holdNextFrame());
    EXPECT_TRUE (service.sendKey ("m1", 4, 3, 1));
    EXPECT_TRUE (service.sendKey ("m1", 4, 3, 0));
    // The sleep runs longer than a ripple's lifetime, so a ripple timed from the key's arrival
    // would already be over when the frame finishes.
    std::this_thread::sleep_for (std::chrono::duration<float> (gridframe::rippleLifetimeSeconds + 0.2f));
    // The count marks where to start looking for the first map of quad 0 after the held frame.
    const auto sentBefore = maps();
    processor.finishFrame();

    ASSERT_TRUE (test::waitUntil ([&] { return journal.keys().size() >= 2; }));
    EXPECT_EQ (journal.keys(), (std::vector<std::string> { "4,3,down", "4,3,up" }));

    // The first map of the key's quad after the long frame shows the fresh
    // ripple: level 5 on the key.
    const auto firstLevelAtTheKey = [&]() -> int {
        const auto sent = service.received ("m1", "/monome/grid/led/level/map");
        for (size_t i = sentBefore; i < sent.size(); ++i)
            if (sent[i].intAt (0) == 0 && sent[i].intAt (1) == 0)
                return sent[i].intAt (2 + 3 * 8 + 4);
        return -1;
    };
    ASSERT_TRUE (service.waitFor ([&] { return firstLevelAtTheKey() >= 0; })) << "the key's ripple was never drawn";
    EXPECT_EQ (firstLevelAtTheKey(), 5);
}

TEST_F (MonomeRuntimeTest, RemovalDisconnectsAfterTheGraceWindowReleasingHeldKeysFirst)
{
    addGrid();
    auto runtime = makeRuntime();
    runtime->claimMonomeRuntime();
    ASSERT_TRUE (waitConnected (*runtime));

    // Three downs and one up leave (1,1) and (2,3) held.
    service.sendKey ("m1", 1, 1, 1);
    service.sendKey ("m1", 2, 3, 1);
    service.sendKey ("m1", 5, 5, 1);
    service.sendKey ("m1", 5, 5, 0);
    ASSERT_TRUE (test::waitUntil ([&] { return journal.keys().size() == 4; }));

    ASSERT_TRUE (service.notifyRemoved ("m1"));
    ASSERT_TRUE (journal.waitFor ("log:[monome] disconnected"));

    const auto disconnected = journal.indexOf ("log:[monome] disconnected");
    const auto keys = journal.keys();
    ASSERT_EQ (keys.size(), 6u);
    // The last two keys are the releases of the held pair, in either order, and both come before
    // the disconnect line.
    EXPECT_EQ (std::set<std::string> (keys.begin() + 4, keys.end()), (std::set<std::string> { "1,1,up", "2,3,up" }));
    EXPECT_LT (journal.indexOf ("key:1,1,up"), disconnected);
    EXPECT_LT (journal.indexOf ("key:2,3,up"), disconnected);

    // The grace line's stage field varies, so the line is found by its prefix; the last match is
    // kept.
    int graceLine = -1;
    const auto entries = journal.all();
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].rfind ("log:[monome] poll failures exceeded grace window; disconnecting (stage=", 0) == 0)
            graceLine = static_cast<int> (i);
    ASSERT_GE (graceLine, 0);
    EXPECT_LT (graceLine, journal.indexOf ("key:1,1,up"));

    const auto word = runtime->readPackedStatus();
    EXPECT_TRUE (word.published);
    EXPECT_FALSE (word.connected);
    // On disconnect the packed word clears backend and size but stays published.
    EXPECT_EQ (word.backend, 0u);
    EXPECT_EQ (word.cols, 0u);
    EXPECT_FALSE (runtime->getStatusSnapshot().connected);
    EXPECT_TRUE (runtime->getStatusSnapshot().id.empty());

    runtime.reset();
    // Destroying the runtime sends no more releases, because the grace path already released the
    // held keys.
    EXPECT_EQ (journal.keys().size(), 6u); // nothing held any more
}

TEST_F (MonomeRuntimeTest, ReleaseClearsTheLedsAndGivesUpOwnership)
{
    addGrid();
    processor.light (0, 1.0f);
    auto runtime = makeRuntime();
    runtime->claimMonomeRuntime();
    ASSERT_TRUE (service.waitFor ([&] { return service.levels ("m1")[0] == 15; }));

    service.sendKey ("m1", 7, 7, 1);
    ASSERT_TRUE (test::waitUntil ([&] { return journal.keys().size() == 1; }));

    // The release is already done on return: the held key has been released and the released line
    // has been logged.
    runtime->releaseMonomeRuntime();
    EXPECT_EQ (journal.keys().back(), "7,7,up");
    EXPECT_EQ (journal.logs().back(), "[monome] runtime owner released");
    ASSERT_TRUE (service.waitFor ([&] { return service.levels ("m1")[0] == 0; }));
    // The clear is the last datagram the runtime sends.
    EXPECT_EQ (service.datagrams().back().packet.address, "/monome/grid/led/level/all");

    const auto word = runtime->readPackedStatus();
    EXPECT_TRUE (word.published);
    EXPECT_FALSE (word.connected);
}

TEST_F (MonomeRuntimeTest, OneOwnerPerProcessAndTheNextClaimAfterItsReleaseTakesOver)
{
    addGrid();
    auto first = makeRuntime();
    auto second = makeRuntime();

    first->claimMonomeRuntime();
    ASSERT_TRUE (waitConnected (*first));

    second->claimMonomeRuntime();
    second->claimMonomeRuntime();
    const std::string skipped = "[monome] runtime already owned by another processor instance; skipping start";
    const auto logs = journal.logs();
    // Each of the two claims logs the skip line once and publishes nothing.
    EXPECT_EQ (std::count (logs.begin(), logs.end(), skipped), 2);
    EXPECT_FALSE (second->readPackedStatus().published);
    EXPECT_FALSE (second->getStatusSnapshot().published);
    // Only the owner searched: every list request names one receiver port.
    std::set<int> searchers;
    // The second int of each list request is the port that receives the reply; one distinct port
    // means a single runtime searched.
    for (const auto& request : service.received ("service", "/serialosc/list"))
        searchers.insert (request.intAt (1));
    EXPECT_EQ (searchers.size(), 1u);

    // Destroying the owner frees ownership, so the second runtime's next claim starts it.
    first.reset();
    second->claimMonomeRuntime();
    ASSERT_TRUE (waitConnected (*second));
    EXPECT_TRUE (second->readPackedStatus().published);
    const auto laterLogs = journal.logs();
    EXPECT_EQ (std::count (laterLogs.begin(), laterLogs.end(),
                           std::string ("[monome] runtime owner claimed by processor instance")),
               2);
}

TEST_F (MonomeRuntimeTest, AGridOfAnAbsurdSizeIsNeverConnected)
{
    // 1000 columns is far past any real grid.
    addGrid ("huge", 1000, 8);
    auto runtime = makeRuntime();
    runtime->claimMonomeRuntime();

    ASSERT_TRUE (journal.waitFor ("log:[monome] serialosc info handshake timed out"));
    EXPECT_FALSE (runtime->readPackedStatus().connected);
    // Destroying the runtime joins its thread, so the checks after this line see a finished
    // search.
    runtime.reset(); // joins the thread: the search is over either way
    EXPECT_EQ (service.count ("huge", "/monome/grid/led/level/map"), 0u);
    for (const auto& line : journal.logs())
        EXPECT_EQ (line.find ("[monome] using"), std::string::npos) << line;
}

//==============================================================================
class SerialFallbackTest : public MonomeRuntimeTest
{
protected:
    // serialosc offers no grid here, so its search times out first.
    std::unique_ptr<test::ScopedEnvironment> usePorts (const std::vector<const FakeSerialGrid*>& grids)
    {
        // Paths are joined with ':', e.g. two grids give "<path1>:<path2>".
        std::string setting;
        for (const auto* grid : grids)
            setting += (setting.empty() ? "" : ":") + grid->path();
        // The setting lasts as long as the caller keeps the returned pointer.
        return std::make_unique<test::ScopedEnvironment> ("KELO_MONOME_SERIAL_PORTS", setting);
    }
};

TEST_F (SerialFallbackTest, AGridOnASerialPortIsUsedWhenSerialOscHasNone)
{
    // The default fake answers its query as a mext grid with serial m1000042.
    FakeSerialGrid grid;
    const auto ports = usePorts ({ &grid });
    processor.light (2 * 16 + 9, 1.0f);
    auto runtime = makeRuntime();
    runtime->claimMonomeRuntime();

    ASSERT_TRUE (journal.waitFor ("log:[monome] using libmonome (serialosc unavailable) " + grid.path() + " (16x8)"));
    // The serial fallback starts only after the serialosc discovery has timed out.
    EXPECT_LT (journal.indexOf ("log:[monome] serialosc discovery timed out"),
               journal.indexOf ("log:[monome] using libmonome (serialosc unavailable) " + grid.path() + " (16x8)"));
    EXPECT_GE (journal.indexOf ("log:[monome] serialosc discovery timed out"), 0);

    const auto word = runtime->readPackedStatus();
    EXPECT_EQ (word.backend, 1u);
    EXPECT_EQ (word.cols, 16u);
    const auto snapshot = runtime->getStatusSnapshot();
    EXPECT_EQ (snapshot.id, grid.path());
    EXPECT_EQ (snapshot.serial, "m1000042");
    EXPECT_EQ (snapshot.transport, "mext");

    // Both quads go out as level maps.
    ASSERT_TRUE (grid.waitFor ([&] { return grid.levels()[2 * 16 + 9] == 15; }));
    // 0x1A is the level-map header that GridSerialProtocolTest checks; two quads need at least two
    // maps.
    EXPECT_GE (grid.count (0x1A), 2u);

    grid.press (0, 0);
    grid.press (15, 7);
    grid.release (0, 0);
    grid.press (3, 3);
    ASSERT_TRUE (test::waitUntil ([&] { return journal.keys().size() >= 4; }));
    EXPECT_EQ (journal.keys(), (std::vector<std::string> { "0,0,down", "15,7,down", "0,0,up", "3,3,down" }));

    // Unplugged: the held keys are released, then the runtime disconnects.
    grid.hangup();
    ASSERT_TRUE (journal.waitFor ("log:[monome] disconnected"));
    const auto keys = journal.keys();
    ASSERT_EQ (keys.size(), 6u);
    // (0,0) was already released, so only (15,7) and (3,3) were held at hangup.
    EXPECT_EQ (std::set<std::string> (keys.begin() + 4, keys.end()), (std::set<std::string> { "15,7,up", "3,3,up" }));
    EXPECT_LT (journal.indexOf ("key:3,3,up"), journal.indexOf ("log:[monome] disconnected"));
    EXPECT_FALSE (runtime->readPackedStatus().connected);
}

TEST_F (SerialFallbackTest, ReleasingDuringTheSerialOscSearchEndsItBeforeAnyPortIsProbed)
{
    FakeSerialGrid grid;
    const auto ports = usePorts ({ &grid });
    auto runtime = makeRuntime();
    runtime->claimMonomeRuntime();

    // Waits until the runtime has asked serialosc for its list, then destroys it in the middle of
    // the search.
    ASSERT_TRUE (service.waitFor ([&] { return service.count ("service", "/serialosc/list") >= 1; }));
    runtime.reset();

    // The grid received no byte at all.
    EXPECT_TRUE (grid.messages().empty());
    EXPECT_EQ (journal.logs().back(), "[monome] runtime owner released");
    EXPECT_FALSE (journal.contains ("log:[monome] serialosc discovery timed out"));
}

TEST_F (SerialFallbackTest, ReleasingDuringThePortProbingEndsItAtThePortInHand)
{
    // Silent ports: each would take six tries of over 300 ms before the next.
    FakeSerialGrid first ({ 16, 8, "x", false }), second ({ 16, 8, "y", false }), third ({ 16, 8, "z", false });
    const auto ports = usePorts ({ &first, &second, &third });
    auto runtime = makeRuntime();
    runtime->claimMonomeRuntime();

    const auto probedPorts = [&] {
        // 0x00 is the query byte (see encodeQuery); a port that received one has been probed.
        return (first.count (0x00) > 0 ? 1 : 0) + (second.count (0x00) > 0 ? 1 : 0) + (third.count (0x00) > 0 ? 1 : 0);
    };
    ASSERT_TRUE (test::waitUntil ([&] { return probedPorts() >= 1; }));
    runtime.reset();

    // Only the port in hand when the reset came was probed; the other two never got a query.
    EXPECT_EQ (probedPorts(), 1);
    EXPECT_EQ (journal.logs().back(), "[monome] runtime owner released");
}

} // namespace
} // namespace kelo
