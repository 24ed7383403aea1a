/*
 * Checks the pure functions that turn a grid key into a value: the 8 x 8 tile it falls in, the
 * note an iso key plays, the slice position, pan, volume and rate of a play key, how rates are
 * snapped, the debug text of a pattern action and the hash of an envelope binding key. Every test
 * passes fixed inputs and compares with fixed results, and no test shares state with another.
 */
#include "GridValues.h"

#include <gtest/gtest.h>

#include <string>

#include <cmath>
#include <limits>

namespace kelo
{
namespace
{

TEST (GridValues, KeysFallIntoTilesOfEightByEight)
{
    // Tiles are numbered row by row with two per row whenever the width exceeds eight. For
    // example, (3, 12) on 16 columns is tile row 1 and column 0, giving 1 * 2 + 0 = 2. A width of
    // zero or less puts (12, 2) in tile 0.
    struct Case { uint32_t x, y; int cols; uint32_t tile; };
    const Case cases[] = {
        { 9, 3, 16, 1 },  // 16 x 16: top right
        { 3, 12, 16, 2 }, // 16 x 16: bottom left
        { 15, 15, 16, 3 },
        { 7, 7, 8, 0 },
        { 12, 2, 16, 1 },
        { 12, 2, 0, 0 },  // width not known yet
        { 12, 2, -1, 0 },
        { 3, 9, 12, 2 },  // a 12-wide grid still has two tiles per row
    };
    for (const auto& c : cases)
        EXPECT_EQ (gridTileOf (c.x, c.y, c.cols), c.tile) << c.x << "," << c.y << " on " << c.cols;
}

TEST (GridValues, IsoNotesStepThreeDegreesRightAndOneUpInCMajor)
{
    struct Case { uint32_t x, y; int note; };
    // Rows count upward as y falls, one scale degree per row, and each column right adds three
    // degrees. From (1, 0) = 48, six columns right is 18 degrees, which is two octaves plus four
    // degrees: C to G, giving 79.
    const Case cases[] = { { 1, 7, 36 }, { 1, 0, 48 }, { 2, 7, 41 }, { 7, 0, 79 }, { 2, 3, 48 } };
    for (const auto& c : cases)
        EXPECT_EQ (liveIsoNoteForKey (c.x, c.y), c.note) << c.x << "," << c.y;

    // Column 0 is left out here, since only columns 1 to 7 are play keys in these cases.
    for (uint32_t x = 1; x <= 7; ++x)
        for (uint32_t y = 0; y <= 7; ++y)
        {
            const int note = liveIsoNoteForKey (x, y);
            const int pitchClass = note % 12;
            EXPECT_TRUE (pitchClass == 0 || pitchClass == 2 || pitchClass == 4 || pitchClass == 5 || pitchClass == 7
                         || pitchClass == 9 || pitchClass == 11) << note;
            if (pitchClass == 0)
            {
                EXPECT_TRUE (note == 36 || note == 48 || note == 60 || note == 72) << note;
            }
        }
}

TEST (GridValues, SliceMixAndRateValuesOfPlayKeys)
{
    // Play keys are numbered y * 7 + (x - 1) and divided by 55, so (1, 1) is key 7 and gives 7/55,
    // and (7, 7) is key 55 and gives 1.
    EXPECT_DOUBLE_EQ (gridSlicePosition (1, 0), 0.0);
    EXPECT_DOUBLE_EQ (gridSlicePosition (7, 7), 1.0);
    EXPECT_DOUBLE_EQ (gridSlicePosition (1, 1), 7.0 / 55.0);

    const double pans[] = { -1.0, -0.5, -0.25, 0.0, 0.25, 0.5, 1.0 };
    for (uint32_t x = 1; x <= 7; ++x)
        EXPECT_DOUBLE_EQ (gridMixPan (x), pans[x - 1]);
    // Rows step down 3 dB from +6, and the last row gives silence as negative infinity.
    const double volumes[] = { 6.0, 3.0, 0.0, -3.0, -6.0, -9.0, -12.0 };
    for (uint32_t y = 0; y < 7; ++y)
        EXPECT_DOUBLE_EQ (gridMixVolumeDb (y), volumes[y]);
    EXPECT_EQ (gridMixVolumeDb (7), -std::numeric_limits<double>::infinity());

    struct RateCase { uint32_t x, y; double rate; };
    // Top right is +2 and bottom left is -2, while the other two corners give 0.
    const RateCase rates[] = { { 7, 0, 2.0 }, { 1, 7, -2.0 }, { 1, 0, 0.0 }, { 7, 7, 0.0 } };
    for (const auto& c : rates)
        EXPECT_DOUBLE_EQ (gridRateForKey (c.x, c.y), c.rate) << c.x << "," << c.y;
    // Near the line between (1, 0) and (7, 7): small rates of either sign.
    EXPECT_GT (gridRateForKey (2, 1), 0.0);
    EXPECT_LT (gridRateForKey (2, 1), 0.125);
    EXPECT_LT (gridRateForKey (1, 1), 0.0);
}

TEST (GridValues, RatesSnapToTenthsOfASemitoneAndSmallRatesToHundredths)
{
    struct Case { double in, out; };
    // Magnitudes below 0.125 snap to hundredths, as with 0.054 to 0.05 and -0.056 to -0.06, and
    // 1e-13 becomes 0. Larger values stay within plus or minus 2, so 5 becomes 2 and -7 becomes
    // -2.
    const Case cases[] = {
        { 0.0, 0.0 }, { 1e-13, 0.0 }, { 0.054, 0.05 }, { -0.056, -0.06 }, { 0.1249, 0.12 },
        { 1.0, 1.0 }, { -1.0, -1.0 }, { 2.0, 2.0 }, { 5.0, 2.0 }, { -7.0, -2.0 },
        { std::pow (2.0, 1.0 / 12.0), std::pow (2.0, 1.0 / 12.0) },
        { 0.125, 0.125 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (quantizeGridRate (c.in), c.out, 1e-12) << c.in;

    // Anything from 0.125 up lies on the tenth-semitone grid.
    for (double v = 0.125; v <= 2.0; v += 0.0137)
    {
        // This counts tenth-semitone steps. For example, 2^(1/12) gives 12 * (1/12) / 0.1 = 10.
        const double steps = 12.0 * std::log2 (quantizeGridRate (v)) / 0.1;
        EXPECT_NEAR (steps, std::round (steps), 1e-6) << v;
    }
    EXPECT_EQ (quantizeGridRate (std::nan ("")), 0.0);
}

TEST (GridValues, DebugTextsOfActions)
{
    const auto text = [] (GridPatternAction action) { return std::string (formatGridPatternAction (action).c_str()); };
    // Note types print only the note, while other types print a and b with six decimals, and a
    // type value outside the enum prints as "unknown".
    EXPECT_EQ (text ({ GridPatternEventType::note_on, 48, 0.0, 0.0 }), "note_on note=48");
    EXPECT_EQ (text ({ GridPatternEventType::note_off, 36, 0.0, 0.0 }), "note_off note=36");
    EXPECT_EQ (text ({ GridPatternEventType::slice_set_span, 0, 0.25, 0.5 }), "slice_set_span a=0.250000 b=0.500000");
    EXPECT_EQ (text ({ static_cast<GridPatternEventType> (9), 0, 1.0, 0.0 }), "unknown a=1.000000 b=0.000000");
}

TEST (GridValues, EnvelopeBindingKeysHashWithFnv1a)
{
    // FNV-1a of eight zero bytes.
    MonomeEnvelopeBindingKeyHash hash;
    EXPECT_EQ (hash ({ 0, 0 }), static_cast<size_t> (0xa8c7f832281a39c5ull));
    // Keys that differ only in their note must hash apart, and equal keys must hash alike.
    EXPECT_NE (hash ({ 1, 60 }), hash ({ 1, 61 }));
    EXPECT_EQ (hash ({ 5, 0 }), hash ({ 5, 0 }));
}

} // namespace
} // namespace kelo
