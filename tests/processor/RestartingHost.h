#pragma once

// A host around a processor: its audio thread runs blocks paced in real
// time, and `reprepare` stops them, releases the processor, prepares it at a
// rate and runs them again, as a host does around its audio engine's restart
// (a new rate or buffer size, a re-activation). The blocks come as a plug-in
// wrapper runs them (under the callback lock, none while the processor is
// suspended) or through juce::AudioProcessorPlayer, as the standalone
// application's device drives it, with a device of the rig's own. The audio
// thread may also prepare or save the state itself between two blocks, as
// some hosts do. Each restart's time and the longest gap between two blocks
// are kept for the tests and the benchmarks.

#include "KELOProcessor.h"
#include "ScopedSuspend.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kelo::test
{

class RestartingHost
{
public:
    enum class Driver
    {
        wrapper, // processBlock under the callback lock, as the plug-in wrappers call it
        player   // juce::AudioProcessorPlayer's device callback
    };

    struct Options
    {
        double rate = 48000.0;
        int block = 256;
        Driver driver = Driver::wrapper;
        int prepareOnAudioThreadEvery = 0; // blocks; 0: never
        int saveOnAudioThreadEvery = 0;    // blocks; 0: never
    };

    RestartingHost (KELOProcessor& p, Options o) : processor (p), options (o), device (o)
    {
        if (options.driver == Driver::player)
        {
            // The player prepares the processor as the device starts.
            player.setProcessor (&processor);
            player.audioDeviceAboutToStart (&device);
        }
        thread = std::thread ([this] { run(); });
    }

    RestartingHost (KELOProcessor& p, double rate) : RestartingHost (p, Options { rate }) {}

    ~RestartingHost()
    {
        stop();
        if (options.driver == Driver::player)
            player.setProcessor (nullptr);
    }

    // The host's thread: no block runs from the release until the prepare
    // has returned.
    void reprepare (double rate)
    {
        const std::lock_guard<std::mutex> inactive (gate);
        const auto begin = std::chrono::steady_clock::now();
        if (options.driver == Driver::player)
        {
            player.audioDeviceStopped();
            device.rate = rate;
            player.audioDeviceAboutToStart (&device);
        }
        else
        {
            processor.releaseResources();
            processor.setRateAndBufferSizeDetails (rate, options.block);
            processor.prepareToPlay (rate, options.block);
        }
        noteRestart (begin);
        sampleRate = rate;
    }

    void waitForBlocks (int count)
    {
        const int target = blocks.load() + count;
        while (blocks.load() < target)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    void stop()
    {
        done = true;
        if (thread.joinable())
            thread.join();
    }

    // Each restart's (or audio-thread prepare's or save's) length.
    std::vector<double> restartMillis() const
    {
        const std::lock_guard<std::mutex> lock (timesLock);
        return restarts;
    }

    double longestBlockGapMillis() const { return longestGapMicros.load() / 1000.0; }

    std::atomic<int> blocks { 0 };

private:
    // Enough of an audio device for the player: its rate, block size and
    // two channels each way.
    struct Device : juce::AudioIODevice
    {
        explicit Device (const Options& o) : juce::AudioIODevice ("rig", "rig"), rate (o.rate), block (o.block) {}

        juce::StringArray getOutputChannelNames() override { return { "L", "R" }; }
        juce::StringArray getInputChannelNames() override { return { "L", "R" }; }
        juce::Array<double> getAvailableSampleRates() override { return { rate.load() }; }
        juce::Array<int> getAvailableBufferSizes() override { return { block }; }
        int getDefaultBufferSize() override { return block; }
        juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
        void close() override {}
        bool isOpen() override { return true; }
        void start (juce::AudioIODeviceCallback*) override {}
        void stop() override {}
        bool isPlaying() override { return true; }
        juce::String getLastError() override { return {}; }
        int getCurrentBufferSizeSamples() override { return block; }
        double getCurrentSampleRate() override { return rate.load(); }
        int getCurrentBitDepth() override { return 32; }
        juce::BigInteger getActiveOutputChannels() const override { return juce::BigInteger (3); }
        juce::BigInteger getActiveInputChannels() const override { return juce::BigInteger (3); }
        int getOutputLatencyInSamples() override { return 0; }
        int getInputLatencyInSamples() override { return 0; }

        std::atomic<double> rate;
        const int block;
    };

    void noteRestart (std::chrono::steady_clock::time_point begin)
    {
        const auto millis = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - begin).count();
        const std::lock_guard<std::mutex> lock (timesLock);
        restarts.push_back (millis);
    }

    void run()
    {
        const int n = options.block;
        juce::AudioBuffer<float> buffer (2, n);
        juce::AudioBuffer<float> output (2, n);
        int64_t frame = 0;
        auto lastStart = std::chrono::steady_clock::time_point {};
        for (int count = 1; ! done.load(); ++count)
        {
            double rate = 0.0;
            {
                const std::lock_guard<std::mutex> active (gate);
                const auto start = std::chrono::steady_clock::now();
                if (lastStart != decltype (lastStart) {})
                    longestGapMicros = std::max<int64_t> (
                        longestGapMicros.load(),
                        std::chrono::duration_cast<std::chrono::microseconds> (start - lastStart).count());
                lastStart = start;

                rate = sampleRate;
                for (int i = 0; i < n; ++i)
                {
                    const auto v = float (0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * double (frame + i) / rate));
                    buffer.setSample (0, i, v);
                    buffer.setSample (1, i, v);
                }
                frame += n;
                runOneBlock (buffer, output);
            }
            blocks.fetch_add (1);

            // Between two blocks, on the audio thread, at some moment of the
            // pause between them.
            const auto pause = std::chrono::microseconds (static_cast<int> (1.0e6 * n / rate));
            const bool prepareNow = options.prepareOnAudioThreadEvery > 0 && count % options.prepareOnAudioThreadEvery == 0;
            const bool saveNow = options.saveOnAudioThreadEvery > 0 && count % options.saveOnAudioThreadEvery == 0;
            if (prepareNow || saveNow)
            {
                const auto before = pause * int (random.nextInt (100)) / 100;
                std::this_thread::sleep_for (before);
                const std::lock_guard<std::mutex> active (gate);
                const auto begin = std::chrono::steady_clock::now();
                if (prepareNow)
                {
                    processor.releaseResources();
                    processor.prepareToPlay (rate, n);
                }
                else
                {
                    juce::MemoryBlock state;
                    processor.getStateInformation (state);
                }
                noteRestart (begin);
                std::this_thread::sleep_for (pause - before);
            }
            else
            {
                std::this_thread::sleep_for (pause);
            }
        }
    }

    void runOneBlock (juce::AudioBuffer<float>& buffer, juce::AudioBuffer<float>& output)
    {
        if (options.driver == Driver::player)
        {
            player.audioDeviceIOCallbackWithContext (buffer.getArrayOfReadPointers(), 2, output.getArrayOfWritePointers(), 2,
                                                     buffer.getNumSamples(), {});
            return;
        }
        juce::MidiBuffer midi;
        const juce::ScopedLock lock (processor.getCallbackLock());
        if (! processor.isSuspended())
            processor.processBlock (buffer, midi);
    }

    KELOProcessor& processor;
    const Options options;
    Device device;
    juce::AudioProcessorPlayer player;
    std::mutex gate; // held by the audio thread for a block, by the host thread while inactive
    std::atomic<double> sampleRate { options.rate };
    std::atomic<bool> done { false };
    std::atomic<int64_t> longestGapMicros { 0 };
    juce::Random random { 59 }; // the audio thread's
    mutable std::mutex timesLock;
    std::vector<double> restarts;
    std::thread thread;
};

