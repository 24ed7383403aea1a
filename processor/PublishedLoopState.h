#pragma once

// The processor's copy of its loop list, applied loop states and global
// values for readers on other threads (the editor, the scripting bridge).
// The live tables belong to the audio block, or to a thread that suspended
// processing; whoever owns them publishes this copy after changing them, and
// readers never see a table that is being changed.

#include "ControlState.h"
#include "EngineTypes.h"
#include "LoopEntry.h"
#include "LoopSettings.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace kelo
{

// A loop of the list without its audio.
struct PublishedLoopEntry
{
    VoiceHandle handle;
    uint8_t loopNumber = 0;
    uint32_t midiChannelMode = 0;
    uint32_t noteMode = 0;
    bool thresholdArmed = false;
};

inline PublishedLoopEntry publishedEntryOf (const LoopEntry& entry) noexcept
{
    return { entry.handle, entry.loopNumber, entry.midiChannelMode, entry.noteMode, entry.thresholdArmed };
}

struct PublishedLoopState
{
    std::vector<PublishedLoopEntry> loops;                       // list order
    std::vector<std::pair<uint64_t, AppliedLoopState>> applied;  // by loop key, the listed loops first
    GlobalParameters globals;

    const PublishedLoopEntry* findLoop (VoiceHandle loop) const noexcept
    {
        for (const auto& entry : loops)
            if (entry.handle == loop)
                return &entry;
        return nullptr;
    }

    const AppliedLoopState* findApplied (uint64_t key) const noexcept
    {
        for (const auto& [k, state] : applied)
            if (k == key)
                return &state;
        return nullptr;
    }
};

} // namespace kelo
