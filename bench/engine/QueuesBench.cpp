#include "EngineQueues.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
void ignoreCommand (void*, const kelo::EngineCommand&, uint32_t) {}

// One block's worth of queue work on the audio thread: a few window changes
// pushed, the drain, and the event poll.
void BM_CommandDrainPerBlock (benchmark::State& state)
{
    auto queues = std::make_unique<kelo::EngineQueues>();
    const auto commandsPerBlock = static_cast<int> (state.range (0));
    uint64_t clock = 0;

    for (auto _ : state)
    {
        for (int i = 0; i < commandsPerBlock; ++i)
        {
            kelo::EngineCommand c;
            c.kind = kelo::EngineCommandKind::setLoopWindow;
            c.loop = { static_cast<uint32_t> (i % 16), 1 };
            c.frameTime = clock + static_cast<uint64_t> ((i * 37) % 512);
            queues->commands.push (c);
        }
        benchmark::DoNotOptimize (queues->commands.drain (clock, 256, &ignoreCommand, nullptr));
        kelo::PolledEngineEvent out[64];
        benchmark::DoNotOptimize (queues->events.popSorted (out, 64));
        clock += 256;
    }
}
BENCHMARK (BM_CommandDrainPerBlock)->Arg (0)->Arg (4)->Arg (64);
} // namespace
