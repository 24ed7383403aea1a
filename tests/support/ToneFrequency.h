#pragma once

// A steady tone read from its rising zero crossings, each placed between its
// two samples: its frequency from the first and last (accurate to a small
// fraction of a hertz over a few hundred periods), and the tone cycle by
// cycle, where a stretch at another pitch shows however short.

#include <cstddef>
#include <vector>

namespace kelo::test
{

// Where x[from, to) crosses zero upwards, in frames.
template <typename Sample>
std::vector<double> risingCrossings (const std::vector<Sample>& x, size_t from, size_t to)
{
    std::vector<double> at;
    for (size_t i = from + 1; i < to && i < x.size(); ++i)
        if (x[i - 1] < Sample (0) && x[i] >= Sample (0))
            at.push_back (double (i - 1) + double (x[i - 1]) / (double (x[i - 1]) - double (x[i])));
    return at;
}

template <typename Sample>
double toneFrequency (const std::vector<Sample>& x, size_t from, size_t to, double sampleRate)
{
    const auto at = risingCrossings (x, from, to);
    return at.size() > 1 ? double (at.size() - 1) * sampleRate / (at.back() - at.front()) : 0.0;
}

// The length in frames of every cycle between from and to.
template <typename Sample>
std::vector<double> cyclePeriods (const std::vector<Sample>& x, size_t from, size_t to)
{
    const auto at = risingCrossings (x, from, to);
    std::vector<double> periods;
    for (size_t k = 1; k < at.size(); ++k)
        periods.push_back (at[k] - at[k - 1]);
    return periods;
}

} // namespace kelo::test
