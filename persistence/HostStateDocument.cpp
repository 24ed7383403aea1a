/*
 * Turns the control state into the global state JSON and reads such a document back into one
 * queued replacement of that state. The field tables pair each JSON key with a settings patch
 * member and the processor's live parameter, so writing and reading walk the same lists in the
 * same order. Writing starts from the published control state and a given loop list and records
 * the selection both by list position and by loop number. Reading parses, remaps old global LFO
 * slots by schema version, and finds each loop by number, else by position. Because of that
 * lookup, the loops must already exist before a document is applied.
 */
#include "HostStateDocument.h"

#include "KELOProcessor.h"
#include "LoopSettingsVar.h"

#include <algorithm>
#include <cmath>

namespace kelo
{
namespace
{

using Object = juce::DynamicObject;

// The global number values from "inputDb" to "recordThresholdDb" without the
// two modes and the two flags, with the processor's current value of each.
struct GlobalNumberField
{
    const char* key;
    // The optional inside the patch: writing emits the key only when this is set, and reading
    // always sets it.
    std::optional<double> GlobalSettingsPatch::* member;
    // The live parameter a read falls back on when the document lacks the key.
    double GlobalParameters::* current;
};

const GlobalNumberField globalLevels[] = {
    { "inputDb", &GlobalSettingsPatch::inputDb, &GlobalParameters::inputDb },
    { "dryDb", &GlobalSettingsPatch::dryDb, &GlobalParameters::dryDb },
    { "wetDb", &GlobalSettingsPatch::wetDb, &GlobalParameters::wetDb },
};

// Kept apart from the levels so the two mode keys are written between them, preserving the key
// order within the object.
const GlobalNumberField globalTempoAndReverb[] = {
    { "lengthQuantizeBpm", &GlobalSettingsPatch::quantizeBpm, &GlobalParameters::quantizeBpm },
    { "reverbPredelayMs", &GlobalSettingsPatch::reverbPredelayMs, &GlobalParameters::reverbPredelayMs },
    { "reverbInputAmountPercent", &GlobalSettingsPatch::reverbInputAmountPercent, &GlobalParameters::reverbInputAmountPercent },
    { "reverbInputLowpassHz", &GlobalSettingsPatch::reverbInputLowpassHz, &GlobalParameters::reverbInputLowpassHz },
    { "reverbInputHighpassHz", &GlobalSettingsPatch::reverbInputHighpassHz, &GlobalParameters::reverbInputHighpassHz },
    { "reverbDampingHz", &GlobalSettingsPatch::reverbDampingHz, &GlobalParameters::reverbDampingHz },
    { "reverbModFrequencyHz", &GlobalSettingsPatch::reverbModFrequencyHz, &GlobalParameters::reverbModFrequencyHz },
    { "reverbModDepthMs", &GlobalSettingsPatch::reverbModDepthMs, &GlobalParameters::reverbModDepthMs },
    { "reverbShimmerPercent", &GlobalSettingsPatch::reverbShimmerPercent, &GlobalParameters::reverbShimmerPercent },
};

struct GlobalFlagField
{
    const char* key;
    std::optional<bool> GlobalSettingsPatch::* member;
    bool GlobalParameters::* current;
};

const GlobalFlagField globalFlags[] = {
    { "recordChainEnabled", &GlobalSettingsPatch::recordChainEnabled, &GlobalParameters::recordChainEnabled },
    { "autoTruncationEnabled", &GlobalSettingsPatch::autoTruncationEnabled, &GlobalParameters::autoTruncationEnabled },
};

// Held on its own so it is written after the flags.
const GlobalNumberField recordThresholdField {
    "recordThresholdDb", &GlobalSettingsPatch::recordThresholdDb, &GlobalParameters::recordThresholdDb
};

//==============================================================================
// Writing.

juce::var lfoObject (int slot, const LfoState& lfo)
{
    // The returned var takes ownership of this reference-counted object.
    auto* object = new Object();
    // The slot is stored explicitly because unused slots are skipped, so array positions do not
    // match slot numbers.
    object->setProperty ("index", slot);
    object->setProperty ("enabled", lfo.enabled);
    object->setProperty ("initialized", lfo.initialized);
    object->setProperty ("min", lfo.min);
    object->setProperty ("max", lfo.max);
    object->setProperty ("period", lfo.period);
    object->setProperty ("phase", lfo.phase);
    return juce::var (object);
}

template <size_t N>
juce::var lfoArray (const std::array<LfoState, N>& lfos)
{
    juce::Array<juce::var> list;
    for (size_t slot = 0; slot < N; ++slot)
        if (lfos[slot].enabled || lfos[slot].initialized)
            list.add (lfoObject (static_cast<int> (slot), lfos[slot]));
    return juce::var (list);
}

void writeOptional (Object& object, const char* key, const std::optional<double>& value)
{
    // An unset value writes no key, so a later read falls back to the processor's live parameter.
    if (value.has_value())
        object.setProperty (key, *value);
}

juce::var globalObject (const GlobalSettings& globals)
{
    auto* object = new Object();
    for (const auto& field : globalLevels)
        writeOptional (*object, field.key, globals.*field.member);
    if (globals.lengthQuantizeMode.has_value())
        object->setProperty ("lengthQuantizeMode", static_cast<int> (*globals.lengthQuantizeMode));
    if (globals.rateScaleMode.has_value())
        object->setProperty ("rateScaleMode", std::min (static_cast<int> (*globals.rateScaleMode), 3));
    for (const auto& field : globalTempoAndReverb)
        writeOptional (*object, field.key, globals.*field.member);
    for (const auto& field : globalFlags)
        if ((globals.*field.member).has_value())
            object->setProperty (field.key, *(globals.*field.member));
    writeOptional (*object, recordThresholdField.key, globals.*recordThresholdField.member);
    // Written even when empty, so a reader always finds an array.
    object->setProperty ("lfos", lfoArray (globals.lfos));
    return juce::var (object);
}

juce::var loopObject (uint32_t loopNumber, const LoopControls& controls)
{
    auto* object = new Object();
    object->setProperty ("loopNumber", static_cast<int> (loopNumber));
    writeLoopSettings (*object, controls.settings, LoopSettingsDocument::state);
    object->setProperty ("lfos", lfoArray (controls.lfos));
    return juce::var (object);
}

//==============================================================================
// Reading.

// An LFO element's values over the slot's defaults.
LfoState readLfo (const Json& element)
{
    LfoState lfo;
    // Defaults for any missing key: off, min 0, max 1, period 2, phase 0.
    lfo.enabled = jsonBoolOr (element, "enabled", false);
    lfo.initialized = jsonBoolOr (element, "initialized", false);
    lfo.min = jsonNumberOr (element, "min", 0.0);
    lfo.max = jsonNumberOr (element, "max", 1.0);
    lfo.period = jsonNumberOr (element, "period", 2.0);
    lfo.phase = jsonNumberOr (element, "phase", 0.0);
    return lfo;
}

void readGlobals (const Json& global, int schemaVersion, const GlobalParameters& current, GlobalSettings& globals)
{
    const auto readNumber = [&] (const GlobalNumberField& field) {
        // An absent key takes the processor's live parameter, not the value in the published
        // patch.
        globals.*field.member = jsonNumberOr (global, field.key, current.*field.current);
    };

    for (const auto& field : globalLevels)
        readNumber (field);
    for (const auto& field : globalTempoAndReverb)
        readNumber (field);
    readNumber (recordThresholdField);
    // Safe to dereference because readNumber has just set it. For example, 120.5 becomes 121.
    globals.quantizeBpm = std::round (*globals.quantizeBpm); // halves away from zero

    // Changed only when the key is present, so otherwise the mode from the published settings is
    // kept. In contrast, rateScaleMode below becomes 0 when absent.
    if (const auto* mode = jsonMember (global, "lengthQuantizeMode"))
        globals.lengthQuantizeMode = static_cast<uint8_t> (saturatingTruncate (jsonNumberOr (mode, 0.0), 0, 6));
    globals.rateScaleMode = static_cast<uint8_t> (saturatingTruncate (jsonNumberOr (global, "rateScaleMode", 0.0), 0, 3));

    for (const auto& field : globalFlags)
        globals.*field.member = jsonBoolOr (global, field.key, current.*field.current);

    // Every slot is reset first, so a slot missing from the document loses its old LFO instead of
    // keeping it.
    globals.lfos.fill (LfoState {});
    if (const auto* lfos = jsonMember (global, "lfos"); lfos != nullptr && lfos->is_array())
    {
        for (const auto& element : *lfos)
        {
            if (! element.is_object())
                continue;
            // A missing index reads as -1. The remap leaves it negative, so the range check drops
            // the element.
            const auto index = saturatingTruncate (jsonNumberOr (element, "index", -1.0), -1, parameterIdCount);
            // For example, schema version 1 with slot 30 maps to slot 49.
            const int slot = remapGlobalLfoSlot (static_cast<int> (index), schemaVersion);
            if (slot >= 0 && slot < static_cast<int> (parameterIdCount))
                globals.lfos[static_cast<size_t> (slot)] = readLfo (element);
        }
    }
    globals.needsApply = true;
}

LoopControls readLoop (const Json& element, const LoopSettings& start)
{
    // Starts from the loop's current settings, so keys the element lacks keep their present
    // values.
    LoopControls controls (start);
    readLoopSettings (element, LoopSettingsDocument::state, controls.settings);

    if (const auto* lfos = jsonMember (element, "lfos"); lfos != nullptr && lfos->is_array())
    {
        for (const auto& lfo : *lfos)
        {
            const auto slot = jsonInteger (jsonMember (lfo, "index"), -1, loopParameterCount);
            // Elements without an index in range are skipped.
            if (slot.has_value() && *slot >= 0 && *slot < static_cast<int64_t> (loopParameterCount))
                controls.lfos[static_cast<size_t> (*slot)] = readLfo (lfo);
        }
    }

    controls.needsApply = true;
    return controls;
}

// The loop a document names by number (1 to 16, existing), else the loop at
// the element's position.
std::optional<VoiceHandle> findDocumentLoop (const KELOProcessor& processor, const Json* number, size_t position)
{
    // A number that names no existing loop falls back to the element's position. For example, the
    // third element goes to the third loop in the list.
    if (const auto n = jsonInteger (number, 0, 17))
        if (const auto loop = processor.findLoopByNumber (static_cast<int> (*n)))
            return loop;

    const auto& entries = processor.getLoopEntries();
    if (position < entries.size())
        return entries[position].handle;
    return std::nullopt;
}

std::optional<VoiceHandle> readSelection (const KELOProcessor& processor, const Json& root)
{
    // The written -1 values for "no selection" match neither lookup, so the result is nullopt.
    if (const auto n = jsonInteger (jsonMember (root, "activeLoopNumber"), 0, 17))
        if (const auto loop = processor.findLoopByNumber (static_cast<int> (*n)))
            return loop;

    const auto& entries = processor.getLoopEntries();
    const auto count = static_cast<int64_t> (entries.size());
    if (const auto position = jsonInteger (jsonMember (root, "activeLoopIndex"), -1, count); position.has_value() && *position >= 0 && *position < count)
        return entries[static_cast<size_t> (*position)].handle;
    return std::nullopt;
}

} // namespace

int remapGlobalLfoSlot (int slot, int schemaVersion) noexcept
{
    switch (schemaVersion)
    {
        // Each branch shifts only slots at or above the old boundary. For example, version 2 with
        // slot 43 becomes 47. Version 5, the highest the reader accepts, passes slots through
        // unchanged.
        case 1: return slot >= 28 ? slot + 19 : slot;
        case 2: return slot >= 43 ? slot + 4 : slot;
        case 3: return slot >= 45 ? slot + 2 : slot;
        case 4: return slot >= 46 ? slot + 1 : slot;
        default: return slot;
    }
}

juce::String buildGlobalStateJson (const KELOProcessor& processor)
{
    return buildGlobalStateJson (processor, processor.getPublishedLoopList());
}

juce::String buildGlobalStateJson (const KELOProcessor& processor, const std::vector<PublishedLoopEntry>& entries)
{
    const auto state = processor.getPublishedControlState();
    // An empty result is what encodeStateChunk reports as an empty global state.
    if (state == nullptr)
        return {};

    auto* root = new Object();
    // The var holds the root, so the object is freed on every return path.
    const juce::var document (root);
    root->setProperty ("schemaVersion", globalStateSchemaVersion);

    int activeIndex = -1;
    int activeNumber = -1;
    if (state->selectedLoop.has_value())
    {
        // If the selected loop is not in the given list, both fields stay -1.
        for (size_t i = 0; i < entries.size(); ++i)
        {
            if (entries[i].handle == *state->selectedLoop)
            {
                activeIndex = static_cast<int> (i);
                activeNumber = entries[i].loopNumber;
                break;
            }
        }
    }
    root->setProperty ("activeLoopIndex", activeIndex);
    root->setProperty ("activeLoopNumber", activeNumber);
    root->setProperty ("global", globalObject (state->globals));

    juce::Array<juce::var> loops;
    for (const auto& entry : entries)
    {
        const auto controls = state->loops.find (voiceHandleKey (entry.handle));
        // A loop with no controls still gets a null element, which keeps array positions aligned
        // with the loop list for the reader's position fallback. The reader skips non-object
        // elements.
        loops.add (controls == state->loops.end() ? juce::var() : loopObject (entry.loopNumber, controls->second));
    }
    root->setProperty ("loops", loops);

    // Not all on one line, with at most 15 decimal places per number.
    return juce::JSON::toString (document, false, 15);
}

void applyGlobalStateJson (KELOProcessor& processor, const juce::String& text)
{
    const auto utf8 = text.toStdString();
    const auto document = readJsonDocument (utf8);
    // A text that does not parse changes nothing.
    if (document.ok())
        applyGlobalStateDocument (processor, document.value);
}

void applyGlobalStateDocument (KELOProcessor& processor, const Json& root)
{
    if (! root.is_object())
        return;

    // A missing version is read as 1, and a version above 5 is read as 5.
    const int schemaVersion = static_cast<int> (saturatingTruncate (jsonNumberOr (root, "schemaVersion", 1.0), 1, globalStateSchemaVersion));

    const auto published = processor.getPublishedControlState();
    // Starting from the published settings keeps any field the reader leaves unset. When there is
    // no "global" object, the globals pass through unchanged.
    GlobalSettings globals = published != nullptr ? published->globals : GlobalSettings {};
    if (const auto* global = jsonMember (root, "global"); global != nullptr && global->is_object())
        readGlobals (*global, schemaVersion, processor.getGlobalParameters(), globals);

    LoopControlsMap loops;
    loops.reserve (loopTableReserve);
    if (const auto* elements = jsonMember (root, "loops"); elements != nullptr && elements->is_array())
    {
        for (size_t i = 0; i < elements->size(); ++i)
        {
            const auto& element = (*elements)[i];
            if (! element.is_object())
                continue;

            const auto loop = findDocumentLoop (processor, jsonMember (element, "loopNumber"), i);
            if (! loop.has_value())
                continue;

            const auto start = processor.getLoopSettings (*loop).value_or (LoopSettings {});
            // When two elements resolve to the same loop, the later one replaces the earlier.
            loops.insert_or_assign (voiceHandleKey (*loop), readLoop (element, start));
        }
    }

    // Only queued: the next application of pending control edits makes it live.
    processor.queueControlStateReplacement (readSelection (processor, root), globals, loops);
}

} // namespace kelo
