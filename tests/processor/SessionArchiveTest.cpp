// Session archives over a real processor and real ZIP files: the export's
// entries, manifest, loop documents and audio layout, its targets and
// failures; the import's refusals (the loops stay), its per-loop messages,
// its settings and transport, hostile archives, and a round trip that gives
// back the same archive byte for byte.

#include "AllocationCounter.h"
#include "JsonTestSupport.h"
#include "LoopSettingsKeys.h"
#include "ProcessorRig.h"
#include "ScopedFileSizeLimit.h"
#include "SessionArchive.h"
#include "SessionArchiveFormat.h"
#include "SessionArchiveTestSupport.h"
#include "SessionArchiveZip.h"
#include "SessionDocuments.h"
#include "StaleFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

namespace kelo
{
namespace session_archive_test
{

namespace sa = sessionArchive;
using test::ZipEntries;

using test::keysOf;
using test::parseJson;

// Collects the entry names in archive order, so a test checks both which entries exist and the
// order in which they were written.
std::vector<std::string> namesOf (const ZipEntries& entries)
{
    std::vector<std::string> names;
    for (const auto& e : entries)
        names.push_back (e.first);
    return names;
}

// Reads a little-endian 32-bit value byte by byte, the order WAV headers and ZIP records use; each
// char goes through uint8_t first so bytes of 0x80 and above do not sign-extend into the upper
// bits. The caller keeps offset + 4 within bytes.
uint32_t u32At (const std::string& bytes, size_t offset)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v |= static_cast<uint32_t> (static_cast<uint8_t> (bytes[offset + i])) << (8 * i);
    return v;
}

// Little-endian 16-bit read, like u32At: the bytes 03 00 give 3, the float format code checked in
// the exported WAV header.
uint16_t u16At (const std::string& bytes, size_t offset)
{
    return static_cast<uint16_t> (static_cast<uint8_t> (bytes[offset]) | static_cast<uint8_t> (bytes[offset + 1]) << 8);
}

// Makes the directory of a ZIP state a size of its own for one entry.
bool stateEntrySize (const juce::File& zip, const std::string& name, uint32_t size)
{
    // Returns false when the file cannot be read or when no directory record carries the name;
    // only the first matching record is rewritten.
    juce::MemoryBlock block;
    if (! zip.loadFileAsData (block))
        return false;
    std::string bytes (static_cast<const char*> (block.getData()), block.getSize());
    // Walks each ZIP central directory record by its signature. In the ZIP layout the name length
    // sits 28 bytes in, the name starts at 46 and the uncompressed size is the 4 bytes at 24. Only
    // the directory changes, so the local header and data keep the real bytes, which lets an entry
    // inflate past the size it states.
    for (size_t at = bytes.find ("PK\x01\x02"); at != std::string::npos; at = bytes.find ("PK\x01\x02", at + 4))
    {
        const auto nameLength = u16At (bytes, at + 28);
        // Gives 0 only when the nameLength bytes at 46 equal name exactly, so a name that merely
        // starts the same does not match.
        if (bytes.compare (at + 46, nameLength, name) != 0)
            continue;
        // Stores size little-endian: 40 becomes the bytes 28 00 00 00.
        for (size_t i = 0; i < 4; ++i)
            bytes[at + 24 + i] = static_cast<char> ((size >> (8 * i)) & 0xff);
        return zip.replaceWithData (bytes.data(), bytes.size());
    }
    return false;
}

// An engine object whose window and recorded span both cover frames 0 to frames at a 48 kHz engine
// rate; sourceRate lets a fixture state a different file rate, such as 44100.
std::string engineObject (uint32_t frames, uint32_t sourceRate = 48000)
{
    return R"({"loopEndFrame":)" + std::to_string (frames) + R"(,"loopStartFrame":0,"recordedEndFrame":)"
           + std::to_string (frames) + R"(,"recordedStartFrame":0,"sampleRateHz":48000,"sourceSampleRateHz":)"
           + std::to_string (sourceRate) + "}";
}

// A loop document with the engine object from engineObject and an empty "ui" object.
std::string loopDocument (uint32_t frames)
{
    return R"({"engine":)" + engineObject (frames) + R"(,"ui":{}})";
}

// One loop of a fixture archive: the bytes stored as its WAV entry, its JSON document, and an
// optional number for the manifest.
struct LoopFixture
{
    std::string wav;
    std::string document;
    int loopNumber = 0; // 0: none in the manifest
};

// An archive of the given loops in the exporter's layout.
ZipEntries sessionEntries (const std::vector<LoopFixture>& loops, const std::string& manifestExtra = "")
{
    ZipEntries entries;
    // The manifest's loop list is built alongside the entries; each item points at the two names
    // sessionLoopEntryName gives for that index, and loopNumber is written only when it is
    // positive.
    std::string list = "[";
    for (size_t i = 0; i < loops.size(); ++i)
    {
        // For index 0 these are "loops/000.wav" and "loops/000.json", as the export test expects.
        const auto wav = sessionLoopEntryName (i, ".wav");
        const auto json = sessionLoopEntryName (i, ".json");
        entries.emplace_back (wav, loops[i].wav);
        entries.emplace_back (json, loops[i].document);
        list += (i > 0 ? "," : "") + std::string (R"({"wavPath":")") + wav + R"(","jsonPath":")" + json + "\""
                + (loops[i].loopNumber > 0 ? ",\"loopNumber\":" + std::to_string (loops[i].loopNumber) : "") + "}";
    }
    // The global and manifest entries follow every loop's pair, the exporter's order; import hands
    // this global document back as sessionGlobal, {"inputDb":-4}.
    entries.emplace_back (sa::sessionGlobalName, R"({"inputDb":-4})");
    // manifestExtra is pasted in raw before "loops", so it must be complete key-value text that
    // ends in a comma, such as "selectedLoopIndex":1 followed by a comma.
    entries.emplace_back (sa::manifestName, R"({"schemaVersion":2,)" + manifestExtra + R"("loops":)" + list + "]}");
    return entries;
}

// A linear ramp that starts at 0 and never reaches scale: for 4800 frames and 0.5, frame 1000
// holds 0.5 * 1000 / 4800. With scale nonzero every frame differs, so a check on one frame catches
// a shifted or swapped sample.
std::vector<float> ramp (uint32_t frames, float scale)
{
    std::vector<float> r (frames);
    for (uint32_t i = 0; i < frames; ++i)
        r[i] = scale * static_cast<float> (i) / static_cast<float> (frames);
    return r;
}

class SessionArchiveTest : public ::testing::Test
{
protected:
    // createTempFile gives a path that does not exist yet, which is then made a directory for
    // every file the test writes. clearAllLoops empties the processor, so handle lists and the
    // empty export start from no loops.
    void SetUp() override
    {
        folder = juce::File::createTempFile ("kelo-session-archive");
        ASSERT_TRUE (folder.createDirectory().wasOk());
        processor = test::makeProcessor();
        processor->clearAllLoops();
    }

