#pragma once

// LFO evaluation and phase alignment. LFOs run on the wall clock in seconds,
// so LFOs with equal period and phase stay in step.

#include "ControlState.h"

namespace kelo
{

// A sine between min and max (either order); the centre when the range is
// empty; 0 for an LFO never set up.
double evaluateLfo (const LfoState& lfo, double timeSeconds) noexcept;

// Sets the phase so the LFO yields value (clamped into its range) at now,
// continuing from the nearer of the two angles with that sine.
void alignLfoPhase (LfoState& lfo, double value, double nowSeconds) noexcept;

// 440 x 2^((note - 69) / 12) Hz.
double midiNoteToFrequency (int note) noexcept;

} // namespace kelo
