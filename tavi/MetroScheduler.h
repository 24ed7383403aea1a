#pragma once

// Metro timers: each calls one script function at a fixed period with a
// counting stage. Knows nothing of Lua: the runtime's tick collects the due
// events. Indices and stages count from 0 here; the runtime adds 1 for
// scripts. Every operation holds the lock; collectDue calls back without it.

#include "SchedulerTime.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace tavi
{

struct MetroTimer
{
    bool active = true;
    double periodSeconds = 0.0;
    std::int32_t count = 0;   // 1 or more: ends once stage reaches it; else endless
    std::int32_t stage = 0;   // the stage of the next event
    std::int64_t deadline = 0; // steady-clock ns of the next event
};

class MetroScheduler
{
public:
    // A metro that has fallen further behind than this emits only this many
    // of its missed events in one collection and then skips ahead on its own
    // grid. Without a bound, a period shorter than the cost of one event would
    // make every collection longer than the last.
    static constexpr int maxCatchUpEvents = 4096;

    explicit MetroScheduler (SteadyTimeSource timeSource = steadyNowNanos);

    // Starts or restarts the metro of that index; the first event comes one
    // period later. A period that is not greater than 0 changes nothing, not
    // even a running metro of that index. A negative stage starts at 0.
    void start (std::int32_t index, double periodSeconds, std::int32_t count, std::int32_t stage);
    void stop (std::int32_t index);
    void clear();

    std::size_t activeMetros() const;

    // Emits every due event of every active metro, each with its own stage,
    // keeping the metro's phase; removes metros that reached their count; then
    // calls back (index, stage) for each event with the lock released.
    void collectDue (const std::function<void (std::int32_t index, std::int32_t stage)>& callback);

private:
    SteadyTimeSource now;
    mutable std::mutex lock;
    std::unordered_map<std::int32_t, MetroTimer> metros;
};

} // namespace tavi
