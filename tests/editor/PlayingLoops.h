#pragma once

// Real loops that play while a thread runs audio blocks, as a host would:
// for the loop field's tests, its screenshots and its benchmark.

#include "KELOProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

namespace kelo::test
{

// A loop holding `seconds` of a quiet tone at the given mix, playing.
inline std::optional<VoiceHandle> addPlayingLoop (KELOProcessor& processor, double seconds, double pan, double volumeDb)
{
    const auto frames = static_cast<uint32_t> (std::lround (seconds * 48000.0));
    const auto loop = processor.createLoop (frames, nullptr, seconds, 0.0, std::nullopt);
    if (! loop)
        return std::nullopt;

    std::vector<double> left (frames), right (frames);
    for (uint32_t i = 0; i < frames; ++i)
        left[i] = right[i] = 0.05 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / 48000.0);
    LoopAudioRestore restore;
    restore.left = left.data();
    restore.right = right.data();
    restore.numFrames = frames;
    restore.windowEndFrame = frames;
    restore.recordedEndFrame = frames;
    restore.sampleRate = 48000;
    auto& engine = processor.getEngine();
    if (engine.restoreLoopAudio (*loop, restore) != EngineStatus::ok)
        return std::nullopt;

    auto settings = *processor.getLoopSettings (*loop);
    settings.pan = pan;
    settings.volumeDb = volumeDb;
    if (! processor.applyLoopSettings (*loop, settings, windowKeep, true, nullptr))
        return std::nullopt;
    if (engine.setPlaybackEnabled (*loop, true) != EngineStatus::ok)
        return std::nullopt;
    return loop;
}

struct PlayingLoopSpec
{
    double seconds, pan, volumeDb;
};

// Replaces every loop of the processor by the given playing loops, in order;
// empty when one could not be made.
inline std::vector<VoiceHandle> replaceWithPlayingLoops (KELOProcessor& processor,
                                                         const std::vector<PlayingLoopSpec>& specs)
{
    for (const auto loop : processor.getLoopHandles())
        if (! processor.removeLoop (loop))
            return {};
    std::vector<VoiceHandle> loops;
    for (const auto& spec : specs)
    {
        const auto loop = addPlayingLoop (processor, spec.seconds, spec.pan, spec.volumeDb);
        if (! loop)
            return {};
        loops.push_back (*loop);
    }
    return loops;
}

// Audio blocks on a thread of their own, under the callback lock and
// skipped while processing is suspended, until destroyed.
class AudioBlocks
{
public:
    explicit AudioBlocks (KELOProcessor& p) : processor (p)
    {
        processor.setRateAndBufferSizeDetails (48000.0, blockFrames);
        processor.prepareToPlay (48000.0, blockFrames);
        thread = std::thread ([this] {
            juce::AudioBuffer<float> buffer (2, blockFrames);
            juce::MidiBuffer midi;
            while (! stopping.load())
            {
                {
                    const juce::ScopedLock lock (processor.getCallbackLock());
                    buffer.clear();
                    if (! processor.isSuspended())
                        processor.processBlock (buffer, midi);
                    else
                        withheld.fetch_add (1);
                }
                blocks.fetch_add (1);
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });
    }

    ~AudioBlocks()
    {
        stopping = true;
        thread.join();
    }

    uint64_t blocksRun() const noexcept { return blocks.load(); }
    // The blocks a suspension of processing kept from the processor.
    uint64_t blocksWithheld() const noexcept { return withheld.load(); }

    static constexpr int blockFrames = 256;

private:
    KELOProcessor& processor;
    std::atomic<bool> stopping { false };
    std::atomic<uint64_t> blocks { 0 }, withheld { 0 };
    std::thread thread;
};

} // namespace kelo::test