    // The processor goes first, then the folder with every archive and WAV the test wrote.
    void TearDown() override
    {
        processor.reset();
        folder.deleteRecursively();
    }

    juce::File file (const char* name) const { return folder.getChildFile (name); }

    // A failed write is reported, but the file is still returned, so the import that follows fails
    // on its own terms.
    juce::File writeArchive (const char* name, const ZipEntries& entries) const
    {
        const auto f = file (name);
        EXPECT_TRUE (test::writeZip (f, entries));
        return f;
    }

    // error starts as "not run", so a test that expects "" fails when importArchive returns
    // without setting it. into lets the round trip import into a second processor.
    SessionImportResult import (const juce::File& archive, KELOProcessor* into = nullptr)
    {
        SessionImportResult result;
        result.error = "not run";
        SessionArchive::importArchive (into != nullptr ? *into : *processor, archive, result);
        return result;
    }

    juce::File folder;
    std::unique_ptr<KELOProcessor> processor;
};

//==============================================================================
TEST_F (SessionArchiveTest, ExportWritesTheEntriesManifestLoopDocumentsAndAudioInOrder)
{
    // By the expected documents the arguments are buffer frames, window start and end frames, a
    // level and the loop number: 4800 frames with window 480 to 4000 and number 3, then 2400
    // frames with the full window and number 7.
    const auto a = test::addLoopWithAudio (*processor, 4800, 480, 4000, 0.5f, 3);
    const auto b = test::addLoopWithAudio (*processor, 2400, 0, 2400, 0.25f, 7);
    ASSERT_TRUE (a && b);

    SessionExportJson documents;
    documents.sessionGlobal = parseJson (R"({"inputDb":-3})");
    documents.loopUiByKey = Json::object();
    // The editor's loopNumber 12 does not survive: the loop document gets 3, the processor's
    // number.
    documents.loopUiByKey[sessionLoopKey (*a)] = parseJson (R"({"pan":0.3,"loopNumber":12})");
    // The selected key names the second loop, so the manifest's selectedLoopIndex is 1.
    documents.selectedLoopKey = voiceHandleKey (*b);
    juce::String error;
    ASSERT_TRUE (SessionArchive::exportArchive (*processor, file ("set.zip"), documents, &error)) << error;

    const auto entries = test::readZip (file ("set.zip"));
    EXPECT_EQ (namesOf (entries), (std::vector<std::string> { "loops/000.wav", "loops/000.json", "loops/001.wav",
                                                              "loops/001.json", "session_global.json", "manifest.json" }));
    // Every JSON entry is checked to be a single line, with neither CR nor LF.
    for (const auto& [name, bytes] : entries)
        if (name.size() > 5 && name.substr (name.size() - 5) == ".json")
        {
            EXPECT_EQ (bytes.find_first_of ("\r\n"), std::string::npos) << name << ": one line";
        }

    const auto manifest = parseJson (*test::zipEntry (entries, "manifest.json"));
    EXPECT_EQ (keysOf (manifest), (std::vector<std::string> { "schemaVersion", "createdLocalDate", "loopCount",
                                                              "globalStatePath", "selectedLoopIndex", "loops" }));
    EXPECT_EQ (manifest["createdLocalDate"], juce::Time::getCurrentTime().formatted ("%Y-%m-%d").toStdString());
    EXPECT_EQ (manifest["loops"].dump(),
               R"([{"index":0,"loopNumber":3,"wavPath":"loops/000.wav","jsonPath":"loops/000.json"},)"
               R"({"index":1,"loopNumber":7,"wavPath":"loops/001.wav","jsonPath":"loops/001.json"}])");
    EXPECT_EQ (manifest["selectedLoopIndex"], 1);
    EXPECT_EQ (*test::zipEntry (entries, "session_global.json"), R"({"inputDb":-3})");

    const auto first = parseJson (*test::zipEntry (entries, "loops/000.json"));
    EXPECT_EQ (keysOf (first), (std::vector<std::string> { "engine", "ui" }));
    // Seconds follow from frames at 48 kHz: 480 / 48000 = 0.01 and 4000 / 48000 ≈ 0.0833.
    // preRollFrames is the 480 frames before the window and postRollFrames the 4800 - 4000 = 800
    // after it.
    EXPECT_EQ (first["engine"].dump(),
               R"({"loopEndFrame":4000,"loopEndSeconds":0.08333333333333333,"loopStartFrame":480,"loopStartSeconds":0.01,)"
               R"("postRollFrames":800,"preRollFrames":480,"recordedEndFrame":4800,"recordedStartFrame":0,)"
               R"("sampleRateHz":48000,"sourceSampleRateHz":48000})");
    // The key the editor gave, pan, comes first, then the keys the exporter adds.
    EXPECT_EQ (keysOf (first["ui"]), (std::vector<std::string> { "pan", "loopNumber", "inputLivePercent", "loopInputPercentByLoopNumber" }));
    EXPECT_EQ (first["ui"]["loopNumber"], 3); // always the manifest's number
    // A loop the editor gave nothing for still gets the three keys.
    EXPECT_EQ (keysOf (parseJson (*test::zipEntry (entries, "loops/001.json"))["ui"]),
               (std::vector<std::string> { "loopNumber", "inputLivePercent", "loopInputPercentByLoopNumber" }));

    // The audio: the loop's whole buffer as 32-bit float stereo.
    const auto& wav = *test::zipEntry (entries, "loops/000.wav");
    // A 44-byte header, then 4800 frames of 8 bytes each (two 32-bit floats), far more than the
    // 3520 frames of the 480 to 4000 window.
    ASSERT_EQ (wav.size(), 44u + 4800u * 8u);
    EXPECT_EQ (wav.substr (0, 4), "RIFF");
    // The RIFF size counts everything after its first 8 bytes: 36 header bytes plus 4800 * 8 =
    // 38400 data bytes.
    EXPECT_EQ (u32At (wav, 4), 4800u * 8u + 36u);
    EXPECT_EQ (wav.substr (8, 8), "WAVEfmt ");
    EXPECT_EQ (u32At (wav, 16), 16u);
    // In the WAV format code 3 is IEEE float; then 2 channels at 48000 Hz, a byte rate of 48000 *
    // 8 = 384000, block align 8 and 32 bits per sample.
    EXPECT_EQ (u16At (wav, 20), 3u);
    EXPECT_EQ (u16At (wav, 22), 2u);
    EXPECT_EQ (u32At (wav, 24), 48000u);
    EXPECT_EQ (u32At (wav, 28), 384000u);
    EXPECT_EQ (u16At (wav, 32), 8u);
    EXPECT_EQ (u16At (wav, 34), 32u);
    EXPECT_EQ (wav.substr (36, 4), "data");
    EXPECT_EQ (u32At (wav, 40), 4800u * 8u);
    float left;
    // Frame 999 starts at byte 44 + 8 * 999; its first 4 bytes are the left sample, which must
    // equal the buffer's double narrowed to float.
    std::memcpy (&left, wav.data() + 44 + 8 * 999, 4);
    EXPECT_EQ (left, static_cast<float> (processor->getLoopEntries()[0].audioL[999]));
}

TEST_F (SessionArchiveTest, ExportTargetsFallbacksAndFailuresLeaveTheTargetAlone)
{
    const auto tempFolder = juce::File::getSpecialLocation (juce::File::tempDirectory);
    // This process's own staging folders only: tests in other processes
    // export beside it.
    const auto ownStaging = "kelo-" + juce::String (::getpid()) + "-*" + stagingFolderEnding;
    // Counts this process's staging directories in the temp folder; the count at the end must
    // equal the one taken here, so no export, failed or not, leaves one behind.
    const auto staged = [&tempFolder, ownStaging] {
        return tempFolder.findChildFiles (juce::File::findDirectories, false, ownStaging).size();
    };
    const auto stagedBefore = staged();

    // No loops: the two documents only; the global document as an object.
    juce::String error;
    // With no loops the manifest still carries an empty loops array and selectedLoopIndex -1, and
    // the absent global document is written as {}.
    ASSERT_TRUE (SessionArchive::exportArchive (*processor, file ("empty.zip"), {}, &error)) << error;
    const auto empty = test::readZip (file ("empty.zip"));
    EXPECT_EQ (namesOf (empty), (std::vector<std::string> { "session_global.json", "manifest.json" }));
    const auto manifest = parseJson (*test::zipEntry (empty, "manifest.json"));
    EXPECT_EQ (manifest["loopCount"], 0);
    EXPECT_EQ (manifest["loops"].dump(), "[]");
    EXPECT_EQ (manifest["selectedLoopIndex"], -1);
    EXPECT_EQ (*test::zipEntry (empty, "session_global.json"), "{}");

    // Targets.
    EXPECT_TRUE (SessionArchive::exportArchive (*processor, file ("Take.ZIP"), {}, &error));
    // Take.ZIP above passes the extension check despite its case; here the missing parent folders
    // new/deeper are created.
    EXPECT_TRUE (SessionArchive::exportArchive (*processor, file ("new/deeper/set.zip"), {}, &error));
    EXPECT_TRUE (file ("new/deeper/set.zip").existsAsFile());
    for (const char* name : { "take.tar", "noext" })
    {
        // Any other extension, or none at all, is refused before any file is made.
        EXPECT_FALSE (SessionArchive::exportArchive (*processor, file (name), {}, &error));
        EXPECT_EQ (error, "Invalid archive path");
        EXPECT_FALSE (file (name).exists());
    }

    // Editor entries that are no objects: default settings with the engine's
    // window, the first loop following any MIDI channel.
    const auto a = test::addLoopWithAudio (*processor, 4800, 0, 2400, 0.5f);
    // The first loop's window is 0 to 2400 of 4800 frames, hence loopLengthSeconds 2400 / 48000 =
    // 0.05 below; the second plays its whole buffer.
    const auto b = test::addLoopWithAudio (*processor, 4800, 0, 4800, 0.5f);
    SessionExportJson odd;
    odd.loopUiByKey = Json::object();
    odd.loopUiByKey[sessionLoopKey (*a)] = 5;
    odd.loopUiByKey[sessionLoopKey (*b)] = "x";
    ASSERT_TRUE (SessionArchive::exportArchive (*processor, file ("odd.zip"), odd, &error)) << error;
    const auto oddEntries = test::readZip (file ("odd.zip"));
    const auto firstUi = parseJson (*test::zipEntry (oddEntries, "loops/000.json"))["ui"];
    const auto secondUi = parseJson (*test::zipEntry (oddEntries, "loops/001.json"))["ui"];
    // A non-object editor entry still yields the full default set of 36 keys; midiChannelMode is 1
    // only for the first loop.
    EXPECT_EQ (firstUi.size(), 36u);
    EXPECT_EQ (firstUi["midiChannelMode"], 1);
    EXPECT_EQ (secondUi["midiChannelMode"], 0);
    EXPECT_EQ (firstUi["loopLengthSeconds"], 0.05);
    EXPECT_EQ (firstUi["isPlaying"], false);

    // Failures: the engine not ready, a loop deleted before its snapshot, a
    // file that cannot grow (as on a full disk) and a target that cannot be
    // replaced. The old file stays as it was, and nothing is left beside it.
    ASSERT_TRUE (file ("keep.zip").replaceWithText ("old archive"));
    KELOProcessorTestAccess::setEngineReady (*processor, false);
    EXPECT_FALSE (SessionArchive::exportArchive (*processor, file ("keep.zip"), {}, &error));
    EXPECT_EQ (error, "Engine loop is not ready");
    KELOProcessorTestAccess::setEngineReady (*processor, true);
    {
        // The loop is removed after start and before any pump, so the snapshot the job takes later
        // finds it gone and the job fails with status code 2. pump returns true while work
        // remains, and waitForChange(5) waits between steps.
        SessionArchiveExport job;
        ASSERT_TRUE (job.start (*processor, file ("keep.zip"), {}, &error));
        ASSERT_TRUE (processor->removeLoop (*b));
        while (job.pump())
            job.waitForChange (5);
        EXPECT_FALSE (job.succeeded (&error));
        EXPECT_EQ (error, "Failed to export loop snapshot (status code 2)");
    }
    {
        // Caps file size at 1000 bytes while limit lives, so the archive write fails as on a full
        // disk; error is checked once the cap is lifted.
        test::ScopedFileSizeLimit limit (1000);
        EXPECT_FALSE (SessionArchive::exportArchive (*processor, file ("keep.zip"), {}, &error));
    }
    EXPECT_EQ (error, "Failed to write zip archive");
    // After these failures the target still holds its old text and no keep.zip.tmp-* file is left
    // beside it.
    EXPECT_EQ (file ("keep.zip").loadFileAsString(), "old archive");
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "keep.zip.tmp-*").size(), 0);
    // A directory standing at the target path cannot be replaced by the archive file.
    ASSERT_TRUE (file ("folder.zip").createDirectory().wasOk());
    EXPECT_FALSE (SessionArchive::exportArchive (*processor, file ("folder.zip"), {}, &error));
    EXPECT_EQ (error, "Failed to write zip archive");
    EXPECT_EQ (staged(), stagedBefore);
}

