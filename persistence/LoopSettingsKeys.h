#pragma once

// The one table from a loop's settings (LoopSettings) to the key each
// document stores them under, and the limits each document's reader applies.
// Three documents carry loop settings: the host state chunk's global state
// document ("tapeBassFrequency", camelCase), a session archive's per-loop
// "ui" object ("tapeBassFrequencyHz", camelCase) and presets.json
// ("tape_bass_frequency_hz", snake_case). Their readers and writers all go
// through here, so a field added to LoopSettings is added once.
//
// Plain C++ over the shared JSON reader's values: the sanitizer builds and
// the fuzzers use it.

#include "JsonDocument.h"
#include "LoopSettings.h"

#include <array>
#include <cstdint>

namespace kelo
{

enum class LoopSettingsDocument : uint8_t
{
    state,   // the global state document of the host state chunk
    session, // a session archive's per-loop "ui" object
    presets, // a loop object of presets.json
};

struct LoopSettingsField
{
    enum class Kind : uint8_t
    {
        number,        // a double, taken as is
        cutoff,        // a double: 0 (off) when not above 0 or not finite, else 20..20000 Hz
        percent,       // a double limited to 0..100
        tapeBass,      // a double in Hz; the session document holds it as a note number
        mode,          // a u32 enumeration: truncated toward zero, limited per document
        flag,          // a boolean, taken only from a JSON boolean
        inputPercents, // the 16 loop-input shares, each limited to 0..100
    };

    Kind kind;
    double LoopSettings::* number = nullptr;  // number, cutoff, percent, tapeBass
    uint32_t LoopSettings::* mode = nullptr;  // mode
    bool LoopSettings::* flag = nullptr;      // flag
    std::array<const char*, 3> keys {};       // by LoopSettingsDocument
    std::array<uint32_t, 3> modeLimits {};    // a mode's highest value, by document

    const char* key (LoopSettingsDocument document) const noexcept { return keys[static_cast<size_t> (document)]; }
};

constexpr size_t loopSettingsFieldCount = 33;

// Every field of LoopSettings in its declaration order, which is also the
// order every document writes them in.
const std::array<LoopSettingsField, loopSettingsFieldCount>& loopSettingsFields() noexcept;

// Reads the document's keys from object over settings: a missing or
// mistyped key keeps the value it has, a value read is limited as the
// document's reader limits it. Nothing happens when object is not an object.
void readLoopSettings (const Json& object, LoopSettingsDocument document, LoopSettings& settings) noexcept;

// Writes every field but the loop-input shares under the document's keys, in
// field order, then (writeLoopInputPercents) the 16 shares: the documents
// place keys of their own between the two (the session's "loopNumber").
void writeLoopSettingsScalars (Json& object, const LoopSettings& settings, LoopSettingsDocument document);
void writeLoopInputPercents (Json& object, const LoopSettings& settings, LoopSettingsDocument document);
void writeLoopSettings (Json& object, const LoopSettings& settings, LoopSettingsDocument document);

// The limits themselves, for code that edits the same values elsewhere.
double limitCutoffHz (double hz) noexcept;
double limitPercent (double percent) noexcept;

// The session document's tape bass: the editor holds a note number, written
// as 440 * 2^((n - 69) / 12) Hz; read back, a frequency above 0 becomes
// round(12 * log2(hz / 440) + 69) (ties to even) limited to 0..127, anything
// else note 36.
int tapeBassNoteFromHz (double hz) noexcept;
double tapeBassHzFromNote (int note) noexcept;

} // namespace kelo
