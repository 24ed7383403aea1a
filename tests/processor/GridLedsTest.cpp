// The grid's LED frame as the poll thread draws it, from a real processor
// driven by keys on an 8 x 8 grid (without a connected grid every key lands
// on tile 0) and read back through renderGridLeds.

#include "AllocationCounter.h"
#include "GridValues.h"
#include "grid/GridTestSupport.h"
#include "ProcessorRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

namespace kelo
{
namespace
{

using Access = KELOProcessorTestAccess;

std::atomic<double> ledNow { 700.0 };
double fakeLedClock() noexcept { return ledNow.load(); }

constexpr float step = 1.0f / 15.0f;

class LedRig
{
public:
    LedRig()
    {
        ledNow = 700.0;
        processor = test::makeProcessor();
        Access::setGridClock (*processor, &fakeLedClock);
        processor->setRateAndBufferSizeDetails (48000.0, 512);
        processor->prepareToPlay (48000.0, 512);
        block();
    }

    void tap (uint32_t x, uint32_t y)
    {
        processor->queueGridInput (x, y, true);
        processor->queueGridInput (x, y, false);
        block();
    }

    void block (int times = 1)
    {
        for (int i = 0; i < times; ++i)
            test::runBlock (*processor, 512, 0.0f);
    }

    // The frame in steps of 15, as the device shows it.
    std::vector<int> steps (int cols = 8, int rows = 8)
    {
        std::vector<float> levels;
        processor->renderGridLeds (cols, rows, levels);
        std::vector<int> result;
        for (const float level : levels)
            result.push_back (static_cast<int> (std::lround (level * 15.0f)));
        return result;
    }

    float level (int x, int y, int cols = 8, int rows = 8)
    {
        std::vector<float> levels;
        processor->renderGridLeds (cols, rows, levels);
        return levels.at (static_cast<size_t> (y * cols + x));
    }

    VoiceHandle loop (size_t index) const { return processor->getLoopHandles().at (index); }

    void recordHalfSecond (VoiceHandle handle)
    {
        processor->toggleLoopRecord (handle);
        block (47);
        processor->toggleLoopRecord (handle);
        block (4);
    }

