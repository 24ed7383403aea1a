/*
 * Drives a LoopEngine the way the audio processor does, with loop audio held in buffers the rig
 * owns. The constructor prepares the engine and keeps the result in prepareStatus. descriptor
 * allocates a zeroed left and right buffer and points a NewLoopDescriptor at them; create and
 * createSineLoop pass that descriptor to createLoop. render feeds one block and appends its output
 * to outLeft and outRight, while renderFrames splits a frame count into such blocks. events drains
 * the engine's event queue, and count filters the result by kind and loop.
 */
#pragma once

// A prepared engine with loop buffers of its own, rendered in blocks the way
// the processor drives it.

#include "LoopEngine.h"

#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace kelo::test
{

struct EngineRig
{
    static constexpr double sampleRate = 48000.0;

    std::unique_ptr<LoopEngine> engine = std::make_unique<LoopEngine>();
    // Loop buffers never move: the engine keeps raw pointers to them.
    std::deque<std::vector<double>> buffers;
    // The input vectors are rebuilt on each block, while the output vectors grow by every
    // successful block and hold the whole rendered history.
    std::vector<double> inLeft, inRight, outLeft, outRight;

    explicit EngineRig (uint32_t maxLoops = 16, uint32_t maxBlockFrames = 1024, double rate = sampleRate)
    {
        EngineConfig config;
        config.sampleRate = rate;
        config.maxLoops = maxLoops;
        config.maxBlockFrames = maxBlockFrames;
        // prepare runs once here, so a test that needs another rate or loop count must build a new
        // rig.
        prepareStatus = engine->prepare (config);
    }

    // The default member initializer runs before the constructor body, and the constructor then
    // overwrites this value with prepare's result.
    EngineStatus prepareStatus = EngineStatus::invalidState;

    NewLoopDescriptor descriptor (uint32_t capacity, double lengthSeconds, double preRollSeconds = 0.0)
    {
        // Each call adds two buffers of capacity frames, both filled with 0.0, so a new loop
        // starts silent.
        buffers.emplace_back (capacity, 0.0);
        double* left = buffers.back().data();
        buffers.emplace_back (capacity, 0.0);
        double* right = buffers.back().data();

        NewLoopDescriptor d;
        d.left = left;
        d.right = right;
        d.capacityFrames = capacity;
        d.loopLengthSeconds = lengthSeconds;
        d.preRollSeconds = preRollSeconds;
        return d;
    }

    CreateLoopResult create (uint32_t capacity, double lengthSeconds, double preRollSeconds = 0.0)
    {
        return engine->createLoop (descriptor (capacity, lengthSeconds, preRollSeconds));
    }

    // Loads a sine of the given period (frames) into a new loop of that many frames.
    VoiceHandle createSineLoop (uint32_t frames, double periodFrames, double amplitude = 0.5)
    {
        // The loop length in seconds is frames divided by the engine's rate, so the loop is
        // exactly frames long. For example, 48000 frames at 48000 Hz gives 1.0 s. The result of
        // createLoop is not checked before its handle is used.
        const auto created = create (frames, frames / engine->getSampleRate());
        std::vector<double> sine (frames);
        for (uint32_t i = 0; i < frames; ++i)
            sine[i] = amplitude * std::sin (6.283185307179586 * i / periodFrames);
        // The same sine pointer is passed for both channels, so left and right carry identical
        // audio.
        engine->loadLoopAudio (created.handle, { sine.data(), sine.data(), frames, 0.0 });
        return created.handle;
    }

    // Renders one block of the given input (silence when empty); the output
    // is appended to outLeft and outRight.
    EngineStatus render (uint32_t frames, const std::vector<double>& input = {})
    {
        // Input shorter than frames is zero-padded and longer input is cut off. The right channel
        // is always a copy of the left.
        inLeft.assign (frames, 0.0);
        for (uint32_t i = 0; i < frames && i < input.size(); ++i)
            inLeft[i] = input[i];
        inRight = inLeft;

        // at marks where this block's output starts, so process writes after all earlier blocks.
        const size_t at = outLeft.size();
        outLeft.resize (at + frames);
        outRight.resize (at + frames);

        AudioBlock block;
        block.inputLeft = inLeft.data();
        block.inputRight = inRight.data();
        // The pointers are taken after the resize, so no later growth moves the storage while
        // process writes through them.
        block.outputLeft = outLeft.data() + at;
        block.outputRight = outRight.data() + at;
        block.numFrames = frames;
        const auto status = engine->process (block);
        // On failure the frames just appended are removed, so the output holds only blocks that
        // rendered with ok.
        if (status != EngineStatus::ok)
        {
            outLeft.resize (at);
            outRight.resize (at);
        }
        return status;
    }

    EngineStatus renderFrames (uint64_t total, uint32_t blockFrames = 256)
    {
        for (uint64_t done = 0; done < total;)
        {
            // With total 600 and blockFrames 256, the blocks are 256, 256 and 88. A failure stops
            // the loop, but the blocks already rendered stay in the output.
            const auto n = static_cast<uint32_t> (std::min<uint64_t> (blockFrames, total - done));
            if (const auto status = render (n); status != EngineStatus::ok)
                return status;
            done += n;
        }
        return EngineStatus::ok;
    }

    std::vector<PolledEngineEvent> events()
    {
        std::vector<PolledEngineEvent> all;
        PolledEngineEvent batch[64];
        for (;;)
        {
            // A full batch of 64 may mean more events are queued, so the loop polls again. A short
            // batch, including an empty one, means the queue is drained.
            const auto polled = engine->pollEvents (batch, 64);
            all.insert (all.end(), batch, batch + polled.count);
            if (polled.count < 64)
                return all;
        }
    }

    // Only events whose kind and loopIndex both match are counted.
    static size_t count (const std::vector<PolledEngineEvent>& events, EngineEventKind kind, uint32_t loop)
    {
        size_t n = 0;
        for (const auto& e : events)
            n += e.kind == kind && e.loopIndex == loop ? 1 : 0;
        return n;
    }
};

} // namespace kelo::test
