/*
 * Gives head states printable names and holds the head's out-of-line members. The mono cubic read
 * goes through the stereo reader with the same buffer on both channels and keeps the left result.
 */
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

void PlaybackHead::reset() noexcept
{
    *this = PlaybackHead();
}

void PlaybackHead::setGain (double newGain) noexcept
{
    // The gain is clamped to 0..1, so 1.3 becomes 1 and -0.2 becomes 0.
    headGain = newGain < 0.0 ? 0.0 : (newGain > 1.0 ? 1.0 : newGain);
}

double readCubic (const double* buffer, uint32_t capacity, double frame) noexcept
{
    double value = 0.0, unused = 0.0;
    readCubicStereo (buffer, buffer, capacity, frame, value, unused);
    return value;
}

double PlaybackHead::read (const double* buffer, uint32_t capacity) const noexcept
{
    return readCubic (buffer, capacity, headPhase);
}

} // namespace kelo
