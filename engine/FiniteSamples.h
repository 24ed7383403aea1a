#pragma once

// Audio from outside (a file, an archive, a host's saved state or its live
// input) may hold NaN or infinite samples. One of them reaching a filter or
// the reverb stays in their state and makes every later output sample
// non-finite, so wherever audio enters, such a sample is taken as silence.

#include <cmath>
#include <cstddef>

namespace kelo
{

template <typename Sample>
inline Sample finiteOrZero (Sample value) noexcept
{
    return std::isfinite (value) ? value : Sample (0);
}

// Replaces every non-finite sample by 0; returns how many there were.
template <typename Sample>
inline size_t replaceNonFiniteSamples (Sample* samples, size_t count) noexcept
{
    size_t replaced = 0;
    for (size_t i = 0; i < count; ++i)
        if (! std::isfinite (samples[i]))
        {
            samples[i] = Sample (0);
            ++replaced;
        }
    return replaced;
}

} // namespace kelo
