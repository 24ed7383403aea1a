/*
 * Implements the beat clock and the timers on one steady time source: the beat position is the
 * time since beatOrigin scaled by the tempo, each sync timer stores an absolute targetBeat from
 * nextSyncBeat, and each sleep stores an absolute deadline in nanoseconds. start and setTempo move
 * beatOrigin; setTempo also re-aims the pending syncs. The runtime's tick calls collectDue, which
 * compares every active timer with a single reading of now under the lock, marks and erases the
 * fired ones, and only then calls back.
 */
#include "ClockScheduler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace tavi
{

double nextSyncBeat (double fromBeat, double syncBeats, double offset) noexcept
{
    if (! (syncBeats > 0.0))
        return fromBeat;

    // The nudge makes a fromBeat that already sits on the grid move on to the next point: with
    // fromBeat 4, spacing 1 and offset 0, c is 4.000000001, its ceiling is 5, so t is 5 rather
    // than 4.
    const double c = fromBeat + 1.0e-9;
    double t = std::ceil (c / syncBeats) * syncBeats + offset;

    // A negative offset can land before c: move up by whole spacings. Done by
    // arithmetic rather than one spacing at a time, so a huge offset or a
    // spacing too small to change t cannot stall the worker.
    if (c > t)
    {
        // With fromBeat 4, spacing 1 and offset -2.5, t starts at 2.5; steps is ceil(1.500000001)
        // = 2, oneFewer is 3.5, which is below c, so t becomes 4.5.
        const double steps = std::ceil ((c - t) / syncBeats);
        // Checking one step fewer undoes a ceiling that rounding pushed one spacing too far.
        const double oneFewer = t + (steps - 1.0) * syncBeats;
        t = (steps > 1.0 && oneFewer >= c) ? oneFewer : t + steps * syncBeats;
        if (c > t) // rounding left it a hair short
            t = std::max (t + syncBeats, c);
    }
    // An infinite spacing or a NaN offset has no next grid point.
    if (std::isnan (t))
        return std::numeric_limits<double>::infinity();
    // A negative fromBeat can give a point below 0: fromBeat -3 with spacing 1 gives t = -2,
    // answered as 0.
    return std::max (0.0, t);
}

ClockScheduler::ClockScheduler (SteadyTimeSource timeSource)
    : now (timeSource ? std::move (timeSource) : SteadyTimeSource (steadyNowNanos))
{
    beatOrigin = now();
}

double ClockScheduler::beatsAt (std::int64_t time) const noexcept
{
    if (! running)
        return 0.0;
    // At 120 bpm, 1.5e9 ns past the origin is 1.5 s times 120 / 60, which is 3 beats.
    return static_cast<double> (time - beatOrigin) / 1.0e9 * currentTempo / 60.0;
}

void ClockScheduler::scheduleSleep (std::int32_t id, double seconds)
{
    const std::lock_guard<std::mutex> guard (lock);
    ClockTimer timer;
    timer.kind = ClockTimer::sleepKind;
    timer.deadline = saturatingAdd (now(), secondsToNanos (seconds > 0.0 ? seconds : 0.0));
    timers[id] = timer;
}

void ClockScheduler::scheduleSync (std::int32_t id, double beats, double offset)
{
    if (! (beats > 0.0))
        return;

    const std::lock_guard<std::mutex> guard (lock);
    double base = beatsAt (now());
    const auto existing = timers.find (id);
    if (existing != timers.end() && existing->second.active && existing->second.kind == ClockTimer::syncKind)
        base = existing->second.targetBeat;

    ClockTimer timer;
    timer.kind = ClockTimer::syncKind;
    timer.syncBeats = beats;
    timer.offsetBeats = offset;
    timer.targetBeat = nextSyncBeat (base, beats, offset);
    timers[id] = timer;
}

void ClockScheduler::cancel (std::int32_t id)
{
    const std::lock_guard<std::mutex> guard (lock);
    timers.erase (id);
}

void ClockScheduler::clear()
{
    const std::lock_guard<std::mutex> guard (lock);
    timers.clear();
}

double ClockScheduler::currentBeats() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return beatsAt (now());
}

double ClockScheduler::tempo() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return currentTempo;
}

void ClockScheduler::setTempo (double bpm)
{
    // NaN or infinity would turn every later beat position into NaN.
    if (! (bpm > 0.0) || ! std::isfinite (bpm))
        return;

    const std::lock_guard<std::mutex> guard (lock);
    const auto time = now();
    const double beats = beatsAt (time);
    currentTempo = bpm;
    // The origin is moved back by the current beats at the new tempo, so beatsAt(time) gives the
    // same value under either tempo: at beat 4, switching to 60 bpm puts the origin 4 s before
    // now.
    beatOrigin = saturatingAdd (time, -secondsToNanos (beats * 60.0 / bpm));

    for (auto& entry : timers)
    {
        auto& timer = entry.second;
        if (timer.active && timer.kind == ClockTimer::syncKind)
            timer.targetBeat = nextSyncBeat (beats, timer.syncBeats, timer.offsetBeats);
    }
}

void ClockScheduler::start()
{
    const std::lock_guard<std::mutex> guard (lock);
    beatOrigin = now();
    running = true;
}

void ClockScheduler::stop()
{
    const std::lock_guard<std::mutex> guard (lock);
    running = false;
}

bool ClockScheduler::isRunning() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return running;
}

void ClockScheduler::setSourceInternal()
{
    const std::lock_guard<std::mutex> guard (lock);
    clockSource = internalSource;
}

bool ClockScheduler::setSourceMidi()
{
    const std::lock_guard<std::mutex> guard (lock);
    clockSource = midiSource;
    return false;
}

std::uint32_t ClockScheduler::source() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return clockSource;
}

std::size_t ClockScheduler::pendingTimers() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return timers.size();
}

void ClockScheduler::collectDue (const std::function<void (std::int32_t, double)>& callback)
{
    std::vector<std::pair<std::int32_t, double>> due;
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto time = now();
        const double beats = beatsAt (time);

        for (auto& entry : timers)
        {
            auto& timer = entry.second;
            if (! timer.active)
                continue;
            // A sync reports the beat position at collection time, which can lie past its
            // targetBeat when the tick comes late.
            if (timer.kind == ClockTimer::syncKind && beats >= timer.targetBeat)
                due.emplace_back (entry.first, beats);
            else if (timer.kind == ClockTimer::sleepKind && time >= timer.deadline)
                due.emplace_back (entry.first, static_cast<double> (time) / 1.0e9);
            else
                continue;
            timer.active = false;
        }

        // Fired timers are erased in a second pass because erasing the current entry inside the
        // range-for would invalidate the iterator it advances.
        for (auto it = timers.begin(); it != timers.end();)
            it = it->second.active ? std::next (it) : timers.erase (it);
    }

    for (const auto& entry : due)
        callback (entry.first, entry.second);
}

} // namespace tavi
