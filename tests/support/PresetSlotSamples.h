#pragma once

// Sixteen preset slots that differ from each other and from the defaults,
// so a test sees which slot was applied: slot i has input level -i dB and
// i % 3 + 1 short loops panned to i / 100.

#include "PresetsFile.h"

#include <vector>

namespace kelo::test
{

inline std::vector<PresetSlot> numberedPresetSlots()
{
    std::vector<PresetSlot> slots;
    for (unsigned i = 0; i < presetSlotCount; ++i)
    {
        auto slot = defaultPresetSlot (i);
        slot.globals.inputDb = -double (i);
        slot.loops.resize (i % 3 + 1);
        for (auto& loop : slot.loops)
        {
            loop.allocationSeconds = 0.5;
            loop.settings.loopLengthSeconds = 0.25;
            loop.settings.pan = i / 100.0;
        }
        slots.push_back (slot);
    }
    return slots;
}

} // namespace kelo::test
