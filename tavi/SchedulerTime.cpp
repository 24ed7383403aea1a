/*
 * Reads the steady clock in signed nanoseconds and converts and adds nanosecond values with
 * saturation instead of overflow, so a deadline built from any script value stays within int64.
 */
#include "SchedulerTime.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace tavi
{

std::int64_t steadyNowNanos() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::int64_t secondsToNanos (double seconds) noexcept
{
    // The double nearest int64 max is 2^63, one above the largest int64, so the >= test below
    // catches every value that would not convert; 1e10 seconds gives 1e19 nanoseconds and
    // saturates, and infinity does too.
    constexpr auto limit = static_cast<double> (std::numeric_limits<std::int64_t>::max());
    const double nanos = std::trunc (seconds * 1.0e9);
    if (std::isnan (nanos))
        return 0;
    if (nanos >= limit)
        return std::numeric_limits<std::int64_t>::max();
    if (nanos <= -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t> (nanos);
}

std::int64_t saturatingAdd (std::int64_t a, std::int64_t b) noexcept
{
    std::int64_t sum = 0;
    if (! __builtin_add_overflow (a, b, &sum))
        return sum;
    // Overflow needs both operands of one sign, so the sign of b tells which bound was passed.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

} // namespace tavi
