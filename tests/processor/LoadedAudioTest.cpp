// Audio through every way it enters the processor: a host's saved state, a
// session archive, an imported file and the host's live input. NaN and
// infinite samples are taken as silence: the output stays finite and is,
// sample for sample, what the same audio with zeros in their place gives.
// A rate the host's state cannot hold is never taken into a loop, so the
// state can always be saved after a load.

#include "ProcessorRig.h"
#include "SessionArchive.h"
#include "SessionArchiveFormat.h"
#include "SessionArchiveTestSupport.h"
#include "fuzz/StateChunkCases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace kelo
{
namespace loaded_audio_test
{

// 4800 frames is 0.1 s at 48 kHz, which is also the window length the live-input case passes to
// createLoop. Every poison frame must stay below this count, because channel() writes at those
// indices.
constexpr uint32_t loopFrames = 4800;
constexpr int blockFrames = 512;
// The 16 blocks of 512 frames make 8192 frames. The live input therefore wraps past loopFrames and
// sends frames 0 to 3391 a second time.
constexpr int blocks = 16; // the poison arrives in the first ten; the filters' and the reverb's state would carry it on
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Positions of the poisoned samples, and the values put there.
constexpr struct
{
    // The frame is used directly as an index into a loopFrames-long channel, so it must stay below
    // 4800. The three entries on two channels give the 6 replaced samples the log lines expect.
    uint32_t frame;
    float value;
} poison[] = { { 10, nan }, { 700, inf }, { 2400, -inf } };

// A channel of distinct samples, with the poisoned ones in place or with
// zeros in their place.
std::vector<float> channel (float scale, bool poisoned)
{
    // Each sample is scale times sin(0.01 i), so neighbouring samples differ. For example, i = 100
    // with scale 0.5 gives 0.5 times sin(1), about 0.421.
    std::vector<float> c (loopFrames);
    for (uint32_t i = 0; i < loopFrames; ++i)
        c[i] = scale * std::sin (0.01f * static_cast<float> (i));
    // Writing zeros in the clean variant makes it exactly the audio the poisoned load must turn
    // into, which is what the test compares against.
    for (const auto& p : poison)
        c[p.frame] = poisoned ? p.value : 0.0f;
    return c;
}

// This is the archive's per-loop metadata. Its window and recorded range both cover all 4800
// frames, at the same 48000 Hz as the WAV beside it.
std::string engineDocument()
{
    const auto frames = std::to_string (loopFrames);
    return R"({"engine":{"loopEndFrame":)" + frames + R"(,"loopStartFrame":0,"recordedEndFrame":)" + frames
           + R"(,"recordedStartFrame":0,"sampleRateHz":48000},"ui":{"sendBus1":1.0}})";
}

// Each twin is one processor and the handle of the loop loaded into it. twins[1] gets the poisoned
// audio and twins[0] the clean audio, indexed by the poisoned flag.
struct Twin
{
    std::unique_ptr<KELOProcessor> processor;
    std::optional<VoiceHandle> loop;
};

class LoadedAudioTest : public ::testing::Test
{
protected:
    // createTempFile only picks a unique name, and the directory is then made at that path. The
    // assertion stops the test before any entry tries to write into a missing folder.
    void SetUp() override
    {
        folder = juce::File::createTempFile ("kelo-non-finite");
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder;
};

// Loads a loop of the given channels into the processor through one entry.
using Load = std::function<std::optional<VoiceHandle> (KELOProcessor&, const juce::File& folder,
                                                       const std::vector<float>& left, const std::vector<float>& right)>;

// This entry interleaves the two channels into the record as L0, R0, L1, R1, and so on. It encodes
// them with the chunk builder and hands the bytes to setStateInformation as a host would.
std::optional<VoiceHandle> throughHostState (KELOProcessor& p, const juce::File&, const std::vector<float>& left,
                                             const std::vector<float>& right)
{
    DecodedState state;
    ChunkLoopRecord record;
    record.numFrames = loopFrames;
    record.sampleRate = record.sourceSampleRate = 48000;
    record.windowEndFrame = record.recordedEndFrame = loopFrames;
    record.loopNumber = 1;
    record.playing = true;
    for (uint32_t i = 0; i < loopFrames; ++i)
    {
        record.samples.push_back (left[i]);
        record.samples.push_back (right[i]);
    }
    state.loops.push_back (record);
    const auto chunk = test::ChunkBytes().chunk (4, state).bytes;
    p.setStateInformation (chunk.data(), static_cast<int> (chunk.size()));
    const auto handles = p.getLoopHandles();
    // Any count other than one loop counts as a failed load. The caller's ASSERT_TRUE then stops
    // the case instead of dereferencing an empty handle.
    return handles.size() == 1 ? std::optional<VoiceHandle> (handles[0]) : std::nullopt;
}

// This entry builds a zip holding the WAV, its metadata and a manifest that points at both. A zip
// that fails to write, a failed import, or an import that loads other than one loop all give
// nullopt.
std::optional<VoiceHandle> throughArchive (KELOProcessor& p, const juce::File& folder, const std::vector<float>& left,
                                           const std::vector<float>& right)
{
    const auto file = folder.getChildFile ("set.zip");
    const test::ZipEntries entries {
        { "loops/000.wav", test::floatWav ({ left, right }, 48000) },
        { "loops/000.json", engineDocument() },
        { "manifest.json", R"({"schemaVersion":2,"loops":[{"wavPath":"loops/000.wav","jsonPath":"loops/000.json"}]})" },
    };
    if (! test::writeZip (file, entries))
        return std::nullopt;
    SessionImportResult result;
    if (! SessionArchive::importArchive (p, file, result) || result.loadedLoopCount != 1)
        return std::nullopt;
    return result.selectedLoop;
}

// This entry imports the WAV into a freshly made small loop. importAudioFile reports the loop it
// filled through the third argument.
std::optional<VoiceHandle> throughImport (KELOProcessor& p, const juce::File& folder, const std::vector<float>& left,
                                          const std::vector<float>& right)
{
    const auto file = folder.getChildFile ("take.wav");
    const auto wav = test::floatWav ({ left, right }, 48000);
    const auto target = test::smallLoop (p);
    VoiceHandle loop = VoiceHandle::invalid();
    // The checks short-circuit in order: without a target loop, no file is written and no import
    // is tried.
    if (! target || ! file.replaceWithData (wav.data(), wav.size()) || ! p.importAudioFile (file, *target, &loop, nullptr, nullptr))
        return std::nullopt;
    return loop;
}

TEST_F (LoadedAudioTest, EveryEntryTakesNonFiniteSamplesAsSilence)
{
    const struct
    {
        const char* entry;
        Load load;
        const char* logLine; // nullptr: the live input, which logs nothing
    } cases[] = {
        { "host state", throughHostState, "[save] set_state loop=1 replaced 6 non-finite samples" },
        { "session archive", throughArchive, "[session_archive] loop[0]: replaced 6 non-finite samples" },
        { "imported file", throughImport, "[KELO] import replaced 6 non-finite samples" },
        { "live input", nullptr, nullptr },
    };

    // The same steps twice: with poisoned audio, and with zeros where the
    // poison was. The twins go through every case, so each starts from the
    // same state as its twin.
    // Set before the processors start their threads, which log too.
    test::LogCapture log;
    // Both processors are made and prepared the same way. As a result, any difference in their
    // output can only come from the audio each was given.
    Twin twins[2];
    for (auto& t : twins)
    {
        t.processor = test::makeProcessor();
        t.processor->prepareToPlay (48000.0, blockFrames);
    }
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.entry);
        log.clear();
        // The poisoned twin always goes first, then the clean one. Both therefore receive the same
        // sequence of calls in every case.
        for (int poisoned = 1; poisoned >= 0; --poisoned)
        {
            auto& t = twins[poisoned];
            // Clearing removes the previous case's loop, so each case starts from an empty list on
            // both twins.
            t.processor->clearAllLoops();
            if (c.load)
            {
                // The two channels get different scales, 0.5 and -0.25, so a left-right swap would
                // change the stored audio and be caught by the comparison below.
                t.loop = c.load (*t.processor, folder, channel (0.5f, poisoned != 0), channel (-0.25f, poisoned != 0));
                ASSERT_TRUE (t.loop.has_value());
                // The play command makes the loaded audio reach the output. Without it, only
                // silence would be compared.
                t.processor->getEngine().recordCommand (*t.loop, static_cast<uint8_t> (RecordCommandKind::play));
            }
            else
            {
                // The live case instead makes an empty loop. It sets it to play and record, so the
                // block input below is written into its buffer.
                t.loop = t.processor->createLoop (loopFrames, nullptr, 0.1, std::nullopt, std::nullopt);
                ASSERT_TRUE (t.loop.has_value());
                t.processor->getEngine().recordCommand (*t.loop, static_cast<uint8_t> (RecordCommandKind::playAndRecord));
            }
        }
        // The log was cleared at the start of the case, so a match can only come from this case's
        // loads.
        if (c.logLine != nullptr)
        {
            EXPECT_TRUE (log.contains (c.logLine));
        }

        // Live input: the poisoned samples arrive in the first block.
        const auto input = channel (0.5f, true);
        size_t nonFinite = 0, differing = 0;
        for (int b = 0; b < blocks; ++b)
        {
            juce::AudioBuffer<float> out[2];
            for (int poisoned = 1; poisoned >= 0; --poisoned)
            {
                out[poisoned].setSize (2, blockFrames);
                out[poisoned].clear();
                // Loaded cases feed silent blocks, so their output comes from the loop alone.
                if (! c.load)
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < blockFrames; ++i)
                        {
                            // The frame index wraps at loopFrames. For example, b = 10 and i = 0
                            // gives 5120 % 4800 = 320.
                            const auto frame = static_cast<size_t> (b * blockFrames + i) % loopFrames;
                            const float v = input[frame];
                            // The poisoned twin gets each sample as it is. The clean twin gets 0
                            // wherever the sample is not finite, and both channels carry the same
                            // 0.5-scaled signal.
                            out[poisoned].setSample (ch, i, poisoned != 0 || std::isfinite (v) ? v : 0.0f);
                        }
                juce::MidiBuffer midi;
                twins[poisoned].processor->processBlock (out[poisoned], midi);
            }
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockFrames; ++i)
                {
                    // The comparison uses exact equality with no tolerance. Replacing a non-finite
                    // sample with zero must leave the processor doing exactly the arithmetic the
                    // clean twin does.
                    const float v = out[1].getSample (ch, i);
                    nonFinite += std::isfinite (v) ? 0 : 1;
                    differing += v == out[0].getSample (ch, i) ? 0 : 1;
                }
        }
        EXPECT_EQ (nonFinite, 0u);
        EXPECT_EQ (differing, 0u);
        // The live input logs nothing, so no captured line from this case may mention non-finite
        // samples.
        if (c.logLine == nullptr)
        {
            for (const auto& line : log.all())
                EXPECT_EQ (line.find ("non-finite"), std::string::npos) << line;
        }

        // The loop's own audio: zeros where the poison was, the rest as sent.
        const auto* poisonedEntry = twins[1].processor->findLoopEntry (*twins[1].loop);
        const auto* cleanEntry = twins[0].processor->findLoopEntry (*twins[0].loop);
        ASSERT_TRUE (poisonedEntry && cleanEntry);
        EXPECT_EQ (poisonedEntry->audioL, cleanEntry->audioL);
        EXPECT_EQ (poisonedEntry->audioR, cleanEntry->audioR);
    }
    for (auto& t : twins)
        t.processor->releaseResources();
}