    std::unique_ptr<KELOProcessor> processor;
};

using Lit = std::vector<std::pair<std::pair<int, int>, int>>; // {x, y} -> steps

// Every key not listed must be dark.
void expectFrame (const std::vector<int>& frame, const Lit& lit, int cols = 8)
{
    std::vector<int> expected (frame.size(), 0);
    for (const auto& [key, level] : lit)
        expected.at (static_cast<size_t> (key.second * cols + key.first)) = level;
    for (size_t i = 0; i < frame.size(); ++i)
        EXPECT_EQ (frame[i], expected[i]) << "key " << i % static_cast<size_t> (cols) << "," << i / static_cast<size_t> (cols);
}

const Lit cKeys { { { 1, 7 }, 4 }, { { 1, 0 }, 4 }, { { 2, 3 }, 4 }, { { 3, 6 }, 4 },
                  { { 4, 2 }, 4 }, { { 5, 5 }, 4 }, { { 6, 1 }, 4 }, { { 7, 4 }, 4 } };

Lit withKeys (Lit base, const Lit& more)
{
    base.insert (base.end(), more.begin(), more.end());
    return base;
}

TEST (GridLeds, AnIsoTileWithAStoppedLoopShowsItsCornerAndItsCKeys)
{
    LedRig rig;
    expectFrame (rig.steps(), withKeys (cKeys, { { { 0, 0 }, 15 } }));

    // The menu column follows the loop and the tile's pattern.
    rig.processor->getEngine().setPlaybackEnabled (rig.loop (0), true);
    rig.block();
    rig.tap (0, 4); // pattern recording
    expectFrame (rig.steps(), withKeys (cKeys, { { { 0, 0 }, 15 }, { { 0, 7 }, 15 }, { { 0, 4 }, 15 } }));

    // Sizes the frame cannot hold and keys beyond a small grid are skipped.
    EXPECT_TRUE (rig.steps (0, 8).empty());
    EXPECT_TRUE (rig.steps (8, -1).empty());
    expectFrame (rig.steps (2, 2), { { { 0, 0 }, 15 }, { { 1, 0 }, 4 } }, 2);
}

TEST (GridLeds, SoundingNotesLightTheirKeyAndEchoOnTheOtherKeysOfTheirNote)
{
    LedRig rig;
    auto& engine = rig.processor->getEngine();
    const auto loop = rig.loop (0);

    // A grid key: its own key follows the envelope, the other key of note 50
    // glows at the echo level; a C note's other keys keep the marker.
    rig.processor->queueGridInput (2, 2, true); // note 50
    rig.processor->queueGridInput (1, 0, true); // note 48
    rig.block (4);
    double level50 = -1.0;
    for (const auto& head : engine.getHeadSnapshots (loop).value)
        if (head.role == HeadRole::note && head.note == 50)
            level50 = head.level;
    ASSERT_GT (level50, 0.0);
    const auto steps = rig.steps();
    EXPECT_NEAR (rig.level (2, 2), std::max (std::min (level50, 1.0), 2.0 / 15.0), 1e-6);
    EXPECT_EQ (steps[5 * 8 + 3], 2);  // (3, 5)
    EXPECT_EQ (steps[6 * 8 + 3], 4);  // (3, 6), the other key of note 48
    EXPECT_EQ (steps[2 * 8 + 4], 4);  // (4, 2), a C that is not sounding

    // Once released, a note that a key started comes back on that key (its
    // binding stays), even when no key starts it.
    rig.processor->queueGridInput (2, 2, false);
    rig.processor->queueGridInput (1, 0, false);
    rig.block (200);
    ASSERT_EQ (engine.noteOn (loop, 50, 100), EngineStatus::ok);
    rig.block (100);
    EXPECT_GT (rig.level (2, 2), 4.0f / 15.0f);
    EXPECT_EQ (rig.steps()[5 * 8 + 3], 2);
}

// A note no grid key started (MIDI input, pattern playback) lights its home
// key: the lowest row's rightmost key of that note.
TEST (GridLeds, NotesNoKeyStartedLightTheirHomeKey)
{
    struct Case { uint8_t note; int x, y, otherX, otherY; };
    for (const auto& c : { Case { 50, 3, 5, 2, 2 }, Case { 48, 3, 6, 1, 0 } })
    {
        LedRig rig;
        const auto loop = rig.loop (0);
        ASSERT_EQ (rig.processor->getEngine().noteOn (loop, c.note, 100), EngineStatus::ok);
        rig.block (100); // half way up the attack
        EXPECT_GT (rig.level (c.x, c.y), 4.0f / 15.0f) << int (c.note);
        EXPECT_LE (rig.level (c.otherX, c.otherY), 4.0f / 15.0f + 1e-6f) << int (c.note);
    }
}

TEST (GridLeds, ASliceTileShowsItsWindowAndThePlayPosition)
{
    LedRig rig;
    const auto loop = rig.loop (0);
    rig.recordHalfSecond (loop);
    rig.tap (0, 1); // live_slice

    const auto frame = rig.steps();
    const auto status = rig.processor->getEngine().getLoopStatus (loop);
    const int k = gridSliceKeyIndex (status.extentPhase);
    Lit lit { { { 0, 1 }, 15 } };
    if (status.isPlaying != 0)
        lit.push_back ({ { 0, 7 }, 15 });
    for (int i = 0; i < 56; ++i)
        lit.push_back ({ { 1 + i % 7, i / 7 }, i == k ? 15 : 4 });
    expectFrame (frame, lit);

    // A window over part of the extent: only its keys and the position.
    rig.processor->queueGridInput (2, 1, true); // 8/55
    rig.processor->queueGridInput (5, 5, true); // 39/55
    rig.processor->queueGridInput (5, 5, false);
    rig.processor->queueGridInput (2, 1, false);
    rig.block (2);
    const auto part = rig.steps();
    const int position = gridSliceKeyIndex (rig.processor->getEngine().getLoopStatus (loop).extentPhase);
    for (int i = 0; i < 56; ++i)
    {
        const int expected = i == position ? 15 : (i >= 8 && i <= 39 ? 4 : 0);
        EXPECT_EQ (part[static_cast<size_t> ((i / 7) * 8 + 1 + i % 7)], expected) << i;
    }
}

// Pressing a mix or rate key lights that key once the loop has taken the
// value (for rate: the first key of that rate from the top left).
TEST (GridLeds, MixAndRateTilesLightTheKeyOfTheLoopsValue)
{
    struct Case { uint32_t mode, x, y; };
    for (const auto& c : { Case { 2, 1, 0 }, Case { 2, 4, 2 }, Case { 2, 7, 6 }, Case { 2, 3, 7 },
                           Case { 3, 7, 0 }, Case { 3, 1, 7 }, Case { 3, 1, 0 }, Case { 3, 4, 0 } })
    {
        LedRig rig;
        rig.tap (0, c.mode);
        rig.tap (c.x, c.y);
        rig.block (200); // ramps settle
        expectFrame (rig.steps(), { { { 0, static_cast<int> (c.mode) }, 15 },
                                    { { static_cast<int> (c.x), static_cast<int> (c.y) }, 15 } });
    }
}

TEST (GridLeds, TheChooserShowsTheLoopMapAndThePickerRow)
{
    LedRig rig;
    auto& p = *rig.processor;
    ASSERT_TRUE (test::smallLoop (p, 3u).has_value());
    rig.block();

    // Loop 1 hard left and silent: its map block sits at the bottom left.
    rig.tap (0, 2);
    rig.tap (1, 7);
    rig.block (200);
    rig.tap (0, 0);
    Access::assignTileLoop (p, 0, 3);

    p.queueGridInput (0, 0, true);
    rig.block();
    EXPECT_EQ (rig.steps (16, 8)[0], 15) << "no chooser before the long press";
    ledNow = ledNow + 0.4;

    const auto frame = rig.steps (16, 8);
    Lit lit { { { 7, 3 }, 15 }, { { 8, 3 }, 15 }, { { 7, 4 }, 15 }, { { 8, 4 }, 15 }, // loop 3, centred at 0 dB
              { { 0, 6 }, 3 }, { { 1, 6 }, 3 },                                     // loop 1
              { { 0, 7 }, 7 }, { { 2, 7 }, 15 } };                                  // the picker row
    expectFrame (frame, lit, 16);

    p.queueGridInput (0, 0, false);
    rig.block();
    EXPECT_EQ (rig.steps (16, 8)[0], 15);
}

// Values between keys: ties go left and up, silence and anything at or
// below -160 dB sit on the last row, not-a-number counts as centre and 0 dB.
TEST (GridLeds, MixKeysOfValuesBetweenKeys)
{
    struct Case { double pan; int column; };
    for (const auto& c : { Case { 0.125, 3 }, Case { -0.75, 0 }, Case { 0.8, 6 }, Case { 0.75, 5 }, Case { 5.0, 6 },
                           Case { std::nan (""), 3 } })
        EXPECT_EQ (gridMixColumnForPan (c.pan), c.column) << c.pan;

    struct RowCase { double db; int row; };
    for (const auto& c : { RowCase { -1.5, 2 }, RowCase { 4.4, 1 }, RowCase { 12.0, 0 }, RowCase { -100.0, 6 },
                           RowCase { -160.0, 7 }, RowCase { -std::numeric_limits<double>::infinity(), 7 },
                           RowCase { std::nan (""), 2 } })
        EXPECT_EQ (gridMixRowForVolumeDb (c.db), c.row) << c.db;
}

TEST (GridLeds, LoopMapPositionsSpanTheGrid)
{
    struct Case { int cols; double pan; int column; };
    for (const auto& c : { Case { 16, 0.0, 7 }, Case { 16, -1.0, 0 }, Case { 16, 1.0, 14 },
                           Case { 16, -7.0, 0 }, Case { 1, 0.5, 0 }, Case { 8, std::nan (""), 3 } })
        EXPECT_EQ (gridMapColumnForPan (c.cols, c.pan), c.column) << c.cols << " " << c.pan;

    struct RowCase { int rows; double db; int row; };
    for (const auto& c : { RowCase { 8, 0.0, 3 }, RowCase { 8, 12.0, 0 }, RowCase { 8, -12.0, 6 },
                           RowCase { 8, -std::numeric_limits<double>::infinity(), 6 }, RowCase { 8, std::nan (""), 6 },
                           RowCase { 8, 6.0, 2 }, RowCase { 1, 0.0, 0 }, RowCase { 16, 20.0, 0 } })
        EXPECT_EQ (gridMapRowForVolumeDb (c.rows, c.db), c.row) << c.rows << " " << c.db;
}

} // namespace
} // namespace kelo

namespace kelo
{

// The LED frame only asks for the grid's spare loop buffer (80 s of audio
// for the picker's next loop); a worker of its own makes it. Made in the
// frame, it held the grid's keys and lights for tenths of a second after
// every prepare and every loop the picker made.
TEST (GridLeds, TheFrameLeavesTheSpareLoopBufferToAWorker)
{
    auto processor = test::makeProcessor();
    processor->prepareToPlay (44100.0, 512);
    ASSERT_FALSE (KELOProcessorTestAccess::gridSpareReady (*processor));

    std::vector<float> levels;
    {
        const test::ScopedAllocationCounter counter;
        processor->renderGridLeds (8, 8, levels);
        EXPECT_LT (counter.largestAllocation(), size_t (1 << 20));
    }
    EXPECT_TRUE (test::waitUntil ([&] { return KELOProcessorTestAccess::gridSpareReady (*processor); }));
}

} // namespace kelo
