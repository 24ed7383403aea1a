/*
 * Turns status codes into names, seconds into ramp frame counts and decibels into gain.
 * LinearRamp's setTarget and setRampSeconds use the frame count to derive a per-frame step from
 * the present level toward the target.
 */
#include "EngineTypes.h"

#include <cmath>
#include <limits>

namespace kelo
{

const char* engineStatusText (uint8_t code) noexcept
{
    switch (code)
    {
        case 0: return "ok";
        case 1: return "invalid_argument";
        case 2: return "invalid_voice_id";
        case 3: return "capacity_exceeded";
        case 4: return "null_pointer";
        case 5: return "queue_overflow";
        case 6: return "invalid_state";
        // Any number outside 0..6 gives unknown_status.
        default: return "unknown_status";
    }
}

const char* engineStatusText (EngineStatus status) noexcept
{
    return engineStatusText (static_cast<uint8_t> (status));
}

uint32_t rampFramesFor (double seconds, double sampleRate) noexcept
{
    // The negated comparisons also send NaN to the one-frame (immediate) case.
    if (! (seconds > 0.0) || ! (sampleRate > 0.0))
        return 1;

    // A time too long for llround (or infinite) never reaches it: it takes
    // the longest ramp there is. Otherwise the low 32 bits of the rounding.
    const double product = seconds * sampleRate;
    if (! (product < 9.0e18))
        return 0xFFFFFFFFu;

    const auto frames = static_cast<uint32_t> (static_cast<uint64_t> (std::llround (product)));
    // Example: 0.01 s at 44100 Hz rounds to 441, while 0.00001 s rounds to 0 and becomes 1.
    return frames == 0 ? 1u : frames;
}

void LinearRamp::setTarget (double value) noexcept
{
    target = value;

    if (rampFrames > 1 && std::abs (value - current) > epsilon)
    {
        // Example: from 0 toward 1 over 480 frames, each frame adds 1/480.
        step = (value - current) / static_cast<double> (rampFrames);
        progress = 0;
        return;
    }

    // When the ramp is too short or the value is already within epsilon, it jumps there and marks
    // the ramp finished.
    current = value;
    step = 0.0;
    progress = rampFrames;
}

void LinearRamp::setRampSeconds (double seconds, double sampleRate) noexcept
{
    if (seconds < 0.0)
        seconds = 0.0;

    // NaN seconds fail both tests and fall through to the immediate case below.
    if (seconds > 0.0 && sampleRate > 0.0)
    {
        const uint32_t frames = rampFramesFor (seconds, sampleRate);
        rampFrames = frames;

        if (frames > 1)
        {
            // A ramp toward the present target restarts from the present value
            // over the new length.
            step = (target - current) / static_cast<double> (frames);
            progress = 0;
        }
        else
        {
            current = target;
            progress = 1;
            step = 0.0;
        }
        return;
    }

    rampFrames = 1;
    current = target;
    progress = 1;
    step = 0.0;
}

double dbToGain (double db) noexcept
{
    // Minus infinity gives exactly 0; otherwise -20 dB gives 0.1 and 0 dB gives 1.
    if (db == -std::numeric_limits<double>::infinity())
        return 0.0;
    return std::pow (10.0, db / 20.0);
}

bool isCutoffOff (double hz) noexcept
{
    // Zero, negative, NaN and infinite frequencies all count as off.
    return ! (hz > 0.0) || ! std::isfinite (hz);
}

double sanitizeCutoffHz (double hz) noexcept
{
    if (isCutoffOff (hz))
        return 0.0;
    return clampToRange (hz, { 20.0, 20000.0 });
}

} // namespace kelo
