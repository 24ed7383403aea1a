#pragma once

// The grid runtime's per-tick arithmetic, kept free of threads and devices:
// ripples of light after key presses, frame-to-level conversion, the
// changed-quad LED sending, tick pacing and the poll-failure grace window.

#include <chrono>
#include <cstdint>
#include <vector>

namespace kelo
{

// A ring of light travelling out from a pressed key.
struct GridRipple
{
    float x = 0.0f;
    float y = 0.0f;
    float ageSeconds = 0.0f;
};

namespace gridframe
{
    constexpr float rippleLifetimeSeconds = 1.6f;
    constexpr float rippleSpeedCellsPerSecond = 5.0f;
    constexpr float rippleWidthCells = 0.65f;
    constexpr float rippleGain = 5.0f;
    constexpr uint32_t maxRippleLevel = 6;
    constexpr uint32_t maxLevel = 15;
    constexpr uint32_t neverSentLevel = 999;

    using Clock = std::chrono::steady_clock;
    constexpr auto tickInterval = std::chrono::milliseconds (16);
    constexpr auto catchUpLimit = std::chrono::milliseconds (64);

    // Ages every ripple by dt and drops those older than their lifetime,
    // keeping the order of the rest.
    void ageRipples (std::vector<GridRipple>& ripples, float dtSeconds);

    // Sums every ripple's brightness into `field` (cols x rows, row-major).
    void renderRippleField (const std::vector<GridRipple>& ripples, int cols, int rows, std::vector<float>& field);

    // A frame value 0..1 as a level 0..15, rounding halves away from zero.
    uint32_t frameLevel (float value) noexcept;

    // A summed ripple brightness as a level 0..6.
    uint32_t rippleLevel (float value) noexcept;

    // target = max (frame level, ripple level), per cell. All three hold the
    // same number of cells.
    void combineLevels (const std::vector<float>& frame, const std::vector<float>& rippleField,
                        std::vector<uint32_t>& target);

    // Visits the 8 x 8 quads row of quads by row of quads, left to right, and
    // hands every quad with a cell whose target differs from what was sent to
    // send (x0, y0, levels[64]), positions outside the grid as 0. Only a quad
    // that send accepts (returns true) counts as sent.
    template <typename SendQuad>
    void sendChangedQuads (int cols, int rows, const std::vector<uint32_t>& target, std::vector<uint32_t>& sent,
                           SendQuad&& send)
    {
        if (cols < 1 || rows < 1 || target.empty())
            return;

        for (int y0 = 0; y0 < rows; y0 += 8)
        {
            for (int x0 = 0; x0 < cols; x0 += 8)
            {
                bool changed = false;
                uint8_t levels[64] {};

                for (int r = 0; r < 8; ++r)
                {
                    for (int c = 0; c < 8; ++c)
                    {
                        const int x = x0 + c, y = y0 + r;
                        if (x >= cols || y >= rows)
                            continue;

                        const auto cell = static_cast<size_t> (y * cols + x);
                        levels[r * 8 + c] = static_cast<uint8_t> (target[cell]);
                        changed = changed || target[cell] != sent[cell];
                    }
                }

                if (! changed || ! send (x0, y0, static_cast<const uint8_t*> (levels)))
                    continue;

                for (int r = 0; r < 8 && y0 + r < rows; ++r)
                    for (int c = 0; c < 8 && x0 + c < cols; ++c)
                    {
                        const auto cell = static_cast<size_t> ((y0 + r) * cols + x0 + c);
                        sent[cell] = target[cell];
                    }
            }
        }
    }

    // The deadline after a tick: 16 ms on, unless the thread has fallen more
    // than 64 ms behind, in which case the schedule restarts from now rather
    // than firing the missed ticks back to back.
    Clock::time_point nextTickDeadline (Clock::time_point deadline, Clock::time_point now) noexcept;

    // Consecutive poll failures; the device counts as gone after at least
    // three of them spanning at least 250 ms.
    struct PollFailureWindow
    {
        static constexpr int minimumFailures = 3;
        static constexpr int64_t minimumSpanMs = 250;

        int count = 0;
        Clock::time_point firstFailure {};

        // Counts one failure at `now`; true when the window is exceeded.
        // elapsedMs receives the whole milliseconds since the first failure.
        bool recordFailure (Clock::time_point now, int64_t& elapsedMs) noexcept;
        void reset() noexcept { count = 0; }
    };
} // namespace gridframe

} // namespace kelo
