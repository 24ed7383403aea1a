/*
 * Implements the preset slots' lifecycle over presets.json and ui-settings.json. loadPresets
 * replaces the slot vector from the file and resets the index. applyPreset clamps and posts a
 * slot's globals through the Editor, asks the processor to replace the loops, and remembers the
 * index only when that succeeds. savePresetToCurrentSlot captures the live setup into the slot and
 * restores the old slot when the file write fails. Each index into presetSlots goes through
 * wrapped, whose modulo needs a non-empty vector, so its callers handle the empty case first.
 */
#include "PresetStore.h"

#include "KELOProcessor.h"
#include "PresetsFile.h"
#include "SettingsDirectory.h"

#include <algorithm>
#include <cmath>

namespace kelo
{

PresetStore::PresetStore (KELOProcessor& p, Editor& e) : processor (p), editor (e)
{
    presetSlots.reserve (presetSlotCount);
}

PresetStore::PresetStore (KELOProcessor& p, Editor& e, const juce::File& folder)
    : processor (p), editor (e), settingsFolder (folder), uiSettings (folder)
{
    presetSlots.reserve (presetSlotCount);
}

juce::File PresetStore::presetsFile() const
{
    // Without a fixed folder, the settings directory is looked up on every call.
    return presetsFileIn (settingsFolder.value_or (getSettingsDirectory()));
}

int PresetStore::wrapped (int index) const noexcept
{
    // Requires a non-empty presetSlots, since n of 0 would divide by zero. C++'s % keeps the
    // dividend's sign, so index -1 with 16 slots gives -1, which is then shifted to 15.
    const int n = static_cast<int> (presetSlots.size());
    const int i = index % n;
    return i < 0 ? i + n : i;
}

void PresetStore::loadPresets()
{
    // The vector is replaced wholesale and the index reset, even when the previous index would
    // still be in range.
    presetSlots = loadPresetsFile (presetsFile());
    currentPresetIndex = 0;
}

bool PresetStore::savePresets (std::string* reason)
{
    return savePresetsFile (presetsFile(), presetSlots, reason);
}

void PresetStore::applyPreset (int index, bool persistIndex)
{
    if (presetSlots.empty())
    {
        // With no slots there is nothing to apply. The index resets, and 0 is remembered only when
        // persistIndex asks for it.
        currentPresetIndex = 0;
        if (persistIndex)
            uiSettings.saveLastPresetIndex (0);
        editor.repaint();
        return;
    }

    const int i = wrapped (index);
    const auto& slot = presetSlots[static_cast<size_t> (i)];
    juce::Logger::writeToLog ("[presets][debug] applying preset index=" + juce::String (i) + " name=\""
                              + juce::String (slot.name) + "\" loops=" + juce::String (slot.loops.size()));

    auto globals = slot.globals;
    // The globals are clamped on a copy, leaving the stored slot as read. quantizeBpm 120.5
    // becomes 120, 121.5 becomes 122, and 400 becomes 300.
    globals.recordThresholdDb = std::clamp (globals.recordThresholdDb, -120.0, 0.0);
    globals.quantizeBpm = std::nearbyint (std::clamp (globals.quantizeBpm, 1.0, 300.0)); // halves to even
    // The globals are posted before the loops are replaced, and they stay posted even when the
    // replacement fails.
    editor.setFooterGlobals (globals);
    editor.commitGlobalSettings();

    const std::vector<PresetLoopEntry> loops (slot.loops);
    juce::String messages;
    const bool replaced = processor.replaceLoopsFromPreset (loops, &messages);

    // The index moves to the slot even on failure; only the index remembered in ui-settings.json
    // waits for success.
    currentPresetIndex = i;
    if (replaced)
    {
        editor.loopsReplaced();
        if (persistIndex)
            uiSettings.saveLastPresetIndex (currentPresetIndex);
    }
    else
    {
        juce::Logger::writeToLog ("[presets] apply errors:\n" + messages);
    }
    editor.repaint();
}

PresetSlot PresetStore::capturePreset() const
{
    PresetSlot slot;
    slot.globals = editor.getFooterGlobals();

    for (const auto handle : processor.getLoopHandles())
    {
        const auto applied = processor.getAppliedLoopState (handle);
        // Handles without an applied state are left out, so a slot may hold fewer loops than are
        // running.
        if (! applied.has_value())
            continue;

        PresetLoopEntry entry;
        // 60 seconds is used when the engine does not report an ok status for the loop. Otherwise
        // the allocation is the buffer length, at least 0.005 s.
        entry.allocationSeconds = 60.0;
        const auto status = processor.getEngine().getLoopStatus (handle);
        if (status.status == EngineStatus::ok)
            entry.allocationSeconds = std::max (status.bufferSeconds, 0.005);
        entry.settings = *applied; // the ramp times are not part of a preset
        slot.loops.push_back (entry);
    }
    return slot;
}

bool PresetStore::savePresetToCurrentSlot (std::string* reason)
{
    if (presetSlots.empty())
    {
        if (reason != nullptr)
            *reason = "no preset slots";
        return false;
    }

    const int i = wrapped (currentPresetIndex);
    auto& slot = presetSlots[static_cast<size_t> (i)];
    // A copy of the old slot, so a failed write can bring memory back in line with the file.
    auto previous = slot;

    slot = capturePreset();
    // The name is always the one generated for the slot's index.
    slot.name = presetSlotName (static_cast<unsigned> (i));

    if (! savePresets (reason))
    {
        slot = std::move (previous); // memory matches the file again
        return false;
    }

    currentPresetIndex = i;
    uiSettings.saveLastPresetIndex (i);
    editor.repaint();
    return true;
}

void PresetStore::stepPreset (int delta)
{
    if (delta == 0)
        return;

    if (presetSlots.empty())
    {
        currentPresetIndex = 0;
        // Unlike applyPreset's empty case, this always remembers index 0.
        uiSettings.saveLastPresetIndex (0);
        editor.repaint();
        return;
    }

    const int n = static_cast<int> (presetSlots.size());
    // With the current index out of range, a step backward starts at the last slot and a step
    // forward at the first. For example, index 20 of 16 with delta -1 applies slot 15.
    int target = delta < 0 ? n - 1 : 0;
    if (currentPresetIndex >= 0 && currentPresetIndex < n)
        target = wrapped (static_cast<int> ((static_cast<int64_t> (currentPresetIndex) + delta) % n));
    applyPreset (target, true);
}

void PresetStore::selectAtStartup()
{
    loadPresets();
    const int index = uiSettings.loadLastPresetIndex();
    const bool autoApply = processor.consumeStartupPresetAutoApply();
    // A remembered index outside the loaded slots is never applied.
    const bool valid = index >= 0 && index < static_cast<int> (presetSlots.size());

    if (autoApply && valid)
    {
        juce::Logger::writeToLog ("[lifecycle] startup preset applying index=" + juce::String (index));
        applyPreset (index, false);
        return;
    }

    juce::Logger::writeToLog (juce::String ("[lifecycle] startup preset skipped; selecting init patch index=0 (")
                              + (valid ? "last preset retained on disk only" : "no valid saved preset") + ")");
    // When nothing is applied, the store shows slot 0 and leaves the remembered index on disk
    // untouched.
    currentPresetIndex = 0;
}

juce::String PresetStore::getCurrentPresetName() const
{
    if (currentPresetIndex >= 0 && currentPresetIndex < static_cast<int> (presetSlots.size()))
        return juce::String (presetSlots[static_cast<size_t> (currentPresetIndex)].name);
    // An out-of-range index, e.g. one set from the parameter while fewer slots are loaded, falls
    // back to slot 0's generated name.
    return presetSlotName (0);
}

void PresetStore::setCurrentPresetIndexFromParameter (double value) noexcept
{
    // std::round sends halves away from zero, so 3.5 gives 4. 15.7 rounds to 16 and is limited to
    // 15, and NaN gives 0. The limit comes from presetSlotCount, not from the number of slots
    // loaded.
    currentPresetIndex = static_cast<int> (saturatingTruncate (std::round (value), 0, static_cast<int64_t> (presetSlotCount) - 1));
}

} // namespace kelo
