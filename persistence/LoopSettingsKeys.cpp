/*
 * Holds the single field table that maps each LoopSettings member to its key in the state, session
 * and presets documents, and drives every read and write from it. readLoopSettings walks the table
 * once, looks each key up with jsonMember and dispatches on the field's kind: modes are truncated
 * and limited per document, flags are taken only from booleans, numbers pass through
 * limitedNumber, and the final entry fills the loop-input shares. The writers walk the same table
 * in the same order, so read and write keys always agree. writeLoopInputPercents takes its key
 * from the table's last entry.
 */
#include "LoopSettingsKeys.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelo
{
namespace
{

using Kind = LoopSettingsField::Kind;
using S = LoopSettings;

// Used as the state document's mode limit. Every u32 lies within jsonInteger's range 0..anyMode,
// so the state document keeps whatever value a mode holds.
constexpr uint32_t anyMode = std::numeric_limits<uint32_t>::max();

// A field with the same key in the two camelCase documents.
LoopSettingsField numberField (double S::* member, const char* camel, const char* snake, Kind kind = Kind::number)
{
    // The keys array follows LoopSettingsDocument's order (state, session, presets). Here the
    // state and session keys are the same.
    return { kind, member, nullptr, nullptr, { camel, camel, snake }, {} };
}

LoopSettingsField renamedNumber (double S::* member, const char* state, const char* session, const char* snake,
                                 Kind kind = Kind::number)
{
    // For fields whose state key differs from the session key, e.g. tapeBassFrequency against
    // tapeBassFrequencyHz.
    return { kind, member, nullptr, nullptr, { state, session, snake }, {} };
}

// The state document keeps any u32 a mode holds; the session and preset
// readers limit it to the mode's range.
LoopSettingsField modeField (uint32_t S::* member, const char* camel, const char* snake, uint32_t highest)
{
    // The limits by document are anyMode for state and highest for session and presets. For
    // example, tapeStopMode 7 read from a session becomes 3, while the state document keeps 7.
    return { Kind::mode, nullptr, member, nullptr, { camel, camel, snake }, { anyMode, highest, highest } };
}

// The entries are in the order every writer emits. inputPercents has to stay last because
// writeLoopInputPercents takes its key from fields.back(), and adding an entry also means raising
// loopSettingsFieldCount.
const std::array<LoopSettingsField, loopSettingsFieldCount> fields {
    numberField (&S::pan, "pan", "pan"),
    numberField (&S::volumeDb, "volumeDb", "volume_db"),
    numberField (&S::inputWriteGain, "inputWriteGain", "input_write_gain"),
    numberField (&S::bufferKeepGain, "bufferKeepGain", "buffer_keep_gain"),
    numberField (&S::bufferKeepFilterCutoffHz, "bufferKeepFilterCutoffHz", "buffer_keep_filter_cutoff_hz", Kind::cutoff),
    numberField (&S::loopStartSeconds, "loopStartSeconds", "loop_start_seconds"),
    numberField (&S::loopLengthSeconds, "loopLengthSeconds", "loop_length_seconds"),
    numberField (&S::playbackRate, "playbackRate", "playback_rate"),
    numberField (&S::fadeTimeSeconds, "fadeTimeSeconds", "fade_time_seconds"),
    numberField (&S::sendBus1, "sendBus1", "send_bus1"),
    numberField (&S::tapeBias, "tapeBias", "tape_bias"),
    numberField (&S::tapePregain, "tapePregain", "tape_pregain"),
    renamedNumber (&S::tapeBassFrequencyHz, "tapeBassFrequency", "tapeBassFrequencyHz", "tape_bass_frequency_hz", Kind::tapeBass),
    renamedNumber (&S::tapeBassBoostDb, "tapeBassBoost", "tapeBassBoostDb", "tape_bass_boost_db"),
    numberField (&S::tapeBassQ, "tapeBassQ", "tape_bass_q"),
    modeField (&S::tapeStopMode, "tapeStopMode", "tape_stop_mode", 3),
    renamedNumber (&S::postLowpassHz, "postLowpassFrequencyHz", "postLowpassHz", "post_lowpass_hz"),
    numberField (&S::postLowpassQ, "postLowpassQ", "post_lowpass_q"),
    renamedNumber (&S::postHighpassHz, "postHighpassFrequencyHz", "postHighpassHz", "post_highpass_hz"),
    numberField (&S::postHighpassQ, "postHighpassQ", "post_highpass_q"),
    numberField (&S::noteAttackSeconds, "noteAttackSeconds", "note_attack_seconds"),
    numberField (&S::noteDecaySeconds, "noteDecaySeconds", "note_decay_seconds"),
    numberField (&S::noteSustainLevel, "noteSustainLevel", "note_sustain_level"),
    numberField (&S::noteReleaseSeconds, "noteReleaseSeconds", "note_release_seconds"),
    numberField (&S::noteStartPercent, "noteStartPercent", "note_start_percent"),
    numberField (&S::resetEverySeconds, "resetEverySeconds", "reset_every_seconds"),
    numberField (&S::resetToPercent, "resetToPercent", "reset_to_percent"),
    modeField (&S::midiChannelMode, "midiChannelMode", "midi_channel_mode", 17),
    modeField (&S::noteMode, "noteMode", "note_mode", 1),
    modeField (&S::recordMode, "recordMode", "record_mode", 1),
    numberField (&S::inputLivePercent, "inputLivePercent", "input_live_percent", Kind::percent),
    { Kind::flag, nullptr, nullptr, &S::dawSyncEnabled, { "dawSyncEnabled", "dawSyncEnabled", "daw_sync_enabled" }, {} },
    { Kind::inputPercents, nullptr, nullptr, nullptr,
      { "loopInputPercentByLoopNumber", "loopInputPercentByLoopNumber", "loop_input_percent_by_loop_number" }, {} },
};

double limitedNumber (Kind kind, double value, LoopSettingsDocument document) noexcept
{
    switch (kind)
    {
        case Kind::cutoff: return limitCutoffHz (value);
        case Kind::percent: return limitPercent (value);
        case Kind::tapeBass:
            // Only the session document rounds tape bass to a note. For example, 100 Hz becomes
            // note round(43.35) = 43, which is written back as about 97.999 Hz. State and presets
            // keep the Hz as read.
            return document == LoopSettingsDocument::session ? tapeBassHzFromNote (tapeBassNoteFromHz (value)) : value;
        default: return value;
    }
}

void readInputPercents (const Json* inputs, LoopSettings& settings) noexcept
{
    if (inputs == nullptr || ! inputs->is_array())
        return;
    // Extra array entries are ignored, and a short array leaves the remaining slots untouched. A
    // non-number entry keeps its slot's value, so [50, "x", 150] sets slot 0 to 50 and slot 2 to
    // 100.
    const auto count = std::min (inputs->size(), settings.loopInputPercentByLoopNumber.size());
    for (size_t i = 0; i < count; ++i)
        if (const auto percent = jsonNumber (&(*inputs)[i]))
            settings.loopInputPercentByLoopNumber[i] = limitPercent (*percent);
}

} // namespace

const std::array<LoopSettingsField, loopSettingsFieldCount>& loopSettingsFields() noexcept
{
    return fields;
}

double limitCutoffHz (double hz) noexcept
{
    // Zero, negatives, NaN and infinities all mean off (0). Otherwise values are clamped: 5 Hz
    // becomes 20 and 30000 becomes 20000.
    if (! std::isfinite (hz) || hz <= 0.0)
        return 0.0;
    return std::clamp (hz, 20.0, 20000.0);
}

double limitPercent (double percent) noexcept
{
    // NaN becomes 0. Infinities clamp like any other value, so -inf gives 0 and +inf gives 100.
    return std::isnan (percent) ? 0.0 : std::clamp (percent, 0.0, 100.0);
}

int tapeBassNoteFromHz (double hz) noexcept
{
    // The test is written negated so that NaN, which fails every comparison, also gets note 36.
    if (! (hz > 0.0))
        return 36;
    // 440 Hz gives exactly 69. A huge hz saturates to 127 instead of overflowing the int.
    const double note = std::nearbyint (12.0 * std::log2 (hz / 440.0) + 69.0); // ties to even
    return static_cast<int> (saturatingTruncate (note, 0, 127));
}

double tapeBassHzFromNote (int note) noexcept
{
    return 440.0 * std::exp2 ((static_cast<double> (note) - 69.0) / 12.0); // as the processor computes a note's
}

void readLoopSettings (const Json& object, LoopSettingsDocument document, LoopSettings& settings) noexcept
{
    if (! object.is_object())
        return;

    for (const auto& field : fields)
    {
        // An absent key gives nullptr, which every branch below treats as missing.
        const auto* value = jsonMember (object, field.key (document));
        switch (field.kind)
        {
            case Kind::mode:
                // Example for a session noteMode (highest 1): 2.7 truncates to 2 and is limited to
                // 1, and -1 gives 0. A non-number keeps the old mode.
                if (const auto mode = jsonInteger (value, 0, field.modeLimits[static_cast<size_t> (document)]))
                    settings.*field.mode = static_cast<uint32_t> (*mode);
                break;
            case Kind::flag:
                // Only a JSON boolean counts; a 1 or a "true" keeps the current flag.
                settings.*field.flag = jsonBool (value).value_or (settings.*field.flag);
                break;
            case Kind::inputPercents:
                readInputPercents (value, settings);
                break;
            default:
                // The value a document leaves alone is limited as well: a
                // reader's result always lies in the field's range.
                settings.*field.number = limitedNumber (field.kind, jsonNumberOr (value, settings.*field.number), document);
                break;
        }
    }
}

void writeLoopSettingsScalars (Json& object, const LoopSettings& settings, LoopSettingsDocument document)
{
    for (const auto& field : fields)
    {
        const char* key = field.key (document);
        switch (field.kind)
        {
            // object[key] turns a null object into an object and overwrites an existing key where
            // it stands, so a rewritten document keeps its key order.
            case Kind::mode: object[key] = settings.*field.mode; break;
            case Kind::flag: object[key] = settings.*field.flag; break;
            case Kind::inputPercents: break;
            default: object[key] = settings.*field.number; break;
        }
    }
}

void writeLoopInputPercents (Json& object, const LoopSettings& settings, LoopSettingsDocument document)
{
    Json inputs = Json::array();
    for (const auto percent : settings.loopInputPercentByLoopNumber)
        inputs.push_back (percent);
    // The key comes from the table's last entry, the inputPercents field. The shares are written
    // as stored, without limiting.
    object[fields.back().key (document)] = std::move (inputs);
}

void writeLoopSettings (Json& object, const LoopSettings& settings, LoopSettingsDocument document)
{
    writeLoopSettingsScalars (object, settings, document);
    writeLoopInputPercents (object, settings, document);
}

} // namespace kelo
