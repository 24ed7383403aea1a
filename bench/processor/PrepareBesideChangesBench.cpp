// The host's restarts (blocks stopped, release, prepare, blocks again)
// beside another thread's owner changes every 2 ms (a copy of a small loop
// made, patched, cleared and deleted): how long each restart takes, as a
// distribution over 40 of them, the longest gap between two blocks, and how
// many changes waited out the playing grace for blocks the host held off.
// The host restarts on a thread of its own, on its audio thread between two
// blocks, or through the device player the standalone application uses.

#include "RestartingHost.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace kelo
{

struct KELOProcessorTestAccess
{
    static uint32_t changesThatWaitedOutTheGrace (const KELOProcessor& p) { return p.changesThatWaitedOutTheGrace.load(); }
};

namespace
{

enum Where
{
    hostThread,
    audioThread,
    devicePlayer
};

void restartsBesideChanges (benchmark::State& bench)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto where = static_cast<Where> (bench.range (0));
    constexpr size_t restarts = 40;
    for (auto _ : bench)
    {
        auto p = std::make_unique<KELOProcessor>();
        std::optional<VoiceHandle> source;
        {
            const ScopedSuspend owner (*p);
            p->clearAllLoops();
            source = test::loopOf48kHzAudio (*p, 1);
        }
        if (! source)
        {
            bench.SkipWithError ("no source loop");
            return;
        }
        test::RestartingHost::Options options;
        options.driver = where == devicePlayer ? test::RestartingHost::Driver::player : test::RestartingHost::Driver::wrapper;
        options.prepareOnAudioThreadEvery = where == audioThread ? 8 : 0;
        if (options.driver == test::RestartingHost::Driver::wrapper)
        {
            p->setRateAndBufferSizeDetails (options.rate, options.block);
            p->prepareToPlay (options.rate, options.block);
        }

        test::RestartingHost host (*p, options);
        host.waitForBlocks (4);
        {
            test::LoopChanges changes (*p, *source, std::chrono::milliseconds (2));
            juce::Random random { 59 };
            if (where == audioThread)
                while (host.restartMillis().size() < restarts)
                    std::this_thread::sleep_for (std::chrono::milliseconds (5));
            else
                for (size_t i = 0; i < restarts; ++i)
                {
                    host.waitForBlocks (4);
                    std::this_thread::sleep_for (std::chrono::microseconds (random.nextInt (10000)));
                    host.reprepare (options.rate);
                }
        }
        host.stop();

        auto times = host.restartMillis();
        std::sort (times.begin(), times.end());
        const auto at = [&times] (double q) { return times[std::min (times.size() - 1, size_t (q * double (times.size())))]; };
        bench.counters["restart_median_ms"] = at (0.5);
        bench.counters["restart_p90_ms"] = at (0.9);
        bench.counters["restart_max_ms"] = times.back();
        bench.counters["longest_block_gap_ms"] = host.longestBlockGapMillis();
        bench.counters["changes_that_waited_out_grace"] = KELOProcessorTestAccess::changesThatWaitedOutTheGrace (*p);
    }
}

} // namespace
} // namespace kelo

BENCHMARK (kelo::restartsBesideChanges)
    ->ArgName ("host_thread0_audio_thread1_device_player2")
    ->Arg (0)
    ->Arg (1)
    ->Arg (2)
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations (1);