TEST (SessionArchiveZip64, ArchivesThatCouldPassFourGibibytesAreRefused)
{
    // Each case pairs entry names and uncompressed sizes with whether they fit a ZIP without ZIP64
    // records.
    const uint64_t gib = 1ull << 30;
    const struct
    {
        std::vector<std::pair<std::string, uint64_t>> entries;
        bool fits;
    } cases[] = {
        { {}, true },
        { { { "loops/000.wav", 100 }, { "manifest.json", 10 } }, true },
        { { { "loops/000.wav", 3 * gib }, { "loops/001.wav", gib / 2 } }, true },
        { { { "loops/000.wav", 4 * gib - 1 } }, false },
        { { { "loops/000.wav", 2 * gib }, { "loops/001.wav", 2 * gib } }, false },
        { { { "loops/000.wav", UINT64_MAX } }, false },
    };
    // 3.5 GiB in total fits, yet a single entry of 4 GiB minus one byte does not, so the limit
    // lies below 4 GiB even for one entry. UINT64_MAX must be refused as well, which would fail if
    // adding anything to it wrapped round to a small total.
    for (const auto& c : cases)
        EXPECT_EQ (fitsWithoutZip64 (c.entries), c.fits);
}

//==============================================================================
TEST_F (SessionArchiveTest, RefusedArchivesLeaveTheLoopsAsTheyWere)
{
    ASSERT_TRUE (test::addLoopWithAudio (*processor, 4800, 0, 4800, 0.5f));
    const auto before = processor->getLoopHandles();
    ASSERT_TRUE (file ("text.zip").replaceWithText ("no zip at all"));

    // A valid empty session plus 10,000 empty filler entries, so only the entry count can cause
    // the refusal.
    ZipEntries many = sessionEntries ({});
    for (int i = 0; i < 10000; ++i)
        many.emplace_back ("filler/" + std::to_string (i), "");
    // 17 loops of 8 valid frames each: every one would load alone, so only their number is
    // refused.
    std::vector<LoopFixture> seventeen (17, LoopFixture { test::floatWav ({ ramp (8, 1) }, 48000), loopDocument (8) });

    // text.zip is no ZIP yet yields manifestMissing; schemaVersion as the text "2" is invalid
    // rather than unsupported; schemaVersion 1 passes, and the missing loops array is what fails.
    const struct
    {
        const char* what;
        juce::File archive;
        const char* error;
    } cases[] = {
        { "missing", file ("missing.zip"), sa::archiveMissing },
        { "no zip", file ("text.zip"), sa::manifestMissing },
        { "schema 3", writeArchive ("schema.zip", { { "manifest.json", R"({"schemaVersion":3,"loops":[]})" } }), sa::schemaUnsupported },
        { "schema text", writeArchive ("schema2.zip", { { "manifest.json", R"({"schemaVersion":"2","loops":[]})" } }), sa::schemaInvalid },
        { "broken manifest", writeArchive ("broken.zip", { { "manifest.json", "{" } }), sa::manifestInvalid },
        { "no loops array", writeArchive ("noloops.zip", { { "manifest.json", R"({"schemaVersion":1})" } }), sa::loopsMissing },
        { "10,000 entries", writeArchive ("many.zip", many), sa::tooManyEntries },
        { "17 loops", writeArchive ("seventeen.zip", sessionEntries (seventeen)), sa::tooManyLoops },
    };
    // For every refusal the loop added above is still there under the same handle, and the
    // processor is not left suspended.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto result = import (c.archive);
        EXPECT_EQ (result.error, c.error);
        EXPECT_EQ (processor->getLoopHandles(), before);
        EXPECT_FALSE (processor->isSuspended());
    }

    // The engine check comes before the schema: schema.zip would otherwise fail as
    // schemaUnsupported.
    KELOProcessorTestAccess::setEngineReady (*processor, false);
    EXPECT_EQ (import (file ("schema.zip")).error, sa::engineNotReady);
    KELOProcessorTestAccess::setEngineReady (*processor, true);
}

