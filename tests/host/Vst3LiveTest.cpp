// A host playing 16 loops in real time on its own audio thread while its
// main thread saves the project, as DAWs save and autosave during play,
// through the built plug-in's VST3 component: no block of silence, no block
// above one period of CPU time, and every save holds the loops as they were
// restored.

#include "StateChunk.h"
#include "Vst3Component.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <thread>

namespace
{

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int loopCount = 16;

// A version-4 chunk of loops 1 to 16, each ten seconds of its own sine (a 61 MB state)
// (whole periods, so no loop has a seam), all playing.
std::vector<uint8_t> sixteenSines()
{
    kelo::DecodedState state;
    state.globalStateJson = R"({"schemaVersion": 5})";
    for (uint32_t n = 1; n <= loopCount; ++n)
    {
        kelo::ChunkLoopRecord r;
        r.numFrames = 10 * 48000;
        r.sampleRate = r.sourceSampleRate = 48000;
        r.windowEndFrame = r.recordedEndFrame = 10 * 48000;
        r.loopNumber = n;
        r.playing = true;
        r.samples.resize (2 * size_t (r.numFrames));
        for (uint32_t i = 0; i < r.numFrames; ++i)
            r.samples[2 * i] = r.samples[2 * i + 1]
                = float (0.05 * std::sin (2.0 * juce::MathConstants<double>::pi * 100.0 * n * i / rate));
        state.loops.push_back (std::move (r));
    }
    std::vector<uint8_t> bytes;
    EXPECT_EQ (kelo::encodeStateChunk (state, bytes), kelo::ChunkEncodeStatus::ok);
    return bytes;
}

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return double (t.tv_sec) + 1e-9 * double (t.tv_nsec);
}

// The host's audio thread: one block per period of wall time. It counts the
// blocks whose output is all zero and keeps the largest CPU time a block took.
class HostAudioThread
{
public:
    explicit HostAudioThread (juce::AudioPluginInstance& i) : instance (i), thread ([this] { run(); }) {}
    ~HostAudioThread() { stop(); }

    void stop()
    {
        done = true;
        if (thread.joinable())
            thread.join();
    }

    void waitForBlocks (int count) const
    {
        const int target = blocks.load() + count;
        while (blocks.load() < target)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    std::atomic<int> blocks { 0 }, silent { 0 };
    std::atomic<double> slowestCpuSeconds { 0.0 };

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const auto period = std::chrono::microseconds (int (1e6 * blockSize / rate));
        auto next = std::chrono::steady_clock::now();
        while (! done.load())
        {
            buffer.clear();
            const double start = threadCpuSeconds();
            instance.processBlock (buffer, midi);
            const double used = threadCpuSeconds() - start;

            if (used > slowestCpuSeconds.load())
                slowestCpuSeconds = used;
            if (buffer.getMagnitude (0, blockSize) == 0.0f)
                silent.fetch_add (1);
            blocks.fetch_add (1);
            next += period;
            std::this_thread::sleep_until (next);
        }
    }

    juce::AudioPluginInstance& instance;
    std::atomic<bool> done { false };
    std::thread thread;
};

TEST (Vst3Live, SavesDuringPlayOfSixteenLoopsKeepTheSound)
{
    auto instance = kelo::test::vst3::load (rate, blockSize);
    ASSERT_NE (instance, nullptr);
    const auto chunk = sixteenSines();
    kelo::test::vst3::setState (*instance, chunk);
    kelo::DecodedState restored;
    ASSERT_TRUE (kelo::decodeStateChunk (chunk.data(), chunk.size(), restored));

    HostAudioThread audio (*instance);
    audio.waitForBlocks (8); // the loops sound
    const int silentBefore = audio.silent.load();

    for (int save = 0; save < 2; ++save)
    {
        const auto saved = kelo::test::vst3::getState (*instance);
        kelo::DecodedState decoded;
        ASSERT_TRUE (kelo::decodeStateChunk (saved.data(), saved.size(), decoded)) << save;
        ASSERT_EQ (decoded.loops.size(), size_t (loopCount)) << save;
        for (size_t k = 0; k < decoded.loops.size(); ++k)
        {
            EXPECT_EQ (decoded.loops[k].loopNumber, k + 1) << save;
            EXPECT_TRUE (decoded.loops[k].playing) << save;
            EXPECT_EQ (decoded.loops[k].samples, restored.loops[k].samples) << save << " loop " << k + 1;
        }
        audio.waitForBlocks (4);
    }

    audio.stop();
    EXPECT_EQ (audio.silent.load(), silentBefore);
    EXPECT_LT (audio.slowestCpuSeconds.load(), blockSize / rate);
}

} // namespace
