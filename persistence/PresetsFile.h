#pragma once

// presets.json in the settings directory: loading always gives the 16 slots
// (defaults wherever the file gives nothing usable), saving rewrites the
// whole file atomically. Both log to the framework's logger under
// "[presets]". Message thread.

#include "PresetsDocument.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace kelo
{

// The file in a settings folder.
juce::File presetsFileIn (const juce::File& settingsFolder);

std::vector<PresetSlot> loadPresetsFile (const juce::File& file);

// False when the file could not be written (logged, and said in reason when
// given); it then keeps its previous contents.
bool savePresetsFile (const juce::File& file, const std::vector<PresetSlot>& slots, std::string* reason = nullptr);

} // namespace kelo
