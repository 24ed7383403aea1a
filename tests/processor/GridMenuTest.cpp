// The corner key's menu hold and the loop chooser, on a grid connected
// through the fake serialosc service, with every key time and block time
// from one fake clock: taps and long presses, the picker creating a loop in
// the block from the spare buffers, hold-to-delete, and the loop map.

#include "AllocationCounter.h"
#include "GridRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>

namespace kelo
{
namespace
{

using Access = KELOProcessorTestAccess;
using test::GridRig;

using test::gridNow;

void advance (double seconds) { gridNow = gridNow + seconds; }

// The loop number tile 0 plays by assignment, 0 for none.
int tileZeroAssignment (KELOProcessor& p)
{
    const auto document = p.monomeLoopAssignmentsToJson();
    return document.hasProperty ("0") ? static_cast<int> (document["0"]) : 0;
}

// Opens the chooser for tile 0 of a 16 x 8 grid (its corner key held past
// 0.32 s); the bottom row is row 7.
void openChooser (GridRig& rig)
{
    rig.key (0, 0, true);
    advance (0.4);
    rig.block(); // the press
    rig.block(); // held long at the next block (or LED frame)
    const auto hold = Access::gridMenuHold (*rig.processor);
    ASSERT_TRUE (hold.menuHeld && hold.menuLongPress);
}

TEST (GridMenu, ATapResetsTheTileAndALongPressOpensTheChooserForEveryOtherKey)
{
    GridRig rig (16, 8);
    REQUIRE_GRID (rig);
    auto& p = *rig.processor;

    struct Case { double heldSeconds; bool resets; };
    for (const auto& c : { Case { 0.31, true }, Case { 0.32, false }, Case { 1.0, false } })
    {
        SCOPED_TRACE (c.heldSeconds);
        rig.tap (0, 2); // live_mix
        rig.block();
        ASSERT_EQ (Access::gridTileMode (p, 0), GridTileMode::live_mix);

        rig.key (0, 0, true);
        advance (c.heldSeconds);
        rig.key (0, 0, false);
        rig.block();
        EXPECT_EQ (Access::gridTileMode (p, 0), c.resets ? GridTileMode::live_iso : GridTileMode::live_mix);
        EXPECT_FALSE (Access::gridMenuHold (p).menuHeld);
        rig.tap (0, 0); // back to live_iso for the next case
        rig.block();
    }

    // Before 0.32 s other keys act as usual; from then on they belong to the
    // chooser (a map key where no loop sits does nothing).
    rig.key (0, 0, true);
    advance (0.1);
    rig.tap (0, 3); // live_rate
    rig.block();
    EXPECT_EQ (Access::gridTileMode (p, 0), GridTileMode::live_rate);
    advance (0.3);
    rig.tap (0, 2);
    rig.block();
    EXPECT_EQ (Access::gridTileMode (p, 0), GridTileMode::live_rate);
    EXPECT_TRUE (Access::gridMenuHold (p).menuLongPress);

    // Another tile's corner key cannot take the menu over.
    rig.key (8, 0, true);
    rig.block();
    EXPECT_EQ (Access::gridMenuHold (p).heldTile, 0u);
    rig.key (8, 0, false);
    rig.block();
    EXPECT_TRUE (Access::gridMenuHold (p).menuHeld);

    rig.key (0, 0, false);
    rig.block();
    EXPECT_FALSE (Access::gridMenuHold (p).menuHeld);
    EXPECT_EQ (Access::gridTileMode (p, 0), GridTileMode::live_rate);
}

// The picker key of a missing loop number makes the loop in the block, from
// the spare buffers the poll thread made: 80 s of buffer, a 60-s window at
// 10 s, assigned to the tile and selected. Holding that key arms nothing.
TEST (GridMenu, ThePickerCreatesAMissingLoopFromTheSpareBuffers)
{
    GridRig rig (16, 8);
    REQUIRE_GRID (rig);
    auto& p = *rig.processor;
    ASSERT_TRUE (test::waitUntil ([&] { return Access::gridSpareReady (p); }));
    openChooser (rig);

    // While the message thread reads loop audio the key waits for the next
    // block.
    {
        std::atomic<bool> held { false }, release { false };
        std::thread reader ([&] {
            const juce::SpinLock::ScopedLockType lock (Access::loopAudioLock (p));
            held = true;
            while (! release)
                std::this_thread::yield();
        });
        while (! held)
            std::this_thread::yield();
        rig.key (1, 7, true); // loop 2
        rig.blockOnce();
        EXPECT_FALSE (p.findLoopByNumber (2).has_value());
        release = true;
        reader.join();
    }

    {
        test::ScopedAllocationCounter counter;
        rig.block();
        // Even a first creation allocates nothing: the buffers are the
        // reserve's spare, the loop's records take nodes made beforehand.
        EXPECT_EQ (counter.allocations(), 0u);
    }
    const auto created = p.findLoopByNumber (2);
    ASSERT_TRUE (created.has_value());
    const auto* entry = p.findLoopEntry (*created);
    ASSERT_NE (entry, nullptr);
    EXPECT_EQ (entry->audioL.size(), 48000u * 80u);
    EXPECT_EQ (entry->audioR.size(), 48000u * 80u);
    const auto window = p.getEngine().getLoopWindow (*created);
    EXPECT_NEAR (window.start, 10.0, 1e-6);
    EXPECT_NEAR (window.end, 70.0, 1e-6);
    EXPECT_EQ (tileZeroAssignment (p), 2);
    ASSERT_TRUE (Access::liveSelection (p).has_value());
    EXPECT_EQ (*Access::liveSelection (p), *created);
    EXPECT_FALSE (Access::gridMenuHold (p).deleteArmed);

    advance (2.5);
    rig.block();
    EXPECT_TRUE (p.findLoopByNumber (2).has_value());

    // The poll thread makes the next spare.
    EXPECT_TRUE (test::waitUntil ([&] { return Access::gridSpareReady (p); }));

    // Keys past loop number 16 and picks of the loop the tile plays change
    // nothing else.
    rig.key (1, 7, false);
    rig.tap (15, 7); // loop 16: created as well
    rig.block();
    EXPECT_TRUE (p.findLoopByNumber (16).has_value());
    EXPECT_EQ (tileZeroAssignment (p), 16);
    rig.key (0, 0, false);
    rig.block();
    EXPECT_EQ (tileZeroAssignment (p), 16); // the choice outlives the hold
}

// Holding the picker key of the tile's own loop for 2 s deletes that loop;
// released after 1.9 s it deletes nothing. A second round of creating and
// deleting allocates and frees nothing in the blocks.
TEST (GridMenu, HoldingTheTilesOwnLoopKeyForTwoSecondsDeletesIt)
{
    GridRig rig (16, 8);
    REQUIRE_GRID (rig);
    auto& p = *rig.processor;
    ASSERT_TRUE (test::waitUntil ([&] { return Access::gridSpareReady (p); }));
    openChooser (rig);

    // The blocks' allocations and frees, this thread's only while a block runs.
    uint64_t allocations = 0, deallocations = 0;
    const auto block = [&] {
        test::ScopedAllocationCounter counter;
        rig.block();
        allocations += counter.allocations();
        deallocations += counter.deallocations();
    };

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        ASSERT_TRUE (test::waitUntil ([&] { return Access::gridSpareReady (p); }));
        allocations = deallocations = 0;

        rig.key (2, 7, true); // loop 3 made and chosen: not armed
        block();
        rig.key (2, 7, false);
        block();
        ASSERT_TRUE (p.findLoopByNumber (3).has_value());

        rig.key (2, 7, true); // the tile's own loop: armed
        block();
        ASSERT_TRUE (Access::gridMenuHold (p).deleteArmed);
        advance (1.9);
        block();
        rig.key (2, 7, false);
        block();
        EXPECT_TRUE (p.findLoopByNumber (3).has_value());
        EXPECT_FALSE (Access::gridMenuHold (p).deleteArmed);

        rig.key (2, 7, true);
        block();
        advance (2.0);
        block();
        EXPECT_FALSE (p.findLoopByNumber (3).has_value());
        EXPECT_EQ (p.getLoopHandles().size(), 1u);
        EXPECT_EQ (tileZeroAssignment (p), 0);
        EXPECT_FALSE (Access::liveSelection (p).has_value());
        const auto hold = Access::gridMenuHold (p);
        EXPECT_TRUE (hold.menuHeld && hold.menuLongPress); // the key can go on picking
        EXPECT_FALSE (hold.deleteArmed);
        rig.key (2, 7, false);
        block();

        if (round == 1)
        {
            EXPECT_EQ (allocations, 0u);
            EXPECT_EQ (deallocations, 0u);
        }
    }
}

// Two loops at the same pan and volume share one block of the map: presses
// on it alternate between them, the lower number first. The blocks that
// handle the presses allocate and free nothing.
TEST (GridMenu, MapPressesStepThroughTheLoopsStackedOnAKey)
{
    GridRig rig (16, 8);
    REQUIRE_GRID (rig);
    auto& p = *rig.processor;
    ASSERT_TRUE (test::smallLoop (p, 3u).has_value());
    ASSERT_TRUE (test::smallLoop (p, 5u).has_value());
    rig.block();
    openChooser (rig);

    uint64_t allocations = 0, deallocations = 0;
    const auto block = [&] {
        test::ScopedAllocationCounter counter;
        rig.block();
        allocations += counter.allocations();
        deallocations += counter.deallocations();
    };

    // Centre pan at 0 dB: the block at columns 7-8, rows 3-4.
    for (const int expected : { 1, 3, 5, 1, 3 })
    {
        rig.tap (8, 4);
        block();
        EXPECT_EQ (tileZeroAssignment (p), expected);
        EXPECT_EQ (*Access::liveSelection (p), *p.findLoopByNumber (expected));
    }
    rig.tap (7, 3); // another key of the block counts from its own first press
    block();
    EXPECT_EQ (tileZeroAssignment (p), 1);

    rig.tap (12, 1); // no loop there
    block();
    EXPECT_EQ (tileZeroAssignment (p), 1);
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (deallocations, 0u);
    rig.key (0, 0, false);
    rig.block();
}

} // namespace
} // namespace kelo

