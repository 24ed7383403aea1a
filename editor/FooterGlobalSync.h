#pragma once

// Keeping the footer's global values and global LFOs in step with what the
// processor publishes, once per editor tick. Each copy reports whether it
// changed anything, so the editor repaints only then.

#include "EditorLoopControls.h"

namespace kelo
{

// The 17 global values: real values replaced when they differ by more than
// 1e-6 (the tempo rounded to a whole BPM first), modes and switches when
// unequal. True when any was replaced.
bool syncGlobalValues (const GlobalParameters& from, FooterGlobalValues& to) noexcept;

// The LFO slots of the global ids 47..65, each copied when its switches
// differ or a range, period or phase differs by more than 1e-9.
bool syncGlobalLfos (const GlobalSettings& from, std::array<LfoState, parameterIdCount>& to) noexcept;

} // namespace kelo
