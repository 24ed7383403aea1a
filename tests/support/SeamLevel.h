#pragma once

// The level criterion for loop seams: a looped signal whose period divides
// the loop window must keep its level through every wrap crossfade. A seam
// test that looks only at sample steps passes a fade from silence; this one
// looks at the short-term level: every 5 ms RMS window must lie within
// -1 dB and +3.1 dB of the body's level (two coherent heads crossfading can
// add up to +3 dB with an equal-power fade, a gap drops far below).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace kelo::test
{

struct SeamLevels
{
    double bodyRms = 0.0;   // the median 5 ms RMS: the level between seams
    double lowestDb = 0.0;  // the quietest 5 ms window, relative to the body
    double highestDb = 0.0; // the loudest
    size_t lowestAt = 0;    // where the quietest window starts
};

// 5 ms windows every 1 ms over [from, to) of a signal at the given rate.
inline SeamLevels seamLevels (const std::vector<float>& x, size_t from, size_t to, double rate)
{
    const auto window = static_cast<size_t> (rate * 0.005);
    const auto step = static_cast<size_t> (rate * 0.001);
    std::vector<std::pair<double, size_t>> levels;
    for (size_t start = from; start + window <= std::min (to, x.size()); start += step)
    {
        double sum = 0.0;
        for (size_t i = start; i < start + window; ++i)
            sum += double (x[i]) * x[i];
        levels.emplace_back (std::sqrt (sum / double (window)), start);
    }

    SeamLevels result;
    if (levels.empty())
        return result;

    auto sorted = levels;
    std::nth_element (sorted.begin(), sorted.begin() + std::ptrdiff_t (sorted.size() / 2), sorted.end());
    result.bodyRms = sorted[sorted.size() / 2].first;

    const auto db = [&] (double level) { return 20.0 * std::log10 (std::max (level, 1e-12) / result.bodyRms); };
    const auto [lowest, highest] = std::minmax_element (levels.begin(), levels.end());
    result.lowestDb = db (lowest->first);
    result.highestDb = db (highest->first);
    result.lowestAt = lowest->second;
    return result;
}

} // namespace kelo::test
