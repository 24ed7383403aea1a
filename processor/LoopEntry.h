#pragma once

// One loop of the processor's loop list: its engine handle, its loop number
// and the two audio buffers the engine records into and plays from. The
// engine keeps raw pointers to the buffers; moving an entry (sorting,
// erasing others) keeps the vectors' heap storage where it is.

#include "EngineTypes.h"

#include <cstdint>
#include <vector>

namespace kelo
{

struct LoopEntry
{
    VoiceHandle handle;
    uint8_t loopNumber = 0;
    std::vector<double> audioL;
    std::vector<double> audioR;
    uint32_t midiChannelMode = 0;
    uint32_t noteMode = 0;
    bool thresholdArmed = false;
    // The play state a restore commanded, until a block has let the engine
    // take the command and report it (-1: none). A save made before that
    // block stores this instead of the engine's stale report.
    int8_t commandedPlayState = -1;
};

// List order: ascending loop number, ties by ascending slot index.
inline bool loopListOrder (const LoopEntry& a, const LoopEntry& b) noexcept
{
    if (a.loopNumber != b.loopNumber)
        return a.loopNumber < b.loopNumber;
    return a.handle.index < b.handle.index;
}

} // namespace kelo
