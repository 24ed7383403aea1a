// The session global document and the loops' "ui" objects: the writers'
// keys and order, the readers' limits, defaults and migrations, and the
// settings an archive's loop is recreated with.

#include "JsonTestSupport.h"
#include "LoopSettingsKeys.h"
#include "SessionDocuments.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelo
{
namespace session_documents_test
{

using test::keysOf;
using test::parseJson;

TEST (SessionGlobalDocument, WritesEveryKeyInOrderWithTheGridDocumentsEmbedded)
{
    SessionGlobalValues values;
    // Sets values to compare the written document against, including modes and parameter rows the
    // reader must keep within range.
    values.globals.lengthQuantizeMode = 9; // more than the footer offers: written as 6
    values.globals.rateScaleMode = 2;
    values.globals.quantizeBpm = 97.25;
    values.selectedGlobalParameter = 5;
    values.selectedLoopParameter = 12;
    values.loopMode = true;
    // The grid patterns are embedded as given, and a null Json for the tile assignments is written
    // as an empty object.
    const auto document = writeSessionGlobal (values, parseJson (R"({"0":{"events":[]}})"), Json());

    // keysOf lists the keys in document order, so this checks the write order, with loopMode last.
    EXPECT_EQ (keysOf (document),
               (std::vector<std::string> { "quantizeLoopLength", "lengthQuantizeMode", "rateScaleMode", "quantizeBpm",
                                           "gridPatternsByTile", "monomeLoopAssignmentsByTile", "recordChainEnabled",
                                           "autoTruncationEnabled", "recordThresholdDb", "inputDb", "dryDb", "wetDb",
                                           "reverbPredelayMs", "reverbInputAmountPercent", "reverbInputLowpassHz",
                                           "reverbInputHighpassHz", "reverbDampingHz", "reverbModFrequencyHz",
                                           "reverbModDepthMs", "reverbShimmerPercent", "selectedGlobalParameter",
                                           "selectedLoopParameter", "loopMode" }));
    EXPECT_EQ (document["quantizeLoopLength"], true);
    EXPECT_EQ (document["lengthQuantizeMode"], 6);
    // The limited mode is written as an integer, not a float.
    EXPECT_TRUE (document["lengthQuantizeMode"].is_number_integer());
    EXPECT_EQ (document["gridPatternsByTile"].dump(), R"({"0":{"events":[]}})");
    EXPECT_EQ (document["monomeLoopAssignmentsByTile"].dump(), "{}");

    // Read back whole: every value as written (the mode within its range).
    SessionGlobalValues back;
    SessionGridDocuments grid;
    // The reader returns true for any object and fills values and grid in place.
    ASSERT_TRUE (readSessionGlobal (document, back, grid));
    EXPECT_EQ (back.globals.lengthQuantizeMode, 6);
    EXPECT_EQ (back.globals.quantizeBpm, 97.25);
    EXPECT_EQ (back.selectedGlobalParameter, 5u);
    EXPECT_EQ (back.selectedLoopParameter, 12u);
    EXPECT_EQ (grid.gridPatterns.dump(), R"({"0":{"events":[]}})");
}

TEST (SessionGlobalDocument, ReaderDefaultsLimitsAndMigrations)
{
    // Each case lists the mode, threshold and row values expected after reading the document over
    // the starting values set in the loop.
    struct Case
    {
        const char* document;
        int lengthMode, rateMode;
        double thresholdDb;
        uint32_t globalRow, loopParameter;
    };
    // Starting values: length mode 2, rate mode 1, threshold -50, rows 7 and 8.
    const Case cases[] = {
        { R"({})", 0, 0, -50, 8, 8 }, // no threshold key: rows from 3 on move down one
        { R"({"quantizeLoopLength":true})", 3, 0, -50, 8, 8 },
        { R"({"quantizeLoopLength":1})", 0, 0, -50, 8, 8 },
        { R"({"lengthQuantizeMode":"4","quantizeLoopLength":true})", 2, 0, -50, 8, 8 },
        { R"({"lengthQuantizeMode":5.9,"rateScaleMode":7})", 5, 3, -50, 8, 8 },
        { R"({"recordThresholdDb":6,"selectedGlobalParameter":3})", 0, 0, 0, 3, 8 },
        { R"({"recordThresholdDb":-200})", 0, 0, -120, 7, 8 },
        { R"({"selectedGlobalParameter":3})", 0, 0, -50, 4, 8 },
        { R"({"selectedGlobalParameter":30,"selectedLoopParameter":-4})", 0, 0, -50, 18, 0 },
        { R"({"recordThresholdDb":-10,"selectedGlobalParameter":-1,"selectedLoopParameter":99.5})", 0, 0, -10, 0, 46 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.document);
        SessionGlobalValues values;
        values.globals.lengthQuantizeMode = 2;
        values.globals.rateScaleMode = 1;
        values.globals.recordThresholdDb = -50;
        values.selectedGlobalParameter = 7;
        values.selectedLoopParameter = 8;
        // Both grid documents start as objects, so a null afterwards proves the reader cleared
        // them.
        SessionGridDocuments grid { parseJson ("{}"), parseJson ("{}") };
        ASSERT_TRUE (readSessionGlobal (parseJson (c.document), values, grid));
        EXPECT_EQ (values.globals.lengthQuantizeMode, c.lengthMode);
        EXPECT_EQ (values.globals.rateScaleMode, c.rateMode);
        EXPECT_EQ (values.globals.recordThresholdDb, c.thresholdDb);
        EXPECT_EQ (values.selectedGlobalParameter, c.globalRow);
        EXPECT_EQ (values.selectedLoopParameter, c.loopParameter);
        EXPECT_TRUE (grid.gridPatterns.is_null()); // absent: the patterns are cleared
        EXPECT_TRUE (grid.tileAssignments.is_null());
    }

    // "loopMode" is written, never read; a document that is no object changes nothing.
    SessionGlobalValues values;
    values.globals.inputDb = -3;
    SessionGridDocuments grid;
    // inputDb true is no number, so it keeps -3 while wetDb is read; the call still returns true.
    EXPECT_TRUE (readSessionGlobal (parseJson (R"({"loopMode":true,"inputDb":true,"wetDb":-2})"), values, grid));
    EXPECT_EQ (values.globals.inputDb, -3);
    EXPECT_EQ (values.globals.wetDb, -2);
    EXPECT_FALSE (values.loopMode);
    // A document that is no object returns false.
    EXPECT_FALSE (readSessionGlobal (parseJson ("[1]"), values, grid));
}

TEST (LoopUiObject, WritesTheSettingsThenNumberInputsAndTransport)
{
    LoopSettings settings;
    // The frequency is 440·2^((40−69)/12), about 82.4 Hz; it is written back exactly.
    settings.tapeBassFrequencyHz = tapeBassHzFromNote (40);
    settings.loopInputPercentByLoopNumber[2] = 30.0;
    // The second argument supplies the loop number 7 and the playing and recording flags, which
    // are written after the settings.
    const auto ui = writeLoopUi (settings, { 7, true, false });
    const auto keys = keysOf (ui);
    // The 32 settings keys, from "pan" to "dawSyncEnabled", are followed by the four keys listed
    // below.
    ASSERT_EQ (keys.size(), 36u);
    EXPECT_EQ (keys.front(), "pan");
    EXPECT_EQ (keys[31], "dawSyncEnabled");
    EXPECT_EQ (std::vector<std::string> (keys.begin() + 32, keys.end()),
               (std::vector<std::string> { "loopNumber", "loopInputPercentByLoopNumber", "isPlaying", "isRecording" }));
    EXPECT_EQ (ui["loopNumber"], 7);
    EXPECT_EQ (ui["isPlaying"], true);
    // The per-loop-number array always holds 16 values, though only index 2 was set.
    EXPECT_EQ (ui["loopInputPercentByLoopNumber"].size(), 16u);
    EXPECT_EQ (ui["tapeBassFrequencyHz"], 440.0 * std::pow (2.0, (40 - 69) / 12.0));
    EXPECT_TRUE (ui["tapeStopMode"].is_number_unsigned());
}

TEST (LoopUiObject, TheEditorsReaderLimitsAndKeepsTheRest)
{
    struct Case
    {
        const char* ui;
        double LoopSettings::* field;
        double expected;
    };
    // 65.406… is note 36's frequency and is kept, as is 440. Zero rises to note 36 and 100000
    // falls to note 127. A cutoff of 5 becomes 20 but -5 becomes 0, inputLivePercent 140 becomes
    // 100, and pan as text, or transport keys alone, leave the starting 0.25.
    const Case numbers[] = {
        { R"({"tapeBassFrequencyHz":65.40639132514966})", &LoopSettings::tapeBassFrequencyHz, tapeBassHzFromNote (36) },
        { R"({"tapeBassFrequencyHz":440})", &LoopSettings::tapeBassFrequencyHz, 440.0 },
        { R"({"tapeBassFrequencyHz":0})", &LoopSettings::tapeBassFrequencyHz, tapeBassHzFromNote (36) },
        { R"({"tapeBassFrequencyHz":100000})", &LoopSettings::tapeBassFrequencyHz, tapeBassHzFromNote (127) },
        { R"({"bufferKeepFilterCutoffHz":5})", &LoopSettings::bufferKeepFilterCutoffHz, 20.0 },
        { R"({"bufferKeepFilterCutoffHz":-5})", &LoopSettings::bufferKeepFilterCutoffHz, 0.0 },
        { R"({"inputLivePercent":140})", &LoopSettings::inputLivePercent, 100.0 },
        { R"({"pan":"0.5"})", &LoopSettings::pan, 0.25 },
        { R"({"loopNumber":3,"isPlaying":true,"isRecording":true})", &LoopSettings::pan, 0.25 },
    };
    for (const auto& c : numbers)
    {
        SCOPED_TRACE (c.ui);
        LoopSettings settings;
        settings.pan = 0.25;
        // The reader changes only the keys it accepts and leaves every other field as it was.
        readLoopUi (parseJson (c.ui), settings);
        EXPECT_EQ (settings.*c.field, c.expected);
    }

    LoopSettings settings;
    // midiChannelMode 20 gives 17, noteMode 5 gives 1, and tapeStopMode -2 and recordMode 0.7 both
    // give 0.
    readLoopUi (parseJson (R"({"midiChannelMode":20,"noteMode":5,"tapeStopMode":-2,"recordMode":0.7})"), settings);
    EXPECT_EQ (settings.midiChannelMode, 17u);
    EXPECT_EQ (settings.noteMode, 1u);
    EXPECT_EQ (settings.tapeStopMode, 0u);
    EXPECT_EQ (settings.recordMode, 0u);
}

TEST (LoopUiObject, ArchiveLoopsAreRecreatedFromDefaultsUnderTheirKeys)
{
    // The settings start from defaults, not from any current settings. The flag picks
    // midiChannelMode 1 when true and 0 when false, and the loop length defaults to 60 seconds.
    const auto first = archiveLoopSettings (parseJson ("{}"), true);
    EXPECT_EQ (first.midiChannelMode, 1u);
    EXPECT_EQ (first.loopLengthSeconds, 60.0);
    EXPECT_EQ (archiveLoopSettings (parseJson ("{}"), false).midiChannelMode, 0u);

    // tapeStopMode 7.8 becomes 3 and midiChannelMode -2 becomes 0, not the default 1.
    // dawSyncEnabled 1 is no boolean, so it stays false. Only the first 16 of the 20 percentages
    // are used.
    const auto s = archiveLoopSettings (parseJson (R"({"tapeStopMode":7.8,"midiChannelMode":-2,"inputLivePercent":140,)"
                                               R"("dawSyncEnabled":1,"tapeBassFrequencyHz":100.5,)"
                                               R"("loopInputPercentByLoopNumber":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20]})"),
                                        true);
    EXPECT_EQ (s.tapeStopMode, 3u);
    EXPECT_EQ (s.midiChannelMode, 0u);
    EXPECT_EQ (s.inputLivePercent, 100.0);
    EXPECT_FALSE (s.dawSyncEnabled);
    EXPECT_EQ (s.tapeBassFrequencyHz, 100.5); // the processor takes any frequency
    EXPECT_EQ (s.loopInputPercentByLoopNumber[15], 16.0);

    // A short array fills what it has: text gives 0, 300 is held to 100, and positions past its
    // end are 0.
    const auto three = archiveLoopSettings (parseJson (R"({"loopInputPercentByLoopNumber":[10,"x",300]})"), false);
    EXPECT_EQ (three.loopInputPercentByLoopNumber[0], 10.0);
    EXPECT_EQ (three.loopInputPercentByLoopNumber[1], 0.0);
    EXPECT_EQ (three.loopInputPercentByLoopNumber[2], 100.0);
    EXPECT_EQ (three.loopInputPercentByLoopNumber[3], 0.0);
}

TEST (LoopUiObject, TheSelectedLoopParameterMovesPastTheTapeStopModeOfOlderDocuments)
{
    const auto old = parseJson (R"({"1":{"pan":0},"2":{}})");
    const auto current = parseJson (R"({"1":{"pan":0},"2":{"tapeStopMode":1}})");
    // Neither loop UI in the old document holds tapeStopMode, so row 9 moves to 10 while 8 and the
    // top row 46 stay. Where tapeStopMode is present, 9 stays and 60 is held to 46.
    EXPECT_EQ (migrateSelectedLoopParameter (old, 9), 10u);
    EXPECT_EQ (migrateSelectedLoopParameter (old, 8), 8u);
    EXPECT_EQ (migrateSelectedLoopParameter (old, 46), 46u);
    EXPECT_EQ (migrateSelectedLoopParameter (current, 9), 9u);
    EXPECT_EQ (migrateSelectedLoopParameter (current, 60), 46u);
}

TEST (LoopUiObject, FallbackAndCompletion)
{
    // The loop length and rate come from the engine facts, midiChannelMode from the second
    // argument and loopNumber from the third, giving all 36 keys.
    const auto fallback = fallbackLoopUi (EngineLoopFacts { 2.5, 0.5, true, false }, 1, 4);
    EXPECT_EQ (fallback.size(), 36u);
    EXPECT_EQ (fallback["loopLengthSeconds"], 2.5);
    EXPECT_EQ (fallback["playbackRate"], 0.5);
    EXPECT_EQ (fallback["midiChannelMode"], 1);
    EXPECT_EQ (fallback["loopNumber"], 4);
    EXPECT_EQ (fallback["isPlaying"], true);
    // Without engine facts, the length is 0, the rate 1 and the loop not playing.
    const auto unknown = fallbackLoopUi (std::nullopt, 0, 2);
    EXPECT_EQ (unknown["loopLengthSeconds"], 0.0);
    EXPECT_EQ (unknown["playbackRate"], 1.0);
    EXPECT_EQ (unknown["isPlaying"], false);

    Json empty = Json::object();
    // On an empty object with no applied settings, this adds loopNumber, inputLivePercent 100 and
    // 16 zero percentages, in that order.
    completeLoopUi (empty, 3, std::nullopt);
    EXPECT_EQ (empty.dump(), R"({"loopNumber":3,"inputLivePercent":100.0,"loopInputPercentByLoopNumber":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]})");

    LoopSettings applied;
    applied.inputLivePercent = 40;
    Json partial = parseJson (R"({"loopNumber":9,"inputLivePercent":55})");
    // loopNumber is always overwritten (9 becomes 2), while an existing inputLivePercent of 55
    // wins over the applied 40; the missing array is added.
    completeLoopUi (partial, 2, applied);
    EXPECT_EQ (partial["loopNumber"], 2);
    EXPECT_EQ (partial["inputLivePercent"], 55);
    EXPECT_EQ (partial["loopInputPercentByLoopNumber"].size(), 16u);
}

} // namespace session_documents_test
} // namespace kelo
