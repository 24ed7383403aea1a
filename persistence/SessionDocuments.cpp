/*
 * Builds and reads the session global document and each loop's "ui" object. The global writer and
 * reader walk the same key table for the level and reverb numbers, so both keep one order. The
 * reader lays the document's keys over the caller's values, limits modes, the threshold and the
 * selections, and moves selections taken from older layouts. The loop functions hand the settings
 * keys to the shared LoopSettings reader and writer in their session form. fallbackLoopUi and
 * completeLoopUi build or patch the object each exported loop must have.
 */
#include "SessionDocuments.h"

#include "LoopSettingsKeys.h"

#include <algorithm>

namespace kelo
{
namespace
{

// Pairs a JSON key with a pointer to the PresetGlobals field it holds, so one table drives both
// the writer and the reader; a row added here is written and read alike.
struct SessionNumberKey
{
    const char* key;
    double PresetGlobals::* member;
};

// The number keys written after the two flags and the threshold, in order.
const SessionNumberKey levelAndReverbKeys[] = {
    { "inputDb", &PresetGlobals::inputDb },
    { "dryDb", &PresetGlobals::dryDb },
    { "wetDb", &PresetGlobals::wetDb },
    { "reverbPredelayMs", &PresetGlobals::reverbPredelayMs },
    { "reverbInputAmountPercent", &PresetGlobals::reverbInputAmountPercent },
    { "reverbInputLowpassHz", &PresetGlobals::reverbInputLowpassHz },
    { "reverbInputHighpassHz", &PresetGlobals::reverbInputHighpassHz },
    { "reverbDampingHz", &PresetGlobals::reverbDampingHz },
    { "reverbModFrequencyHz", &PresetGlobals::reverbModFrequencyHz },
    { "reverbModDepthMs", &PresetGlobals::reverbModDepthMs },
    { "reverbShimmerPercent", &PresetGlobals::reverbShimmerPercent },
};

// A grid document of any other type (null, array, number) is written as an empty object.
Json objectOrEmpty (const Json& value)
{
    return value.is_object() ? value : Json::object();
}

} // namespace

Json writeSessionGlobal (const SessionGlobalValues& values, const Json& gridPatterns, const Json& tileAssignments)
{
    const auto& g = values.globals;
    Json document = Json::object();
    // Derived from the mode: true for any mode other than 0, for readers that know only the flag.
    document["quantizeLoopLength"] = g.lengthQuantizeMode != 0;
    // A mode above 6 is written as 6, the highest the reader accepts.
    document["lengthQuantizeMode"] = std::min<int> (g.lengthQuantizeMode, 6);
    document["rateScaleMode"] = std::min<int> (g.rateScaleMode, 3);
    document["quantizeBpm"] = g.quantizeBpm;
    document["gridPatternsByTile"] = objectOrEmpty (gridPatterns);
    document["monomeLoopAssignmentsByTile"] = objectOrEmpty (tileAssignments);
    document["recordChainEnabled"] = g.recordChainEnabled;
    document["autoTruncationEnabled"] = g.autoTruncationEnabled;
    document["recordThresholdDb"] = g.recordThresholdDb;
    for (const auto& field : levelAndReverbKeys)
        document[field.key] = g.*field.member;
    document["selectedGlobalParameter"] = values.selectedGlobalParameter;
    document["selectedLoopParameter"] = values.selectedLoopParameter;
    document["loopMode"] = values.loopMode;
    return document;
}

bool readSessionGlobal (const Json& document, SessionGlobalValues& values, SessionGridDocuments& grid)
{
    if (! document.is_object())
        return false;

    auto& g = values.globals;
    // A present but out-of-range or mistyped mode keeps the caller's mode, limited to 6. With no
    // mode key, only the older flag counts: true gives mode 3, false or missing gives 0, whatever
    // the caller held.
    if (const auto* mode = jsonMember (document, "lengthQuantizeMode"))
        g.lengthQuantizeMode = static_cast<uint8_t> (jsonInteger (mode, 0, 6).value_or (std::min<int> (g.lengthQuantizeMode, 6)));
    else
        g.lengthQuantizeMode = jsonBool (jsonMember (document, "quantizeLoopLength")).value_or (false) ? 3 : 0;
    // Missing, mistyped or outside 0..3 resets the mode to 0 rather than keeping the caller's.
    g.rateScaleMode = static_cast<uint8_t> (jsonInteger (jsonMember (document, "rateScaleMode"), 0, 3).value_or (0));
    g.quantizeBpm = jsonNumberOr (document, "quantizeBpm", g.quantizeBpm);

    const auto* patterns = jsonMember (document, "gridPatternsByTile");
    const auto* assignments = jsonMember (document, "monomeLoopAssignmentsByTile");
    // Taken as they are, of any type; a missing key gives null, which clears the caller's grid
    // document.
    grid.gridPatterns = patterns != nullptr ? *patterns : Json();
    grid.tileAssignments = assignments != nullptr ? *assignments : Json();

    g.recordChainEnabled = jsonBoolOr (document, "recordChainEnabled", g.recordChainEnabled);
    g.autoTruncationEnabled = jsonBoolOr (document, "autoTruncationEnabled", g.autoTruncationEnabled);
    // Kept as a pointer because whether the key exists also decides the row migration below.
    const auto* threshold = jsonMember (document, "recordThresholdDb");
    // Limited to -120..0 dB: a stored 6 becomes 0.
    g.recordThresholdDb = std::clamp (jsonNumberOr (threshold, g.recordThresholdDb), -120.0, 0.0);
    // These eleven numbers take any value; a missing key keeps the caller's.
    for (const auto& field : levelAndReverbKeys)
        g.*field.member = jsonNumberOr (document, field.key, g.*field.member);

    // The record threshold row was inserted at row 3: older documents (which
    // lack its key) select the row after it.
    auto row = jsonInteger (jsonMember (document, "selectedGlobalParameter"), INT32_MIN, INT32_MAX)
                   .value_or (values.selectedGlobalParameter);
    // For example, an older document selecting row 5 now selects 6, while row 2 stays 2; an old 18
    // becomes 19 and is then limited back to 18.
    if (threshold == nullptr && row >= 3)
        ++row;
    // Read over the whole int32 range so a stray value is limited here instead of rejected: -4
    // gives 0.
    values.selectedGlobalParameter = static_cast<uint32_t> (std::clamp<int64_t> (row, 0, lastGlobalParameterRow));

    const auto parameter = jsonInteger (jsonMember (document, "selectedLoopParameter"), INT32_MIN, INT32_MAX)
                               .value_or (values.selectedLoopParameter);
    values.selectedLoopParameter = static_cast<uint32_t> (std::clamp<int64_t> (parameter, 0, lastLoopParameter));
    // True for any object, however many keys were missing or out of range.
    return true;
}

//==============================================================================

Json writeLoopUi (const LoopSettings& settings, const LoopUiTransport& transport)
{
    Json ui = Json::object();
    // The order written gives the key order the header lists: settings scalars, the number, the
    // input percents, then transport.
    writeLoopSettingsScalars (ui, settings, LoopSettingsDocument::session);
    ui["loopNumber"] = transport.loopNumber;
    writeLoopInputPercents (ui, settings, LoopSettingsDocument::session);
    ui["isPlaying"] = transport.playing;
    ui["isRecording"] = transport.recording;
    return ui;
}

void readLoopUi (const Json& ui, LoopSettings& settings) noexcept
{
    readLoopSettings (ui, LoopSettingsDocument::session, settings);
}

LoopSettings archiveLoopSettings (const Json& ui, bool firstEntry) noexcept
{
    LoopSettings settings;
    // Only the default: a "midiChannelMode" key in the object overrides it.
    settings.midiChannelMode = firstEntry ? 1u : 0u;
    readLoopSettings (ui, LoopSettingsDocument::session, settings);
    // The processor takes any frequency; only the editor holds notes.
    settings.tapeBassFrequencyHz = jsonNumberOr (ui, "tapeBassFrequencyHz", LoopSettings {}.tapeBassFrequencyHz);
    return settings;
}

uint32_t migrateSelectedLoopParameter (const Json& loopUiByKey, uint32_t selected) noexcept
{
    int64_t parameter = selected;
    if (loopUiByKey.is_object())
    {
        // Any single loop's object holding "tapeStopMode" marks the whole document as current.
        const bool anyTapeStopMode = std::any_of (loopUiByKey.begin(), loopUiByKey.end(), [] (const Json& ui) {
            return jsonMember (ui, "tapeStopMode") != nullptr;
        });
        // Selection 9 becomes 10 in an older document; 8 stays. A value that is not an object
        // skips the move and is only limited.
        if (! anyTapeStopMode && parameter >= 9)
            ++parameter;
    }
    // Limited to the loop page, 0..46.
    return static_cast<uint32_t> (std::clamp<int64_t> (parameter, 0, lastLoopParameter));
}

Json fallbackLoopUi (const std::optional<EngineLoopFacts>& engine, uint32_t defaultMidiChannelMode, uint32_t loopNumber)
{
    LoopSettings settings;
    // With no engine report: length 0 s and rate 1.
    settings.loopLengthSeconds = engine ? engine->windowLengthSeconds : 0.0;
    settings.playbackRate = engine ? engine->playbackRate : 1.0;
    settings.midiChannelMode = defaultMidiChannelMode;
    // Transport is playing or recording only when the engine reported it.
    return writeLoopUi (settings, { loopNumber, engine && engine->playing, engine && engine->recording });
}

void completeLoopUi (Json& ui, uint32_t loopNumber, const std::optional<LoopSettings>& settings)
{
    if (! ui.is_object())
        ui = Json::object();
    // The number is always overwritten; the other two keys are added only when missing, so values
    // already there stay.
    ui["loopNumber"] = loopNumber;
    if (jsonMember (ui, "inputLivePercent") == nullptr)
        ui["inputLivePercent"] = settings ? settings->inputLivePercent : 100.0;
    if (jsonMember (ui, "loopInputPercentByLoopNumber") == nullptr)
        writeLoopInputPercents (ui, settings.value_or (LoopSettings {}), LoopSettingsDocument::session);
}

} // namespace kelo
