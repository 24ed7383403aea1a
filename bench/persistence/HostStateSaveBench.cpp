// Saving the host state of 16 loops with 80-second buffers at 48 kHz (a
// 491 MB chunk) through the processor's getStateInformation: the time, and
// the peak memory the save needs beyond the chunk it hands the host, measured
// as the growth of the process's peak resident size (reset before each save).
// With "playing" set a host's audio thread runs 512-frame blocks in real
// time meanwhile; blocks it found the processor suspended for (which the
// wrappers fill with silence) are counted.

#include "BenchLoops.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{

using kelo::bench::resetPeakResidentSize;
using kelo::bench::statusBytes;

void saveSixteenLoopsOfEightySeconds (benchmark::State& bench)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    constexpr uint32_t frames = 80 * 48000;
    auto processor = kelo::bench::processorWithLoops (static_cast<size_t> (bench.range (0)), frames);

    // Every sample written, so that every page of the buffers is resident.
    for (size_t k = 0; k < processor->getLoopEntries().size(); ++k)
    {
        auto* entry = processor->findLoopEntry (processor->getLoopEntries()[k].handle);
        for (size_t i = 0; i < entry->audioL.size(); ++i)
            entry->audioL[i] = entry->audioR[i] = double (i % 1000) * 0.001 - 0.5;
    }

    processor->prepareToPlay (48000.0, 512);
    std::atomic<bool> playing { bench.range (1) != 0 };
    std::atomic<int> withheld { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        auto next = std::chrono::steady_clock::now();
        while (playing.load())
        {
            {
                const juce::ScopedLock lock (processor->getCallbackLock());
                if (processor->isSuspended())
                    withheld.fetch_add (1);
                else
                    processor->processBlock (buffer, midi);
            }
            next += std::chrono::microseconds (10667);
            std::this_thread::sleep_until (next);
        }
    });
    std::this_thread::sleep_for (std::chrono::milliseconds (50));

    int64_t chunkBytes = 0, peakExtra = 0;
    for (auto _ : bench)
    {
        bench.PauseTiming();
        juce::MemoryBlock chunk;
        resetPeakResidentSize();
        const auto before = statusBytes ("VmRSS");
        bench.ResumeTiming();

        processor->getStateInformation (chunk);

        bench.PauseTiming();
        chunkBytes = int64_t (chunk.getSize());
        peakExtra = std::max (peakExtra, statusBytes ("VmHWM") - before - chunkBytes);
        bench.ResumeTiming();
    }

    playing = false;
    audio.join();

    bench.counters["loops"] = double (processor->getPublishedLoopList().size());
    bench.counters["withheld_blocks"] = double (withheld.load()) / double (bench.iterations());
    bench.counters["chunk_MB"] = double (chunkBytes) / 1e6;
    bench.counters["peak_extra_MB"] = double (peakExtra) / 1e6;
    bench.counters["peak_extra_of_chunk"] = chunkBytes > 0 ? double (peakExtra) / double (chunkBytes) : 0.0;
    bench.SetBytesProcessed (int64_t (bench.iterations()) * chunkBytes);
}

} // namespace

BENCHMARK (saveSixteenLoopsOfEightySeconds)->ArgNames ({ "loops", "playing" })->Args ({ 16, 0 })->Args ({ 16, 1 })->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
