#pragma once

// Timers for clock coroutines: sleeps in seconds and syncs to a beat grid,
// with the tempo and the beat clock they run on. Knows nothing of Lua: the
// runtime's tick collects the due timers and resumes their coroutines.
// Every operation holds the scheduler's lock for its whole duration;
// collectDue releases it before calling back, so the callbacks may schedule,
// cancel and change the tempo on the same scheduler.

#include "SchedulerTime.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace tavi
{

// The first point of the grid (multiples of syncBeats, shifted by offset)
// that lies at least 1e-9 beats after fromBeat, never below 0. A spacing of 0
// or less answers fromBeat.
double nextSyncBeat (double fromBeat, double syncBeats, double offset) noexcept;

struct ClockTimer
{
    static constexpr std::uint32_t sleepKind = 0;
    static constexpr std::uint32_t syncKind = 1;

    std::uint32_t kind = sleepKind;
    double syncBeats = 0.0;   // sync: the grid spacing in beats
    double offsetBeats = 0.0; // sync: the grid's offset in beats
    std::int64_t deadline = 0; // sleep: steady-clock ns at which it is due
    double targetBeat = 0.0;  // sync: the beat at which it is due
    bool active = true;       // false once fired, until it is removed
};

class ClockScheduler
{
public:
    static constexpr std::uint32_t internalSource = 0;
    static constexpr std::uint32_t midiSource = 1;

    // The beat clock starts running at 120 bpm from the source's now.
    explicit ClockScheduler (SteadyTimeSource timeSource = steadyNowNanos);

    // A sleep of max (0, seconds), replacing any timer of the id.
    void scheduleSleep (std::int32_t id, double seconds);
    // A sync to the next grid point; beats of 0 or less does nothing. Aimed
    // from the id's pending sync target when it has one, else from now, so a
    // coroutine that syncs again straight after firing stays on the grid.
    void scheduleSync (std::int32_t id, double beats, double offset);
    void cancel (std::int32_t id);
    void clear();

    // The beat position now; 0 while stopped.
    double currentBeats() const;
    double tempo() const;
    // Keeps the beat position continuous and re-aims pending syncs. Values
    // that are not finite and greater than 0 are ignored.
    void setTempo (double bpm);
    // Restarts the beat count at 0, also when already running.
    void start();
    // Holds the beat position at 0 until the next start.
    void stop();
    bool isRunning() const;

    // The clock source is a stored setting only: timing always follows the
    // steady clock. Selecting midi answers false.
    void setSourceInternal();
    bool setSourceMidi();
    std::uint32_t source() const;

    std::size_t pendingTimers() const;

    // Fires every active timer that is due (a sync with value = the beat
    // position, a sleep with value = the steady time in seconds), removes the
    // fired timers, then calls back (id, value) for each with the lock
    // released. Order within one collection follows the table, not time.
    void collectDue (const std::function<void (std::int32_t id, double value)>& callback);

private:
    double beatsAt (std::int64_t now) const noexcept;

    SteadyTimeSource now;
    mutable std::mutex lock;
    std::unordered_map<std::int32_t, ClockTimer> timers;
    std::int64_t beatOrigin = 0;
    double currentTempo = 120.0;
    bool running = true;
    std::uint32_t clockSource = internalSource;
};

} // namespace tavi
