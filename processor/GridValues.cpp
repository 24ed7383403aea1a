/*
 * Maps local key positions of an 8 x 8 tile to the values each tile mode plays, and maps values
 * back to the key an LED should light. In the slice, mix and rate tables the play keys are columns
 * 1..7. The reverse functions clamp their input, read NaN as a neutral value and break ties in a
 * fixed way, so every value lands on some key. Key rates and the rate lookup both go through
 * quantizeGridRate, so they are compared on one scale.
 */
#include "GridValues.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace kelo
{

uint32_t gridTileOf (uint32_t x, uint32_t y, int cols) noexcept
{
    if (cols <= 0)
        return 0;
    // Rounds up so a partial tile still counts: with cols 12, tilesPerRow is 2, and key (9, 10) is
    // in tile 2 * 1 + 1 = 3.
    const auto tilesPerRow = (static_cast<uint32_t> (cols) + 7u) / 8u;
    return tilesPerRow * (y / 8u) + x / 8u;
}

uint8_t liveIsoNoteForKey (uint32_t localX, uint32_t localY) noexcept
{
    static constexpr int major[] = { 0, 2, 4, 5, 7, 9, 11 };
    // Key (0, 0) gives d 4: degree 4 of octave 0, note 7 + 36 = 43. Key (1, 0) gives d 7: octave
    // 1, degree 0, note 48.
    const int d = 3 * static_cast<int> (localX) - static_cast<int> (localY) + 4;
    // Integer division truncates toward zero, so negative d is rounded down by hand: d -1 gives
    // octave -1 and degree 6.
    const int octave = d >= 0 ? d / 7 : -((-d + 6) / 7); // floor
    const int degree = d - 7 * octave;
    return static_cast<uint8_t> (std::clamp (major[degree] + 12 * (octave + 3), 0, 127));
}

double gridSlicePosition (uint32_t localX, uint32_t localY) noexcept
{
    // Key (1, 0) gives 0, (1, 1) gives 7/55, and (7, 7) gives 55/55 = 1.
    return (7.0 * localY + localX - 1.0) / 55.0;
}

namespace
{
constexpr double mixPans[] = { -1.0, -0.5, -0.25, 0.0, 0.25, 0.5, 1.0 };
constexpr double mixVolumes[] = { 6.0, 3.0, 0.0, -3.0, -6.0, -9.0, -12.0 };

// Index of the entry nearest to value; the first of equally near ones.
template <size_t n>
int nearestIndex (const double (&table)[n], double value) noexcept
{
    int best = 0;
    for (int i = 1; i < static_cast<int> (n); ++i)
        if (std::abs (table[i] - value) < std::abs (table[best] - value))
            best = i;
    return best;
}
} // namespace

double gridMixPan (uint32_t localX) noexcept
{
    // Column 1 is hard left, column 4 centre and column 7 hard right; x 0 clamps to column 1, and
    // anything beyond 7 clamps to 7.
    return mixPans[std::clamp<uint32_t> (localX, 1, 7) - 1];
}

double gridMixVolumeDb (uint32_t localY) noexcept
{
    // Row 7 and below play silence as minus infinity.
    return localY < 7 ? mixVolumes[localY] : -std::numeric_limits<double>::infinity();
}

int gridSliceKeyIndex (double fraction) noexcept
{
    if (std::isnan (fraction))
        fraction = 0.0;
    // Fraction 0.5 gives llround (27.5) = 28, since halves round away from zero; NaN counts as 0.
    return static_cast<int> (std::llround (std::clamp (fraction, 0.0, 1.0) * 55.0));
}

int gridMixColumnForPan (double pan) noexcept
{
    return nearestIndex (mixPans, std::isnan (pan) ? 0.0 : pan);
}

int gridMixRowForVolumeDb (double volumeDb) noexcept
{
    // Minus infinity and anything at -160 dB or below (with a tiny tolerance) map to the silence
    // row 7. NaN fails both tests and is read as 0 dB on the next line.
    if (volumeDb == -std::numeric_limits<double>::infinity() || volumeDb <= -159.999999999)
        return 7;
    if (std::isnan (volumeDb))
        volumeDb = 0.0;
    // Any level between -160 and -12 dB is nearest to the last table entry (-12 dB, row 6), so
    // only silence reaches row 7.
    return nearestIndex (mixVolumes, std::clamp (volumeDb, -160.0, 12.0));
}

void gridRateKeyFor (double rate, uint32_t& localX, uint32_t& localY) noexcept
{
    // The wanted rate is quantised first so it is compared on the same scale as the key rates.
    // Because the test is a strict <, the first match is kept, scanning rows from the top and
    // columns from the left.
    const double r = quantizeGridRate (rate);
    double best = std::numeric_limits<double>::infinity();
    localX = 1;
    localY = 0;
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 1; x < 8; ++x)
            if (const double distance = std::abs (gridRateForKey (x, y) - r); distance < best)
            {
                best = distance;
                localX = x;
                localY = y;
            }
}

