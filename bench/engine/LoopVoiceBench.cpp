/*
 * Times one LoopVoice over 256-frame blocks at 48 kHz. A shared fixture fills a two-second sine
 * buffer, configures a half-second window over it and feeds the same sine input every block. Each
 * benchmark changes the voice's settings before running the fixed loop of process calls. Results
 * are reported as frames processed and as time per frame.
 */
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

        for (size_t i = 0; i < in.size(); ++i)
            in[i] = 0.2 * std::sin (0.05 * static_cast<double> (i));

        // One input buffer serves both live channels, so the voice always receives identical left
        // and right input.
        block.liveInputLeft = block.liveInputRight = in.data();
        block.outputLeft = outLeft.data();
        block.outputRight = outRight.data();
        block.numFrames = blockFrames;
    }

    void run (benchmark::State& state)
    {
        for (auto _ : state)
        {
            // The block is never refilled: every call sees the same 256 input frames and writes
            // over the same two outputs.
            voice.process (block);
            benchmark::DoNotOptimize (outLeft.data());
        }
        state.SetItemsProcessed (state.iterations() * blockFrames);
        // The total frames are given as a rate and then inverted, so the counter reads as time per
        // frame rather than frames per second.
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

// Overdubbing at a tape speed of arg / 10: the recorder, the write head with
// its resampler (and anti-alias filter above rate 1) and the tail mirror.
void BM_VoiceRecording (benchmark::State& state)
{
    BenchVoice v;
    // Arg 10 gives rate 1.0, arg 25 gives 2.5, and arg -40 gives -4.0.
    v.voice.setPlaybackRate (static_cast<double> (state.range (0)) / 10.0);
    v.voice.setBufferKeepGain (0.8);
    v.voice.setBufferKeepFilterCutoffHz (4000.0);
    v.voice.setPostRollSeconds (0.05);
    v.voice.setPlaybackEnabled (true);
    v.voice.setRecordEnabled (true);
    v.run (state);
}
BENCHMARK (BM_VoiceRecording)->Arg (10)->Arg (25)->Arg (-40);

// arg held MIDI notes over a silent loop (compare BM_VoiceSilentActive).
void BM_VoiceNotes (benchmark::State& state)
{
    BenchVoice v;
    const auto count = static_cast<int> (state.range (0));
    for (int k = 0; k < count; ++k)
        v.voice.noteOn (static_cast<uint8_t> ((60 - count / 2 + k) & 127), 100);
    v.run (state);
    // Fails the run if any note stopped during processing, so a reported time covers all count
    // notes held.
    if (v.voice.getActiveNotes().size() != static_cast<uint32_t> (count))
        state.SkipWithError ("notes ended");
}
BENCHMARK (BM_VoiceNotes)->Arg (8)->Arg (128);
} // namespace
