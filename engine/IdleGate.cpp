/*
 * Sizes the timeout and fade in frames, opens the fade on a block with a send or counts silent
 * frames toward the timeout, and stops the return once the fade-out has finished.
 */
#include "IdleGate.h"

#include <algorithm>
#include <cmath>

namespace kelo
{

void IdleGate::prepare (double sampleRate) noexcept
{
    const double rate = (sampleRate > 0.0 && std::isfinite (sampleRate)) ? sampleRate : 48000.0;
    idleTimeoutFrames = static_cast<uint64_t> (std::max (rate, 1.0));
    // At 48000 Hz the timeout is 48000 frames and the fade 2400 frames; the minimum of 1 keeps a
    // fade from taking zero frames.
    fade.rampFrames = static_cast<uint32_t> (std::max (0.05 * rate, 1.0));
    reset();
}

void IdleGate::reset() noexcept
{
    fade.current = fade.target = fade.step = 0.0;
    // Progress at the full ramp length marks no fade as running.
    fade.progress = fade.rampFrames;
    running = false;
    idleFrames = 0;
}

void IdleGate::setTarget (double value) noexcept
{
    value = clampUnit (value);

    // A fade already heading for this value runs on: restarting it from the
    // present gain every block would stretch the 50 ms fade into a slow
    // exponential approach.
    const bool sameTarget = std::abs (value - fade.target) <= fade.epsilon;
    const bool fading = fade.progress < fade.rampFrames;
    if (sameTarget && (fading || std::abs (value - fade.current) <= fade.epsilon))
        return;

    fade.setTarget (value);
}

void IdleGate::beginBlock (bool busActive, uint32_t frames) noexcept
{
    if (busActive)
    {
        idleFrames = 0;
        running = true;
        setTarget (1.0);
        return;
    }

    idleFrames += frames;
    if (idleFrames >= idleTimeoutFrames)
        setTarget (0.0);
}

bool IdleGate::isAsleep() const noexcept
{
    return ! running && fade.current <= fade.epsilon && ! (fade.target > 0.0);
}

bool IdleGate::endBlock() noexcept
{
    // All three must hold, so a block still fading out keeps the return running.
    if (! (fade.target > 0.0) && fade.current <= fade.epsilon && idleFrames >= idleTimeoutFrames)
    {
        running = false;
        return true;
    }
    return false;
}

} // namespace kelo
