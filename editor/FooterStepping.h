#pragma once

// The arithmetic of changing one footer value: key steps for each kind of
// parameter (loop lengths around the 2 s knee, semitone steps for
// frequencies, tenth-semitone and musical-scale steps for the rate, beat
// quanta), the key-repeat acceleration, and the values a vertical drag gives.

#include <cstdint>
#include <functional>

namespace kelo
{

// Steps of 1 ms up to the 2 s knee (clamped into [lo, hi]) and of 100 ms
// above it; lengths at or below the knee end on whole milliseconds.
double stepLoopLength (double value, int direction, int steps, double lo, double hi) noexcept;

// One semitone per call in the direction of delta; values not above 0 start at lo.
double stepFrequencySemitone (double value, double delta, double lo, double hi) noexcept;

// Semitone steps for a filter whose value offValue (or anything not above 0
// or not finite) means off: down from off lands on hi, up past hi is off.
double stepRecordKeepFrequency (double value, double delta, double offValue, double lo, double hi) noexcept;

// Rate scale mode 0: tenths of a semitone, linear hundredths near zero.
double stepRateTenthSemitone (double rate, double delta) noexcept;

// Rate scale modes 1 (major), 2 (minor) and 3 (intervals): scale degrees.
double stepRateOnScale (double rate, double delta, uint8_t rateScaleMode) noexcept;

// Beat quanta: q is the length quantum in seconds, 0 when lengths are not quantized.
double snapLoopLength (double seconds, double q) noexcept;
double snapResetEvery (double seconds, double q) noexcept;
double stepQuantizedLoopLength (double current, int direction, int steps, double q) noexcept;
double stepQuantizedResetEvery (double current, int direction, int steps, double q) noexcept;

// The number of steps in a delta: its magnitude, at least 1.
int stepCount (double delta) noexcept;

//==============================================================================
// Drag positions: 0 at the top of the drag area, 1 at the bottom.

double rateFromDragPosition (double position) noexcept;
double volumeFromDragPosition (double position) noexcept;
double loopLengthFromDragPosition (double position, double lo, double hi) noexcept;
double linearFromDragPosition (double position, double lo, double hi) noexcept;

//==============================================================================

// Held keys speed up: each press of one direction within 160 ms of the
// previous press adds a quarter to the factor, up to 8.
class KeyRepeatAcceleration
{
public:
    using Clock = std::function<double()>; // milliseconds

    explicit KeyRepeatAcceleration (Clock clockMs);

    double next (double base, int key);

private:
    Clock clock;
    int repeatKey = 0;
    int repeatCount = 0;
    double lastRepeatMs = 0.0;
};

} // namespace kelo
