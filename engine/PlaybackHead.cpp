#include "PlaybackHead.h"

#include <cmath>

namespace kelo
{

const char* headStateName (uint8_t state) noexcept
{
    switch (state)
    {
        case 0: return "Stopped";
        case 1: return "FadeIn";
        case 2: return "Playing";
        case 3: return "FadeOut";
        default: return "Unknown";
    }
}

double crossfadeLevel (double gain) noexcept
{
    // The ends are exact, and a playing head skips the sine.
    if (gain >= 1.0)
        return 1.0;
    if (gain <= 0.0)
        return 0.0;

    constexpr double halfPi = 1.5707963267948966;
    const double s = (3.0 - 2.0 * gain) * gain * gain;
    return std::sin (s * halfPi);
}

void PlaybackHead::reset() noexcept
{
    *this = PlaybackHead();
}

void PlaybackHead::setGain (double newGain) noexcept
{
    headGain = newGain < 0.0 ? 0.0 : (newGain > 1.0 ? 1.0 : newGain);
}

// A fade ends on the step that reaches its bound up to rounding (within half
// a step), so n steps of 1/n take exactly n frames.
void PlaybackHead::stepGain() noexcept
{
    if (headState == HeadState::FadeIn)
    {
        headGain += headGainStep;

        if (headGain >= 1.0 - 0.5 * headGainStep)
        {
            headGain = 1.0;
            headState = HeadState::Playing;
        }
    }
    else if (headState == HeadState::FadeOut)
    {
        headGain -= headGainStep;

        if (headGain <= 0.5 * headGainStep)
        {
            headGain = 0.0;
            headState = HeadState::Stopped;
        }
    }
}

void PlaybackHead::advance (uint32_t windowStart, uint32_t windowEnd, bool* wrapped) noexcept
{
    headPhase += headRate;

    if (wrapped != nullptr)
        *wrapped = (headRate >= 0.0 && headPhase >= static_cast<double> (windowEnd))
                   || (headRate < 0.0 && headPhase < static_cast<double> (windowStart));
}

double readCubic (const double* buffer, uint32_t capacity, double frame) noexcept
{
    double value = 0.0, unused = 0.0;
    readCubicStereo (buffer, buffer, capacity, frame, value, unused);
    return value;
}

void PlaybackHead::readStereo (const double* left, const double* right, uint32_t capacity, double& outLeft, double& outRight) const noexcept
{
    readCubicStereo (left, right, capacity, headPhase, outLeft, outRight);
}

double PlaybackHead::read (const double* buffer, uint32_t capacity) const noexcept
{
    return readCubic (buffer, capacity, headPhase);
}

} // namespace kelo
