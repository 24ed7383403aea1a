#pragma once

// The frequency of a steady tone, from its first and last rising zero
// crossings, each placed between its two samples: accurate to a small
// fraction of a hertz over a few hundred periods. And the tone cycle by
// cycle: a stretch at another pitch shows in its own cycles however short.

#include <cstddef>
#include <vector>

namespace kelo::test
{

template <typename Sample>
double toneFrequency (const std::vector<Sample>& x, size_t from, size_t to, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = from + 1; i < to && i < x.size(); ++i)
    {
        if (x[i - 1] < Sample (0) && x[i] >= Sample (0))
        {
            const double at = double (i - 1) + double (x[i - 1]) / (double (x[i - 1]) - double (x[i]));
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * sampleRate / (last - first) : 0.0;
}

// The length in frames of every cycle between from and to: the distances
// between successive rising zero crossings, each placed between its samples.
template <typename Sample>
std::vector<double> cyclePeriods (const std::vector<Sample>& x, size_t from, size_t to)
{
    std::vector<double> periods;
    double previous = -1.0;
    for (size_t i = from + 1; i < to && i < x.size(); ++i)
    {
        if (x[i - 1] < Sample (0) && x[i] >= Sample (0))
        {
            const double at = double (i - 1) + double (x[i - 1]) / (double (x[i - 1]) - double (x[i]));
            if (previous >= 0.0)
                periods.push_back (at - previous);
            previous = at;
        }
    }
    return periods;
}

} // namespace kelo::test
