/*
 * Per-tick grid arithmetic with no threads or devices. Key-press ripples are aged with ageRipples
 * and then summed into a float field by renderRippleField. combineLevels then merges that field
 * with the frame into integer levels per cell, ready for sendChangedQuads in the header.
 * nextTickDeadline paces the ticks, and PollFailureWindow decides when repeated poll failures mean
 * the device is gone.
 */
#include "GridFrame.h"

#include <algorithm>
#include <cmath>

namespace kelo::gridframe
{

// Removal uses a strict greater-than, so a ripple aged exactly 1.6 s is kept for one more tick.
void ageRipples (std::vector<GridRipple>& ripples, float dtSeconds)
{
    for (auto& ripple : ripples)
        ripple.ageSeconds += dtSeconds;

    ripples.erase (std::remove_if (ripples.begin(), ripples.end(),
                                   [] (const GridRipple& ripple) { return ripple.ageSeconds > rippleLifetimeSeconds; }),
                   ripples.end());
}

void renderRippleField (const std::vector<GridRipple>& ripples, int cols, int rows, std::vector<float>& field)
{
    // The field is only zeroed, not resized, so the caller must size it to cols * rows beforehand.
    std::fill (field.begin(), field.end(), 0.0f);

    for (const auto& ripple : ripples)
    {
        // The ring grows 5 cells per second: at 0.4 s it lies 2 cells from the key.
        const float radius = rippleSpeedCellsPerSecond * ripple.ageSeconds;
        const float fade = std::max (0.0f, 1.0f - ripple.ageSeconds / rippleLifetimeSeconds);
        // Fading is squared: at 0.8 s fade is 0.5, giving strength 5 * 0.25 = 1.25.
        const float strength = rippleGain * fade * fade;

        for (int cy = 0; cy < rows; ++cy)
        {
            for (int cx = 0; cx < cols; ++cx)
            {
                const float dx = static_cast<float> (cx) - ripple.x;
                const float dy = static_cast<float> (cy) - ripple.y;
                // u is the distance from the ring in ring widths: a cell on the ring gets the full
                // strength, and one 0.65 cells off gets about 37% of it.
                const float u = (std::sqrt (dx * dx + dy * dy) - radius) / rippleWidthCells;
                // Overlapping ripples add, which is why rippleLevel must cap the sum.
                field[static_cast<size_t> (cy * cols + cx)] += strength * std::exp (-u * u);
            }
        }
    }
}

uint32_t frameLevel (float value) noexcept
{
    // NaN compares false both ways and would survive std::clamp.
    const float clamped = value > 0.0f ? std::min (value, 1.0f) : 0.0f;
    // lround rounds halves away from zero, so 0.5 becomes 7.5 and then level 8.
    return static_cast<uint32_t> (std::clamp (std::lround (clamped * static_cast<float> (maxLevel)), 0L,
                                              static_cast<long> (maxLevel)));
}

uint32_t rippleLevel (float value) noexcept
{
    // Negatives and NaN give 0, and sums are capped at 6. For example, a summed brightness of 1.25
    // becomes level 1.
    const float limited = value > 0.0f ? std::min (value, static_cast<float> (maxRippleLevel)) : 0.0f;
    return static_cast<uint32_t> (std::clamp (std::lround (limited), 0L, static_cast<long> (maxRippleLevel)));
}

void combineLevels (const std::vector<float>& frame, const std::vector<float>& rippleField,
                    std::vector<uint32_t>& target)
{
    // target sets the cell count, so frame and rippleField must hold at least as many cells.
    for (size_t i = 0; i < target.size(); ++i)
        target[i] = std::max (frameLevel (frame[i]), rippleLevel (rippleField[i]));
}

Clock::time_point nextTickDeadline (Clock::time_point deadline, Clock::time_point now) noexcept
{
    // Example: deadline 100 ms and now 200 ms. Since 116 + 64 is below 200, the next deadline
    // becomes 216 ms.
    deadline += tickInterval;
    if (deadline + catchUpLimit < now)
        deadline = now + tickInterval;
    return deadline;
}

bool PollFailureWindow::recordFailure (Clock::time_point now, int64_t& elapsedMs) noexcept
{
    // A zero count opens a new window; reset clears only count, so firstFailure is stamped again
    // here.
    if (count == 0)
        firstFailure = now;

    ++count;
    elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds> (now - firstFailure).count();
    // Both conditions must hold: three failures within 100 ms do not report until a later failure
    // is at least 250 ms after the first.
    return count >= minimumFailures && elapsedMs >= minimumSpanMs;
}

} // namespace kelo::gridframe
