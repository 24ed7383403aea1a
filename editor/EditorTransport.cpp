/*
 * Implements the transport arithmetic as free functions with no shared state. Each rate result
 * passes through clampTapeRate, so it stays within plus or minus 4. Unit rate is judged within
 * 1e-6, so a rate a hair off 1 still lights Play rather than Fast Forward.
 */
#include "EditorTransport.h"

#include <algorithm>
#include <cmath>

namespace kelo
{
namespace
{

constexpr double rateEpsilon = 1.0e-6;

bool isUnitRate (double rate) noexcept
{
    return std::abs (rate - 1.0) <= rateEpsilon;
}

} // namespace

double clampTapeRate (double rate) noexcept
{
    return std::clamp (rate, -tapeRateLimit, tapeRateLimit);
}

double fastForwardRate (bool playing, double activeHeadRate) noexcept
{
    // Each press adds 0.1 to a forward rate: 1.5 gives 1.6, and 3.95 gives 4.05, clamped to 4.
    // When stopped or playing backwards, it starts at 1.1.
    return clampTapeRate (playing && activeHeadRate > 0.0 ? activeHeadRate + 0.1 : 1.1);
}

double rewindRate (bool playing, double activeHeadRate) noexcept
{
    return clampTapeRate (playing && activeHeadRate < 0.0 ? activeHeadRate - 0.1 : -1.0);
}

bool registerPlayPress (double& lastPressSeconds, double nowSeconds) noexcept
{
    // A negative lastPressSeconds means no pending press. Resetting it to -1 after a double tap
    // makes the next press count as a first one.
    if (lastPressSeconds >= 0.0 && nowSeconds - lastPressSeconds <= doubleTapSeconds)
    {
        lastPressSeconds = -1.0;
        return true;
    }
    lastPressSeconds = nowSeconds;
    return false;
}

double usablePlaybackRate (std::optional<double> rate, double fallback) noexcept
{
    const auto usable = [] (double r) { return std::isfinite (r) && std::abs (r) >= rateEpsilon; };
    // The fallback is checked first, so an unusable rate with an unusable fallback plays at 1.
    if (! usable (fallback))
        fallback = 1.0;
    const double value = rate && usable (*rate) ? *rate : fallback;
    return clampTapeRate (value);
}

TapeLights selectedLoopLights (const std::optional<TapeLoopState>& loop) noexcept
{
    TapeLights lights;
    if (! loop)
    {
        lights.stop = true;
        return lights;
    }
    lights.play = loop->playing && isUnitRate (loop->rate);
    lights.stop = ! loop->playing;
    lights.fastForward = loop->playing && loop->rate > 0.0 && ! isUnitRate (loop->rate);
    lights.rewind = loop->playing && loop->rate < -rateEpsilon;
    lights.record = loop->recording;
    return lights;
}

TapeLights allLoopsLights (const std::vector<std::optional<TapeLoopState>>& loops) noexcept
{
    TapeLights lights;
    int readable = 0, playing = 0;
    for (const auto& loop : loops)
    {
        if (! loop)
            continue;
        ++readable;
        playing += loop->playing ? 1 : 0;
    }
    // Unreadable loops are skipped, so with none readable neither light is on. When some loops
    // play and others do not, neither Play nor Stop lights.
    lights.play = readable > 0 && playing == readable;
    lights.stop = readable > 0 && playing == 0;
    return lights;
}

} // namespace kelo
