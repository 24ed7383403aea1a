#pragma once

// The tape start/stop speed factor: an S-shaped glide on a logarithmic speed
// scale between 1/128 and 1, over the loop's fade time.

#include <cstdint>

namespace kelo
{

enum class TapeStopMode : uint8_t
{
    None = 0,
    Start = 1,
    Stop = 2,
    StartStop = 3,
};

// "None", "Start", "Stop", "Start+Stop"; "Unknown" for any other value.
const char* tapeStopModeName (uint8_t mode) noexcept;

struct TapeSpeedRamp
{
    static constexpr double minSpeed = 1.0 / 128.0;

    double speed = 1.0;
    double progress = 1.0;
    double progressStep = 1.0;
    double logStart = 0.0;
    double logDelta = 0.0;
    double targetSpeed = 1.0;
    uint8_t active = 0;

    // Glide from one speed to another over fadeSeconds; immediate when there
    // is no time to glide or nothing to glide over.
    void start (double from, double to, double fadeSeconds, double sampleRate) noexcept;
    void setImmediately (double value) noexcept;

    // One frame of the glide; returns the speed this frame plays at.
    double advance() noexcept;
};

} // namespace kelo