// A small loop (0.5 s) of recorded 48 kHz audio, playing: a copy or clear
// of it is quick, and it keeps its rate at every host rate.
inline std::optional<VoiceHandle> loopOf48kHzAudio (KELOProcessor& p, uint32_t number)
{
    const ScopedSuspend owner (p);
    const auto loop = p.createLoop (24000, nullptr, 0.5, std::nullopt, number);
    if (! loop)
        return std::nullopt;
    std::vector<double> left (24000), right (24000);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = right[i] = 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 300.0 * double (i) / 48000.0);
    if (p.getEngine().loadLoopAudio (*loop, { left.data(), right.data(), 24000, 48000.0 }) != EngineStatus::ok
        || p.getEngine().recordCommand (*loop, uint8_t (RecordCommandKind::play)) != EngineStatus::ok)
        return std::nullopt;
    return loop;
}

// One owner change after another on a thread of its own, as the window or a
// script makes them: a copy of the source loop made, patched, cleared and
// deleted, each followed by `pause`. Every change must be made (a change
// that fails is counted); a round ends with the copy gone.
class LoopChanges
{
public:
    LoopChanges (KELOProcessor& p, VoiceHandle source, std::chrono::milliseconds pause)
        : thread ([this, &p, source, pause] { run (p, source, pause); })
    {
    }

    ~LoopChanges() { finish(); }

    void finish()
    {
        done = true;
        if (thread.joinable())
            thread.join();
    }

    std::atomic<int> rounds { 0 };
    std::atomic<int> failures { 0 };

private:
    void run (KELOProcessor& p, VoiceHandle source, std::chrono::milliseconds pause)
    {
        while (! done.load())
        {
            const auto copy = p.duplicateLoop (source);
            if (! copy)
            {
                failures.fetch_add (1);
                return;
            }
            std::this_thread::sleep_for (pause);
            LoopStatePatch patch;
            patch.volumeDb = -double (rounds.load() % 12);
            p.patchAppliedLoopState (*copy, patch);
            std::this_thread::sleep_for (pause);
            if (p.clearLoopAudio (*copy) != EngineStatus::ok)
                failures.fetch_add (1);
            std::this_thread::sleep_for (pause);
            if (! p.removeLoop (*copy))
                failures.fetch_add (1);
            std::this_thread::sleep_for (pause);
            rounds.fetch_add (1);
        }
    }

    std::atomic<bool> done { false };
    std::thread thread;
};

} // namespace kelo::test
