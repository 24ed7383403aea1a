#pragma once

// The master bus's idle gate: fades the effect return out once no loop has
// sent anything for a second, stops its computation when the fade is done,
// and fades it in again at the next block with a send.
//
// Threads: the audio thread (or a caller with processing suspended).

#include "EngineTypes.h"

#include <cstdint>

namespace kelo
{

class IdleGate
{
public:
    // Idle timeout of one second and fades of 50 ms at the rate (48000 when
    // the rate is not a positive finite number).
    void prepare (double sampleRate) noexcept;

    // Closed and stopped, with nothing counted.
    void reset() noexcept;

    // Once per block, before any frame of it: a block with a send opens the
    // gate; a block without one counts toward the timeout, after which the
    // gate closes.
    void beginBlock (bool busActive, uint32_t frames) noexcept;

    // True while the return is stopped and fully closed: nothing to compute.
    bool isAsleep() const noexcept;

    // The gate's gain for the next frame.
    double next() noexcept { return fade.next(); }

    // After the block's frames: true when the fade-out has finished after
    // the timeout, and the return stops until the next send.
    bool endBlock() noexcept;

    bool isRunning() const noexcept { return running; }
    double gain() const noexcept { return fade.current; }
    double targetGain() const noexcept { return fade.target; }
    uint64_t getIdleFrames() const noexcept { return idleFrames; }
    uint64_t getIdleTimeoutFrames() const noexcept { return idleTimeoutFrames; }
    uint32_t getFadeFrames() const noexcept { return fade.rampFrames; }

private:
    void setTarget (double value) noexcept;

    LinearRamp fade;
    bool running = false;
    uint64_t idleFrames = 0;
    uint64_t idleTimeoutFrames = 48000;
};

} // namespace kelo