TEST_F (SessionArchiveTest, AnEmptyLoopListRemovesEveryLoop)
{
    ASSERT_TRUE (test::addLoopWithAudio (*processor, 4800, 0, 4800, 0.5f));
    // An archive with zero loops is accepted and replaces the session: the existing loop is
    // removed and nothing is selected.
    const auto result = import (writeArchive ("none.zip", sessionEntries ({})));
    EXPECT_EQ (result.error, "");
    EXPECT_EQ (result.manifestLoopCount, 0u);
    EXPECT_EQ (result.loadedLoopCount, 0u);
    EXPECT_TRUE (result.loopErrors.empty());
    EXPECT_FALSE (result.selectedLoop.has_value());
    EXPECT_TRUE (processor->getLoopHandles().empty());
    EXPECT_EQ (result.sessionGlobal.dump(), R"({"inputDb":-4})");
}

TEST_F (SessionArchiveTest, EachLoopIsRecreatedOrNamedWithItsReason)
{
    const auto stereo = test::floatWav ({ ramp (4800, 0.5f), ramp (4800, -0.25f) }, 48000);
    // Out-of-range or wrongly typed values: tapeStopMode 7.8 ends as 3, midiChannelMode -2 as 0,
    // inputLivePercent 140 as 100, and dawSyncEnabled 1, a number rather than a boolean, as false.
    const auto clamps = R"({"tapeStopMode":7.8,"midiChannelMode":-2,"inputLivePercent":140,"dawSyncEnabled":1,)"
                        R"("loopStartSeconds":0.01,"loopLengthSeconds":0.05,"pan":0.4,"isPlaying":true,"loopNumber":5})";
    // Loop 0 loads with clamped settings; 1 has no WAV; 2's header states a length far beyond its
    // 100 frames; 3's engine asks for 9000 frames of a 4800-frame file; 4 is mono at 44.1 kHz and
    // asks to record; 5 repeats number 5 and gives isPlaying as text; 6 has a "ui" array.
    const std::vector<LoopFixture> loops {
        { stereo, R"({"engine":)" + engineObject (4800) + R"(,"ui":)" + clamps + "}" },
        { "not audio at all", loopDocument (4800) },
        { test::floatWav ({ ramp (100, 1), ramp (100, 1) }, 48000, 1u << 30), loopDocument (100) },
        { stereo, R"({"engine":{"loopEndFrame":9000,"loopStartFrame":0,"recordedEndFrame":9000,"recordedStartFrame":0,"sampleRateHz":48000},"ui":{}})" },
        { test::floatWav ({ ramp (2400, 0.75f) }, 44100), R"({"engine":)" + engineObject (2400, 44100) + R"(,"ui":{"isRecording":true}})" },
        { stereo, R"({"engine":)" + engineObject (4800) + R"(,"ui":{"loopNumber":5,"isPlaying":"true"}})" },
        { stereo, R"({"engine":)" + engineObject (4800) + R"(,"ui":[1]})" },
    };
    // Prepared so that runBlock later can pass the windows the settings ask for to the engine.
    processor->prepareToPlay (48000.0, 512);
    // selectedLoopIndex 1 points at the loop whose WAV is unreadable.
    const auto result = import (writeArchive ("mixed.zip", sessionEntries (loops, R"("selectedLoopIndex":1,)")));
    ASSERT_EQ (result.error, "");
    EXPECT_EQ (result.manifestLoopCount, 7u);
    // Seven loops in the manifest and four recreated: loops 1, 2 and 3 fail, each named by its
    // manifest index.
    EXPECT_EQ (result.loadedLoopCount, 4u);
    EXPECT_EQ (result.loopErrors, (std::vector<std::string> { "loop[1]: unreadable wav data", "loop[2]: wav length out of range",
                                                              "loop[3]: engine rejected dump" }));
    EXPECT_FALSE (processor->isSuspended());

    const auto handles = processor->getLoopHandles();
    ASSERT_EQ (handles.size(), 4u);
    // The selection pointed at a loop that failed: the first recreated one.
    ASSERT_TRUE (result.selectedLoop.has_value());
    // The fallback selection is loop 0, the first to ask for number 5 and the one that got it.
    const auto first = *result.selectedLoop;
    EXPECT_EQ (processor->getLoopNumber (first), 5u);

    const auto settings = *processor->getLoopSettings (first);
    EXPECT_EQ (settings.tapeStopMode, 3u);
    EXPECT_EQ (settings.midiChannelMode, 0u);
    EXPECT_EQ (settings.inputLivePercent, 100.0);
    EXPECT_FALSE (settings.dawSyncEnabled);
    EXPECT_EQ (settings.pan, 0.4);
    auto& engine = processor->getEngine();
    EXPECT_EQ (engine.getLoopStatus (first).isPlaying, 1);

    // The documents handed back: one per recreated loop with an object,
    // its number the processor's.
    EXPECT_EQ (result.loopUiByKey.size(), 3u);
    // Loops 0, 4 and 5 had an object "ui" and get a document back; loop 6's array gets none. The
    // per-loop-number input map is filled out to 16 entries.
    const auto& firstUi = result.loopUiByKey[sessionLoopKey (first)];
    EXPECT_EQ (firstUi["loopNumber"], 5);
    EXPECT_EQ (firstUi["loopInputPercentByLoopNumber"].size(), 16u);

    // Mono: the same samples on both sides; isRecording starts recording.
    const VoiceHandle* mono = nullptr;
    const VoiceHandle* duplicate = nullptr;
    const VoiceHandle* noUi = nullptr;
    // The three other loops are told apart: the mono one by its 2400 frames, kept at the file's
    // length; the duplicate by its handed-back document; the last is the loop whose "ui" was an
    // array.
    for (const auto& h : handles)
    {
        if (h == first)
            continue;
        const auto* entry = processor->findLoopEntry (h);
        if (entry->audioL.size() == 2400)
            mono = &h;
        else if (result.loopUiByKey.contains (sessionLoopKey (h)))
            duplicate = &h;
        else
            noUi = &h;
    }
    ASSERT_TRUE (mono && duplicate && noUi);
    EXPECT_EQ (processor->findLoopEntry (*mono)->audioL, processor->findLoopEntry (*mono)->audioR);
    // Sample 1200 equals the file's ramp value widened to double, so the samples arrive unchanged.
    EXPECT_EQ (processor->findLoopEntry (*mono)->audioL[1200], static_cast<double> (ramp (2400, 0.75f)[1200]));
    EXPECT_EQ (engine.getLoopStatus (*mono).isRecording, 1);

    // Two loops asking for number 5: the second gets another; "true" as a
    // text is no boolean, so that loop stands still.
    EXPECT_NE (processor->getLoopNumber (*duplicate), 5u);
    EXPECT_EQ (engine.getLoopStatus (*duplicate).isPlaying, 0);

    // A "ui" that is no object: the loop keeps what creation gave it.
    EXPECT_EQ (processor->getLoopSettings (*noUi)->pan, 0.0);
    // pan stays 0.0 where loop 0 got 0.4, and its right channel still holds the file's own -0.25
    // ramp.
    EXPECT_EQ (processor->findLoopEntry (*noUi)->audioR[4799], static_cast<double> (ramp (4800, -0.25f)[4799]));

    // Once a block has run: the window the "ui" asked for, and the rate of
    // the mono loop's source.
    test::runBlock (*processor, 512, 0.0f);
    const auto window = engine.getLoopWindow (first);
    EXPECT_NEAR (window.start, 0.01, 1e-9);
    EXPECT_NEAR (window.end - window.start, 0.05, 1e-9);
    // 44100 / 48000 = 0.91875: the mono loop plays at the rate of its source file.
    EXPECT_EQ (engine.getLoopStatus (*mono).sampleRateRatio, 44100.0 / 48000.0);
    processor->releaseResources();
}