TEST_F (LoadedAudioTest, RatesTheHostStateCannotHoldAreRefusedSoTheStateAlwaysSaves)
{
    // This is 2^31 - 1, the largest rate the cases below expect to be kept. `most + 1` is the
    // first one refused.
    constexpr uint32_t most = 0x7FFFFFFFu;
    const auto audio = channel (0.5f, false);
    const auto frames = std::to_string (loopFrames);

    // Each load answers "" when it took the loop, else its refusal.
    const auto archive = [&] (const std::string& rates) {
        return [&, rates] (KELOProcessor& p) -> std::string {
            const auto file = folder.getChildFile ("rates.zip");
            const auto document = R"({"engine":{"loopEndFrame":)" + frames + R"(,"loopStartFrame":0,"recordedEndFrame":)" + frames
                                  + R"(,"recordedStartFrame":0,)" + rates + "}}";
            EXPECT_TRUE (test::writeZip (file, { { "loops/000.wav", test::floatWav ({ audio, audio }, 48000) },
                                                 { "loops/000.json", document },
                                                 { "manifest.json", R"({"schemaVersion":2,"loops":[{"wavPath":"loops/000.wav","jsonPath":"loops/000.json"}]})" } }));
            SessionImportResult result;
            // The return value is ignored on purpose. Success or refusal is read only from the
            // strings the result holds.
            SessionArchive::importArchive (p, file, result);
            return result.loopErrors.empty() ? result.error : result.loopErrors[0];
        };
    };
    // This builds a host-state record with the given rates, filled with 0.25 on both channels. The
    // result is empty when exactly one loop came back, else "skipped".
    const auto chunk = [&] (uint32_t rate, uint32_t sourceRate) {
        return [&, rate, sourceRate] (KELOProcessor& p) -> std::string {
            DecodedState state;
            ChunkLoopRecord record;
            record.numFrames = loopFrames;
            record.sampleRate = rate;
            record.sourceSampleRate = sourceRate;
            record.windowEndFrame = record.recordedEndFrame = loopFrames;
            record.samples.assign (2 * size_t (loopFrames), 0.25f);
            state.loops.push_back (record);
            const auto bytes = test::ChunkBytes().chunk (4, state).bytes;
            p.setStateInformation (bytes.data(), static_cast<int> (bytes.size()));
            return p.getLoopHandles().size() == 1 ? "" : "skipped";
        };
    };
    // The file formats refuse rates above 2^24 already.
    const auto import = [&] (uint32_t rate) {
        return [&, rate] (KELOProcessor& p) -> std::string {
            const auto file = folder.getChildFile ("rate.wav");
            // The WAV is mono, written at the rate under test. A refusal returns the processor's
            // error text.
            const auto wav = test::floatWav ({ audio }, rate);
            EXPECT_TRUE (file.replaceWithData (wav.data(), wav.size()));
            juce::String error;
            const auto target = test::smallLoop (p);
            return p.importAudioFile (file, *target, nullptr, nullptr, &error) ? "" : error.toStdString();
        };
    };
    const struct
    {
        const char* what;
        std::function<std::string (KELOProcessor&)> load;
        std::string outcome;
    } cases[] = {
        { "archive, source rate 2^31 - 1", archive (R"("sampleRateHz":48000,"sourceSampleRateHz":2147483647)"), "" },
        { "archive, source rate 2^31", archive (R"("sampleRateHz":48000,"sourceSampleRateHz":2147483648)"), "loop[0]: invalid sourceSampleRateHz" },
        { "archive, source rate 2^32 - 1", archive (R"("sampleRateHz":48000,"sourceSampleRateHz":4294967295)"), "loop[0]: invalid sourceSampleRateHz" },
        { "archive, rate 2^32 - 1 and no source rate", archive (R"("sampleRateHz":4294967295)"), "loop[0]: invalid engine metadata fields" },
        { "archive, rate 2^31 and a usable source rate", archive (R"("sampleRateHz":2147483648,"sourceSampleRateHz":44100)"), "loop[0]: invalid engine metadata fields" },
        { "state, rates 2^31 - 1", chunk (most, most), "" },
        { "state, source rate 2^31", chunk (48000, most + 1), "skipped" },
        { "state, source rate 2^32 - 1", chunk (48000, 0xFFFFFFFFu), "skipped" },
        { "state, rate 2^31", chunk (most + 1, 48000), "skipped" },
        { "file, rate 2^24", import (1u << 24), "" },
        { "file, rate 2^32 - 1", import (0xFFFFFFFFu), "Unsupported or unreadable audio file" },
    };
    test::LogCapture log; // set before the processor's threads, which log too
    auto p = test::makeProcessor();
    p->prepareToPlay (48000.0, blockFrames);
    // Every case ends with a save. Whatever a load accepted or refused, getStateInformation must
    // succeed and its chunk must decode.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Clearing stops the previous case's loop from reaching this case's load and save.
        p->clearAllLoops();
        EXPECT_EQ (c.load (*p), c.outcome);

        // The log is cleared before the save, so the failure check sees only lines the save itself
        // writes.
        log.clear();
        juce::MemoryBlock saved;
        p->getStateInformation (saved);
        EXPECT_GT (saved.getSize(), 0u);
        EXPECT_FALSE (log.contains ("[save] get_state failed"));
        DecodedState decoded;
        ASSERT_TRUE (decodeStateChunk (saved.getData(), saved.getSize(), decoded));
        // The decoded chunk must hold as many loops as the processor lists. An accepted loop is
        // saved, and a refused one never entered the list.
        EXPECT_EQ (decoded.loops.size(), p->getLoopHandles().size());
    }
    p->releaseResources();
}

} // namespace loaded_audio_test
} // namespace kelo
