/*
 * Times the reverb per sample at 48 kHz on fixed noise. The float reverb is computed directly on
 * blocks of 64 to 1024 frames. The runner that wraps it for the master bus is run on 1024-frame
 * blocks of doubles. Both run under a scoped flush-to-zero mode that is set on entry and restored
 * when the benchmark function returns.
 */
#include "FVerbDSP.h"
#include "ReverbRunner.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
 #include <xmmintrin.h>
#endif

namespace
{
// Flush-to-zero and denormals-are-zero for the benchmark's thread, as the
// processor sets them in its audio callback.
class ScopedFlushToZero
{
public:
    ScopedFlushToZero() noexcept
    {
#if defined(__SSE__) || defined(__x86_64__)
        // The whole control register is saved, so the destructor puts back every mode and not only
        // the flush bits. This leaves later benchmarks on the same thread unaffected.
        saved = _mm_getcsr();
        _mm_setcsr (saved | 0x8040u);
#elif defined(__aarch64__)
        uint64_t fpcr;
        asm volatile ("mrs %0, fpcr" : "=r"(fpcr));
        saved = fpcr;
        asm volatile ("msr fpcr, %0" ::"r"(fpcr | (1ull << 24)));
#endif
    }

    ~ScopedFlushToZero()
    {
#if defined(__SSE__) || defined(__x86_64__)
        _mm_setcsr (static_cast<unsigned> (saved));
#elif defined(__aarch64__)
        asm volatile ("msr fpcr, %0" ::"r"(saved));
#endif
    }

private:
    // Wide enough for either register. On other architectures it stays zero, and nothing is
    // changed or restored.
    uint64_t saved = 0;
};

std::vector<float> noise (size_t frames, uint32_t seed)
{
    std::vector<float> samples (frames);
    for (auto& s : samples)
    {
        seed = seed * 1664525u + 1013904223u;
        // This is the same generator as the engine benches, in float: the top 24 bits divided by
        // 2^23, less one, span -1 to 1 and are then scaled to ±0.25.
        s = 0.25f * (static_cast<float> (seed >> 8) / static_cast<float> (1u << 23) - 1.0f);
    }
    return samples;
}

void reportPerSample (benchmark::State& state, int64_t frames)
{
    state.SetItemsProcessed (state.iterations() * frames);
    // The per-iteration frame count is multiplied by the iterations and inverted, giving the time
    // per sample.
    state.counters["per_sample"] = benchmark::Counter (static_cast<double> (frames),
                                                       benchmark::Counter::kIsIterationInvariantRate
                                                           | benchmark::Counter::kInvert);
}

// The reverb alone at 48 kHz on noise, in blocks of the given length.
void BM_FVerbCompute (benchmark::State& state)
{
    ScopedFlushToZero ftz;
    const auto frames = static_cast<int> (state.range (0));
    auto reverb = std::make_unique<kelo::FVerbDSP>();
    reverb->init (48000);
    reverb->predelay = 150.0f;
    reverb->decay = 82.0f;

    auto inLeft = noise (static_cast<size_t> (frames), 1), inRight = noise (static_cast<size_t> (frames), 2);
    std::vector<float> outLeft (static_cast<size_t> (frames)), outRight (static_cast<size_t> (frames));
    float* ins[2] = { inLeft.data(), inRight.data() };
    float* outs[2] = { outLeft.data(), outRight.data() };

    for (auto _ : state)
    {
        reverb->compute (frames, ins, outs);
        benchmark::DoNotOptimize (outLeft.data());
        benchmark::ClobberMemory();
    }
    reportPerSample (state, frames);
}
BENCHMARK (BM_FVerbCompute)->Arg (64)->Arg (256)->Arg (1024);

// The runner as the master bus drives it: doubles in and out.
void BM_ReverbRunnerProcess (benchmark::State& state)
{
    ScopedFlushToZero ftz;
    const auto frames = static_cast<size_t> (state.range (0));
    kelo::ReverbRunner runner;
    // Prepared with the same block length it is given on every iteration.
    runner.prepare (48000.0, frames);

    const auto left = noise (frames, 3), right = noise (frames, 4);
    // The float noise is widened to doubles, so the runner is fed the same kind of signal as the
    // float reverb.
    std::vector<double> inLeft (left.begin(), left.end()), inRight (right.begin(), right.end());
    std::vector<double> outLeft (frames), outRight (frames);

    for (auto _ : state)
    {
        runner.process (inLeft.data(), inRight.data(), outLeft.data(), outRight.data(), frames);
        benchmark::DoNotOptimize (outLeft.data());
        benchmark::ClobberMemory();
    }
    reportPerSample (state, static_cast<int64_t> (frames));
}
BENCHMARK (BM_ReverbRunnerProcess)->Arg (1024);
} // namespace
