// The blocks right after a host restores a playing loop of 80 s at 48 kHz
// (window 10 .. 12 s), with no LFO and with LFOs on its loop start and length:
// the time of the first block and of the slowest of the first 100, each
// restore taken apart from the blocks measured. A restore whose first blocks
// did work across the whole buffer (zeroing what a whole-buffer window
// exposed) shows here as a first block many periods long.

#include "KELOProcessor.h"
#include "StateChunk.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

namespace
{

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

std::vector<uint8_t> playingLoopChunk (bool lfos)
{
    kelo::ChunkLoopRecord r;
    r.numFrames = 80 * 48000;
    r.sampleRate = r.sourceSampleRate = 48000;
    r.windowStartFrame = r.recordedStartFrame = 10 * 48000;
    r.windowEndFrame = r.recordedEndFrame = 12 * 48000;
    r.loopNumber = 1;
    r.playing = true;
    r.samples.assign (size_t (r.numFrames) * 2, 0.0f);
    for (uint32_t i = r.windowStartFrame; i < r.windowEndFrame + 4800; ++i)
        r.samples[2 * size_t (i)] = r.samples[2 * size_t (i) + 1] = float (0.5 * std::sin (0.1309 * double (i)));

    kelo::DecodedState state;
    state.globalStateJson = lfos ? R"({"schemaVersion": 5, "loops": [{"loopNumber": 1, "lfos": [
        {"index": 4, "enabled": true, "initialized": true, "min": 1.2, "max": 2.0, "period": 2.0, "phase": 0},
        {"index": 5, "enabled": true, "initialized": true, "min": 10.0, "max": 10.8, "period": 3.0, "phase": 0}]}]})"
                                 : R"({"schemaVersion": 5, "loops": [{"loopNumber": 1}]})";
    state.loops.push_back (std::move (r));
    std::vector<uint8_t> bytes;
    kelo::encodeStateChunk (state, bytes);
    return bytes;
}

void firstBlocksAfterARestore (benchmark::State& bench)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    auto processor = std::make_unique<kelo::KELOProcessor>();
    processor->prepareToPlay (rate, blockSize);
    const auto chunk = playingLoopChunk (bench.range (0) != 0);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    double firstMs = 0.0, slowestMs = 0.0;
    for (auto _ : bench)
    {
        bench.PauseTiming();
        processor->setStateInformation (chunk.data(), int (chunk.size()));
        bench.ResumeTiming();

        for (int b = 0; b < 100; ++b)
        {
            buffer.clear();
            const auto start = std::chrono::steady_clock::now();
            processor->processBlock (buffer, midi);
            const auto ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
            if (b == 0)
                firstMs = std::max (firstMs, ms);
            slowestMs = std::max (slowestMs, ms);
        }
    }

    bench.counters["first_block_ms"] = firstMs;
    bench.counters["slowest_block_ms"] = slowestMs;
    bench.counters["period_ms"] = 1000.0 * blockSize / rate;
}

} // namespace

BENCHMARK (firstBlocksAfterARestore)->ArgName ("lfos")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();
