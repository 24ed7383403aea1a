/*
 * Maps the stop-mode byte to a display name and runs the tape speed glide. start clamps both ends
 * to minSpeed..1, then either sets up a ramp in the log domain or settles at once. advance is
 * called once a frame and returns that frame's speed, and the ramp ends by settling exactly on the
 * target.
 */
#include "TapeSpeedRamp.h"

#include <algorithm>
#include <cmath>

namespace kelo
{

const char* tapeStopModeName (uint8_t mode) noexcept
{
    switch (mode)
    {
        case 0: return "None";
        case 1: return "Start";
        case 2: return "Stop";
        case 3: return "Start+Stop";
        default: return "Unknown";
    }
}

namespace
{
    double clampSpeed (double v) noexcept
    {
        // For example, 0.001 becomes 1/128, 1.5 becomes 1, and 0.5 is kept.
        return v < TapeSpeedRamp::minSpeed ? TapeSpeedRamp::minSpeed : (v > 1.0 ? 1.0 : v);
    }
} // namespace

void TapeSpeedRamp::start (double from, double to, double fadeSeconds, double sampleRate) noexcept
{
    from = clampSpeed (from);
    to = clampSpeed (to);
    targetSpeed = to;
    speed = from;

    // A ramp is set up only when there is time for it and the two speeds differ; otherwise the
    // target applies at once.
    if (fadeSeconds > 0.0 && sampleRate > 0.0 && std::abs (to - from) > 1e-12)
    {
        logStart = std::log (from);
        logDelta = std::log (to) - std::log (from);
        progress = 0.0;
        // For example, 0.5 s at 48000 Hz gives a step of 1/24000, so the glide takes 24000 frames.
        progressStep = std::max (0.0, 1.0 / (fadeSeconds * sampleRate));
        active = 1;
        return;
    }

    setImmediately (to);
}

void TapeSpeedRamp::setImmediately (double value) noexcept
{
    speed = targetSpeed = clampSpeed (value);
    progress = 1.0;
    progressStep = 1.0;
    logStart = std::log (speed);
    logDelta = 0.0;
    active = 0;
}

double TapeSpeedRamp::advance() noexcept
{
    if (active == 0)
        return speed;

    const double g = progress < 0.0 ? 0.0 : (progress > 1.0 ? 1.0 : progress);
    // The weight is the smoothstep 3g² - 2g³, taken in the log domain. Going from 1/128 to 1, g =
    // 0.5 gives a weight of one half, so the speed is sqrt(1/128), about 0.088.
    speed = std::exp (logStart + (3.0 - 2.0 * g) * g * g * logDelta);

    if (g >= 1.0 || progressStep <= 0.0)
    {
        setImmediately (targetSpeed);
        return speed;
    }

    // The speed above uses progress from before this step, so the first frame of a ramp plays at
    // the start speed.
    progress = std::min (1.0, progress + progressStep);

    if (progress >= 1.0)
        setImmediately (targetSpeed);

    return speed;
}

} // namespace kelo
