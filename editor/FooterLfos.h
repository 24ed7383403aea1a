#pragma once

// The arithmetic of shaping an LFO from the footer: its angle now, moving
// its period without a jump, moving its minimum or maximum, re-phasing it so
// that it passes a value now, and bringing it back after a drag paused it.
// Times are the editor's seconds; the LFO model is the processor's.

#include "ControlState.h"

namespace kelo
{

// now x 2 pi / max(period, 0.001) + phase.
double lfoAngle (const LfoState& lfo, double nowSeconds) noexcept;

// A new phase so that the LFO gives value (clamped into its range) at now,
// at whichever of the two angles with that value is closer to angle (the
// rising one on a tie). A range of zero width is left as it is.
void rephaseLfo (LfoState& lfo, double nowSeconds, double value, double angle) noexcept;

// The period moves by 0.1 s per step within [0.1, 120]; the phase follows
// so the angle at now does not jump.
void stepLfoPeriod (LfoState& lfo, double delta, double nowSeconds) noexcept;

// The minimum (moveMaximum false) or maximum moves by step x delta within
// [lo, hi], pushing the other bound along; then the LFO is re-phased to pass
// value at now from the angle it had.
void stepLfoBound (LfoState& lfo, bool moveMaximum, double delta, double step, double lo, double hi, double value,
                   double nowSeconds) noexcept;

// After a drag that paused it: the range grows to include value (within
// [lo, hi], at least one step wide), the LFO resumes at value on the rising
// side of its swing, and it is switched on.
void resumeLfoAfterGesture (LfoState& lfo, double value, double step, double lo, double hi, double nowSeconds) noexcept;

} // namespace kelo
