#include "LoopVoice.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr uint32_t blockFrames = 256;

struct BenchVoice
{
    std::vector<double> left, right, in, outLeft, outRight;
    kelo::LoopVoice voice;
    kelo::VoiceBlock block;

    BenchVoice() : left (96000), right (96000), in (blockFrames, 0.0), outLeft (blockFrames), outRight (blockFrames)
    {
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = right[i] = 0.3 * std::sin (0.031 * static_cast<double> (i));

        kelo::LoopVoiceConfig c;
        c.sampleRate = 48000.0;
        c.left = left.data();
        c.right = right.data();
        c.capacityFrames = 96000;
        c.windowStartFrame = 0;
        c.windowEndFrame = 24000; // wraps twice a second
        c.voiceId = 0;
        voice.configure (c);

        block.liveInputLeft = block.liveInputRight = in.data();
        block.outputLeft = outLeft.data();
        block.outputRight = outRight.data();
        block.numFrames = blockFrames;
    }

    void run (benchmark::State& state)
    {
        for (auto _ : state)
        {
            voice.process (block);
            benchmark::DoNotOptimize (outLeft.data());
        }
        state.SetItemsProcessed (state.iterations() * blockFrames);
        state.counters["ns/frame"] = benchmark::Counter (static_cast<double> (state.iterations() * blockFrames),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
};

// Configured and processed every block, playback off: ramps, tape chain and
// pan still run per frame.
void BM_VoiceSilentActive (benchmark::State& state)
{
    BenchVoice v;
    v.run (state);
}
BENCHMARK (BM_VoiceSilentActive);

void BM_VoicePlaying (benchmark::State& state)
{
    BenchVoice v;
    v.voice.setPlaybackRate (0.87);
    v.voice.setPlaybackEnabled (true);
    v.run (state);
}
BENCHMARK (BM_VoicePlaying);

void BM_VoicePlayingAllPostFilters (benchmark::State& state)
{
    BenchVoice v;
    v.voice.setPlaybackRate (0.87);
    v.voice.setPostHighpassHz (120.0);
    v.voice.setPostLowpassHz (6000.0);
    v.voice.setPlaybackEnabled (true);
    v.run (state);
}
BENCHMARK (BM_VoicePlayingAllPostFilters);
} // namespace