namespace kelo
{
namespace
{

// The device's own lights through the whole gesture: the first frame, the
// chooser on a long press, loop 2 made from the picker and deleted again by
// a 2-second hold. Ripples of pressed keys stay below level 7.
TEST (GridMenu, TheDeviceShowsTheChooserAsLoopsAreMadeAndDeleted)
{
    GridRig rig (16, 8);
    REQUIRE_GRID (rig);
    auto& p = *rig.processor;
    const auto lit = [&] (int x, int y) { return rig.service.levels (GridRig::deviceId)[static_cast<size_t> (y * 16 + x)]; };
    const auto shows = [&] (std::initializer_list<std::tuple<int, int, int>> keys) {
        return rig.service.waitFor ([&] {
            for (const auto& [x, y, level] : keys)
                if (lit (x, y) != level)
                    return false;
            return true;
        });
    };

    // Tile 0 plays loop 1 in live_iso; tile 1 has no loop.
    EXPECT_TRUE (shows ({ { 0, 0, 15 }, { 1, 7, 4 }, { 1, 0, 4 }, { 7, 4, 4 }, { 8, 0, 15 }, { 9, 7, 0 } }));
    ASSERT_TRUE (test::waitUntil ([&] { return Access::gridSpareReady (p); }));

    rig.key (0, 0, true);
    advance (0.4);
    rig.block();
    // Loop 1 is the tile's: full on the picker row and on the map (centre
    // pan, 0 dB: columns 7 and 8, rows 3 and 4).
    EXPECT_TRUE (shows ({ { 0, 7, 15 }, { 1, 7, 0 }, { 7, 3, 15 }, { 8, 4, 15 }, { 8, 0, 0 } }));

    rig.key (1, 7, true);
    rig.block();
    ASSERT_TRUE (p.findLoopByNumber (2).has_value());
    EXPECT_TRUE (shows ({ { 0, 7, 7 }, { 1, 7, 15 } }));
    rig.key (1, 7, false);
    rig.block();

    rig.key (1, 7, true); // the tile's own loop now: held 2 s, it goes
    rig.block();
    advance (2.0);
    rig.block();
    EXPECT_FALSE (p.findLoopByNumber (2).has_value());
    EXPECT_TRUE (shows ({ { 0, 7, 15 } }));
    EXPECT_TRUE (rig.service.waitFor ([&] { return lit (1, 7) < 7; }));

    rig.key (1, 7, false);
    rig.key (0, 0, false);
    rig.block();
    EXPECT_TRUE (shows ({ { 0, 0, 15 }, { 8, 0, 15 }, { 1, 7, 4 } }));
}

} // namespace
} // namespace kelo
