#include "PlaybackHead.h"

#include "WindowMath.h"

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

void readCubicStereo (const double* left, const double* right, uint32_t capacity, double frame,
                      double& outLeft, double& outRight) noexcept
{
    if (left == nullptr || right == nullptr || capacity == 0)
    {
        outLeft = outRight = 0.0;
        return;
    }

    const double base = std::floor (frame);
    double t = frame - base;
    t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);

    const auto c = static_cast<int64_t> (capacity);
    int64_t index[4];
    const auto i = static_cast<int64_t> (base);

    if (i >= 1 && i + 2 < c)
    {
        for (int k = 0; k < 4; ++k)
            index[k] = i - 1 + k;
    }
    else
    {
        for (int k = 0; k < 4; ++k)
            index[k] = nonNegativeModulo (i - 1 + k, c);
    }

    outLeft = catmullRom (left[index[0]], left[index[1]], left[index[2]], left[index[3]], t);
    outRight = catmullRom (right[index[0]], right[index[1]], right[index[2]], right[index[3]], t);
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
