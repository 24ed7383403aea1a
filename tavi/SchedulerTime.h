#pragma once

// The time base of the clock and metro schedulers: a steady clock in signed
// 64-bit nanoseconds. The runtime reads it through a replaceable source, so
// tests can step time by hand.

#include <cstdint>
#include <functional>

namespace tavi
{

// Returns the current steady-clock time in nanoseconds. Called from the
// runtime's worker thread; a source shared with another thread must be
// thread-safe.
using SteadyTimeSource = std::function<std::int64_t()>;

std::int64_t steadyNowNanos() noexcept;

// seconds × 10^9 truncated to whole nanoseconds, saturated to the int64 range
// (NaN gives 0), so no script value can overflow a deadline.
std::int64_t secondsToNanos (double seconds) noexcept;

std::int64_t saturatingAdd (std::int64_t a, std::int64_t b) noexcept;

} // namespace tavi
