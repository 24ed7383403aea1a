#pragma once

// The frequency ratio of n semitones, for the footer tests' expected values.

#include <cmath>

namespace kelo::test
{

inline double semitones (double n)
{
    return std::exp2 (n / 12.0);
}

} // namespace kelo::test
