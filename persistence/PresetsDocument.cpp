/*
 * Converts between the presets JSON text and a fixed set of presetSlotCount preset slots. Reading
 * starts from default slots and parses the text; it fills each slot from the matching array
 * element through presetFromJson, which uses readGlobals and readLoop. Writing goes the other way
 * through presetToJson and globalsToJson. The globalNumbers table is the one key list shared by
 * reading and writing, so both always agree on the number fields.
 */
#include "PresetsDocument.h"

#include "LoopSettingsKeys.h"

#include <algorithm>
#include <cstdio>

namespace kelo
{
namespace
{

// Pairs a JSON key with the PresetGlobals field it fills. Reading and writing then loop over one
// table instead of naming each field twice.
struct GlobalNumberKey
{
    const char* key;
    double PresetGlobals::* member;
};

// The "global" object's number keys after the two modes and the two flags,
// in the order written.
const GlobalNumberKey globalNumbers[] = {
    { "record_threshold_db", &PresetGlobals::recordThresholdDb },
    { "quantize_bpm", &PresetGlobals::quantizeBpm },
    { "input_db", &PresetGlobals::inputDb },
    { "dry_db", &PresetGlobals::dryDb },
    { "wet_db", &PresetGlobals::wetDb },
    { "reverb_predelay_ms", &PresetGlobals::reverbPredelayMs },
    { "reverb_input_amount_percent", &PresetGlobals::reverbInputAmountPercent },
    { "reverb_input_lowpass_hz", &PresetGlobals::reverbInputLowpassHz },
    { "reverb_input_highpass_hz", &PresetGlobals::reverbInputHighpassHz },
    { "reverb_damping_hz", &PresetGlobals::reverbDampingHz },
    { "reverb_mod_frequency_hz", &PresetGlobals::reverbModFrequencyHz },
    { "reverb_mod_depth_ms", &PresetGlobals::reverbModDepthMs },
    { "reverb_shimmer_percent", &PresetGlobals::reverbShimmerPercent },
};

constexpr double defaultAllocationSeconds = 60.0;

// Each value absent from the object, or rejected by its check, keeps its PresetGlobals default.
PresetGlobals readGlobals (const Json& global)
{
    PresetGlobals globals;
    // A mode outside 0..6, or a missing one, reads as 0.
    globals.lengthQuantizeMode = static_cast<uint8_t> (jsonInteger (jsonMember (global, "length_quantize_mode"), 0, 6).value_or (0));
    globals.rateScaleMode = static_cast<uint8_t> (jsonInteger (jsonMember (global, "rate_scale_mode"), 0, 3).value_or (0));
    globals.recordChainEnabled = jsonBoolOr (global, "record_chain_enabled", false);
    globals.autoTruncationEnabled = jsonBoolOr (global, "auto_truncation_enabled", false);
    // The current member value is passed as the fallback, so a missing or mistyped key leaves the
    // struct's default in place.
    for (const auto& field : globalNumbers)
        globals.*field.member = jsonNumberOr (global, field.key, globals.*field.member);
    // Only the threshold is limited after reading, so +6 dB reads as 0 and -200 dB as -120.
    globals.recordThresholdDb = std::clamp (globals.recordThresholdDb, -120.0, 0.0);
    return globals;
}

Json globalsToJson (const PresetGlobals& globals)
{
    Json global = Json::object();
    // Caps the modes on writing: a stored mode of 9 is written as 6, which the reader accepts
    // again.
    global["length_quantize_mode"] = std::min<int> (globals.lengthQuantizeMode, 6);
    global["rate_scale_mode"] = std::min<int> (globals.rateScaleMode, 3);
    global["record_chain_enabled"] = globals.recordChainEnabled;
    global["auto_truncation_enabled"] = globals.autoTruncationEnabled;
    for (const auto& field : globalNumbers)
        global[field.key] = globals.*field.member;
    return global;
}

PresetLoopEntry readLoop (const Json& loop)
{
    PresetLoopEntry entry;
    const double seconds = jsonNumberOr (loop, "allocation_seconds", defaultAllocationSeconds);
    // A zero, negative or missing length falls back to 60 seconds, so every loop entry has a
    // positive allocation.
    entry.allocationSeconds = seconds > 0.0 ? seconds : defaultAllocationSeconds;
    readLoopSettings (loop, LoopSettingsDocument::presets, entry.settings);
    return entry;
}

} // namespace

std::string presetSlotName (unsigned slotIndex)
{
    char text[24];
    // Slot 0 gives "Preset 01" and slot 15 "Preset 16". The max keeps an index that wraps to 0 on
    // +1 at "Preset 01".
    std::snprintf (text, sizeof (text), "Preset %02u", std::max (slotIndex + 1u, 1u));
    return text;
}

std::vector<PresetLoopEntry> defaultPresetLoops()
{
    PresetLoopEntry loop;
    loop.allocationSeconds = defaultAllocationSeconds;
    loop.settings.midiChannelMode = 1;
    return { loop };
}

PresetSlot defaultPresetSlot (unsigned slotIndex)
{
    PresetSlot slot;
    slot.name = presetSlotName (slotIndex);
    slot.loops = defaultPresetLoops();
    return slot;
}

std::optional<PresetSlot> presetFromJson (const Json& preset, unsigned slotIndex)
{
    const auto* global = jsonMember (preset, "global");
    const auto* loops = jsonMember (preset, "loops");
    // Only structural faults reject a preset; bad values inside it fall back to defaults further
    // down.
    if (global == nullptr || ! global->is_object() || loops == nullptr || ! loops->is_array())
        return std::nullopt;

    PresetSlot slot;
    slot.name = presetSlotName (slotIndex);
    slot.globals = readGlobals (*global);
    slot.loops.reserve (loops->size());
    for (const auto& loop : *loops)
    {
        // A single non-object element rejects the whole preset, not just that loop.
        if (! loop.is_object())
            return std::nullopt;
        slot.loops.push_back (readLoop (loop));
    }
    return slot;
}

Json presetToJson (const PresetSlot& slot)
{
    Json preset = Json::object();
    preset["name"] = slot.name;
    preset["global"] = globalsToJson (slot.globals);

    Json loops = Json::array();
    for (const auto& entry : slot.loops)
    {
        Json loop = Json::object();
        loop["allocation_seconds"] = entry.allocationSeconds;
        writeLoopSettings (loop, entry.settings, LoopSettingsDocument::presets);
        loops.push_back (std::move (loop));
    }
    preset["loops"] = std::move (loops);
    return preset;
}

PresetsText readPresetsText (std::string_view text)
{
    PresetsText result;
    result.slots.reserve (presetSlotCount);
    // Every slot is filled with its default before parsing, so each return path gives
    // presetSlotCount usable slots.
    for (unsigned i = 0; i < presetSlotCount; ++i)
        result.slots.push_back (defaultPresetSlot (i));

    auto document = readJsonDocument (text);
    if (! document.ok() || ! document.value.is_array())
    {
        // Either the parser's own reason, or "not an array" when the JSON is valid but its root is
        // not an array.
        result.refusal = document.ok() ? std::string ("not an array") : document.reason();
        return result;
    }

    const auto& presets = document.value;
    result.arrayRoot = true;
    result.entries = presets.size();
    // With 20 entries, only the first 16 are read, entries is 20 and extraEntries is set.
    const auto count = std::min (presets.size(), presetSlotCount);
    for (unsigned i = 0; i < count; ++i)
    {
        auto slot = presetFromJson (presets[i], i);
        if (! slot.has_value())
        {
            result.malformed.push_back (i);
            continue;
        }
        // An empty loops array leaves the slot with one default loop, so a loaded slot never has
        // zero loops.
        if (slot->loops.empty())
            slot->loops = defaultPresetLoops();
        result.slots[i] = std::move (*slot);
    }
    result.extraEntries = presets.size() > presetSlotCount;
    return result;
}

std::string writePresetsText (const std::vector<PresetSlot>& slots)
{
    Json presets = Json::array();
    for (const auto& slot : slots)
        presets.push_back (presetToJson (slot));
    // An indent of -1 gives compact single-line output. The replace handler substitutes invalid
    // UTF-8 in strings rather than throwing.
    return presets.dump (-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace kelo
