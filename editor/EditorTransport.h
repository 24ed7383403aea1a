#pragma once

// The tape transport's arithmetic: the rates fast forward and rewind give, the
// double tap of Play, the rate a loop is started with, and which of the five
// buttons are lit. Pure functions; the editor applies them.

#include <optional>
#include <vector>

namespace kelo
{

constexpr double tapeRateLimit = 4.0;
constexpr double doubleTapSeconds = 0.3;

double clampTapeRate (double rate) noexcept;

// Fast forward: 0.1 faster when playing forwards, else 1.1. Rewind: 0.1
// faster backwards when playing backwards, else -1.0. Both limited to +-4.
double fastForwardRate (bool playing, double activeHeadRate) noexcept;
double rewindRate (bool playing, double activeHeadRate) noexcept;

// A Play press at now: true for the second press within 0.3 s, which also
// forgets the first, so a third quick press is a single one again.
// lastPressSeconds is -1 when there was no press.
bool registerPlayPress (double& lastPressSeconds, double nowSeconds) noexcept;

// A rate to play with: a value that is not finite or nearly 0 gives way to
// the fallback (itself replaced by 1 when it is no better); limited to +-4.
double usablePlaybackRate (std::optional<double> rate, double fallback) noexcept;

// One loop as the lights see it: none when its status could not be read.
struct TapeLoopState
{
    bool playing = false;
    bool recording = false;
    double rate = 1.0;
};

struct TapeLights
{
    bool play = false, stop = false, fastForward = false, rewind = false, record = false;
};

// With a selected loop, its state (none: the read failed); without one,
// every loop's.
TapeLights selectedLoopLights (const std::optional<TapeLoopState>& loop) noexcept;
TapeLights allLoopsLights (const std::vector<std::optional<TapeLoopState>>& loops) noexcept;

} // namespace kelo
