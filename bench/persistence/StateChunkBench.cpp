// Encoding and decoding a state chunk that holds one 80-second loop at
// 48 kHz: 30.7 MB of samples, the size a host saves for every such loop.

#include "StateChunk.h"

#include <benchmark/benchmark.h>

namespace
{

// Builds one loop of 3,840,000 frames held as 7,680,000 floats (two per frame), 30.72 MB of
// samples, with its window and recorded end on the buffer's last frame.
kelo::DecodedState eightySecondLoop()
{
    kelo::DecodedState state;
    state.globalStateJson = "{\r\n  \"schemaVersion\": 5\r\n}";

    kelo::ChunkLoopRecord loop;
    loop.numFrames = 80 * 48000;
    loop.sampleRate = loop.sourceSampleRate = 48000;
    loop.windowEndFrame = loop.recordedEndFrame = loop.numFrames;
    loop.loopNumber = 1;
    loop.samples.resize (size_t (loop.numFrames) * 2);

    // Writes a ramp from -0.5 up to 0.499 in steps of 0.001 that repeats every 1000 samples, so no
    // stretch of the buffer is silent.
    for (size_t i = 0; i < loop.samples.size(); ++i)
        loop.samples[i] = float (i % 1000) * 0.001f - 0.5f;

    state.loops.push_back (std::move (loop));
    return state;
}

void encodeEightySeconds (benchmark::State& bench)
{
    const auto state = eightySecondLoop();
    // Reused across iterations, and the last chunk's size gives the bytes counted per iteration.
    std::vector<uint8_t> chunk;

    for (auto _ : bench)
    {
        kelo::encodeStateChunk (state, chunk);
        benchmark::DoNotOptimize (chunk.data());
    }

    bench.SetBytesProcessed (int64_t (bench.iterations()) * int64_t (chunk.size()));
}

void decodeEightySeconds (benchmark::State& bench)
{
    std::vector<uint8_t> chunk;
    // Encodes once outside the timed loop, so each iteration times only decoding into a fresh
    // DecodedState.
    kelo::encodeStateChunk (eightySecondLoop(), chunk);

    for (auto _ : bench)
    {
        kelo::DecodedState decoded;
        // Keeps decodeStateChunk's result live so the call is not optimised away.
        benchmark::DoNotOptimize (kelo::decodeStateChunk (chunk.data(), chunk.size(), decoded));
    }

    bench.SetBytesProcessed (int64_t (bench.iterations()) * int64_t (chunk.size()));
}

BENCHMARK (encodeEightySeconds)->Unit (benchmark::kMillisecond);
BENCHMARK (decodeEightySeconds)->Unit (benchmark::kMillisecond);

} // namespace
