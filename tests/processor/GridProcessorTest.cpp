// The grid's processor side with a grid connected through the real serialosc
// client to the fake serialosc service: keys reach the audio thread, are
// routed by tile and mode, and act on the loops in the block that handles
// them. Every grid time comes from one fake clock.

#include "GridRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace kelo
{
namespace
{

using Access = KELOProcessorTestAccess;

using test::gridNow;
using test::GridRig;

TEST (GridProcessor, IsoKeysOfEachTilePlayItsLoopAndBindTheirKeys)
{
    GridRig rig (16, 8);
    REQUIRE_GRID (rig);
    auto& p = *rig.processor;
    ASSERT_TRUE (test::smallLoop (p, 2u).has_value());
    rig.block();
    const auto first = rig.loop (0);
    const auto second = rig.loop (1);

    rig.key (2, 7, true);  // tile 0, local (2, 7): note 41
    rig.key (15, 0, true); // tile 1, local (7, 0): note 79
    rig.block();

    EXPECT_EQ (rig.soundingNotes (first), std::vector<int> { 41 });
    EXPECT_EQ (rig.soundingNotes (second), std::vector<int> { 79 });
    EXPECT_EQ (Access::heldGridNotes (p), 2u);
    const auto bindings = p.getPublishedMonomeEnvelopeBindings();
    ASSERT_NE (bindings->find ({ voiceHandleKey (second), 79 }), nullptr);
    EXPECT_EQ (bindings->find ({ voiceHandleKey (second), 79 })->x, 15u);
    EXPECT_EQ (bindings->find ({ voiceHandleKey (first), 41 })->y, 7u);

    rig.key (2, 7, false);
    rig.key (15, 0, false);
    rig.block();
    EXPECT_TRUE (rig.soundingNotes (first).empty());
    EXPECT_TRUE (rig.soundingNotes (second).empty());
    EXPECT_EQ (Access::heldGridNotes (p), 0u);
    EXPECT_NE (p.getPublishedMonomeEnvelopeBindings()->find ({ voiceHandleKey (first), 41 }), nullptr); // stays

    // Leaving live_iso releases the tile's notes and drops its loop's
    // bindings.
    rig.key (3, 3, true); // note 53
    rig.tap (0, 1);
    rig.block();
    EXPECT_TRUE (rig.soundingNotes (first).empty());
    EXPECT_EQ (Access::gridTileMode (p, 0), GridTileMode::live_slice);
    EXPECT_EQ (p.getPublishedMonomeEnvelopeBindings()->find ({ voiceHandleKey (first), 41 }), nullptr);
    EXPECT_NE (p.getPublishedMonomeEnvelopeBindings()->find ({ voiceHandleKey (second), 79 }), nullptr);

    // A short corner tap sets the tile back to live_iso.
    rig.key (0, 0, true);
    gridNow = gridNow + 0.1;
    rig.key (0, 0, false);
    rig.block();
    EXPECT_EQ (Access::gridTileMode (p, 0), GridTileMode::live_iso);
}

TEST (GridProcessor, SliceKeysJumpAndSetTheWindowOfAnEightByEightGrid)
{
    GridRig rig (8, 8);
    REQUIRE_GRID (rig);
    auto& p = *rig.processor;
    const auto loop = rig.loop (0);
    rig.recordHalfSecond (loop);
    auto& engine = p.getEngine();
    const auto status = engine.getLoopStatus (loop);
    ASSERT_GT (status.extentEndSeconds - status.extentStartSeconds, 0.4);

    rig.tap (0, 1); // live_slice
    rig.block();

    // Taps: the extent's start, end and a point between, read in the block.
    struct Cut { int x, y; double fraction; };
    for (const auto& cut : { Cut { 1, 0, 0.0 }, Cut { 4, 3, 24.0 / 55.0 }, Cut { 7, 7, 1.0 } })
    {
        rig.tap (cut.x, cut.y);
        rig.block (1);
        const double distance = std::abs (engine.getLoopStatus (loop).extentPhase - cut.fraction);
        EXPECT_LT (std::min (distance, 1.0 - distance), 0.01) << cut.x << "," << cut.y; // the end may wrap
    }

    // Hold A, press and release B: the window between them; then A alone
    // is a plain cut.
    rig.key (2, 1, true); // A: 8/55
    rig.key (5, 5, true); // B: 39/55
    rig.key (5, 5, false);
    rig.block();
    const auto window = engine.getLoopWindowFractions (loop);
    EXPECT_NEAR (window.start, 8.0 / 55.0, 1e-3);
    EXPECT_NEAR (window.end, 39.0 / 55.0, 1e-3);

    rig.key (2, 1, false);
    rig.block (1);
    const auto unchanged = engine.getLoopWindowFractions (loop);
    EXPECT_NEAR (unchanged.start, 8.0 / 55.0, 1e-3);
    EXPECT_NEAR (unchanged.end, 39.0 / 55.0, 1e-3);
}

TEST (GridProcessor, MixKeysSetPanAndVolumeAndKeyPairsSwingThem)
{
    GridRig rig (8, 8);
    REQUIRE_GRID (rig);
    auto& p = *rig.processor;
    const auto loop = rig.loop (0);
    rig.tap (0, 2); // live_mix
    rig.block();

    struct Case { int x, y; double pan, volumeDb; };
    const Case cases[] = { { 4, 2, 0.0, 0.0 }, { 1, 0, -1.0, 6.0 }, { 6, 5, 0.5, -9.0 },
                           { 7, 7, 1.0, -std::numeric_limits<double>::infinity() } };
    for (const auto& c : cases)
    {
        rig.tap (c.x, c.y);
        rig.block();
        const auto status = p.getEngine().getLoopStatus (loop);
        EXPECT_DOUBLE_EQ (status.panTarget, c.pan) << c.x << "," << c.y;
        // The engine reports its gain in dB, silence as -160.
        EXPECT_NEAR (status.volumeDbTarget, std::isfinite (c.volumeDb) ? c.volumeDb : -160.0, 1e-9) << c.x << "," << c.y;
        EXPECT_EQ (p.getAppliedLoopState (loop)->volumeDb, c.volumeDb);
        rig.block(); // the queued edit reaches the loop's controls
        const auto* record = Access::liveRecord (p, loop);
        ASSERT_NE (record, nullptr);
        EXPECT_DOUBLE_EQ (record->settings.pan, c.pan);
        EXPECT_FALSE (record->lfos[0].enabled);
    }

    // A pair swings pan and volume (the last row counts as -160 dB) and
    // goes on after both keys are up; a single tap stops it.
    rig.key (1, 0, true);
    rig.key (7, 7, true);
    rig.key (7, 7, false);
    rig.block();
    rig.key (1, 0, false);
    rig.block();
    rig.block();
    const auto* swinging = Access::liveRecord (p, loop);
    ASSERT_NE (swinging, nullptr);
    EXPECT_TRUE (swinging->lfos[0].enabled);
    EXPECT_DOUBLE_EQ (swinging->lfos[0].min, -1.0);
    EXPECT_DOUBLE_EQ (swinging->lfos[0].max, 1.0);
    EXPECT_TRUE (swinging->lfos[1].enabled);
    EXPECT_DOUBLE_EQ (swinging->lfos[1].min, -160.0);
    EXPECT_DOUBLE_EQ (swinging->lfos[1].max, 6.0);

    rig.tap (4, 2);
    rig.block();
    rig.block();
    EXPECT_FALSE (Access::liveRecord (p, loop)->lfos[0].enabled);
    EXPECT_FALSE (Access::liveRecord (p, loop)->lfos[1].enabled);
}

TEST (GridProcessor, RateKeysSetTheRateAndDistinctPairsSwingIt)
{
    GridRig rig (8, 8);
    REQUIRE_GRID (rig);
    auto& p = *rig.processor;
    const auto loop = rig.loop (0);
    rig.tap (0, 3); // live_rate
    rig.block();

    struct Case { int x, y; double rate; };
    for (const auto& c : { Case { 7, 0, 2.0 }, Case { 1, 7, -2.0 }, Case { 7, 7, 0.0 }, Case { 4, 0, 1.0 } })
    {
        rig.tap (c.x, c.y);
        rig.block();
        EXPECT_DOUBLE_EQ (p.getAppliedLoopState (loop)->playbackRate, c.rate) << c.x << "," << c.y;
        rig.block();
        EXPECT_DOUBLE_EQ (Access::liveRecord (p, loop)->settings.playbackRate, c.rate);
    }

    // Two keys of one rate give no swing; two rates do.
    rig.key (7, 7, true);
    rig.key (1, 0, true);
    rig.key (1, 0, false);
    rig.block();
    rig.block();
    EXPECT_FALSE (Access::liveRecord (p, loop)->lfos[6].enabled);
    rig.key (7, 7, false);

    rig.key (7, 0, true);
    rig.key (1, 7, true);
    rig.key (1, 7, false);
    rig.key (7, 0, false);
    rig.block();
    rig.block();
    const auto& rateLfo = Access::liveRecord (p, loop)->lfos[6];
    EXPECT_TRUE (rateLfo.enabled);
    EXPECT_DOUBLE_EQ (rateLfo.min, -2.0);
    EXPECT_DOUBLE_EQ (rateLfo.max, 2.0);
}

// The device's own LEDs, as the level messages from the poll thread left
// them: the first frame shows the iso tile, and a mode key changes it.
TEST (GridProcessor, TheConnectedGridShowsTheProcessorsFrames)
{
    GridRig rig (8, 8);
    REQUIRE_GRID (rig);

    std::vector<int> iso (64, 0);
    iso[0] = 15;
    for (const auto& [x, y] : { std::pair { 1, 7 }, { 1, 0 }, { 2, 3 }, { 3, 6 }, { 4, 2 }, { 5, 5 }, { 6, 1 }, { 7, 4 } })
        iso[static_cast<size_t> (y * 8 + x)] = 4;
    EXPECT_TRUE (rig.service.waitFor ([&] { return rig.service.levels (GridRig::deviceId) == iso; }))
        << "the device never showed the iso tile";

    rig.tap (0, 2); // live_mix: the loop sits at centre pan, 0 dB
    rig.block();
    std::vector<int> mix (64, 0);
    mix[2 * 8 + 0] = 15;
    mix[2 * 8 + 4] = 15;
    EXPECT_TRUE (rig.service.waitFor ([&] { return rig.service.levels (GridRig::deviceId) == mix; }))
        << "the device never showed the mix tile";
}

TEST (GridProcessor, StatusTextsFollowTheConnection)
{
    {
        GridRig rig (16, 8);
        REQUIRE_GRID (rig);
        const auto status = rig.processor->getMonomeStatus();
        EXPECT_TRUE (status.connected);
        EXPECT_EQ (status.cols, 16u);
        EXPECT_EQ (status.rows, 8u);
        EXPECT_TRUE (status.text.startsWith ("monome 16x8")) << status.text;

        // A second instance finds the grid owned.
        auto second = test::makeProcessor();
        second->prepareToPlay (48000.0, 1024);
        EXPECT_EQ (second->getMonomeStatus().text, "monome: owned by another instance");
        EXPECT_FALSE (second->getMonomeStatus().connected);

        ASSERT_TRUE (test::waitUntil ([&] { return rig.service.notifyRemoved (GridRig::deviceId); }));
        ASSERT_TRUE (test::waitUntil ([&] { return ! rig.processor->getMonomeStatus().connected; }));
        EXPECT_EQ (rig.processor->getMonomeStatus().text, "monome: disconnected");
    }
}

// Unplugging clears every trace of the grid's interface (sounding notes,
// bindings, tile modes, swings) and keeps patterns and tile assignments.
TEST (GridProcessor, ADisconnectReleasesNotesAndResetsTilesButKeepsPatterns)
{
    GridRig rig (16, 8);
    REQUIRE_GRID (rig);
    auto& p = *rig.processor;
    const auto loop = rig.loop (0);
    ASSERT_TRUE (test::smallLoop (p, 2u).has_value());
    rig.block();
    Access::assignTileLoop (p, 1, 1);

    // Tile 0: a pattern with one action; tile 1 (assigned loop 1): a pan swing.
    rig.tap (0, 4);
    rig.tap (3, 3);
    rig.tap (0, 4);
    rig.tap (8, 2); // tile 1: live_mix
    rig.key (9, 0, true);
    rig.key (15, 6, true);
    rig.key (15, 6, false);
    rig.key (9, 0, false);
    rig.key (2, 7, true); // a sounding note on tile 0
    rig.block();
    rig.block();
    ASSERT_EQ (rig.soundingNotes (loop), std::vector<int> { 41 });
    ASSERT_TRUE (Access::liveRecord (p, loop)->lfos[0].enabled); // tile 1 plays loop 1
    ASSERT_EQ (Access::gridTileMode (p, 1), GridTileMode::live_mix);
    ASSERT_EQ (Access::gridPattern (p, 0).events.size(), 2u);

    ASSERT_TRUE (test::waitUntil ([&] { return rig.service.notifyRemoved (GridRig::deviceId); }));
    ASSERT_TRUE (test::waitUntil ([&] { return ! p.getMonomeStatus().connected; }));
    rig.block(); // the reset; the runtime's releases of held keys are handled too
    rig.block(); // the swing's stop reaches the loop

    EXPECT_TRUE (rig.soundingNotes (loop).empty());
    EXPECT_EQ (Access::heldGridNotes (p), 0u);
    EXPECT_TRUE (p.getPublishedMonomeEnvelopeBindings()->empty());
    EXPECT_FALSE (Access::gridTileMode (p, 0).has_value());
    EXPECT_FALSE (Access::gridTileMode (p, 1).has_value());
    EXPECT_FALSE (Access::liveRecord (p, loop)->lfos[0].enabled);
    EXPECT_EQ (Access::gridPattern (p, 0).events.size(), 2u);
}

// A grid of another size seen without a disconnect in between (an 8 x 8
// replaced by a 16 x 8) gets the same clean slate; a connection that stays
// as it was changes nothing.
TEST (GridProcessor, ASizeChangeWithoutADisconnectResetsTheGridInterface)
{
    GridRig rig (16, 8);
    REQUIRE_GRID (rig);
    auto& p = *rig.processor;
    const auto loop = rig.loop (0);
    rig.key (2, 7, true); // note 41 on tile 0
    rig.tap (8, 3);       // tile 1: live_rate
    rig.block();
    ASSERT_EQ (rig.soundingNotes (loop), std::vector<int> { 41 });
    ASSERT_EQ (Access::gridTileMode (p, 1), GridTileMode::live_rate);

    Access::setSeenGridSize (p, 8, 8);
    rig.block();
    EXPECT_TRUE (rig.soundingNotes (loop).empty());
    EXPECT_TRUE (p.getPublishedMonomeEnvelopeBindings()->empty());
    EXPECT_FALSE (Access::gridTileMode (p, 1).has_value());

    rig.tap (8, 3);
    rig.block();
    rig.block();
    EXPECT_EQ (Access::gridTileMode (p, 1), GridTileMode::live_rate);
}

// Records two iso actions (note on at 0, note off at 0.5 s) stopped at 1 s,
// plays them with blocks of one size, and checks after every block where the
// cycle stands and whether the pattern's note sounds.
TEST (GridProcessor, PatternPlaybackKeepsTimeOverBlockSizes)
{
    GridRig rig (8, 8);
    REQUIRE_GRID (rig);
    auto& p = *rig.processor;
    const auto loop = rig.loop (0);

    for (const int blockSize : { 64, 256, 1000, 1024 })
    {
        SCOPED_TRACE (blockSize);
        rig.tap (0, 4);            // record
        rig.key (1, 0, true);      // note 48 at time 0
        gridNow = gridNow + 0.5;
        rig.key (1, 0, false);     // note off at 0.5 s
        gridNow = gridNow + 0.5;
        rig.tap (0, 4);            // stop at 1 s: duration 1 s
        rig.tap (0, 5);            // play
        // The block that takes the key plays from time 0. Every block here
        // is a single one: the test follows the time blocks carry over.
        for (int tries = 0; tries < 100 && ! Access::gridPattern (p, 0).playing; ++tries)
            rig.blockOnce (blockSize);

        const auto pattern = Access::gridPattern (p, 0);
        ASSERT_EQ (pattern.events.size(), 2u);
        EXPECT_DOUBLE_EQ (pattern.durationSeconds, 1.0);
        ASSERT_TRUE (pattern.playing);

        double elapsed = blockSize / 48000.0;
        int onsSeen = 0;
        bool wasHeld = true;
        for (int b = 1; elapsed < 3.0; ++b)
        {
            // A block that found the grid lock taken (the poll thread draws
            // the LEDs under it) carries its time over to the next block.
            const double cursor = std::fmod (elapsed - Access::deferredPatternSeconds (p), 1.0);
            EXPECT_NEAR (Access::gridPattern (p, 0).cursorSeconds, cursor < 1.0 - 1e-6 ? cursor : 0.0, 1e-6) << "block " << b;
            const bool nearEdge = cursor < 1e-4 || std::abs (cursor - 0.5) < 1e-4 || cursor > 1.0 - 1e-4;
            const bool held = Access::patternHeldNotes (p) == 1;
            if (! nearEdge)
            {
                EXPECT_EQ (held, cursor < 0.5) << "block " << b;
                EXPECT_EQ (rig.soundingNotes (loop) == std::vector<int> { 48 }, held) << "block " << b;
            }
            onsSeen += held && ! wasHeld ? 1 : 0;
            wasHeld = held;
            rig.blockOnce (blockSize);
            elapsed += blockSize / 48000.0;
        }
        EXPECT_EQ (onsSeen, 2); // the second and third cycles

        rig.tap (0, 5); // stop: the pattern's note is released
        rig.block (blockSize);
        EXPECT_EQ (Access::patternHeldNotes (p), 0u);
        EXPECT_TRUE (rig.soundingNotes (loop).empty());
        EXPECT_FALSE (Access::gridPatternPlaying (p));
    }
}

// Three slice taps 0.5 s apart, the recording stopped one second after the
// last: the record key stretches the pattern to its own time, the play key
// ends it at the last event (and starts it).
TEST (GridProcessor, APatternEndsAtTheRecordKeyOrAtItsLastEvent)
{
    GridRig rig (8, 8);
    REQUIRE_GRID (rig);
    auto& p = *rig.processor;
    rig.tap (0, 1); // live_slice

    struct Case { int stopRow; double duration; };
    for (const auto& c : { Case { 4, 2.0 }, Case { 5, 1.0 } })
    {
        SCOPED_TRACE (c.stopRow);
        rig.tap (0, 4);
        for (int i = 0; i < 3; ++i)
        {
            rig.tap (1 + i, 0);
            gridNow = gridNow + 0.5;
        }
        gridNow = gridNow + 0.5;
        rig.tap (0, c.stopRow);
        rig.block();

        const auto pattern = Access::gridPattern (p, 0);
        ASSERT_EQ (pattern.events.size(), 3u);
        for (size_t i = 0; i < 3; ++i)
        {
            EXPECT_DOUBLE_EQ (pattern.events[i].timeSeconds, 0.5 * static_cast<double> (i));
            EXPECT_EQ (pattern.events[i].action.type, GridPatternEventType::slice_cut);
        }
        EXPECT_DOUBLE_EQ (pattern.durationSeconds, c.duration);
        EXPECT_EQ (pattern.playing, c.stopRow == 5);
        EXPECT_FALSE (pattern.recording);
        if (pattern.playing)
            rig.tap (0, 5);
        rig.block();
    }
}

TEST (GridProcessor, PatternTimesSnapToTheQuantizeStepAndShortPatternsLastAMillisecond)
{
    GridRig rig (8, 8);
    REQUIRE_GRID (rig);
    auto& p = *rig.processor;

    // Two releases a few microseconds apart, stopped by the play key: the
    // cycle is 1 ms, not 2 us.
    rig.tap (0, 1);
    rig.tap (0, 4);
    rig.tap (3, 3);
    gridNow = gridNow + 2e-6;
    rig.tap (5, 5);
    rig.tap (0, 5);
    rig.block (1024);
    auto pattern = Access::gridPattern (p, 0);
    EXPECT_EQ (pattern.events.size(), 2u);
    EXPECT_DOUBLE_EQ (pattern.durationSeconds, 0.001);
    EXPECT_TRUE (pattern.playing);
    rig.tap (0, 5);

    // 1/16 at 120 bpm: 0.07 s after the first action is stored at 0.125 s,
    // 0.06 s at 0; a pattern whose only event is at 0 lasts one step.
    GlobalSettings globals = p.getPublishedGlobalSettings();
    globals.lengthQuantizeMode = 2;
    globals.quantizeBpm = 120.0;
    p.setGlobalSettings (globals);
    rig.block();
    rig.block();
    ASSERT_EQ (p.getGlobalParameters().lengthQuantizeMode, 2);

    struct Case { double offset, stored; };
    for (const auto& c : { Case { 0.07, 0.125 }, Case { 0.06, 0.0 } })
    {
        rig.tap (0, 4);
        rig.tap (1, 0);
        gridNow = gridNow + c.offset;
        rig.tap (2, 0);
        rig.tap (0, 5);
        rig.block();
        pattern = Access::gridPattern (p, 0);
        ASSERT_EQ (pattern.events.size(), 2u);
        EXPECT_DOUBLE_EQ (pattern.events[1].timeSeconds, c.stored) << c.offset;
        EXPECT_DOUBLE_EQ (pattern.durationSeconds, c.stored > 0.0 ? c.stored : 0.125) << c.offset;
        rig.tap (0, 5);
        rig.block();
    }
}

// A note that playback started and no recorded note off ends: stopping the
// playback releases it.
TEST (GridProcessor, StoppingPlaybackReleasesTheNotesItStarted)
{
    GridRig rig (8, 8);
    REQUIRE_GRID (rig);
    auto& p = *rig.processor;
    const auto loop = rig.loop (0);

    rig.tap (0, 4);
    rig.key (7, 0, true); // note 79, recorded
    gridNow = gridNow + 0.3;
    rig.tap (0, 5);       // recording stops with the key down, playback starts
    rig.key (7, 0, false);
    rig.block();
    rig.block();
    EXPECT_EQ (Access::patternHeldNotes (p), 1u);
    const auto sounding = rig.soundingNotes (loop);
    EXPECT_NE (std::find (sounding.begin(), sounding.end(), 79), sounding.end());

    rig.tap (0, 5);
    rig.block();
    EXPECT_EQ (Access::patternHeldNotes (p), 0u);
    EXPECT_TRUE (rig.soundingNotes (loop).empty());
}

} // namespace
} // namespace kelo
