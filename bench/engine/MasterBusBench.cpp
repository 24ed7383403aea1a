/*
 * Times the master bus per block at 48 kHz, both idle and with one loop's send driving the reverb
 * and shimmer. Each iteration opens a block with beginBlock, adds any sends, then processes into
 * the output buffers. The cost is reported per frame.
 */
#include "BenchSupport.h"
#include "MasterBus.h"

#include <memory>
#include <vector>

namespace
{
using kelo::bench::flushDenormalsToZero;
using kelo::bench::reportPerFrame;

constexpr double rate = 48000.0;
constexpr uint32_t maxLoops = 16;

// No loop sends: the gate is closed and neither reverb nor shimmer runs.
void BM_MasterBusIdle (benchmark::State& state)
{
    flushDenormalsToZero();
    const auto frames = static_cast<uint32_t> (state.range (0));
    auto masterBus = std::make_unique<kelo::MasterBus>();
    // Prepared for blocks of up to 1024 frames, which is the largest argument, and for 16 loop
    // sends.
    masterBus->prepare (rate, 1024, maxLoops);
    std::vector<double> left (frames, 0.0), right (frames, 0.0);

    for (auto _ : state)
    {
        masterBus->beginBlock (frames);
        benchmark::DoNotOptimize (masterBus->process (left.data(), right.data(), frames));
        benchmark::ClobberMemory();
    }
    reportPerFrame (state, frames);
}
BENCHMARK (BM_MasterBusIdle)->Arg (64)->Arg (256)->Arg (1024);

// One loop sending at full level into the reverb, shimmer at 100 %.
void BM_MasterBusReverbAndShimmer (benchmark::State& state)
{
    flushDenormalsToZero();
    const auto frames = static_cast<uint32_t> (state.range (0));
    auto masterBus = std::make_unique<kelo::MasterBus>();
    masterBus->prepare (rate, 1024, maxLoops);
    masterBus->setSendLevel (0, 1.0);
    masterBus->setShimmerPercent (100.0);

    std::vector<double> inLeft (frames), inRight (frames), left (frames, 0.0), right (frames, 0.0);
    uint32_t seed = 1;
    for (uint32_t i = 0; i < frames; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits of the generator divided by 2^23, less one, span -1 to 1, and are then
        // scaled to ±0.25. The right channel is the left inverted.
        inLeft[i] = (static_cast<double> (seed >> 8) / 8388608.0 - 1.0) * 0.25;
        inRight[i] = -inLeft[i];
    }

    for (auto _ : state)
    {
        masterBus->beginBlock (frames);
        // The same noise block is sent from loop 0 on every iteration.
        masterBus->addLoopSend (0, inLeft.data(), inRight.data(), frames);
        benchmark::DoNotOptimize (masterBus->process (left.data(), right.data(), frames));
        benchmark::ClobberMemory();
    }
    reportPerFrame (state, frames);
}
BENCHMARK (BM_MasterBusReverbAndShimmer)->Arg (64)->Arg (256)->Arg (1024);
} // namespace
