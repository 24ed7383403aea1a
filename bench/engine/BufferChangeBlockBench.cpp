// The block that takes a change of a long loop's buffer while the loop
// plays, at 48 kHz in blocks of 512 frames: a window grown from 2 s to 60 s
// of an 80-s buffer, then set to the whole buffer and back to 2 s; and a
// clear of the 80-s loop, zeroed in place and over a silent pair. Each iteration is one such block; the counter
// "worst_block_ms" is the slowest of them (one period is 10.7 ms).

#include "BenchSupport.h"
#include "LoopEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
using namespace kelo;

constexpr double rate = 48000.0;
constexpr uint32_t blockFrames = 512;
constexpr uint32_t capacityFrames = static_cast<uint32_t> (80 * rate);
constexpr double shortWindowSeconds = 2.0;

struct LongLoopBench
{
    std::unique_ptr<LoopEngine> engine = std::make_unique<LoopEngine>();
    std::vector<double> left = std::vector<double> (capacityFrames, 0.0);
    std::vector<double> right = std::vector<double> (capacityFrames, 0.0);
    std::vector<double> inLeft = std::vector<double> (blockFrames, 0.0);
    std::vector<double> inRight = std::vector<double> (blockFrames, 0.0);
    std::vector<double> outLeft = std::vector<double> (blockFrames, 0.0);
    std::vector<double> outRight = std::vector<double> (blockFrames, 0.0);
    AudioBlock block { inLeft.data(), inRight.data(), outLeft.data(), outRight.data(), blockFrames };
    VoiceHandle loop;
    double worstSeconds = 0.0;

    // A loop of two seconds of a tone in an 80-s buffer, playing.
    LongLoopBench()
    {
        bench::flushDenormalsToZero();
        engine->prepare ({ rate, 16, blockFrames });

        NewLoopDescriptor d;
        d.left = left.data();
        d.right = right.data();
        d.capacityFrames = capacityFrames;
        d.loopLengthSeconds = shortWindowSeconds;
        loop = engine->createLoop (d).handle;

        const auto frames = static_cast<uint32_t> (shortWindowSeconds * rate);
        std::vector<double> tone (frames);
        for (uint32_t i = 0; i < frames; ++i)
            tone[i] = 0.2 * std::sin (0.0157 * i);
        engine->restoreLoopAudio (loop, { tone.data(), tone.data(), frames, 0, frames, 0, frames,
                                          static_cast<uint32_t> (rate), 0 });
        engine->setPlaybackEnabled (loop, true);
        for (int warmUp = 0; warmUp < 8; ++warmUp)
            engine->process (block);
    }

    void timedBlock()
    {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize (engine->process (block));
        benchmark::ClobberMemory();
        worstSeconds = std::max (worstSeconds, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }

    template <typename Change>
    void timedBlockAfter (Change&& change)
    {
        const auto start = std::chrono::steady_clock::now();
        change();
        benchmark::DoNotOptimize (engine->process (block));
        benchmark::ClobberMemory();
        worstSeconds = std::max (worstSeconds, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }

    void report (benchmark::State& state) const
    {
        state.counters["worst_block_ms"] = worstSeconds * 1000.0;
    }
};

// Each iteration: 2 s -> 60 s, 60 s -> the whole buffer, then back to 2 s;
// every one of the three blocks is timed.
void BM_BlockGrowingALongLoopsWindow (benchmark::State& state)
{
    LongLoopBench b;
    const double whole = capacityFrames / rate;
    for (auto _ : state)
    {
        b.engine->setLoopWindow (b.loop, 0.0, 60.0);
        b.timedBlock();
        b.engine->setLoopWindow (b.loop, 0.0, whole);
        b.timedBlock();
        b.engine->setLoopWindow (b.loop, 0.0, shortWindowSeconds);
        b.timedBlock();
    }
    b.report (state);
}
BENCHMARK (BM_BlockGrowingALongLoopsWindow)->Unit (benchmark::kMillisecond)->Iterations (20);

// The clear as the block used to run it: the whole buffer zeroed in place,
// then the block itself.
void BM_BlockClearingALongLoopInPlace (benchmark::State& state)
{
    LongLoopBench b;
    for (auto _ : state)
        b.timedBlockAfter ([&] { b.engine->clearLoop (b.loop); });
    b.report (state);
}
BENCHMARK (BM_BlockClearingALongLoopInPlace)->Unit (benchmark::kMillisecond)->Iterations (20);

// The clear as the block runs it now: the loop goes on over a silent pair
// made beforehand off the audio thread (two pairs take turns here; the loop
// does not record, so both stay silent).
void BM_BlockClearingALongLoopOverASilentPair (benchmark::State& state)
{
    LongLoopBench b;
    std::vector<double> pairs[2][2] = { { std::vector<double> (capacityFrames, 0.0), std::vector<double> (capacityFrames, 0.0) },
                                        { std::vector<double> (capacityFrames, 0.0), std::vector<double> (capacityFrames, 0.0) } };
    int next = 0;
    for (auto _ : state)
    {
        auto& pair = pairs[next];
        next = 1 - next;
        b.timedBlockAfter ([&] { b.engine->clearLoopOver (b.loop, pair[0].data(), pair[1].data()); });
    }
    b.report (state);
}
BENCHMARK (BM_BlockClearingALongLoopOverASilentPair)->Unit (benchmark::kMillisecond)->Iterations (20);
} // namespace
