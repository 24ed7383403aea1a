// The one table from a loop's settings to each document's keys: the keys and
// their order as each document stores them, round trips, and every limit a
// reader applies.

#include "JsonTestSupport.h"
#include "LoopSettingsKeys.h"
#include "LoopSettingsSamples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kelo
{
namespace
{

using Doc = LoopSettingsDocument;

using test::keysOf;
using test::parseJson;

using test::distinctLoopSettings;

// Equality is judged by writing both settings into the presets form and comparing the Json values,
// so it covers exactly the fields the key table writes.
bool sameSettings (const LoopSettings& a, const LoopSettings& b, LoopSettingsDocument document = Doc::presets)
{
    return test::loopSettingsObject (a, document) == test::loopSettingsObject (b, document);
}

// Every document writes the same 33 fields in the same position order and differs only in key
// spelling. The later index checks rely on that shared order.
TEST (LoopSettingsKeys, EachDocumentWritesItsOwnKeysInFieldOrder)
{
    const std::vector<std::string> state {
        "pan", "volumeDb", "inputWriteGain", "bufferKeepGain", "bufferKeepFilterCutoffHz", "loopStartSeconds",
        "loopLengthSeconds", "playbackRate", "fadeTimeSeconds", "sendBus1", "tapeBias", "tapePregain",
        "tapeBassFrequency", "tapeBassBoost", "tapeBassQ", "tapeStopMode", "postLowpassFrequencyHz", "postLowpassQ",
        "postHighpassFrequencyHz", "postHighpassQ", "noteAttackSeconds", "noteDecaySeconds", "noteSustainLevel",
        "noteReleaseSeconds", "noteStartPercent", "resetEverySeconds", "resetToPercent", "midiChannelMode", "noteMode",
        "recordMode", "inputLivePercent", "dawSyncEnabled", "loopInputPercentByLoopNumber",
    };
    // The session document reuses the state keys except at indices 12, 13, 16 and 18, which carry
    // unit suffixes.
    auto session = state;
    session[12] = "tapeBassFrequencyHz";
    session[13] = "tapeBassBoostDb";
    session[16] = "postLowpassHz";
    session[18] = "postHighpassHz";
    // The presets use snake_case and take unit suffixes at the same four indices as the session
    // document.
    const std::vector<std::string> presets {
        "pan", "volume_db", "input_write_gain", "buffer_keep_gain", "buffer_keep_filter_cutoff_hz", "loop_start_seconds",
        "loop_length_seconds", "playback_rate", "fade_time_seconds", "send_bus1", "tape_bias", "tape_pregain",
        "tape_bass_frequency_hz", "tape_bass_boost_db", "tape_bass_q", "tape_stop_mode", "post_lowpass_hz",
        "post_lowpass_q", "post_highpass_hz", "post_highpass_q", "note_attack_seconds", "note_decay_seconds",
        "note_sustain_level", "note_release_seconds", "note_start_percent", "reset_every_seconds", "reset_to_percent",
        "midi_channel_mode", "note_mode", "record_mode", "input_live_percent", "daw_sync_enabled",
        "loop_input_percent_by_loop_number",
    };

    const struct
    {
        Doc document;
        const std::vector<std::string>& keys;
    } cases[] = { { Doc::state, state }, { Doc::session, session }, { Doc::presets, presets } };

    const auto settings = distinctLoopSettings();
    for (const auto& c : cases)
    {
        Json object = Json::object();
        writeLoopSettings (object, settings, c.document);
        EXPECT_EQ (keysOf (object), c.keys);

        // Types as stored: modes as integers, the flag as a boolean, the
        // shares as an array of 16 numbers, the rest as numbers.
        EXPECT_TRUE (object[c.keys[15]].is_number_integer());
        // Index 31 is the sync flag, index 32 the per-loop input shares with one entry for each of
        // 16 loop numbers, and index 0 (pan) a floating-point number.
        EXPECT_TRUE (object[c.keys[31]].is_boolean());
        EXPECT_EQ (object[c.keys[32]].size(), 16u);
        EXPECT_TRUE (object[c.keys[0]].is_number_float());

        // Written, dumped, read again: the same settings.
        LoopSettings back;
        // Going through dump and parseJson makes the round trip include the text form of each
        // double, not just the in-memory Json.
        readLoopSettings (parseJson (object.dump()), c.document, back);
        // The comparison always uses the presets form, whatever document was written; on failure
        // the document's enum value is printed.
        EXPECT_TRUE (sameSettings (back, settings)) << int (c.document);
    }
}

// Splitting the write lets a caller put its own key between the scalars and the shares. 34 keys
// are the 32 scalars, loopNumber and the share array.
TEST (LoopSettingsKeys, ScalarsAndSharesCanBeWrittenApartWithAKeyBetween)
{
    Json object = Json::object();
    writeLoopSettingsScalars (object, distinctLoopSettings(), Doc::session);
    object["loopNumber"] = 3;
    writeLoopInputPercents (object, distinctLoopSettings(), Doc::session);
    const auto keys = keysOf (object);
    ASSERT_EQ (keys.size(), 34u);
    EXPECT_EQ (keys[31], "dawSyncEnabled");
    EXPECT_EQ (keys[32], "loopNumber");
    EXPECT_EQ (keys[33], "loopInputPercentByLoopNumber");
}

TEST (LoopSettingsKeys, EveryReaderLimitsItsValues)
{
    // The largest u32 as a double, which is where the state document's modes saturate.
    constexpr double maxU32 = std::numeric_limits<uint32_t>::max();
    // The session reader turns the stored Hz into the nearest clamped note and stores that note's
    // frequency. So 452 Hz comes back as note 69's pitch, 0 as note 36's and 100000 as note 127's;
    // the state and preset readers keep 452 as is.
    const auto bass = [] (int note) { return tapeBassHzFromNote (note); };
    const double start = -7.0; // what a number field holds before reading

    // A few cases turn on the double itself. 9007199254740993 is 2^53 + 1, which a double can't
    // hold, so it reads as 2^53. The state reader saturates -2^63 up to 0. A cut-off of 5 rises to
    // 20, but -1 means off and gives 0.
    const struct
    {
        Doc document;
        const char* member; // {"key": value}
        double expected;
        // Captureless lambdas convert to this plain function pointer, so each case can name the
        // field it checks.
        double (*field) (const LoopSettings&);
    } cases[] = {
        // The keep filter's cut-off: off at 0 and below, else 20..20000 Hz.
        { Doc::presets, R"("buffer_keep_filter_cutoff_hz": 5)", 20.0, [] (const LoopSettings& s) { return s.bufferKeepFilterCutoffHz; } },
        { Doc::presets, R"("buffer_keep_filter_cutoff_hz": 30000)", 20000.0, [] (const LoopSettings& s) { return s.bufferKeepFilterCutoffHz; } },
        { Doc::presets, R"("buffer_keep_filter_cutoff_hz": -1)", 0.0, [] (const LoopSettings& s) { return s.bufferKeepFilterCutoffHz; } },
        { Doc::state, R"("bufferKeepFilterCutoffHz": 5)", 20.0, [] (const LoopSettings& s) { return s.bufferKeepFilterCutoffHz; } },
        { Doc::session, R"("bufferKeepFilterCutoffHz": 1e300)", 20000.0, [] (const LoopSettings& s) { return s.bufferKeepFilterCutoffHz; } },
        // Live input share and loop-input shares: 0..100.
        { Doc::presets, R"("input_live_percent": 150)", 100.0, [] (const LoopSettings& s) { return s.inputLivePercent; } },
        { Doc::state, R"("inputLivePercent": -3)", 0.0, [] (const LoopSettings& s) { return s.inputLivePercent; } },
        { Doc::session, R"("inputLivePercent": 150)", 100.0, [] (const LoopSettings& s) { return s.inputLivePercent; } },
        // Modes: truncated toward zero; the session and preset readers limit
        // them to their ranges, the state document keeps any u32.
        { Doc::presets, R"("midi_channel_mode": 18)", 17.0, [] (const LoopSettings& s) { return double (s.midiChannelMode); } },
        { Doc::presets, R"("tape_stop_mode": -2)", 0.0, [] (const LoopSettings& s) { return double (s.tapeStopMode); } },
        { Doc::presets, R"("tape_stop_mode": 2.9)", 2.0, [] (const LoopSettings& s) { return double (s.tapeStopMode); } },
        { Doc::presets, R"("note_mode": 5)", 1.0, [] (const LoopSettings& s) { return double (s.noteMode); } },
        { Doc::presets, R"("record_mode": 1e300)", 1.0, [] (const LoopSettings& s) { return double (s.recordMode); } },
        { Doc::session, R"("midiChannelMode": 20)", 17.0, [] (const LoopSettings& s) { return double (s.midiChannelMode); } },
        { Doc::session, R"("tapeStopMode": -2)", 0.0, [] (const LoopSettings& s) { return double (s.tapeStopMode); } },
        { Doc::state, R"("midiChannelMode": 20)", 20.0, [] (const LoopSettings& s) { return double (s.midiChannelMode); } },
        { Doc::state, R"("recordMode": 1e300)", maxU32, [] (const LoopSettings& s) { return double (s.recordMode); } },
        { Doc::state, R"("noteMode": 18446744073709551615)", maxU32, [] (const LoopSettings& s) { return double (s.noteMode); } },
        { Doc::state, R"("tapeStopMode": -9223372036854775808)", 0.0, [] (const LoopSettings& s) { return double (s.tapeStopMode); } },
        // The session document's tape bass is a note number.
        { Doc::session, R"("tapeBassFrequencyHz": 65.40639132514966)", bass (36), [] (const LoopSettings& s) { return s.tapeBassFrequencyHz; } },
        { Doc::session, R"("tapeBassFrequencyHz": 452)", bass (69), [] (const LoopSettings& s) { return s.tapeBassFrequencyHz; } },
        { Doc::session, R"("tapeBassFrequencyHz": 0)", bass (36), [] (const LoopSettings& s) { return s.tapeBassFrequencyHz; } },
        { Doc::session, R"("tapeBassFrequencyHz": 100000)", bass (127), [] (const LoopSettings& s) { return s.tapeBassFrequencyHz; } },
        { Doc::state, R"("tapeBassFrequency": 452)", 452.0, [] (const LoopSettings& s) { return s.tapeBassFrequencyHz; } },
        { Doc::presets, R"("tape_bass_frequency_hz": 452)", 452.0, [] (const LoopSettings& s) { return s.tapeBassFrequencyHz; } },
        // Numbers are taken unlimited where no limit is stated, huge or not.
        { Doc::presets, R"("playback_rate": -1.7976931348623157e308)", -1.7976931348623157e308, [] (const LoopSettings& s) { return s.playbackRate; } },
        { Doc::state, R"("volumeDb": 9007199254740993)", 9007199254740992.0, [] (const LoopSettings& s) { return s.volumeDb; } },
        // A value of the wrong type keeps what the field held.
        { Doc::presets, R"("pan": "0.5")", start, [] (const LoopSettings& s) { return s.pan; } },
        { Doc::presets, R"("pan": true)", start, [] (const LoopSettings& s) { return s.pan; } },
        { Doc::state, R"("pan": null)", start, [] (const LoopSettings& s) { return s.pan; } },
        { Doc::session, R"("pan": [0.5])", start, [] (const LoopSettings& s) { return s.pan; } },
        { Doc::presets, R"("midi_channel_mode": "3")", 4.0, [] (const LoopSettings& s) { return double (s.midiChannelMode); } },
        { Doc::presets, R"("daw_sync_enabled": 1)", 1.0, [] (const LoopSettings& s) { return double (s.dawSyncEnabled); } },
        { Doc::presets, R"("daw_sync_enabled": false)", 0.0, [] (const LoopSettings& s) { return double (s.dawSyncEnabled); } },
        // A key of another document is not read.
        { Doc::presets, R"("playbackRate": 2)", start, [] (const LoopSettings& s) { return s.playbackRate; } },
        { Doc::state, R"("postLowpassHz": 500)", start, [] (const LoopSettings& s) { return s.postLowpassHz; } },
    };

    for (const auto& c : cases)
    {
        LoopSettings s;
        // These three fields start at -7, so a case expecting start proves the reader left the
        // field alone.
        s.pan = s.playbackRate = s.postLowpassHz = start;
        // Non-default starting values make kept values visible. With "3" the mode stays 4, and
        // with the number 1 sync stays true because only a real boolean is read, while false
        // clears it.
        s.midiChannelMode = 4;
        s.dawSyncEnabled = true;
        readLoopSettings (parseJson (std::string ("{") + c.member + "}"), c.document, s);
        EXPECT_EQ (c.field (s), c.expected) << c.member;
    }
}

// For each document, array entries are clamped to 0..100 in order. A non-number keeps that slot's
// 7, entries past 16 are ignored, a shorter array leaves the remaining slots, and a value that is
// not an array changes nothing.
TEST (LoopSettingsKeys, LoopInputSharesTakeTheFirstSixteenNumbersLimited)
{
    const struct
    {
        const char* array;
        std::vector<double> expected; // the first entries; the rest keep 7
    } cases[] = {
        { R"([150, -5, "40", 30])", { 100.0, 0.0, 7.0, 30.0 } },
        { R"([1, 2, 3])", { 1.0, 2.0, 3.0 } },
        { R"([1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20])",
          { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 } },
        { R"({"0": 5})", {} },
        { R"(12)", {} },
    };

    for (const auto& c : cases)
    {
        for (const auto document : { Doc::state, Doc::session, Doc::presets })
        {
            LoopSettings s;
            s.loopInputPercentByLoopNumber.fill (7.0);
            // The share array is the last field in the table, so back().key (document) yields each
            // document's spelling without repeating it here.
            const auto key = loopSettingsFields().back().key (document);
            readLoopSettings (parseJson (std::string ("{\"") + key + "\": " + c.array + "}"), document, s);
            for (size_t i = 0; i < s.loopInputPercentByLoopNumber.size(); ++i)
                EXPECT_EQ (s.loopInputPercentByLoopNumber[i], i < c.expected.size() ? c.expected[i] : 7.0) << c.array << " " << i;
        }
    }
}

// readLoopSettings reads members only from an object root. Arrays, null, numbers, strings and an
// array that holds an object all leave every field untouched.
TEST (LoopSettingsKeys, AnythingButAnObjectChangesNothing)
{
    const auto before = distinctLoopSettings();
    for (const char* text : { "[]", "null", "3", "\"pan\"", "[{\"pan\": 1}]" })
    {
        auto s = before;
        readLoopSettings (parseJson (text), Doc::presets, s);
        EXPECT_TRUE (sameSettings (s, before)) << text;
    }
}

// Notes round to the nearest and clamp to 0..127: 440 Hz gives 69 and 65.406... Hz gives 36. Zero,
// negative and NaN inputs give 36, while a tiny positive value lies far below note 0 and clamps to
// 0; infinity clamps to 127.
TEST (LoopSettingsKeys, TapeBassNotesRoundAndStayInRange)
{
    const struct
    {
        double hz;
        int note;
    } cases[] = {
        { 440.0, 69 }, { 65.40639132514966, 36 }, { 0.0, 36 }, { -5.0, 36 }, { 100000.0, 127 }, { 1e-300, 0 },
        { std::numeric_limits<double>::infinity(), 127 }, { std::nan (""), 36 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (tapeBassNoteFromHz (c.hz), c.note) << c.hz;
}

} // namespace
} // namespace kelo
