#pragma once

// The top bar's CPU figure: the processor's load smoothed per tick (rising
// quickly, falling slowly), and a shown percentage that walks toward the
// smoothed one by at most 1 per tick, so the figure never jumps.

namespace kelo
{

class CpuLoadMeter
{
public:
    // One tick with the processor's load in percent; true when the shown
    // percentage changed.
    bool update (double loadPercent) noexcept;

    int shown() const noexcept { return shownPercent; } // -1 before the first tick
    double smoothed() const noexcept { return smoothedPercent; }

private:
    double smoothedPercent = 0.0;
    bool started = false;
    int shownPercent = -1;
};

} // namespace kelo