TEST_F (SessionArchiveTest, BombsAreRefusedWithoutLargeAllocations)
{
    // A manifest whose directory states 40 bytes but inflates to 4 MiB, and
    // an audio entry stating 100 bytes that inflates to 8 MiB.
    std::string bigManifest = R"({"schemaVersion":2,"loops":[]})" + std::string (4 << 20, ' ');
    // The manifest really inflates to about 4 MiB; stateEntrySize below makes the directory claim
    // 40 bytes.
    auto bomb = writeArchive ("bomb.zip", { { "manifest.json", bigManifest } });
    ASSERT_TRUE (stateEntrySize (bomb, "manifest.json", 40));
    ASSERT_TRUE (test::addLoopWithAudio (*processor, 4800, 0, 4800, 0.5f));
    {
        // The largest single allocation during the import must stay under 1 MiB, well below the 4
        // MiB the entry inflates to, and the loop added above must survive.
        test::ScopedAllocationCounter counter;
        EXPECT_EQ (import (bomb).error, sa::manifestInvalid);
        EXPECT_LT (counter.largestAllocation(), 1u << 20);
    }
    EXPECT_EQ (processor->getLoopHandles().size(), 1u);

    // An 8-frame WAV followed by 8 MiB of zeros, claimed in the directory as 100 bytes; it is
    // reported per loop, not as an archive error.
    auto entries = sessionEntries ({ { test::floatWav ({ ramp (8, 1) }, 48000) + std::string (8 << 20, '\0'), loopDocument (8) } });
    auto wavBomb = writeArchive ("wavbomb.zip", entries);
    ASSERT_TRUE (stateEntrySize (wavBomb, "loops/000.wav", 100));
    {
        test::ScopedAllocationCounter counter;
        const auto result = import (wavBomb);
        EXPECT_EQ (result.loopErrors, std::vector<std::string> { "loop[0]: wav length out of range" });
        EXPECT_LT (counter.largestAllocation(), 1u << 20);
    }

    // A header that claims a billion frames over a few bytes.
    const auto claims = test::floatWav ({ ramp (16, 1), ramp (16, 1) }, 48000, 0x7FFFFFF0u);
    // The same per-loop message as the WAV bomb, and the import must not leave the processor
    // suspended.
    const auto result = import (writeArchive ("claims.zip", sessionEntries ({ { claims, loopDocument (16) } })));
    EXPECT_EQ (result.loopErrors, std::vector<std::string> { "loop[0]: wav length out of range" });
    EXPECT_FALSE (processor->isSuspended());
}

