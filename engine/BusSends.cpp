/*
 * Holds the per-loop send ramps of the master bus. setLevel and setRampSeconds change targets and
 * lengths, and a ramp moves either by whole blocks through advanceRamp or per frame inside
 * mixReverbSend, which reads only send index 0.
 */
#include "BusSends.h"

#include <cmath>

namespace kelo
{

void advanceRamp (LinearRamp& ramp, uint32_t frames) noexcept
{
    // Steps a whole block only while more than frames remain and the level is still beyond epsilon
    // from its target; otherwise it snaps. With 480 ramp frames and 128-frame blocks, three blocks
    // reach progress 384 and the fourth lands on the target.
    const bool ramping = ramp.rampFrames > 1 && ramp.progress < ramp.rampFrames;
    if (ramping && ramp.rampFrames - ramp.progress > frames
        && std::abs (ramp.target - ramp.current) > ramp.epsilon)
    {
        ramp.current += static_cast<double> (frames) * ramp.step;
        ramp.progress += frames;
        return;
    }

    ramp.current = ramp.target;
    ramp.progress = ramp.rampFrames;
}

void BusSends::prepare (uint32_t maxLoops)
{
    for (auto& send : levels)
        send.assign (maxLoops, LinearRamp {});

    // New ramps start finished, with the ramp length already set carried over.
    for (auto& send : levels)
        for (auto& r : send)
        {
            r.rampFrames = rampFrames;
            r.progress = rampFrames;
        }
}

EngineStatus BusSends::setLevel (int send, uint32_t slot, double level) noexcept
{
    if (send < 0 || send >= numSends)
        return EngineStatus::invalidArgument;
    if (slot >= getMaxLoops())
        return EngineStatus::invalidVoiceId;
    // A NaN level would poison the bus, and through it the reverb's tail.
    if (std::isnan (level))
        return EngineStatus::invalidArgument;

    levels[static_cast<size_t> (send)][slot].setTarget (clampUnit (level));
    return EngineStatus::ok;
}

EngineStatus BusSends::setRampSeconds (double seconds, double sampleRate) noexcept
{
    if (! std::isfinite (seconds))
        return EngineStatus::invalidArgument;

    rampSeconds = seconds > 0.0 ? seconds : 0.0;
    // A sample rate that is not finite counts as 0, which rampFramesFor turns into one frame, an
    // immediate change.
    rampFrames = rampFramesFor (rampSeconds, std::isfinite (sampleRate) ? sampleRate : 0.0);

    for (auto& send : levels)
        for (auto& r : send)
        {
            r.rampFrames = rampFrames;
            // Setting the same target again restarts the step from the present level over the new
            // length.
            r.setTarget (r.target);
        }
    return EngineStatus::ok;
}

bool BusSends::mixReverbSend (uint32_t slot, const double* left, const double* right,
                              double* busLeft, double* busRight, uint32_t frames) noexcept
{
    LinearRamp& r = levels[0][slot];
    const bool ramping = r.rampFrames > 1 && r.progress < r.rampFrames
                         && std::abs (r.target - r.current) > r.epsilon;

    if (ramping)
    {
        bool sent = false;
        for (uint32_t i = 0; i < frames; ++i)
        {
            const double level = r.next();
            if (level != 0.0)
            {
                busLeft[i] += level * left[i];
                busRight[i] += level * right[i];
                sent = true;
            }
        }
        return sent;
    }

    // Once settled, the send snaps to its target and adds one constant level, and it leaves the
    // bus untouched at 0.
    r.current = r.target;
    r.progress = r.rampFrames;
    const double level = r.current;
    if (level == 0.0)
        return false;

    for (uint32_t i = 0; i < frames; ++i)
    {
        busLeft[i] += level * left[i];
        busRight[i] += level * right[i];
    }
    return true;
}

} // namespace kelo
