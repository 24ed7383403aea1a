#pragma once

// What must hold for any text found in presets.json or ui-settings.json: the
// readers never crash, always give 16 preset slots whose every value lies in
// the reader's limits, and what they give is written and read back as the
// same. The fuzz target aborts on a broken promise; the replay test runs the
// same checks over the kept files in every build.

#include "LoopSettingsKeys.h"
#include "PresetsDocument.h"
#include "UiSettingsDocument.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace kelo::test
{

inline std::string checkPresetLimits (const PresetSlot& slot)
{
    const auto& g = slot.globals;
    if (g.lengthQuantizeMode > 6 || g.rateScaleMode > 3)
        return "a global mode beyond its range";
    if (! (g.recordThresholdDb >= -120.0 && g.recordThresholdDb <= 0.0))
        return "a record threshold beyond -120..0 dB";
    if (slot.loops.empty())
        return "a slot without loops";

    for (const auto& loop : slot.loops)
    {
        const auto& s = loop.settings;
        if (! (loop.allocationSeconds > 0.0) || std::isinf (loop.allocationSeconds))
            return "an allocation length that is not a positive number";
        if (s.tapeStopMode > 3 || s.midiChannelMode > 17 || s.noteMode > 1 || s.recordMode > 1)
            return "a loop mode beyond its range";
        if (! (s.inputLivePercent >= 0.0 && s.inputLivePercent <= 100.0))
            return "a live input share beyond 0..100";
        for (const auto percent : s.loopInputPercentByLoopNumber)
            if (! (percent >= 0.0 && percent <= 100.0))
                return "a loop input share beyond 0..100";
        const auto cutoff = s.bufferKeepFilterCutoffHz;
        if (! (cutoff == 0.0 || (cutoff >= 20.0 && cutoff <= 20000.0)))
            return "a keep filter cut-off neither off nor within 20..20000 Hz";
    }
    return {};
}

inline std::string checkPresetsText (const std::string& text)
{
    const auto read = readPresetsText (text);
    if (read.slots.size() != presetSlotCount)
        return "not 16 slots";
    if (read.arrayRoot == ! read.refusal.empty())
        return "an array root with a refusal, or a refusal without one";
    if (read.extraEntries != (read.entries > presetSlotCount))
        return "extra entries reported wrongly";

    for (unsigned i = 0; i < presetSlotCount; ++i)
    {
        if (read.slots[i].name != presetSlotName (i))
            return "a slot not named after its position";
        if (auto problem = checkPresetLimits (read.slots[i]); ! problem.empty())
            return problem;
    }

    // The slots the text gave are written and read back as the same (the
    // default slots' round trip is a unit test; leaving them out keeps each
    // run small).
    std::vector<PresetSlot> given;
    for (unsigned i = 0; i < std::min (read.entries, presetSlotCount); ++i)
        if (std::find (read.malformed.begin(), read.malformed.end(), i) == read.malformed.end())
            given.push_back (read.slots[i]);
    const auto again = readPresetsText (writePresetsText (given));
    if (! again.arrayRoot || ! again.malformed.empty() || again.entries != given.size())
        return "written slots do not read back whole";
    for (size_t i = 0; i < given.size(); ++i)
    {
        auto back = again.slots[i];
        back.name = given[i].name; // named after its new position
        if (presetToJson (back) != presetToJson (given[i]))
            return "a written slot does not read back as the same";
    }
    return {};
}

inline std::string checkUiSettingsText (const std::string& text)
{
    bool invalid = false;
    const auto settings = readUiSettingsText (text, invalid);
    if (! settings.is_object() || (invalid && ! settings.empty()))
        return "the settings object is not an object, or an invalid text left members";

    lastPresetIndexFrom (settings);
    bool invalidHelp = false;
    const bool help = showHelpOnStartupFrom (settings, invalidHelp);
    if (invalidHelp && ! help)
        return "an invalid help flag that is not true";
    if (themeFrom (settings).theme > uiThemeSmile)
        return "a theme beyond the three";

    const auto written = writeUiSettingsText (settings);
    bool again = false;
    if (readUiSettingsText (written, again) != settings || again)
        return "settings do not read back as written";
    return {};
}

inline std::string checkSettingsFileInput (const uint8_t* data, std::size_t size)
{
    const std::string text (reinterpret_cast<const char*> (data), size);
    if (auto problem = checkPresetsText (text); ! problem.empty())
        return "presets: " + problem;
    if (auto problem = checkUiSettingsText (text); ! problem.empty())
        return "ui settings: " + problem;
    return {};
}

} // namespace kelo::test