TEST_F (SessionArchiveTest, AnEntryWhoseBytesFailItsChecksumIsNamedAndNotLoaded)
{
    // Entries stored without compression, so one flipped bit is a wrong
    // sample or a wrong digit, not an inflate error.
    const auto wav = test::floatWav ({ ramp (4800, 0.5f), ramp (4800, -0.25f) }, 48000);
    const auto document = loopDocument (4800);
    const auto entries = sessionEntries ({ { wav, document }, { wav, document } });
    // Builds the ZIP with compression level 0 from the fixture entries (true makes each stream
    // copy its bytes), flips one bit in the first occurrence of damaged and writes the result
    // under name.
    const auto stored = [this, &entries] (const char* name, const std::string& damaged, size_t bit) {
        juce::ZipFile::Builder builder;
        for (const auto& [entry, bytes] : entries)
            builder.addEntry (new juce::MemoryInputStream (bytes.data(), bytes.size(), true), 0,
                              juce::String::fromUTF8 (entry.c_str()), juce::Time());
        juce::MemoryOutputStream out;
        EXPECT_TRUE (builder.writeToStream (out, nullptr));
        std::string zip (static_cast<const char*> (out.getData()), out.getDataSize());
        const auto at = zip.find (damaged); // the first copy: the first loop's entry
        EXPECT_NE (at, std::string::npos);
        // bit / 8 picks the byte and bit % 8 the bit within it.
        zip[at + bit / 8] = static_cast<char> (zip[at + bit / 8] ^ (1 << (bit % 8)));
        const auto f = file (name);
        EXPECT_TRUE (f.replaceWithData (zip.data(), zip.size()));
        return f;
    };

    // (44 + 8 * 1000) * 8 + 3 is bit 3 of the first byte of frame 1000's left sample;
    // document.find("4800") * 8 is bit 0 of that '4', turning it into '5'; byte 16 of
    // "schemaVersion":2 is the digit 2.
    const struct
    {
        const char* what;
        juce::File archive;
        std::string error;
        std::vector<std::string> loopErrors;
    } cases[] = {
        { "a sample of the first loop", stored ("wav.zip", wav, (44 + 8 * 1000) * 8 + 3), "", { "loop[0]: corrupt entry loops/000.wav" } },
        { "the first loop's window", stored ("json.zip", document, document.find ("4800") * 8), "", { "loop[0]: corrupt entry loops/000.json" } },
        // '2' becomes '3': without the check, an unsupported schema.
        { "the manifest's schema", stored ("manifest.zip", R"("schemaVersion":2)", 16 * 8), sa::manifestCorrupt, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts from one 480-frame loop, so whether the import replaced the session
        // shows in the count and samples of the loops afterwards.
        processor->clearAllLoops();
        const auto before = test::addLoopWithAudio (*processor, 480, 0, 480, 0.5f);
        const auto result = import (c.archive);
        EXPECT_EQ (result.error, c.error);
        EXPECT_EQ (result.loopErrors, c.loopErrors);
        if (c.error.empty())
        {
            // The intact second loop comes back.
            EXPECT_EQ (result.loadedLoopCount, 1u);
            ASSERT_EQ (processor->getLoopHandles().size(), 1u);
            // Frame 1000 exists only in a 4800-frame loop, so the one loop left is the intact
            // second loop of the archive, not the 480-frame one.
            EXPECT_EQ (processor->getLoopEntries()[0].audioL[1000], static_cast<double> (ramp (4800, 0.5f)[1000]));
        }
        else
        {
            EXPECT_EQ (processor->getLoopHandles(), std::vector<VoiceHandle> { *before });
        }
    }
}

//==============================================================================
TEST_F (SessionArchiveTest, ARoundTripGivesBackTheSameArchive)
{
    // Blocks run, so the windows the settings ask for reach the engine (and
    // its exported frames) before each export.
    processor->prepareToPlay (48000.0, 512);
    // 9600 frames, whole window, loop number 2.
    const auto a = test::addLoopWithAudio (*processor, 9600, 0, 9600, 0.5f, 2);
    ASSERT_TRUE (a);
    // A loop made from a 44.1 kHz file plays at the file's rate.
    const auto file44 = file ("take.wav");
    // 22050 frames at 44100 Hz, half a second; the two channels ramp differently, so a channel
    // swap would change the exported bytes.
    const auto wav44 = test::floatWav ({ ramp (22050, 0.3f), ramp (22050, -0.6f) }, 44100);
    ASSERT_TRUE (file44.replaceWithData (wav44.data(), wav44.size()));
    // A 100-frame loop numbered 9 to import into; b ends up with number 9, which is how the
    // imported selection is recognised later.
    const auto target = test::addLoopWithAudio (*processor, 100, 0, 100, 0.1f, 9);
    VoiceHandle b = VoiceHandle::invalid();
    juce::String error;
    ASSERT_TRUE (processor->importAudioFile (file44, *target, &b, nullptr, &error)) << error;

    // Settings and windows of their own.
    auto settingsA = *processor->getLoopSettings (*a);
    settingsA.pan = -0.5;
    settingsA.tapeStopMode = 2;
    // 0.025 s at 48 kHz is frame 1200 and 0.1 s adds 4800 frames, so the window ends at frame
    // 6000, as checked in the archive below.
    settingsA.loopStartSeconds = 0.025;
    settingsA.loopLengthSeconds = 0.1;
    settingsA.loopInputPercentByLoopNumber[8] = 35.0;
    ASSERT_TRUE (processor->applyLoopSettings (*a, settingsA, windowSetBoth, true, nullptr));
    processor->getEngine().recordCommand (*a, static_cast<uint8_t> (RecordCommandKind::play));
    test::runBlock (*processor, 512, 0.0f);

    // Both exports build their editor documents the same way, from each loop's settings, number
    // and play and record status, so any difference between the two archives comes from the
    // import.
    const auto documentsOf = [] (KELOProcessor& p, VoiceHandle selected) {
        SessionExportJson documents;
        documents.sessionGlobal = parseJson (R"({"wetDb":-7.125})");
        documents.loopUiByKey = Json::object();
        for (const auto h : p.getLoopHandles())
        {
            const auto status = p.getEngine().getLoopStatus (h);
            documents.loopUiByKey[sessionLoopKey (h)] =
                writeLoopUi (*p.getLoopSettings (h), { *p.getLoopNumber (h), status.isPlaying != 0, status.isRecording != 0 });
        }
        documents.selectedLoopKey = voiceHandleKey (selected);
        return documents;
    };
    // b is the selected loop, so the import of this archive must select the loop numbered 9.
    ASSERT_TRUE (SessionArchive::exportArchive (*processor, file ("one.zip"), documentsOf (*processor, b), &error)) << error;

    const auto window = processor->getEngine().getLoopWindow (*a);
    EXPECT_NEAR (window.start, 0.025, 1e-9);
    EXPECT_NEAR (window.end - window.start, 0.1, 1e-9);

    auto other = test::makeProcessor();
    other->prepareToPlay (48000.0, 512);
    const auto result = import (file ("one.zip"), other.get());
    ASSERT_EQ (result.error, "");
    ASSERT_TRUE (result.loopErrors.empty());
    EXPECT_EQ (result.loadedLoopCount, 2u);
    ASSERT_TRUE (result.selectedLoop.has_value());
    EXPECT_EQ (other->getLoopNumber (*result.selectedLoop), 9u);
    // A block runs before the second export so the imported windows reach the engine, as they did
    // before the first export.
    test::runBlock (*other, 512, 0.0f);
    EXPECT_EQ (other->getEngine().getLoopStatus (*result.selectedLoop).sampleRateRatio,
               processor->getEngine().getLoopStatus (b).sampleRateRatio);
    EXPECT_EQ (processor->getEngine().getLoopStatus (b).sampleRateRatio, 44100.0 / 48000.0);
    ASSERT_TRUE (SessionArchive::exportArchive (*other, file ("two.zip"), documentsOf (*other, *result.selectedLoop), &error)) << error;
    const auto one = test::readZip (file ("one.zip"));
    const auto two = test::readZip (file ("two.zip"));
    ASSERT_EQ (namesOf (one), namesOf (two));
    // The bytes must be equal entry by entry; on a mismatch the first 600 bytes of both versions
    // are printed.
    for (size_t i = 0; i < one.size(); ++i)
        EXPECT_TRUE (one[i].second == two[i].second) << one[i].first << "\n" << one[i].second.substr (0, 600) << "\n"
                                                     << two[i].second.substr (0, 600);
    const auto loopA = parseJson (*test::zipEntry (one, "loops/000.json"));
    EXPECT_EQ (loopA["engine"]["loopStartFrame"], 1200);
    EXPECT_EQ (loopA["engine"]["loopEndFrame"], 6000);
    EXPECT_EQ (loopA["ui"]["tapeStopMode"], 2);
    EXPECT_EQ (loopA["ui"]["isPlaying"], true);
    EXPECT_EQ (parseJson (*test::zipEntry (one, "loops/001.json"))["engine"]["sourceSampleRateHz"], 44100);
    other->releaseResources();
    processor->releaseResources();
}

} // namespace session_archive_test
} // namespace kelo