int gridMapColumnForPan (int cols, double pan) noexcept
{
    if (cols < 2)
        return 0;
    // The span is cols - 2 so the 2 x 2 block starting there still fits: with cols 16, pan 0 gives
    // column llround (0.5 * 14) = 7.
    const int span = cols - 2;
    const double p = std::isnan (pan) ? 0.0 : std::clamp (pan, -1.0, 1.0);
    return static_cast<int> (std::clamp<long long> (std::llround ((p + 1.0) * 0.5 * span), 0, span));
}

int gridMapRowForVolumeDb (int rows, double volumeDb) noexcept
{
    if (rows < 2)
        return 0;
    const int span = rows - 2;
    if (! std::isfinite (volumeDb) || volumeDb <= -12.0)
        return span;
    if (volumeDb >= 12.0)
        return 0;
    // With rows 8 and 0 dB: (12 - 0) / 24 * 6 = 3.
    return static_cast<int> (std::clamp<long long> (std::llround ((12.0 - volumeDb) / 24.0 * span), 0, span));
}

double gridRateForKey (uint32_t localX, uint32_t localY) noexcept
{
    // Column 7 row 0 gives 2 * (1 - 0) = 2; column 1 row 7 gives 2 * (0 - 1) = -2; column 4 row 0
    // gives 1.
    return quantizeGridRate (2.0 * ((static_cast<double> (localX) - 1.0) / 6.0 - static_cast<double> (localY) / 7.0));
}

double quantizeGridRate (double value) noexcept
{
    // NaN reads as rate 0, and anything within 1e-12 of zero also returns exactly 0.
    if (std::isnan (value))
        return 0.0;
    const double v = std::clamp (value, -2.0, 2.0);
    const double magnitude = std::abs (v);
    if (magnitude <= 1e-12)
        return 0.0;

    double result = 0.0;
    // Below 1/8 in size, the rate rounds to hundredths; from 1/8 upward it snaps to steps of a
    // tenth of a semitone and keeps its sign.
    if (magnitude < 0.125)
    {
        result = std::round (v * 100.0) / 100.0;
    }
    else
    {
        // k counts tenths of a semitone: 1.5 gives 12 * log2 1.5 ≈ 7.02 semitones, so k is 70, and
        // snapped is 2^(7/12) ≈ 1.498.
        const double k = std::round (12.0 * std::log2 (magnitude) / 0.1);
        const double snapped = std::clamp (std::pow (2.0, k * 0.1 / 12.0), 0.125, 2.0);
        result = std::copysign (snapped, v);
    }
    return std::clamp (result, -2.0, 2.0);
}

juce::String gridSeconds (double seconds)
{
    return juce::String (seconds, 6);
}

GridActionText formatGridPatternAction (const GridPatternAction& action) noexcept
{
    GridActionText result {};
    const char* name = "unknown";
    switch (action.type)
    {
        case GridPatternEventType::note_on: name = "note_on"; break;
        case GridPatternEventType::note_off: name = "note_off"; break;
        case GridPatternEventType::slice_cut: name = "slice_cut"; break;
        case GridPatternEventType::slice_set_span: name = "slice_set_span"; break;
    }
    // Note events print their note; slice events print both normalised values to six decimals.
    // snprintf truncates into the fixed buffer rather than allocating.
    if (action.type == GridPatternEventType::note_on || action.type == GridPatternEventType::note_off)
        std::snprintf (result.text, sizeof (result.text), "%s note=%u", name, static_cast<unsigned> (action.midiNote));
    else
        std::snprintf (result.text, sizeof (result.text), "%s a=%.6f b=%.6f", name, action.normalizedA, action.normalizedB);
    return result;
}

} // namespace kelo
