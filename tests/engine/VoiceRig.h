/*
 * Wraps a LoopVoice over rig-owned channel buffers and an event queue, rendered block by block as
 * the engine would. The constructor configures the voice once and keeps the result in
 * configureStatus. Each renderBlock feeds live input from source or silence at the rig's frame
 * clock and appends the output to outLeft and outRight, while events drains what the voice posted.
 */
#pragma once

// A loop voice over its own buffers with an event queue, rendered in blocks
// the way the engine drives it.

#include "EngineQueues.h"
#include "LoopVoice.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kelo::test
{

struct VoiceRig
{
    static constexpr double sampleRate = 48000.0;

    // The voice is handed these buffers' data pointers, so they must keep their size after
    // construction.
    std::vector<double> left, right;
    // Held on the heap so the address given to the voice in the constructor stays the same if the
    // rig itself moves.
    std::unique_ptr<EngineQueues> queues = std::make_unique<EngineQueues>();
    LoopVoice voice;
    std::vector<double> outLeft, outRight;
    std::vector<double> silence;
    uint64_t clock = 0;
    // The live input by frame of the rig's clock; silence when unset.
    std::function<double (uint64_t frame)> source;
    std::vector<double> input;

    VoiceRig (uint32_t capacity, uint32_t start, uint32_t end, double fadeSeconds = 0.01, uint32_t voiceId = 3)
        : left (capacity, 0.0), right (capacity, 0.0)
    {
        LoopVoiceConfig c;
        c.sampleRate = sampleRate;
        c.left = left.data();
        c.right = right.data();
        c.capacityFrames = capacity;
        c.windowStartFrame = start;
        c.windowEndFrame = end;
        c.fadeTimeSeconds = fadeSeconds;
        c.voiceId = voiceId;
        configureStatus = voice.configure (c);
        voice.setEventQueues (queues.get());
    }

    EngineStatus configureStatus = EngineStatus::invalidState;

    // Both channels hold the frame number, so a head's reads tell where it is.
    void fillRamp()
    {
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = right[i] = static_cast<double> (i);
    }

    void fillSine (double periodFrames, double amplitude)
    {
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = right[i] = amplitude * std::sin (6.283185307179586 * static_cast<double> (i) / periodFrames);
    }

    EngineStatus renderBlock (uint32_t frames)
    {
        if (silence.size() < frames)
            silence.assign (frames, 0.0);

        // Output accumulates across blocks and each block writes at the old end, e.g. a second
        // 256-frame block fills outLeft[256..511].
        const size_t at = outLeft.size();
        outLeft.resize (at + frames);
        outRight.resize (at + frames);

        VoiceBlock block;
        block.liveInputLeft = silence.data();
        block.liveInputRight = silence.data();

        if (source)
        {
            input.resize (frames);
            for (uint32_t k = 0; k < frames; ++k)
                input[k] = source (clock + k);
            block.liveInputLeft = block.liveInputRight = input.data();
        }

        block.outputLeft = outLeft.data() + at;
        block.outputRight = outRight.data() + at;
        block.numFrames = frames;

        // The clock passed here is the block's first frame and advances only after processing, so
        // source and the voice see the same frame numbers.
        voice.beginBlock (clock);
        const auto status = voice.process (block);
        clock += frames;
        return status;
    }

    void render (uint64_t frames, uint32_t blockSize = 256)
    {
        while (frames > 0)
        {
            // 600 frames at the default size render as blocks of 256, 256 and 88; the block
            // statuses are dropped.
            const auto n = static_cast<uint32_t> (frames < blockSize ? frames : blockSize);
            renderBlock (n);
            frames -= n;
        }
    }

    std::vector<PolledEngineEvent> events()
    {
        std::vector<PolledEngineEvent> all;
        PolledEngineEvent batch[256];
        for (;;)
        {
            const auto n = queues->events.popSorted (batch, 256);
            all.insert (all.end(), batch, batch + n);
            // A full batch means more may be waiting, so popping repeats until a short or empty
            // batch comes back.
            if (n < 256)
                return all;
        }
    }
};

} // namespace kelo::test
