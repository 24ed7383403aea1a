#pragma once

// What a grid key stands for: its tile, its note, slice position, mix and
// rate values, and the texts of the grid's debug lines. Pure functions.

#include "GridDebugLog.h"
#include "GridState.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace kelo
{

// Tiles of 8 x 8 keys numbered row by row from the top left; tile 0 while
// the grid's width is not known (cols 0 or less).
uint32_t gridTileOf (uint32_t x, uint32_t y, int cols) noexcept;

// live_iso: a step right is three degrees of C major up, a step up one.
uint8_t liveIsoNoteForKey (uint32_t localX, uint32_t localY) noexcept;

// live_slice: the 56 play keys, row by row, stand for 0, 1/55, ..., 1.
double gridSlicePosition (uint32_t localX, uint32_t localY) noexcept;

// live_mix: pan by column 1..7, volume in dB by row 0..7 (the last row is
// minus infinity, silence).
double gridMixPan (uint32_t localX) noexcept;
double gridMixVolumeDb (uint32_t localY) noexcept;

// live_rate: +2 top right, -2 bottom left, quantised.
double gridRateForKey (uint32_t localX, uint32_t localY) noexcept;
double quantizeGridRate (double value) noexcept;

// The LED side of the same tables: the key that shows a value.
// live_slice: key position k (0..55) of a fraction of the extent.
int gridSliceKeyIndex (double fraction) noexcept;
// live_mix: the column index 0..6 of the nearest pan (ties to the left) and
// the row 0..7 of a volume (silence on the last row, ties upwards).
int gridMixColumnForPan (double pan) noexcept;
int gridMixRowForVolumeDb (double volumeDb) noexcept;
// live_rate: the play key whose rate is nearest (the first from the top
// left on a tie), as local x 1..7 and y 0..7.
void gridRateKeyFor (double rate, uint32_t& localX, uint32_t& localY) noexcept;

// The chooser's loop map: where the 2 x 2 block of a loop starts, by pan
// across and volume down (+12 dB at the top, -12 dB and below at the bottom).
int gridMapColumnForPan (int cols, double pan) noexcept;
int gridMapRowForVolumeDb (int rows, double volumeDb) noexcept;

// The action part of the grid's debug lines; formats without allocating.
GridActionText formatGridPatternAction (const GridPatternAction& action) noexcept;

// A grid debug line written at once, for threads other than the audio
// block's (which goes through its GridDebugLog); only while
// KELO_DEBUG_MONOME_PATTERN is on, and callers build the text only when
// debugMonomePatternEnabled() says so.
void logGridPatternDebug (const juce::String& text);

// Seconds with six decimals, as the debug lines print them.
juce::String gridSeconds (double seconds);

} // namespace kelo
