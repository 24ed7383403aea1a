#pragma once

// Deterministic test signals, the same on every platform and standard library.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelo::test
{

// Uniform noise in -level .. level from a linear congruential generator;
// `seed` advances, so successive calls give fresh noise.
inline void fillNoise (std::vector<double>& left, std::vector<double>& right, uint32_t& seed,
                       double level = 0.5, size_t frames = SIZE_MAX)
{
    const auto next = [&seed, level]
    {
        seed = seed * 1664525u + 1013904223u;
        return (static_cast<double> (seed >> 8) / 8388608.0 - 1.0) * level;
    };

    const size_t n = frames < left.size() ? frames : left.size();
    for (size_t i = 0; i < n; ++i)
    {
        left[i] = next();
        right[i] = next();
    }
}

} // namespace kelo::test
