/*
 * Keeps metro timers in a map keyed by index, guarded by one mutex. start and stop edit entries.
 * collectDue checks every timer against a single time reading, gathers due (index, stage) pairs
 * and advances deadlines on each metro's own grid. It calls back only after releasing the lock, so
 * a callback can start or stop metros without deadlocking the non-recursive mutex.
 */
#include "MetroScheduler.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace tavi
{

MetroScheduler::MetroScheduler (SteadyTimeSource timeSource)
    : now (timeSource ? std::move (timeSource) : SteadyTimeSource (steadyNowNanos))
{
}

void MetroScheduler::start (std::int32_t index, double periodSeconds, std::int32_t count, std::int32_t stage)
{
    // Written as a negation so that NaN is rejected too.
    if (! (periodSeconds > 0.0))
        return;

    const std::lock_guard<std::mutex> guard (lock);
    MetroTimer metro;
    metro.periodSeconds = periodSeconds;
    metro.count = count;
    metro.stage = stage < 0 ? 0 : stage;
    metro.deadline = saturatingAdd (now(), secondsToNanos (periodSeconds));
    // Replaces any metro already at this index, so its stage and deadline start over.
    metros[index] = metro;
}

void MetroScheduler::stop (std::int32_t index)
{
    const std::lock_guard<std::mutex> guard (lock);
    metros.erase (index);
}

void MetroScheduler::clear()
{
    const std::lock_guard<std::mutex> guard (lock);
    metros.clear();
}

std::size_t MetroScheduler::activeMetros() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return metros.size();
}

void MetroScheduler::collectDue (const std::function<void (std::int32_t, std::int32_t)>& callback)
{
    std::vector<std::pair<std::int32_t, std::int32_t>> due;
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto time = now();

        for (auto it = metros.begin(); it != metros.end();)
        {
            auto& metro = it->second;
            // A period under one nanosecond still has to move the deadline on.
            const auto step = std::max<std::int64_t> (1, secondsToNanos (metro.periodSeconds));

            for (int emitted = 0; metro.active && time >= metro.deadline; ++emitted)
            {
                if (emitted == maxCatchUpEvents)
                {
                    // Skips whole periods to the first grid point after time, keeping the phase;
                    // the skipped events do not advance the stage. Example: with a 1 ms step and
                    // time 2.5 ms past the deadline, missed is 3 and the deadline moves 3 ms
                    // ahead.
                    const auto missed = (time - metro.deadline) / step + 1;
                    // Caps missed*step before the multiplication could overflow int64.
                    metro.deadline = saturatingAdd (metro.deadline, missed > INT64_MAX / step ? INT64_MAX : missed * step);
                    break;
                }
                due.emplace_back (it->first, metro.stage);
                metro.stage = static_cast<std::int32_t> (static_cast<std::uint32_t> (metro.stage) + 1u);
                // Example: with count 3 from stage 0, stages 0, 1 and 2 are emitted, then the
                // metro goes inactive and is erased. A count of 0 or less runs endlessly.
                if (metro.count >= 1 && metro.stage >= metro.count)
                    metro.active = false;
                else
                    metro.deadline = saturatingAdd (metro.deadline, step);
            }

            // Erased here, after its events are gathered, so the iterator stays valid.
            it = metro.active ? std::next (it) : metros.erase (it);
        }
    }

    for (const auto& event : due)
        callback (event.first, event.second);
}

} // namespace tavi
