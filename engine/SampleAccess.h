#pragma once

// Loop buffers are written by the audio thread while other threads read them
// (the waveform overview, loop export). Every such write and every such read
// is a relaxed atomic access of one sample: a reader may see a mix of older
// and newer samples, never a torn value, and the access is a plain move on the
// 64-bit targets we build for. The audio thread's own reads stay plain.

namespace kelo
{

static_assert (sizeof (double) == 8, "samples are 64-bit values");

inline void storeSample (double& slot, double value) noexcept
{
    __atomic_store (&slot, &value, __ATOMIC_RELAXED);
}

inline double loadSample (const double& slot) noexcept
{
    double value;
    __atomic_load (&slot, &value, __ATOMIC_RELAXED);
    return value;
}

inline void fillSamples (double* begin, double* end, double value) noexcept
{
    for (auto* p = begin; p != end; ++p)
        storeSample (*p, value);
}

inline void copySamples (const double* begin, const double* end, double* destination) noexcept
{
    for (auto* p = begin; p != end; ++p, ++destination)
        *destination = loadSample (*p);
}

} // namespace kelo
