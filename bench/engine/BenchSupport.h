#pragma once

// What every engine benchmark shares: the audio thread's floating-point mode
// and a per-frame cost counter.

#include <benchmark/benchmark.h>

#include <cstdint>

#if defined(__SSE__) || defined(__x86_64__)
 #include <pmmintrin.h>
 #include <xmmintrin.h>
#endif

namespace kelo::bench
{

// As on the audio thread: denormals flushed to zero.
inline void flushDenormalsToZero()
{
#if defined(__SSE__) || defined(__x86_64__)
    _MM_SET_FLUSH_ZERO_MODE (_MM_FLUSH_ZERO_ON);
    _MM_SET_DENORMALS_ZERO_MODE (_MM_DENORMALS_ZERO_ON);
#endif
}

inline void reportPerFrame (benchmark::State& state, uint32_t frames)
{
    state.SetItemsProcessed (state.iterations() * static_cast<int64_t> (frames));
    state.counters["time_per_frame"] = benchmark::Counter (static_cast<double> (state.iterations()) * frames,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace kelo::bench
