// A session archive's layout and the planner that reads its documents before
// the import touches a loop: names, the unsigned rule, the manifest, every
// message that stops an archive or one of its loops, and hostile archives
// (lying sizes, 10,000 entries, names that climb out, a "ui" that is no
// object), over archives held in memory.

#include "LoopSettingsKeys.h"
#include "fuzz/SessionArchiveOracle.h"

#include <gtest/gtest.h>

namespace kelo
{
namespace session_archive_format_test
{

namespace sa = sessionArchive;
using test::MemoryArchive;

// A valid engine object: the loop span 100..800 lies inside the recorded span 0..900 at 48000 Hz.
// Later tests read these same numbers back as a loop's spans, and the 48000 also stands in as the
// source rate when a document states none.
const char* engine = R"({"loopEndFrame":800,"loopStartFrame":100,"recordedEndFrame":900,"recordedStartFrame":0,"sampleRateHz":48000})";

// The parts are spliced in as raw text without escaping or parsing, so callers can pass an array,
// a broken object or 100,000 brackets to provoke each refusal; the "ui" defaults to an empty
// object.
std::string loopDocument (const std::string& engineObject, const std::string& ui = "{}")
{
    return R"({"engine":)" + engineObject + R"(,"ui":)" + ui + "}";
}

// A manifest over the given loop entries, and for each a wav and json entry
// named by its position.
MemoryArchive archiveOf (const std::vector<std::string>& loopDocuments, const std::string& manifestExtra = "")
{
    // For each loop the wav entry is added before the json entry, and the manifest comes last.
    // With n loops, entry 2i is loop i's wav, entry 2i+1 is its json, and entries.back() is the
    // manifest; tests index entries by this order.
    MemoryArchive archive;
    std::string loops = "[";
    for (size_t i = 0; i < loopDocuments.size(); ++i)
    {
        archive.add (sessionLoopEntryName (i, ".wav"), "RIFF....");
        archive.add (sessionLoopEntryName (i, ".json"), loopDocuments[i]);
        // The loopNumber is one-based while entry names use the zero-based position, so position 2
        // gets loopNumber 3 and loops/002.*. A comma is written only before the second and later
        // elements.
        loops += (i > 0 ? "," : "") + std::string (R"({"loopNumber":)") + std::to_string (i + 1) + R"(,"wavPath":")"
                 + sessionLoopEntryName (i, ".wav") + R"(","jsonPath":")" + sessionLoopEntryName (i, ".json") + "\"}";
    }
    // manifestExtra goes before "loops" verbatim, so any non-empty text must already end with a
    // comma, as every caller's text does.
    archive.add (sa::manifestName, R"({"schemaVersion":2,)" + manifestExtra + R"("loops":)" + loops + "]}");
    return archive;
}

TEST (SessionArchiveFormat, NamesUnsignedRuleAndManifest)
{
    // The position is zero-padded to three digits under loops/, so 0 gives 000 and 15 gives 015.
    EXPECT_EQ (sessionLoopEntryName (0, ".wav"), "loops/000.wav");
    EXPECT_EQ (sessionLoopEntryName (15, ".json"), "loops/015.json");

    // readArchiveUint accepts only whole JSON numbers from 0 through 4294967295, including
    // whole-valued floats such as 1.0. It refuses fractions, negatives, 2^32, text, booleans, null
    // and 1e300.
    const struct
    {
        const char* value;
        bool accepted;
        uint32_t result;
    } cases[] = { { "0", true, 0 }, { "4294967295", true, 4294967295u }, { "1.0", true, 1 },
                  { "4294967295.0", true, 4294967295u }, { "4294967296", false, 0 }, { "2.5", false, 0 },
                  { "-1", false, 0 }, { "\"2\"", false, 0 }, { "true", false, 0 }, { "null", false, 0 },
                  { "1e300", false, 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        const auto value = readJsonDocument (c.value).value;
        uint32_t out = 7;
        EXPECT_EQ (readArchiveUint (&value, out), c.accepted);
        if (c.accepted)
        {
            EXPECT_EQ (out, c.result);
        }
    }
    uint32_t out = 0;
    // A null value, which stands for an absent key, is refused.
    EXPECT_FALSE (readArchiveUint (nullptr, out));

    // The key order is fixed. Each loop's loopNumber comes from the given record, while "index"
    // and both paths come from its position; loopCount is the list's length, and the global path
    // is always session_global.json.
    EXPECT_EQ (writeSessionManifest ("2025-03-14", { { 7 }, { 2 } }, 1).dump(),
               R"({"schemaVersion":2,"createdLocalDate":"2025-03-14","loopCount":2,"globalStatePath":"session_global.json",)"
               R"("selectedLoopIndex":1,"loops":[{"index":0,"loopNumber":7,"wavPath":"loops/000.wav","jsonPath":"loops/000.json"},)"
               R"({"index":1,"loopNumber":2,"wavPath":"loops/001.wav","jsonPath":"loops/001.json"}]})");
    // An empty loop list still writes loopCount 0 and an empty array, and a selection of -1 is
    // written unchanged.
    EXPECT_EQ (writeSessionManifest ("2025-03-14", {}, -1).dump(),
               R"({"schemaVersion":2,"createdLocalDate":"2025-03-14","loopCount":0,"globalStatePath":"session_global.json",)"
               R"("selectedLoopIndex":-1,"loops":[]})");
}

TEST (SessionArchiveFormat, EveryMessageThatStopsAnArchive)
{
    // Each case must set this exact plan.error and yield no loops. An empty manifest counts as
    // missing, while a single space is present but invalid JSON.
    const struct
    {
        const char* what;
        std::optional<std::string> manifest;
        const char* error;
    } cases[] = {
        { "no manifest", std::nullopt, sa::manifestMissing },
        { "an empty manifest", "", sa::manifestMissing },
        { "a blank manifest", " ", sa::manifestInvalid },
        { "broken JSON", "{", sa::manifestInvalid },
        { "an array", "[]", sa::manifestInvalid },
        { "no schema", R"({"loops":[]})", sa::schemaInvalid },
        { "a text schema", R"({"schemaVersion":"2","loops":[]})", sa::schemaInvalid },
        { "a fractional schema", R"({"schemaVersion":2.5,"loops":[]})", sa::schemaInvalid },
        { "a negative schema", R"({"schemaVersion":-1,"loops":[]})", sa::schemaInvalid },
        { "schema 3", R"({"schemaVersion":3,"loops":[]})", sa::schemaUnsupported },
        { "no loops", R"({"schemaVersion":2})", sa::loopsMissing },
        { "loops as an object", R"({"schemaVersion":1.0,"loops":{}})", sa::loopsMissing },
        { "17 loops", R"({"schemaVersion":2,"loops":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]})", sa::tooManyLoops },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MemoryArchive archive;
        if (c.manifest)
            archive.add (sa::manifestName, *c.manifest);
        const auto plan = planSessionArchive (archive);
        EXPECT_EQ (plan.error, c.error);
        EXPECT_TRUE (plan.loops.empty());
    }

    // A manifest's name is matched exactly.
    MemoryArchive otherCase;
    otherCase.add ("Manifest.json", R"({"schemaVersion":2,"loops":[]})");
    EXPECT_EQ (planSessionArchive (otherCase).error, sa::manifestMissing);
}

TEST (SessionArchiveFormat, EveryReasonThatStopsOneLoop)
{
    const std::string ok = loopDocument (engine);
    // Eleven valid loops give entries 0..21 as wav/json pairs, with the manifest at 22; each loop
    // is then spoiled either through its manifest element or its own entry.
    auto archive = archiveOf ({ ok, ok, ok, ok, ok, ok, ok, ok, ok, ok, ok });
    // Each element spoils one thing.
    auto& manifest = archive.entries.back().bytes;
    // Element 0 is no object, element 1 lacks jsonPath, 2 has an empty wavPath, 3 and 4 name
    // absent entries, and 9's wav path climbs out. Elements 5..8 are spoiled through their json
    // entries below, and 10 through its wav entry. None carries a loopNumber.
    manifest = R"({"schemaVersion":2,"loops":[)"
               R"(5,)"
               R"({"wavPath":"loops/001.wav"},)"
               R"({"wavPath":"","jsonPath":"loops/002.json"},)"
               R"({"wavPath":"loops/missing.wav","jsonPath":"loops/003.json"},)"
               R"({"wavPath":"loops/004.wav","jsonPath":"loops/missing.json"},)"
               R"({"wavPath":"loops/005.wav","jsonPath":"loops/005.json"},)"
               R"({"wavPath":"loops/006.wav","jsonPath":"loops/006.json"},)"
               R"({"wavPath":"loops/007.wav","jsonPath":"loops/007.json"},)"
               R"({"wavPath":"loops/008.wav","jsonPath":"loops/008.json"},)"
               R"({"wavPath":"../loops/009.wav","jsonPath":"loops/009.json"},)"
               R"({"wavPath":"loops/010.wav","jsonPath":"loops/010.json"}]})";
    // Entry 11 is loop 5's json (2·5+1); an array there is refused as invalidLoopJson.
    archive.entries[11].bytes = "[1]";                                       // 005: no object
    // Entry 13, loop 6's json: an "engine" that is an array counts as missingEngine.
    archive.entries[13].bytes = R"({"engine":[],"ui":{}})";                  // 006
    // Entry 15, loop 7's json: a loopStartFrame of -1 fails the unsigned rule and gives
    // invalidEngineFields.
    archive.entries[15].bytes = loopDocument (R"({"loopEndFrame":800,"loopStartFrame":-1,"recordedEndFrame":900,"recordedStartFrame":0,"sampleRateHz":48000})");
    // Entry 17, loop 8's json: the engine fields are valid, but sourceSampleRateHz is text, which
    // gives invalidSourceRate.
    archive.entries[17].bytes = loopDocument (R"({"loopEndFrame":800,"loopStartFrame":1,"recordedEndFrame":900,"recordedStartFrame":0,"sampleRateHz":48000,"sourceSampleRateHz":"44100"})");
    // Entry 20 is loop 10's wav (2·10); an empty entry is reported as missingWav, the same as an
    // absent one.
    archive.entries[20].bytes = ""; // 010's wav entry is empty
    const auto plan = planSessionArchive (archive);
    // A problem with one loop never sets plan.error. Instead there is one loop record per manifest
    // element, the non-object one included, and each record carries its own reason.
    ASSERT_EQ (plan.error, "");
    const char* expected[] = { sa::invalidEntry, sa::missingPaths, sa::missingPaths, sa::missingWav, sa::missingJson,
                               sa::invalidLoopJson, sa::missingEngine, sa::invalidEngineFields, sa::invalidSourceRate,
                               sa::missingPaths, sa::missingWav };
    ASSERT_EQ (plan.loops.size(), std::size (expected));
    for (size_t i = 0; i < plan.loops.size(); ++i)
        EXPECT_EQ (plan.loops[i].reason, expected[i]) << i;
    // The message is the loop's index in brackets, followed by the reason's text.
    EXPECT_EQ (loopErrorText (2, sa::missingPaths), "loop[2]: missing wavPath/jsonPath");
}

TEST (SessionArchiveFormat, AUsableLoopsSpansNumberAndSelection)
{
    // The UI loopNumber 7.9 comes back as 7, while 40 is refused and the manifest's 2 is used.
    // Loop 1's engine uses a whole-valued 1.0 start and an explicit source rate of 22050. Loop 2
    // has a UI that is an array.
    auto archive = archiveOf ({ loopDocument (engine, R"({"loopNumber":7.9})"),
                                loopDocument (R"({"loopEndFrame":8,"loopStartFrame":1.0,"recordedEndFrame":9,"recordedStartFrame":0,"sampleRateHz":44100,"sourceSampleRateHz":22050})",
                                              R"({"loopNumber":40})"),
                                loopDocument (engine, "[]") },
                              R"("selectedLoopIndex":1.9,"globalStatePath":"other.json",)");
    // This entry is added after the manifest, so entries.back() is no longer the manifest here.
    archive.add ("other.json", R"({"inputDb":-3})");
    const auto plan = planSessionArchive (archive);
    ASSERT_EQ (plan.loops.size(), 3u);
    EXPECT_EQ (plan.selectedLoopIndex, 1);
    EXPECT_EQ (plan.sessionGlobal.dump(), R"({"inputDb":-3})");

    const auto& a = plan.loops[0];
    EXPECT_EQ (a.reason, "");
    EXPECT_EQ (a.wavPath, "loops/000.wav");
    EXPECT_EQ (a.spans.loopStartFrame, 100u);
    EXPECT_EQ (a.spans.loopEndFrame, 800u);
    EXPECT_EQ (a.spans.recordedEndFrame, 900u);
    EXPECT_EQ (a.spans.sourceSampleRateHz, 48000u); // absent: the engine's rate
    EXPECT_EQ (a.requestedLoopNumber, 7u);
    EXPECT_EQ (plan.loops[1].spans.sourceSampleRateHz, 22050u);
    EXPECT_EQ (plan.loops[1].requestedLoopNumber, 2u); // the ui's 40 is no number: the manifest's
    EXPECT_TRUE (plan.loops[2].ui.is_array());          // kept as it is: the import applies no settings
    EXPECT_EQ (plan.loops[2].requestedLoopNumber, 3u);

    // A selection that is no number selects nothing; a global path that is
    // no text falls back to the usual name, and a missing one to {}.
    auto plain = archiveOf ({}, R"("selectedLoopIndex":"1","globalStatePath":7,)");
    plain.add (sa::sessionGlobalName, R"({"wetDb":-9})");
    const auto fallback = planSessionArchive (plain);
    EXPECT_EQ (fallback.selectedLoopIndex, -1);
    EXPECT_EQ (fallback.sessionGlobal.dump(), R"({"wetDb":-9})");
    // With no global entry at all, the session globals come back as an empty object.
    EXPECT_EQ (planSessionArchive (archiveOf ({})).sessionGlobal.dump(), "{}");
}

TEST (SessionArchiveFormat, HostileArchivesAreRefusedWithoutReadingTooMuch)
{
    // 10,000 entries: no session archive.
    auto many = archiveOf ({});
    // Together with the manifest, this makes 10,001 entries; the count alone refuses the archive.
    for (int i = 0; i < 10000; ++i)
        many.add ("x" + std::to_string (i), "");
    EXPECT_EQ (planSessionArchive (many).error, sa::tooManyEntries);

    // A manifest that states 1 GiB is not read.
    auto huge = archiveOf ({});
    // Only the size the entry states is raised, to 1 GiB, while its bytes stay small; the manifest
    // is refused as invalid.
    huge.entries.back().statedSize = 1ull << 30;
    EXPECT_EQ (planSessionArchive (huge).error, sa::manifestInvalid);

    // A manifest that inflates past the size it states.
    auto bomb = archiveOf ({});
    // The stated size of 4 is below the real length, so the bytes beyond it are treated as an
    // invalid manifest.
    bomb.entries.back().statedSize = 4;
    EXPECT_EQ (planSessionArchive (bomb).error, sa::manifestInvalid);

    // Names that climb out of the archive or are absolute are never used,
    // even when the archive holds entries of those names.
    MemoryArchive climbing;
    // Entries with the climbing and absolute names really exist, so a refusal cannot come from a
    // missing entry.
    climbing.add ("../evil.wav", "RIFF").add ("/abs.json", loopDocument (engine)).add ("loops/000.json", loopDocument (engine));
    // Element 2's wav path is a real relative entry but its json path is absolute. Element 3
    // climbs out only after "a/.." is resolved. All three elements come back as missingPaths
    // rather than missingWav or missingJson.
    climbing.add (sa::manifestName, R"({"schemaVersion":2,"globalStatePath":"../g.json","loops":[)"
                                    R"({"wavPath":"../evil.wav","jsonPath":"loops/000.json"},)"
                                    R"({"wavPath":"loops/000.json","jsonPath":"/abs.json"},)"
                                    R"({"wavPath":"a/../../b.wav","jsonPath":"loops/000.json"}]})");
    // The climbing global path is refused even though this entry exists. No default-named entry
    // exists either, so the globals fall back to an empty object.
    climbing.add ("../g.json", R"({"inputDb":1})");
    const auto plan = planSessionArchive (climbing);
    ASSERT_EQ (plan.loops.size(), 3u);
    for (const auto& loop : plan.loops)
        EXPECT_EQ (loop.reason, sa::missingPaths);
    EXPECT_EQ (plan.sessionGlobal.dump(), "{}");

    // Deeply nested documents are refused by the shared reader.
    auto deep = archiveOf ({ loopDocument (engine, std::string (100000, '[')) });
    EXPECT_EQ (planSessionArchive (deep).loops[0].reason, sa::invalidLoopJson);
}

TEST (SessionArchiveFormat, TheFuzzersInputRoundTripsAndItsOracleHolds)
{
    const auto archive = archiveOf ({ loopDocument (engine) });
    // The memory archive is encoded into the fuzzer's byte input and decoded back. Entry 1 is loop
    // 0's json, which is compared byte for byte.
    const auto encoded = test::encodeArchiveInput (archive);
    const auto decoded = test::decodeArchiveInput (reinterpret_cast<const uint8_t*> (encoded.data()), encoded.size());
    ASSERT_EQ (decoded.entries.size(), archive.entries.size());
    EXPECT_EQ (decoded.entries[1].bytes, archive.entries[1].bytes);
    // The oracle returns an empty string when every one of its checks holds for the input.
    EXPECT_EQ (test::checkSessionArchiveInput (reinterpret_cast<const uint8_t*> (encoded.data()), encoded.size()), "");
}

} // namespace session_archive_format_test
} // namespace kelo
