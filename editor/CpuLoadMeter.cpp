/*
 * Smooths each tick's load, then moves the shown integer percentage at most one point toward the
 * rounded smoothed value.
 */
#include "CpuLoadMeter.h"

#include <algorithm>
#include <cmath>

namespace kelo
{

bool CpuLoadMeter::update (double loadPercent) noexcept
{
    const double load = std::isnan (loadPercent) ? 0.0 : std::clamp (loadPercent, 0.0, 100.0);
    if (! started)
    {
        smoothedPercent = load;
        started = true;
    }
    else
    {
        smoothedPercent += (load - smoothedPercent) * (load > smoothedPercent ? 0.12 : 0.03);
    }

    const int target = static_cast<int> (std::clamp (std::round (smoothedPercent), 0.0, 100.0));
    // The first tick shows the target at once; after that, shown 40 and target 47 give 41, and
    // then 42 on the next tick.
    const int next = shownPercent < 0 ? target : shownPercent + std::clamp (target - shownPercent, -1, 1);
    if (next == shownPercent)
        return false;
    shownPercent = next;
    return true;
}

} // namespace kelo
