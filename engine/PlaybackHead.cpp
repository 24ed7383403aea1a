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

double catmullRom (double yMinus1, double y0, double y1, double y2, double t) noexcept
{
    const double c1 = 0.5 * (y1 - yMinus1);
    const double c2 = yMinus1 - 2.5 * y0 + 2.0 * y1 - 0.5 * y2;
    const double c3 = 0.5 * (y2 - yMinus1) + 1.5 * (y0 - y1);
    return y0 + t * (c1 + t * (c2 + t * c3));
}

double crossfadeLevel (double gain) noexcept
{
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

namespace
{
    inline double sampleAt (const double* buffer, int64_t index, int64_t capacity) noexcept
    {
        int64_t i = index % capacity;
        if (i < 0)
            i += capacity;
        return buffer[i];
    }
} // namespace

double PlaybackHead::read (const double* buffer, uint32_t capacity) const noexcept
{
    if (buffer == nullptr || capacity == 0)
        return 0.0;

    const double base = std::floor (headPhase);
    double t = headPhase - base;
    t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);

    const auto i = static_cast<int64_t> (base);
    const auto c = static_cast<int64_t> (capacity);
    return catmullRom (sampleAt (buffer, i - 1, c), sampleAt (buffer, i, c),
                       sampleAt (buffer, i + 1, c), sampleAt (buffer, i + 2, c), t);
}

} // namespace kelo
