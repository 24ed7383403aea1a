#pragma once

// The two settings documents of a session archive: the session global
// document ("session_global.json": the footer's global values, its page
// selections and the grid documents) and each loop's "ui" object (the loop's
// settings, its number and its transport), with the readers' limits and the
// migrations of older documents. Plain C++ over the shared JSON reader's
// values: the importer's fuzzer and the sanitizer builds use it.
//
// Readers never fail on content: a missing or mistyped key keeps the value
// the caller holds, out-of-range numbers are limited, unknown keys are
// ignored, and a document that is not an object changes nothing.

#include "JsonDocument.h"
#include "LoopSettings.h"
#include "PresetsDocument.h"

#include <cstdint>
#include <optional>

namespace kelo
{

// The footer's 19 global rows and 47 loop parameters: the highest selection
// each page has.
constexpr int64_t lastGlobalParameterRow = 18;
constexpr int64_t lastLoopParameter = 46;

struct SessionGlobalValues
{
    PresetGlobals globals;              // the 17 global values the footer edits
    uint32_t selectedGlobalParameter = 0;
    uint32_t selectedLoopParameter = 0;
    bool loopMode = false;              // written only: a loop was selected
};

// The session global document, keys in the writer's order; the grid
// documents are embedded as they are (an empty object for a null one).
Json writeSessionGlobal (const SessionGlobalValues& values, const Json& gridPatterns, const Json& tileAssignments);

// Reads a session global document over values. The grid documents are the
// document's values, or null when it has none (which clears them). False,
// and nothing changed, when document is not an object.
struct SessionGridDocuments
{
    Json gridPatterns;
    Json tileAssignments;
};
bool readSessionGlobal (const Json& document, SessionGlobalValues& values, SessionGridDocuments& grid);

//==============================================================================
// A loop's "ui" object.

struct LoopUiTransport
{
    uint32_t loopNumber = 0; // 0: the processor gave the loop none
    bool playing = false;
    bool recording = false;
};

// The 32 setting keys from "pan" to "dawSyncEnabled", then "loopNumber",
// "loopInputPercentByLoopNumber", "isPlaying" and "isRecording".
Json writeLoopUi (const LoopSettings& settings, const LoopUiTransport& transport);

// The editor's reader: every setting key of ui over settings, the tape bass
// as the nearest note's frequency ("loopNumber", "isPlaying" and
// "isRecording" are not settings and change nothing).
void readLoopUi (const Json& ui, LoopSettings& settings) noexcept;

// The settings an archive's loop is recreated with: the defaults (the first
// loop of a manifest follows any MIDI channel) under the object's keys, the
// tape bass frequency taken as it is.
LoopSettings archiveLoopSettings (const Json& ui, bool firstEntry) noexcept;

// Documents from before the tape stop mode became loop parameter 9 have no
// "tapeStopMode" in any loop's object: their selected loop parameter 9 or
// above moves up by one. The result is limited to the loop page.
uint32_t migrateSelectedLoopParameter (const Json& loopUiByKey, uint32_t selected) noexcept;

// The object for a loop whose editor entry was not an object: default
// settings, except the engine's window length and head rate (when the engine
// reported the loop), the MIDI channel mode given, the number and transport.
struct EngineLoopFacts
{
    double windowLengthSeconds = 0.0;
    double playbackRate = 1.0;
    bool playing = false;
    bool recording = false;
};
Json fallbackLoopUi (const std::optional<EngineLoopFacts>& engine, uint32_t defaultMidiChannelMode, uint32_t loopNumber);

// What the exporter guarantees of every loop's object: "loopNumber" set, and
// "inputLivePercent" and "loopInputPercentByLoopNumber" added when missing,
// from the loop's settings (100 and 16 zeros when there are none). A value
// that is not an object is replaced by an empty object first.
void completeLoopUi (Json& ui, uint32_t loopNumber, const std::optional<LoopSettings>& settings);

} // namespace kelo
