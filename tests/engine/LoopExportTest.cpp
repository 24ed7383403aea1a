/*
 * Tests the export of a loop to a 32-bit float stereo WAV file and a JSON metadata file. Headers
 * are checked byte for byte, rates are rounded and bounded, and bad arguments, oversized data and
 * failed snapshots are rejected. Many tests list the scratch folder afterwards to show that a
 * rejected or failed write leaves no file behind and no temporary file either. Other tests check
 * that the in-memory export bytes equal the written files, that existing targets are replaced
 * whole, and that a write cut off by the file size limit leaves the old file as it was.
 */
#include "ExportFiles.h"
#include "LoopExport.h"
#include "TestNumbers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace kelo
{
namespace
{

namespace fs = std::filesystem;
using test::ScratchFolder;
using test::readBytes;
using test::readText;
using test::le32;

// Writes text to the path, truncating any old content. The tests use it to fill targets before
// they are replaced.
void writeText (const std::string& path, const std::string& text)
{
    std::ofstream (path, std::ios::binary) << text;
}

// Builds a snapshot with only the window and recorded spans set; its audio, frame count and status
// keep their defaults.
LoopSnapshot spansSnapshot (uint32_t windowStart, uint32_t windowEnd, uint32_t recordedStart, uint32_t recordedEnd)
{
    LoopSnapshot s;
    s.windowStart = windowStart;
    s.windowEnd = windowEnd;
    s.recordedStart = recordedStart;
    s.recordedEnd = recordedEnd;
    return s;
}

TEST (LoopExportTest, WavFileIsByteExact)
{
    ScratchFolder scratch;
    const auto path = scratch.path ("loop.wav");
    ASSERT_EQ (writeFloatWav (path, { 0.5, -1.0, 0.1 }, { 1.0, 0.0, -0.5 }, 48000.0), EngineStatus::ok);

    // RIFF size 60 covers "WAVE" (4), the fmt chunk (8 + 16) and the data chunk (8 + 24), for a
    // 68-byte file. Block align is 8, two channels of 4 bytes, and the samples are interleaved as
    // left then right in each frame.
    const std::vector<uint8_t> expected = {
        'R', 'I', 'F', 'F', 60, 0, 0, 0, 'W', 'A', 'V', 'E',
        'f', 'm', 't', ' ', 16, 0, 0, 0,
        3, 0,                   // IEEE float
        2, 0,                   // channels
        0x80, 0xBB, 0x00, 0x00, // 48000
        0x00, 0xDC, 0x05, 0x00, // 384000 bytes per second
        8, 0, 32, 0,
        'd', 'a', 't', 'a', 24, 0, 0, 0,
        0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0x3F, // 0.5, 1.0
        0x00, 0x00, 0x80, 0xBF, 0x00, 0x00, 0x00, 0x00, // -1.0, 0.0
        0xCD, 0xCC, 0xCC, 0x3D, 0x00, 0x00, 0x00, 0xBF, // 0.1 rounded to single precision, -0.5
    };
    EXPECT_EQ (readBytes (path), expected);
    // The listing proves no temporary file is left beside the target.
    EXPECT_EQ (scratch.names(), std::vector<std::string> { "loop.wav" }) << "no temporary file is left";
}

// Rates round to the nearest whole number, so 44100.5 becomes 44101. Offset 24 holds the sample
// rate and offset 28 holds the byte rate, which is rate × 8.
TEST (LoopExportTest, WavRatesAreRounded)
{
    const struct
    {
        double rate;
        uint32_t header;
    } cases[] = { { 44100.4, 44100 }, { 44100.5, 44101 }, { 96000.0, 96000 }, { 1.0, 1 } };

    ScratchFolder scratch;
    for (const auto& c : cases)
    {
        const auto path = scratch.path ("rate.wav");
        ASSERT_EQ (writeFloatWav (path, std::vector<double> (2, 0.0), std::vector<double> (2, 0.0), c.rate), EngineStatus::ok);
        const auto bytes = readBytes (path);
        EXPECT_EQ (le32 (bytes, 24), c.header) << c.rate;
        EXPECT_EQ (le32 (bytes, 28), c.header * 8) << c.rate;
    }
}

TEST (LoopExportTest, BadWavArgumentsWriteNothing)
{
    ScratchFolder scratch;
    const auto path = scratch.path ("bad.wav");
    const std::vector<double> two (2, 0.0), three (3, 0.0);
    using test::inf;
    using test::nan;

    // Every case passes two frames for the left channel. "Rate rounds to 0" covers 0.4, and
    // 600000000 × 8 = 4.8e9 is more than 4294967295, the 32-bit maximum.
    const struct
    {
        const char* name;
        std::string path;
        const std::vector<double>& right;
        double rate;
        EngineStatus expected;
    } cases[] = {
        { "empty path", "", two, 48000.0, EngineStatus::invalidArgument },
        { "channels differ", path, three, 48000.0, EngineStatus::invalidArgument },
        { "rate 0", path, two, 0.0, EngineStatus::invalidArgument },
        { "negative rate", path, two, -48000.0, EngineStatus::invalidArgument },
        { "NaN rate", path, two, nan, EngineStatus::invalidArgument },
        { "infinite rate", path, two, inf, EngineStatus::invalidArgument },
        { "rate rounds to 0", path, two, 0.4, EngineStatus::invalidArgument },
        { "byte rate beyond 32 bits", path, two, 600'000'000.0, EngineStatus::invalidArgument },
        { "missing folder", scratch.path ("missing/bad.wav"), two, 48000.0, EngineStatus::invalidArgument },
    };

    for (const auto& c : cases)
        EXPECT_EQ (writeFloatWav (c.path, two, c.right, c.rate), c.expected) << c.name;

    // No case creates a file, not even the one whose folder is missing.
    EXPECT_TRUE (scratch.names().empty());
}

TEST (LoopExportTest, WavDataMustFitARiffSize)
{
    ScratchFolder scratch;
    const auto path = scratch.path ("huge.wav");
    const double sample = 0.0;
    // 536870908 frames make 4294967264 data bytes, 4294967300 with the header: too big.
    EXPECT_EQ (writeFloatWav (path, &sample, &sample, 536'870'908u, 48000.0), EngineStatus::capacityExceeded);
    // A single sample backs both channels, so these frame counts must be refused before any frame
    // is read.
    EXPECT_EQ (writeFloatWav (path, &sample, &sample, 1ull << 40, 48000.0), EngineStatus::capacityExceeded);
    EXPECT_TRUE (scratch.names().empty());
}

// Case one has preRoll 1000 − 500 = 500 and postRoll 6000 − 5000 = 1000, with seconds of 1000 /
// 48000 and 5000 / 48000. Keys appear sorted and the text ends with a newline. In case two, the
// recorded span lies inside the window, so both rolls are 0, and 48000.4 rounds to 48000.
TEST (LoopExportTest, MetadataTextIsExact)
{
    const struct
    {
        const char* name;
        LoopSnapshot spans;
        double rate, sourceRate;
        const char* text;
    } cases[] = {
        { "pre- and post-roll from another source rate", spansSnapshot (1000, 5000, 500, 6000), 48000.0, 44100.0,
          "{\n"
          "  \"loopEndFrame\": 5000,\n"
          "  \"loopEndSeconds\": 0.10416666666666667,\n"
          "  \"loopStartFrame\": 1000,\n"
          "  \"loopStartSeconds\": 0.020833333333333332,\n"
          "  \"postRollFrames\": 1000,\n"
          "  \"preRollFrames\": 500,\n"
          "  \"recordedEndFrame\": 6000,\n"
          "  \"recordedStartFrame\": 500,\n"
          "  \"sampleRateHz\": 48000,\n"
          "  \"sourceSampleRateHz\": 44100\n"
          "}\n" },
        { "recorded span inside the window", spansSnapshot (0, 48000, 100, 200), 48000.0, 48000.4,
          "{\n"
          "  \"loopEndFrame\": 48000,\n"
          "  \"loopEndSeconds\": 1.0,\n"
          "  \"loopStartFrame\": 0,\n"
          "  \"loopStartSeconds\": 0.0,\n"
          "  \"postRollFrames\": 0,\n"
          "  \"preRollFrames\": 0,\n"
          "  \"recordedEndFrame\": 200,\n"
          "  \"recordedStartFrame\": 100,\n"
          "  \"sampleRateHz\": 48000,\n"
          "  \"sourceSampleRateHz\": 48000\n"
          "}\n" },
    };

    ScratchFolder scratch;
    for (const auto& c : cases)
    {
        const auto path = scratch.path ("loop.json");
        ASSERT_EQ (writeLoopMetadataJson (path, c.spans, c.rate, c.sourceRate), EngineStatus::ok) << c.name;
        EXPECT_EQ (readText (path), c.text) << c.name;
    }
}

TEST (LoopExportTest, BadMetadataArgumentsWriteNothing)
{
    ScratchFolder scratch;
    const auto spans = spansSnapshot (0, 10, 0, 10);
    const auto path = scratch.path ("bad.json");

    // Rejected here are an empty path, a zero rate, a negative source rate, a NaN rate and a
    // missing folder.
    EXPECT_EQ (writeLoopMetadataJson ("", spans, 48000.0, 48000.0), EngineStatus::invalidArgument);
    EXPECT_EQ (writeLoopMetadataJson (path, spans, 0.0, 48000.0), EngineStatus::invalidArgument);
    EXPECT_EQ (writeLoopMetadataJson (path, spans, 48000.0, -1.0), EngineStatus::invalidArgument);
    EXPECT_EQ (writeLoopMetadataJson (path, spans, std::nan (""), 48000.0), EngineStatus::invalidArgument);
    EXPECT_EQ (writeLoopMetadataJson (scratch.path ("missing/bad.json"), spans, 48000.0, 48000.0), EngineStatus::invalidArgument);
    EXPECT_TRUE (scratch.names().empty());
}

// A loop of 80 s at 48000 Hz, exported through its store snapshot.
TEST (LoopExportTest, LongLoopExportsItsWholeBuffer)
{
    // 80 × 48000 = 3840000 frames.
    constexpr uint32_t frames = 80 * 48000;
    std::vector<double> left (frames), right (frames);
    for (uint32_t f = 0; f < frames; ++f)
    {
        // The left channel is a sawtooth from 0 to 0.99 and the right channel is its negation, so
        // the two channels differ.
        left[f] = (f % 100) / 100.0;
        right[f] = -left[f];
    }

    auto queues = std::make_unique<EngineQueues>();
    LoopStore store (16, *queues);
    ASSERT_EQ (store.attach (0, left.data(), right.data(), frames, 44100.0), EngineStatus::ok);
    // Window 48000–96000 against recorded 24000–120000 gives the 24000-frame pre- and post-rolls
    // checked below.
    ASSERT_EQ (store.setWindow (0, 48000, 96000), EngineStatus::ok);
    ASSERT_EQ (store.setRecordedSpan (0, 24000, 120000), EngineStatus::ok);

    ScratchFolder scratch;
    const auto wav = scratch.path ("001.wav"), json = scratch.path ("001.json");
    ASSERT_EQ (writeLoopExportFiles (store.exportSnapshot (0), wav, json, 48000.0, 44100.0 / 48000.0), EngineStatus::ok);

    const auto bytes = readBytes (wav);
    // 44 header bytes plus 3840000 × 8 data bytes: the whole buffer is exported, not only the
    // window.
    ASSERT_EQ (bytes.size(), 44u + 3'840'000u * 8u);
    // The RIFF size is the file size minus 8.
    EXPECT_EQ (le32 (bytes, 4), 36u + 3'840'000u * 8u);
    // The header states the rate the audio was taken at, not the engine's.
    EXPECT_EQ (le32 (bytes, 24), 44100u);
    // 44100 × 8 bytes per second.
    EXPECT_EQ (le32 (bytes, 28), 352800u);
    EXPECT_EQ (le32 (bytes, 40), 3'840'000u * 8u);

    // The last frame is frame 3839999 of the buffer.
    float last[2];
    // The last 8 bytes hold the final frame as two floats, left then right.
    std::memcpy (last, bytes.data() + bytes.size() - 8, 8);
    EXPECT_EQ (last[0], static_cast<float> (left.back()));
    EXPECT_EQ (last[1], static_cast<float> (right.back()));

    const auto text = readText (json);
    EXPECT_NE (text.find ("\"sampleRateHz\": 48000,\n"), std::string::npos);
    EXPECT_NE (text.find ("\"sourceSampleRateHz\": 44100\n"), std::string::npos);
    EXPECT_NE (text.find ("\"preRollFrames\": 24000,\n"), std::string::npos);
    EXPECT_NE (text.find ("\"postRollFrames\": 24000,\n"), std::string::npos);
}

TEST (LoopExportTest, AFailedWavWritesNoMetadata)
{
    ScratchFolder scratch;
    auto snapshot = spansSnapshot (0, 2, 0, 2);
    snapshot.left = { 0.0, 0.0 };
    snapshot.right = { 0.0, 0.0 };
    snapshot.numFrames = 2;

    const auto json = scratch.path ("loop.json");
    EXPECT_EQ (writeLoopExportFiles (snapshot, "", json, 48000.0, 1.0), EngineStatus::invalidArgument);
    EXPECT_EQ (writeLoopExportFiles (snapshot, scratch.path ("missing/loop.wav"), json, 48000.0, 1.0), EngineStatus::invalidArgument);
    EXPECT_EQ (writeLoopExportFiles (snapshot, scratch.path ("loop.wav"), "", 48000.0, 1.0), EngineStatus::invalidArgument);

    auto failedSnapshot = snapshot;
    failedSnapshot.status = EngineStatus::invalidState;
    // A snapshot that failed is passed on with its own status, and nothing is written.
    EXPECT_EQ (writeLoopExportFiles (failedSnapshot, scratch.path ("loop.wav"), json, 48000.0, 1.0), EngineStatus::invalidState);
    EXPECT_TRUE (scratch.names().empty());
}

TEST (LoopExportTest, BytesInMemoryAreTheFilesBytes)
{
    auto snapshot = spansSnapshot (100, 900, 50, 1000);
    for (uint32_t f = 0; f < 1000; ++f)
    {
        snapshot.left.push_back (std::sin (0.01 * f));
        snapshot.right.push_back (-0.5 * std::sin (0.01 * f));
    }
    snapshot.numFrames = 1000;
    auto failed = snapshot;
    failed.status = EngineStatus::invalidVoiceId;
    auto uneven = snapshot;
    uneven.right.pop_back();

    const struct
    {
        const char* what;
        const LoopSnapshot& snapshot;
        double ratio;
        EngineStatus status;
    } cases[] = {
        { "the engine's rate", snapshot, 1.0, EngineStatus::ok },
        { "a 44.1 kHz source", snapshot, 44100.0 / 48000.0, EngineStatus::ok },
        { "a failed snapshot", failed, 1.0, EngineStatus::invalidVoiceId },
        { "channels of two lengths", uneven, 1.0, EngineStatus::invalidArgument },
        { "no rate", snapshot, 0.0, EngineStatus::invalidArgument },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScratchFolder scratch;
        const auto wav = scratch.path ("loop.wav"), json = scratch.path ("loop.json");
        // wavBytes starts out non-empty, so a match with the file shows that the export replaces
        // it rather than appending to it.
        std::string wavBytes = "left over", metadata;
        EXPECT_EQ (loopExportBytes (c.snapshot, 48000.0, c.ratio, wavBytes, metadata), c.status);
        // Failing cases are judged on their status alone.
        if (c.status != EngineStatus::ok)
            continue;
        ASSERT_EQ (writeLoopExportFiles (c.snapshot, wav, json, 48000.0, c.ratio), EngineStatus::ok);
        const auto fileBytes = readBytes (wav);
        EXPECT_TRUE (std::string (fileBytes.begin(), fileBytes.end()) == wavBytes);
        EXPECT_EQ (metadata, readText (json));
    }
}

TEST (LoopExportTest, ExistingFilesAreReplacedWhole)
{
    ScratchFolder scratch;
    const auto wav = scratch.path ("loop.wav"), json = scratch.path ("loop.json");
    writeText (wav, std::string (100'000, 'x'));
    writeText (json, std::string (5'000, 'y'));

    auto snapshot = spansSnapshot (0, 1, 0, 1);
    snapshot.left = { 0.25 };
    snapshot.right = { 0.25 };
    snapshot.numFrames = 1;
    ASSERT_EQ (writeLoopExportFiles (snapshot, wav, json, 48000.0, 1.0), EngineStatus::ok);
    // 44 header bytes plus one 8-byte frame; nothing of the 100000 old bytes remains.
    EXPECT_EQ (readBytes (wav).size(), 52u);
    EXPECT_EQ (readText (json).front(), '{');
    EXPECT_EQ (scratch.names(), (std::vector<std::string> { "loop.json", "loop.wav" }));
}

// A write that fails part-way (here the file size limit) leaves the previous
// file untouched and no partial file anywhere.
TEST (LoopExportTest, AFailedWriteLeavesNoPartialFile)
{
    ScratchFolder scratch;
    const auto wav = scratch.path ("loop.wav");
    writeText (wav, "previous");

    const std::vector<double> samples (100'000, 0.5);
    rlimit saved {};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ is ignored so that going over the limit makes the write fail with an error instead
    // of ending the process. The 64 KiB limit is far below the 800044 bytes this WAV needs.
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &small), 0);

    const auto status = writeFloatWav (wav, samples, samples, 48000.0);

    ::setrlimit (RLIMIT_FSIZE, &saved);
    std::signal (SIGXFSZ, previousHandler);

    // A failure partway through the write is reported as invalidState.
    EXPECT_EQ (status, EngineStatus::invalidState);
    EXPECT_EQ (readText (wav), "previous");
    EXPECT_EQ (scratch.names(), std::vector<std::string> { "loop.wav" });
}

TEST (LoopExportTest, ATargetThatCannotBeReplacedIsReported)
{
    ScratchFolder scratch;
    const auto target = scratch.path ("taken");
    // A folder that is not empty sits at the target path, so the file cannot take its place.
    fs::create_directory (target);
    fs::create_directory (target + "/inside");

    EXPECT_EQ (writeFloatWav (target, { 0.0 }, { 0.0 }, 48000.0), EngineStatus::invalidArgument);
    EXPECT_TRUE (fs::is_directory (target));
    EXPECT_EQ (scratch.names(), std::vector<std::string> { "taken" });
}

} // namespace
} // namespace kelo
