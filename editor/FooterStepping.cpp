/*
 * Turns a key step, a scale mode or a drag position into the next value of one footer parameter.
 * Each stepping function clamps its input into range before moving, moves by the number of steps
 * in the delta, and clamps again, so a value outside the bounds starts from the nearest one. Rate
 * steps share a linear zone in hundredths near zero with a semitone domain above it. The quantized
 * length and reset steps snap to the beat quantum first, then move by whole quanta.
 * KeyRepeatAcceleration keeps the last key, time and repeat count between calls of next.
 */
#include "FooterStepping.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace kelo
{
namespace
{

// The length where loop steps switch from 1 ms to 100 ms, and the length the drag mapping puts at
// 70 % of its travel; each use clamps it into the range first.
constexpr double kneeSeconds = 2.0;
constexpr double maxQuantizedLength = 600.0;
constexpr double maxResetEvery = 60.0;
// Rates run from -4 to 4; a magnitude below 0.125 is moved linearly rather than in semitones.
constexpr double minRate = -4.0;
constexpr double maxRate = 4.0;
constexpr double minRateMagnitude = 0.125;
constexpr double semitoneRatio = 1.0594630943592953; // 2^(1/12)

// Rounds to the nearest millisecond, e.g. 0.0014 s gives 0.001 s.
double wholeMilliseconds (double seconds) noexcept { return std::round (seconds * 1000.0) / 1000.0; }

double semitonesOf (double magnitude) noexcept
{
    // A magnitude at or below 1e-12 counts as 0 semitones instead of the log of zero; 2.0 gives 12
    // and 0.5 gives -12.
    return magnitude <= 1e-12 ? 0.0 : 12.0 * std::log2 (magnitude);
}

// Near zero the rate moves in hundredths and may cross into reverse; true
// when c lies in that zone for a step in direction d.
bool inLinearRateZone (double c, int d) noexcept
{
    const double magnitude = std::abs (c);
    const bool towardZero = (c > 0.0 && d < 0) || (c < 0.0 && d > 0);
    // At exactly 0.125 a step toward zero still moves linearly (0.125 down gives 0.12), so the
    // rate can leave the semitone domain, while a step away from zero from 0.125 moves in
    // semitones.
    return magnitude < minRateMagnitude || (magnitude <= 0.125000001 && towardZero);
}

double linearRateStep (double c, int d, int n) noexcept
{
    // Example: c = 0.05, d = -1, n = 10 gives -0.05; rounding to hundredths removes drift from
    // repeated steps.
    const double moved = c + d * 0.01 * n;
    return std::clamp (std::round (moved * 100.0) / 100.0, minRate, maxRate);
}

double rateFromSemitones (double sign, double semitones) noexcept
{
    // The magnitude floor keeps semitone results out of the linear zone: -48 semitones would give
    // 0.0625, clamped to 0.125.
    const double magnitude = std::clamp (std::exp2 (semitones / 12.0), minRateMagnitude, maxRate);
    return std::clamp (sign * magnitude, minRate, maxRate);
}

// Semitone degrees of the three rate scales, made once.
const std::vector<double>& scaleDegrees (uint8_t mode)
{
    static const std::array<std::vector<double>, 3> tables {
        std::vector<double> { 0, 2, 4, 5, 7, 9, 11, 12 }, // major
        std::vector<double> { 0, 2, 3, 5, 7, 8, 10, 12 }, // minor
        std::vector<double> { 0, 4, 7, 11, 12 },          // intervals
    };
    // Mode 2 picks the minor table, mode 3 the intervals, and any other mode, 0 and 1 included,
    // the major table.
    return tables[mode == 2 ? 1 : mode == 3 ? 2 : 0];
}

template <typename Visit>
void forEachCandidate (const std::vector<double>& degrees, double semitones, Visit&& visit)
{
    // Candidates span 8 octaves either side of the value's octave, far wider than the -36..+24
    // semitones that rates 0.125..4 cover.
    const double octave = std::floor (semitones / 12.0);
    for (int k = -8; k <= 8; ++k)
        for (double degree : degrees)
            visit (degree + 12.0 * (octave + k));
}

// A value within 1e-6 of a degree stays; otherwise the nearest degree wins and a tie goes the
// step's way: 1 semitone in major gives 2 going up and 0 going down.
double snapToScale (const std::vector<double>& degrees, double semitones, bool up)
{
    bool onScale = false;
    double best = semitones;
    double bestDistance = std::numeric_limits<double>::infinity();
    forEachCandidate (degrees, semitones, [&] (double candidate) {
        const double distance = std::abs (candidate - semitones);
        if (distance <= 1e-6)
            onScale = true;
        const bool tie = std::abs (distance - bestDistance) <= 1e-6;
        const bool inDirection = up ? candidate > best : candidate < best;
        if ((! tie && distance < bestDistance) || (tie && inDirection))
        {
            best = candidate;
            bestDistance = distance;
        }
    });
    return onScale ? semitones : best;
}

// The nearest degree more than 1e-6 beyond the value in the direction; with none it returns the
// value unchanged.
double nextOnScale (const std::vector<double>& degrees, double semitones, bool up)
{
    double best = semitones;
    bool found = false;
    forEachCandidate (degrees, semitones, [&] (double candidate) {
        const bool beyond = up ? candidate > semitones + 1e-6 : candidate < semitones - 1e-6;
        if (beyond && (! found || std::abs (candidate - semitones) < std::abs (best - semitones)))
        {
            best = candidate;
            found = true;
        }
    });
    return best;
}

int roundedQuanta (double x, double q, bool up) noexcept
{
    // The 1e-9 tolerance keeps a value that is a multiple up to rounding error from moving a
    // further quantum: x = 1.5, q = 0.5 gives 3 either way.
    return static_cast<int> (up ? std::ceil (x / q - 1e-9) : std::floor (x / q + 1e-9));
}

} // namespace

int stepCount (double delta) noexcept
{
    // A non-finite delta is one step; the floor tolerates rounding (2.9999999999 gives 3), 0.4
    // still gives 1, and a million is the most.
    if (! std::isfinite (delta))
        return 1;
    return static_cast<int> (std::clamp (std::floor (std::abs (delta) + 1e-9), 1.0, 1.0e6));
}

double stepLoopLength (double value, int direction, int steps, double a, double b) noexcept
{
    const double lo = std::min (a, b);
    const double hi = std::max (a, b);
    // With hi below 2 s every step is 1 ms; with lo above 2 s every step is 100 ms.
    const double knee = std::clamp (kneeSeconds, lo, hi);
    double v = std::clamp (value, lo, hi);

    for (int i = 0; i < steps; ++i)
    {
        // A step that would cross the knee stops on it first: 1.9995 up gives 2.0, the next step
        // 2.1; 2.05 down gives 2.0.
        if (direction > 0)
            v = v < knee - 1e-12 ? std::min (v + 0.001, knee) : v + 0.1;
        else
            v = v > knee + 1e-12 ? std::max (v - 0.1, knee) : v - 0.001;
        v = std::clamp (v, lo, hi);
    }

    if (v <= knee + 1e-12)
        v = std::clamp (wholeMilliseconds (v), lo, knee);
    return std::clamp (v, lo, hi);
}

double stepFrequencySemitone (double value, double delta, double lo, double hi) noexcept
{
    // A value not above 0 starts from lo.
    const double v = std::clamp (value > 0.0 ? value : lo, lo, hi);
    if (delta == 0.0)
        return v;
    // One semitone whatever the size of delta: 440 Hz up gives about 466.16 Hz.
    return std::clamp (delta > 0.0 ? v * semitoneRatio : v / semitoneRatio, lo, hi);
}

double stepRecordKeepFrequency (double value, double delta, double offValue, double lo, double hi) noexcept
{
    if (delta == 0.0)
        return value;

    const bool up = delta > 0.0;
    int remaining = stepCount (delta);
    double v;
    // Zero, negatives and NaN all read as off.
    if (! (value > 0.0) || ! std::isfinite (value))
    {
        if (up)
            return offValue;
        // The landing on hi uses up one step: off with delta -3 gives hi, then two semitones down.
        v = hi; // the first step down from off lands on the top
        --remaining;
    }
    else
    {
        v = std::clamp (value, lo, hi);
    }

    for (; remaining > 0; --remaining)
    {
        v = std::clamp (up ? v * semitoneRatio : v / semitoneRatio, lo, hi);
        // Going up, reaching hi (within 1e-9) turns the filter off instead of resting at hi, so
        // one step up from hi is off.
        if (up && v >= hi - 1e-9)
            return offValue;
    }
    return std::clamp (v, lo, hi);
}

double stepRateTenthSemitone (double rate, double delta) noexcept
{
    const double c = std::clamp (rate, minRate, maxRate);
    if (delta == 0.0)
        return c;
    const int n = stepCount (delta);
    const int d = delta > 0.0 ? 1 : -1;
    if (inLinearRateZone (c, d))
        return linearRateStep (c, d, n);

    const double s = c >= 0.0 ? 1.0 : -1.0;
    // The rate first snaps to the nearest tenth of a semitone; s * d makes a positive delta raise
    // the signed rate, shrinking a negative rate's magnitude. Rate 1.0 up one step gives about
    // 1.0058.
    const double snapped = std::round (semitonesOf (std::abs (c)) / 0.1) * 0.1;
    return rateFromSemitones (s, snapped + s * d * n * 0.1);
}

double stepRateOnScale (double rate, double delta, uint8_t rateScaleMode) noexcept
{
    const double c = std::clamp (rate, minRate, maxRate);
    if (delta == 0.0)
        return c;
    const int n = stepCount (delta);
    const int d = delta > 0.0 ? 1 : -1;
    if (inLinearRateZone (c, d))
        return linearRateStep (c, d, n);

    const double s = c >= 0.0 ? 1.0 : -1.0;
    // True when the step grows the magnitude: a positive delta on a negative rate moves its
    // semitones down.
    const bool up = s * d >= 0.0;
    const auto& degrees = scaleDegrees (rateScaleMode);
    double semitones = semitonesOf (std::abs (c));
    for (int i = 0; i < n; ++i)
        semitones = nextOnScale (degrees, snapToScale (degrees, semitones, up), up);
    return rateFromSemitones (s, semitones);
}

double snapLoopLength (double seconds, double q) noexcept
{
    // With no quantum the length is only clamped to 0..600 s.
    if (! (q > 0.0))
        return std::clamp (seconds, 0.0, maxQuantizedLength);
    const double x = std::max (q, std::min (maxQuantizedLength, seconds));
    // Lengths below one quantum rise to it; q = 0.5, 1.3 s gives round(2.6) * 0.5 = 1.5 s.
    const double m = std::round (x / q) * q;
    return std::max (q, std::min (maxQuantizedLength, m));
}

double snapResetEvery (double seconds, double q) noexcept
{
    const double v = std::clamp (seconds, 0.0, maxResetEvery);
    if (! (q > 0.0))
        return v;
    // Half a quantum or less is off: with q = 2, 0.9 s gives 0 and 1.1 s gives round(0.55) * 2 = 2
    // s.
    if (v <= q / 2.0)
        return 0.0;
    // A non-zero result is at least one quantum, or 60 s when the quantum is longer.
    return std::clamp (std::round (v / q) * q, std::min (maxResetEvery, q), maxResetEvery);
}

double stepQuantizedLoopLength (double current, int direction, int steps, double q) noexcept
{
    // Snapping first makes an off-grid length move from its nearest multiple: q = 0.5, 1.3 up one
    // step gives 1.5 + 0.5 = 2.0.
    const double target = snapLoopLength (current, q) + direction * q * steps;
    if (! (q > 0.0))
        return std::clamp (target, 0.0, maxQuantizedLength);
    const double x = q > target ? q : std::min (maxQuantizedLength, target);
    const double k = roundedQuanta (x, q, direction > 0);
    // One quantum is the shortest result: 0.5 down with q = 0.5 gives a target of 0, returned as
    // 0.5.
    return q > k * q ? q : std::min (maxQuantizedLength, k * q);
}

double stepQuantizedResetEvery (double current, int direction, int steps, double q) noexcept
{
    // Without a quantum the value is only clamped; no step is taken.
    if (! (q > 0.0))
        return std::clamp (current, 0.0, maxResetEvery);
    const bool up = direction > 0;
    const double v = std::clamp (snapResetEvery (current, q) + direction * q * steps, 0.0, maxResetEvery);
    const double smallest = std::min (maxResetEvery, q);
    // With q = 2, 2 s down one step gives 0 (off); 0 up one step gives 2 s.
    if (! up && v < q - 1e-9)
        return 0.0; // off
    if (up && v <= 0.0)
        return smallest;
    const double x = std::max (smallest, std::min (maxResetEvery, v));
    return std::clamp (roundedQuanta (x, q, up) * q, smallest, maxResetEvery);
}

//==============================================================================

double rateFromDragPosition (double position) noexcept
{
    static constexpr double detents[] = { 1.0, 0.5, 0.25, -0.25, -0.5, -1.0 };
    // Position 0 gives rate 4, 0.5 gives 0, 1 gives -4.
    const double r = 4.0 - 8.0 * std::clamp (position, 0.0, 1.0);

    // The nearest detent; on a tie the earlier one in the list stays.
    double p = detents[0];
    for (double detent : detents)
        if (std::abs (r - detent) < std::abs (r - p))
            p = detent;

    const double e = std::abs (r - p);
    double result = r;
    // Within 0.025 of a detent the rate lands on it; out to 0.18 it is pulled by a smoothstep
    // weight: e = 0.09 gives w = 0.5, k = 0.36, so the offset shrinks to 0.0576.
    if (e <= 0.025)
    {
        result = p;
    }
    else if (e < 0.18)
    {
        const double w = e / 0.18;
        const double k = (1.0 - (3.0 - 2.0 * w) * w * w) * 0.72; // pulls toward the detent by up to 72 %
        result = p + (1.0 - k) * (r - p);
    }
    return std::clamp (result, minRate, maxRate);
}

double volumeFromDragPosition (double position) noexcept
{
    const double t = std::clamp (position, 0.0, 1.0);
    // The top half runs linearly from +12 dB to 0 dB: t = 0.25 gives 6 dB.
    if (t <= 0.5)
        return 12.0 - 24.0 * t;
    // The bottom half maps a gain from 1 to 0 into decibels: t = 0.75 gives u = 0.5, about -6.02
    // dB, and the bottom -160 dB.
    const double u = 2.0 - 2.0 * t;
    return u <= 1e-8 ? -160.0 : std::max (20.0 * std::log10 (u), -160.0);
}

double linearFromDragPosition (double position, double lo, double hi) noexcept
{
    // Position 0 gives hi and 1 gives lo.
    return lo + (hi - lo) * (1.0 - std::clamp (position, 0.0, 1.0));
}

double loopLengthFromDragPosition (double position, double lo, double hi) noexcept
{
    const double t = std::clamp (position, 0.0, 1.0);
    const double knee = std::clamp (kneeSeconds, lo, hi);
    double v;
    // When the knee is at or above hi the whole travel is linear; otherwise with lo = 0, hi = 16,
    // t = 0.35 gives 9 s and t = 0.85 gives 1 s.
    if (knee + 1e-12 >= hi)
        v = linearFromDragPosition (t, lo, hi);
    else if (t <= 0.7)
        v = hi + (knee - hi) * t / 0.7; // 70 % of the travel covers lengths from the knee up
    else
        v = knee + (lo - knee) * (t - 0.7) / 0.3;

    v = std::clamp (v, lo, hi);
    // Short lengths end on whole milliseconds, as in stepLoopLength.
    if (v <= knee + 1e-12)
        v = std::clamp (wholeMilliseconds (v), lo, knee);
    return v;
}

//==============================================================================

KeyRepeatAcceleration::KeyRepeatAcceleration (Clock clockMs) : clock (std::move (clockMs)) {}

double KeyRepeatAcceleration::next (double base, int key)
{
    const double t = clock();
    // The same key within 160 ms of the last call counts a repeat; another key or a longer pause
    // restarts the count with the new key.
    if (key == repeatKey && t - lastRepeatMs < 160.0)
    {
        repeatCount = std::min (repeatCount + 1, 1000); // the factor is capped long before
    }
    else
    {
        repeatCount = 0;
        repeatKey = key;
    }
    lastRepeatMs = t;
    // The factor reaches its cap of 8 at the 28th repeat; the second repeat gives base * 1.5.
    return base * std::clamp (1.0 + 0.25 * repeatCount, 1.0, 8.0);
}

} // namespace kelo
