/*
 * Does the phase arithmetic that lets the footer reshape an LFO without a visible jump. An LFO's
 * angle is now x 2 pi / period + phase, and its output follows lo + (hi - lo)(1 + sin angle) / 2.
 * Each function that changes the period or the range solves for a new phase, so the angle or
 * output at now is kept. stepLfoBound reads the angle before it moves a bound and hands that angle
 * to rephaseLfo, which stays on the same side of the swing.
 */
#include "FooterLfos.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace kelo
{
namespace
{

constexpr double twoPi = juce::MathConstants<double>::twoPi;
constexpr double minPeriodSeconds = 0.1;
constexpr double maxPeriodSeconds = 120.0;

// Gives the shortest distance between two angles, in [0, pi], by wrapping the difference through
// atan2. For example, 0.1 and 2 pi - 0.1 are 0.2 apart, not 2 pi - 0.2.
double angularDistance (double a, double b) noexcept
{
    return std::abs (std::atan2 (std::sin (a - b), std::cos (a - b)));
}

} // namespace

double lfoAngle (const LfoState& lfo, double now) noexcept
{
    return now * twoPi / std::max (lfo.period, 0.001) + lfo.phase;
}

void rephaseLfo (LfoState& lfo, double now, double value, double angle) noexcept
{
    const double lo = std::min (lfo.min, lfo.max);
    const double hi = std::max (lfo.min, lfo.max);
    if (hi - lo <= 1e-9)
        return;
    const double u = std::clamp ((std::clamp (value, lo, hi) - lo) / (hi - lo), 0.0, 1.0);
    // Maps u in [0, 1] to a sine in [-1, 1]. asin gives the rising angle in [-pi/2, pi/2], and pi
    // minus it is the other angle with the same sine. For example, u 0.75 gives sine 0.5, rising
    // pi/6 and falling 5 pi/6.
    const double rising = std::asin (std::clamp (2.0 * u - 1.0, -1.0, 1.0));
    const double falling = juce::MathConstants<double>::pi - rising;
    const double theta = angularDistance (angle, falling) < angularDistance (angle, rising) ? falling : rising;
    // Solves lfoAngle(now) = theta for the phase, using the same 0.001 period floor as lfoAngle.
    lfo.phase = theta - now * twoPi / std::max (lfo.period, 0.001);
}

void stepLfoPeriod (LfoState& lfo, double delta, double now) noexcept
{
    const double period = std::clamp (lfo.period + 0.1 * delta, minPeriodSeconds, maxPeriodSeconds);
    // Adds the old angle at now and subtracts the new one, so lfoAngle(now) does not change. For
    // example, at now 10 with the period going from 20 to 21, the phase grows by pi - 20 pi/21,
    // about 0.15.
    lfo.phase += now * twoPi / std::max (lfo.period, 0.001) - now * twoPi / std::max (period, 0.001);
    lfo.period = period;
}

void stepLfoBound (LfoState& lfo, bool moveMaximum, double delta, double step, double lo, double hi, double value,
                   double now) noexcept
{
    // The angle is taken before the bounds move, so the re-phase can pick the side of the swing
    // the LFO was on.
    const double angle = lfoAngle (lfo, now);
    if (moveMaximum)
    {
        lfo.max = std::clamp (lfo.max + step * delta, lo, hi);
        if (lfo.min > lfo.max)
            lfo.min = lfo.max;
    }
    else
    {
        lfo.min = std::clamp (lfo.min + step * delta, lo, hi);
        if (lfo.min > lfo.max)
            lfo.max = lfo.min;
    }
    rephaseLfo (lfo, now, value, angle);
}

void resumeLfoAfterGesture (LfoState& lfo, double value, double step, double lo, double hi, double now) noexcept
{
    double newMin = std::clamp (std::min (value, lfo.min), lo, hi);
    double newMax = std::clamp (std::max (value, lfo.max), lo, hi);
    if (newMin > newMax)
        std::swap (newMin, newMax);
    if (std::abs (newMax - newMin) < 1e-9)
        newMax = std::clamp (newMin + step, lo, hi);

    const double half = (newMax - newMin) / 2.0;
    // With a zero-width range the phase is left as it was, and only the bounds and the switch
    // change.
    if (half > 1e-9)
    {
        const double centre = (newMax + newMin) / 2.0;
        // 1e-6 here, as the processor's modulation guards its period.
        lfo.phase = std::asin (std::clamp ((value - centre) / half, -1.0, 1.0)) - now * twoPi / std::max (lfo.period, 1e-6);
    }
    lfo.min = newMin;
    lfo.max = newMax;
    lfo.enabled = true;
}

} // namespace kelo
