#pragma once

// presets.json as values: the 16 preset slots, one preset object each, and
// the forgiving reader that turns any text into 16 usable slots. Plain C++
// (the fuzzer and the sanitizer builds use it); the file itself is read and
// written by PresetsFile.
//
// Reading never fails on content: a missing or mistyped value takes the
// slot's default, enumerations and percentages are limited, and only a
// structural fault (a preset that is not an object, "global" not an object,
// "loops" not an array of objects) rejects a preset, which keeps its default
// slot.

#include "JsonDocument.h"
#include "LoopSettings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo
{

constexpr size_t presetSlotCount = 16;

// The global values a preset keeps: the ones the editor's footer shows, named
// as the GlobalSettings fields they come from.
struct PresetGlobals
{
    uint8_t lengthQuantizeMode = 0; // 0..6
    uint8_t rateScaleMode = 0;      // 0..3
    bool recordChainEnabled = false;
    bool autoTruncationEnabled = false;
    double recordThresholdDb = -120.0;
    double quantizeBpm = 120.0;
    double inputDb = -6.0;
    double dryDb = -6.0;
    double wetDb = -6.0;
    double reverbPredelayMs = 0.0;
    double reverbInputAmountPercent = 100.0;
    double reverbInputLowpassHz = 18000.0;
    double reverbInputHighpassHz = 20.0;
    double reverbDampingHz = 6000.0;
    double reverbModFrequencyHz = 0.7;
    double reverbModDepthMs = 8.0;
    double reverbShimmerPercent = 0.0;
};

struct PresetSlot
{
    std::string name;
    PresetGlobals globals;
    std::vector<PresetLoopEntry> loops;
};

// "Preset 01" .. "Preset 16": every slot is named after its position.
std::string presetSlotName (unsigned slotIndex);

// What a slot holds before the file is read, and wherever the file gives
// nothing usable for it: one 60-second loop that follows any MIDI channel.
std::vector<PresetLoopEntry> defaultPresetLoops();
PresetSlot defaultPresetSlot (unsigned slotIndex);

// One preset; empty for a malformed one. The loop list may be empty. The
// slot is named after slotIndex ("name" is not read).
std::optional<PresetSlot> presetFromJson (const Json& preset, unsigned slotIndex);
Json presetToJson (const PresetSlot& slot);

// The slots read from the file's text, and what the reader met on the way.
struct PresetsText
{
    std::vector<PresetSlot> slots;   // always presetSlotCount
    bool arrayRoot = false;          // false: every slot is a default
    std::string refusal;             // why the text could not be read, when it could not
    size_t entries = 0;              // elements of the root array
    std::vector<unsigned> malformed; // slot indices of rejected presets, ascending
    bool extraEntries = false;       // more than presetSlotCount elements
};

PresetsText readPresetsText (std::string_view text);

// The slots as one line of JSON (no line break anywhere).
std::string writePresetsText (const std::vector<PresetSlot>& slots);

} // namespace kelo
