#pragma once

// One entry of a loop's head list as the editor, the grid and scripts see it:
// the active head, the inactive head, then one entry per sounding note.

#include <cstdint>

namespace kelo
{

enum class HeadRole : uint8_t
{
    active = 0,
    inactive = 1,
    note = 2,
};

struct HeadSnapshot
{
    HeadRole role = HeadRole::active;
    uint8_t state = 0; // HeadState
    double positionSeconds = 0.0;
    double windowPhase = 0.0;
    double rate = 0.0;
    double level = 0.0;
    uint8_t note = 0;
    uint8_t releasing = 0;
};

} // namespace kelo
