// The host's prepare of a fresh instance at a rate other than the one its
// first loop was made at (48 kHz, before the host said its rate): the engine
// retunes and the empty first loop takes the host's rate with its 80 s of
// buffer. At 44.1 kHz the loop keeps its silent buffer and uses the front of
// it; at 96 kHz a new pair is made (and zeroed, every page touched before
// the audio thread may write it). Against a prepare at the loop's own rate,
// which changes nothing. The processor is built outside the timed part. Also
// the longest time the audio callback is held off meanwhile: only for the
// swap, never for making a buffer.

#include "KELOProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace
{

// A stand-in for the host's audio thread: measures how long the processor
// stays suspended from the prepare's start on.
void prepareAt (benchmark::State& bench)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const double rate = double (bench.range (0));
    double worstHeldMs = 0.0;
    for (auto _ : bench)
    {
        bench.PauseTiming();
        auto processor = std::make_unique<kelo::KELOProcessor>();
        std::atomic<bool> done { false };
        std::atomic<int64_t> heldMicros { 0 };
        std::thread watcher ([&]
        {
            // Polls the suspension the wrappers honour; the longest stretch
            // it was held is the gap a host's callback would have seen.
            auto heldSince = std::chrono::steady_clock::time_point {};
            while (! done.load())
            {
                const bool held = processor->isSuspended();
                const auto now = std::chrono::steady_clock::now();
                if (held && heldSince == decltype (heldSince) {})
                    heldSince = now;
                if (! held && heldSince != decltype (heldSince) {})
                {
                    heldMicros = std::max<int64_t> (heldMicros.load(),
                                                    std::chrono::duration_cast<std::chrono::microseconds> (now - heldSince).count());
                    heldSince = {};
                }
            }
        });
        bench.ResumeTiming();

        processor->prepareToPlay (rate, 512);

        bench.PauseTiming();
        done = true;
        watcher.join();
        worstHeldMs = std::max (worstHeldMs, double (heldMicros.load()) / 1000.0);
        processor.reset();
        bench.ResumeTiming();
    }
    bench.counters["worst_suspended_ms"] = worstHeldMs;
}

} // namespace

BENCHMARK (prepareAt)->Arg (48000)->Arg (44100)->Arg (96000)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (10);
