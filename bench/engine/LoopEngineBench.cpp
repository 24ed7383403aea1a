// The whole engine per frame, at 48 kHz with denormals flushed to zero, in
// blocks of 64, 256 and 1024 frames: one loop in each state, and the worst
// case of sixteen loops playing and overdubbing with every post filter, the
// reverb and the shimmer on, also as a real-time factor.

#include "BenchSupport.h"
#include "LoopEngine.h"

#include <cmath>
#include <deque>
#include <memory>
#include <vector>

namespace
{
using namespace kelo;

constexpr double rate = 48000.0;
constexpr uint32_t loopFrames = 96000; // a two-second window
constexpr uint32_t capacityFrames = 120000;

struct EngineBench
{
    std::unique_ptr<LoopEngine> engine = std::make_unique<LoopEngine>();
    std::deque<std::vector<double>> buffers;
    std::vector<double> inLeft, inRight, outLeft, outRight;
    AudioBlock block;

    explicit EngineBench (uint32_t frames) : inLeft (frames), inRight (frames), outLeft (frames), outRight (frames)
    {
        engine->prepare ({ rate, 16, 1024 });

        uint32_t seed = 1;
        for (uint32_t i = 0; i < frames; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            inLeft[i] = (static_cast<double> (seed >> 8) / 8388608.0 - 1.0) * 0.25;
            inRight[i] = -inLeft[i];
        }
        block = { inLeft.data(), inRight.data(), outLeft.data(), outRight.data(), frames };
    }

    // A loop holding two seconds of a chord.
    VoiceHandle addLoop()
    {
        buffers.emplace_back (capacityFrames, 0.0);
        double* left = buffers.back().data();
        buffers.emplace_back (capacityFrames, 0.0);
        double* right = buffers.back().data();

        NewLoopDescriptor d;
        d.left = left;
        d.right = right;
        d.capacityFrames = capacityFrames;
        d.loopLengthSeconds = loopFrames / rate;
        const VoiceHandle loop = engine->createLoop (d).handle;

        static const std::vector<double> chord = []
        {
            std::vector<double> c (loopFrames);
            for (uint32_t i = 0; i < loopFrames; ++i)
                c[i] = 0.2 * (std::sin (0.0157 * i) + std::sin (0.0198 * i) + std::sin (0.0235 * i));
            return c;
        }();
        engine->loadLoopAudio (loop, { chord.data(), chord.data(), loopFrames, 0.0 });
        return loop;
    }

    void run (benchmark::State& state)
    {
        bench::flushDenormalsToZero();
        for (int warmUp = 0; warmUp < 8; ++warmUp)
            engine->process (block);

        for (auto _ : state)
        {
            benchmark::DoNotOptimize (engine->process (block));
            benchmark::ClobberMemory();
        }
        bench::reportPerFrame (state, block.numFrames);
        // Seconds of audio rendered per second of one core.
        state.counters["realtime_x"] = benchmark::Counter (static_cast<double> (state.iterations()) * block.numFrames / rate,
                                                           benchmark::Counter::kIsRate);
    }
};

uint32_t framesOf (const benchmark::State& state) { return static_cast<uint32_t> (state.range (0)); }

void BM_EngineNoLoops (benchmark::State& state)
{
    EngineBench b (framesOf (state));
    b.run (state);
}
BENCHMARK (BM_EngineNoLoops)->Arg (64)->Arg (256)->Arg (1024);

// Processed every block with playback off.
void BM_EngineLoopSilentActive (benchmark::State& state)
{
    EngineBench b (framesOf (state));
    b.addLoop();
    b.run (state);
}
BENCHMARK (BM_EngineLoopSilentActive)->Arg (64)->Arg (256)->Arg (1024);

void BM_EngineLoopPlaying (benchmark::State& state)
{
    EngineBench b (framesOf (state));
    b.engine->setPlaybackEnabled (b.addLoop(), true);
    b.run (state);
}
BENCHMARK (BM_EngineLoopPlaying)->Arg (64)->Arg (256)->Arg (1024);

// Playing and recording with record keep 1 and record new 1: the input is
// layered onto the loop.
void BM_EngineLoopOverdubbing (benchmark::State& state)
{
    EngineBench b (framesOf (state));
    const VoiceHandle loop = b.addLoop();
    b.engine->setLiveInputLevels (loop, 1.0, 1.0);
    b.engine->setInputWriteGain (loop, 1.0);
    b.engine->setBufferKeepGain (loop, 1.0);
    b.engine->recordCommand (loop, static_cast<uint8_t> (RecordCommandKind::playAndRecord));
    b.run (state);
}
BENCHMARK (BM_EngineLoopOverdubbing)->Arg (64)->Arg (256)->Arg (1024);

// Eight MIDI notes held on a loop whose own playback is off.
void BM_EngineLoopEightNotes (benchmark::State& state)
{
    EngineBench b (framesOf (state));
    const VoiceHandle loop = b.addLoop();
    for (uint8_t note : { 48, 52, 55, 60, 64, 67, 71, 72 })
        b.engine->noteOn (loop, note, 100);
    b.run (state);
}
BENCHMARK (BM_EngineLoopEightNotes)->Arg (64)->Arg (256)->Arg (1024);

void BM_EngineWorstCase (benchmark::State& state)
{
    EngineBench b (framesOf (state));
    for (int k = 0; k < 16; ++k)
    {
        const VoiceHandle loop = b.addLoop();
        b.engine->setPostHighpassHz (loop, 60.0 + k);
        b.engine->setPostLowpassHz (loop, 9000.0 - 100.0 * k);
        b.engine->setReverbSend (loop, 0.5);
        b.engine->setPan (loop, -0.8 + 0.1 * k, 0.0);
        b.engine->setLiveInputLevels (loop, 1.0, 1.0);
        b.engine->recordCommand (loop, static_cast<uint8_t> (RecordCommandKind::playAndRecord));
    }
    b.engine->setReverbShimmerPercent (100.0);
    b.run (state);
}
BENCHMARK (BM_EngineWorstCase)->Arg (64)->Arg (256)->Arg (1024);
} // namespace
