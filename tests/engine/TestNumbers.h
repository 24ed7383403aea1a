#pragma once

// Numbers the engine tests share: the edge values fed to every setter and
// the rate most rigs run at.

#include <limits>

namespace kelo::test
{

inline constexpr double nan = std::numeric_limits<double>::quiet_NaN();
inline constexpr double inf = std::numeric_limits<double>::infinity();
inline constexpr double twoPi = 6.283185307179586;
inline constexpr double rate48k = 48000.0;

} // namespace kelo::test
