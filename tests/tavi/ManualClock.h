#pragma once

// A steady clock that moves only when a test says so, so timer tests are
// deterministic. Shared with the schedulers through a time source.

#include "SchedulerTime.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>

namespace tavi::test
{

class ManualClock
{
public:
    explicit ManualClock (double startSeconds = 0.0) { setSeconds (startSeconds); }

    SteadyTimeSource source() const
    {
        auto shared = nanos;
        return [shared] { return shared->load(); };
    }

    void setSeconds (double seconds) { nanos->store (std::llround (seconds * 1.0e9)); }
    void advance (double seconds) { nanos->fetch_add (std::llround (seconds * 1.0e9)); }
    std::int64_t nowNanos() const { return nanos->load(); }

private:
    std::shared_ptr<std::atomic<std::int64_t>> nanos = std::make_shared<std::atomic<std::int64_t>> (0);
};

} // namespace tavi::test
