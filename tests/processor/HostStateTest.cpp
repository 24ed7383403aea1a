// The host state: a processor's whole state saved as the host's chunk and
// restored into another processor, the chunks a host may hand back (old
// versions, damaged ones, odd records), and the global state document.

#include "HostStateCapture.h"
#include "HostStateDocument.h"
#include "ProcessorRig.h"
#include "ScopedSuspend.h"
#include "fuzz/StateChunkCases.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

namespace kelo
{
namespace
{

using test::LogCapture;
using test::loopNumbers;
using test::makeProcessor;

constexpr double rate = 48000.0;

// A chunk written by hand (the tests' own writer, which shares no code with
// the encoder), so tests can make every version and every damage a host might
// hand back.
std::vector<uint8_t> handChunk (uint32_t version, const std::string& global, const std::vector<ChunkLoopRecord>& loops,
                                const std::string& gridPatterns = "{}", const std::string& tileAssignments = "{}")
{
    DecodedState state;
    state.globalStateJson = global;
    state.gridPatternsJson = gridPatterns;
    state.tileAssignmentsJson = tileAssignments;
    state.loops = loops;
    return test::ChunkBytes().chunk (version, state).bytes;
}

// A record of the given frames whose samples say which frame and channel
// they are, so a restored buffer shows any shift or swap.
ChunkLoopRecord numberedRecord (uint32_t frames, uint32_t loopNumber)
{
    ChunkLoopRecord r;
    r.numFrames = frames;
    r.sampleRate = 48000;
    r.sourceSampleRate = 48000;
    r.windowStartFrame = 0;
    r.windowEndFrame = frames;
    r.recordedStartFrame = 0;
    r.recordedEndFrame = frames;
    r.loopNumber = loopNumber;
    // Samples are interleaved left/right, two floats per frame.
    r.samples.resize (size_t (frames) * 2);
    for (uint32_t i = 0; i < frames; ++i)
    {
        // Each value is a small integer over a power of two, so it is exact as a float. Frame 37,
        // for example, holds 37/65536 on the left and -37/131072 on the right, which is what the
        // clamping test reads back.
        r.samples[2 * i] = float (i) / 65536.0f;
        r.samples[2 * i + 1] = -float (i) / 131072.0f;
    }
    return r;
}

// Hands the raw bytes to the processor the way a host does. The chunk's size is narrowed to int
// because setStateInformation takes an int.
void restore (KELOProcessor& p, const std::vector<uint8_t>& chunk)
{
    p.setStateInformation (chunk.data(), static_cast<int> (chunk.size()));
}

juce::MemoryBlock save (KELOProcessor& p)
{
    // Passes an empty block to getStateInformation. The failure test shows that a block left empty
    // means the save failed.
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// A float-exact test signal: doubles that survive the trip through floats.
double signalSample (uint32_t frame, int channel, uint32_t seed)
{
    // The seed is the loop number, so each loop gets a different signal and a buffer that ends up
    // in the wrong loop is noticed.
    const double v = std::sin (0.001 * frame * (channel + 1) + seed) * 0.75;
    // Rounding through float first means storing a float and widening it again gives back exactly
    // this double, so restored buffers can be compared with ==.
    return static_cast<double> (static_cast<float> (v));
}

VoiceHandle loopWithAudio (KELOProcessor& p, uint32_t number, uint32_t frames, uint32_t recStart, uint32_t recEnd,
                           uint32_t winStart, uint32_t winEnd)
{
    // Creates the loop under the requested number. The EXPECT only records a failure, so the
    // dereferences below still need the loop to exist.
    const auto loop = p.createLoop (frames, nullptr, 0.05, std::nullopt, number);
    EXPECT_TRUE (loop.has_value());
    std::vector<double> left (frames), right (frames);
    for (uint32_t i = 0; i < frames; ++i)
    {
        left[i] = signalSample (i, 0, number);
        right[i] = signalSample (i, 1, number);
    }
    // Field order here is both channel pointers, the frame count, the window (start, end), the
    // recorded span (start, end), then the two rates.
    LoopAudioRestore audio { left.data(), right.data(), frames, winStart, winEnd, recStart, recEnd, 48000, 48000 };
    EXPECT_EQ (p.getEngine().restoreLoopAudio (*loop, audio), EngineStatus::ok);
    return *loop;
}

struct Spans
{
    // All values are in frames at the 48 kHz test rate, and signed so that clamped or rounded
    // values can be compared directly.
    int64_t recStart, recEnd, winStart, winEnd;
};

Spans spansOf (KELOProcessor& p, VoiceHandle loop)
{
    // The engine reports times in seconds. Each is rounded back to frames at 48000, so a window
    // starting at 500 frames (about 0.0104 s) reads back as 500.
    const auto status = p.getEngine().getLoopStatus (loop);
    const auto window = p.getEngine().getLoopWindow (loop);
    return { std::llround (status.extentStartSeconds * rate), std::llround (status.extentEndSeconds * rate),
             std::llround (window.start * rate), std::llround (window.end * rate) };
}

// The loop's recorded span and window as the engine writes them into a
// loop export's metadata (the status reports the content extent instead).
Spans exportedSpans (KELOProcessor& p, VoiceHandle loop)
{
    // Both temporary files are removed when they go out of scope; only the metadata file is read.
    const juce::TemporaryFile audio (".wav"), metadata (".json");
    const auto status = p.getEngine().exportLoop (loop, audio.getFile().getFullPathName().toStdString(),
                                                  metadata.getFile().getFullPathName().toStdString());
    EXPECT_EQ (status, EngineStatus::ok);
    const auto doc = juce::JSON::parse (metadata.getFile());
    // Reads the four frame positions out of the metadata JSON. The recorded span comes first and
    // the window second, matching the Spans layout.
    return { int64_t (juce::int64 (doc["recordedStartFrame"])), int64_t (juce::int64 (doc["recordedEndFrame"])),
             int64_t (juce::int64 (doc["loopStartFrame"])), int64_t (juce::int64 (doc["loopEndFrame"])) };
}

//==============================================================================

// The LFOs run every block; on one fixed clock they give every processor the
// same values, so saves can be compared byte for byte.
double fixedClock() noexcept
{
    // A constant time, so every LFO evaluation on every processor that uses this clock gives the
    // same value.
    return 1000.0;
}

std::unique_ptr<KELOProcessor> makeClockedProcessor()
{
    // Installs the fixed clock before any block runs, so every LFO value this processor computes
    // comes from the same constant time.
    auto p = makeProcessor();
    KELOProcessorTestAccess::setControlClock (*p, &fixedClock);
    return p;
}

TEST (HostState, SavedStateComesBackWholeInAFreshProcessor)
{
    LogCapture log; // outlives the processors, whose grid threads log too
    auto a = makeClockedProcessor();
    // Removes the processor's default loop, leaving just loops 3 and 7 for the index-by-index
    // comparison below.
    a->removeLoop (a->getLoopEntries().front().handle);

    // Loop 3 records frames 100–5000 and plays a window of 500–3000 inside that span; loop 7 uses
    // its whole 9600-frame buffer.
    const auto loop3 = loopWithAudio (*a, 3, 6000, 100, 5000, 500, 3000);
    const auto loop7 = loopWithAudio (*a, 7, 9600, 0, 9600, 0, 9600);
    // Only loop 3 is told to play, so the restored play states can tell the two loops apart.
    a->getEngine().recordCommand (loop3, uint8_t (RecordCommandKind::play));

    LoopSettings s3;
    s3.pan = 0.25;
    s3.volumeDb = -3.5;
    s3.playbackRate = 0.5;
    s3.tapeStopMode = 2;
    s3.midiChannelMode = 3;
    s3.dawSyncEnabled = true;
    // One entry of loop 3's per-loop input percentage table is changed from its default, so that
    // the table's round trip is also checked.
    s3.loopInputPercentByLoopNumber[6] = 40.0;
    LoopControls c3 (s3);
    // The test later reads enabled, period 4.0 and phase 1.25 from this initializer. Per the
    // comment below, this LFO moves pan within -0.5..0.5.
    c3.lfos[0] = { true, true, -0.5, 0.5, 4.0, 1.25 };
    a->setLoopControls (loop3, c3);

    GlobalSettings globals;
    globals.inputDb = -3.0;
    globals.lengthQuantizeMode = 4;
    globals.rateScaleMode = 2;
    globals.quantizeBpm = 97.0;
    globals.recordChainEnabled = true;
    // A global LFO slot far from the start, to catch any renumbering of global slots.
    globals.lfos[50] = { true, true, 0.0, 1.0, 8.0, 0.5 };
    a->setGlobalSettings (globals);
    a->setSelectedLoop (loop7);
    test::runBlock (*a, 256, 0.0f); // the block applies the edits and the engine reports the play state

    const auto chunk = save (*a);
    // Loop 7 alone stores 9600 frames × 2 channels × 4 bytes = 76800 bytes, so a smaller chunk
    // cannot hold the audio.
    ASSERT_GT (chunk.getSize(), 9600u * 8u);
    // The LFO on pan moved it inside its range; that value is what is saved.
    const auto savedPan = a->getPublishedLoopControls (loop3)->settings.pan;
    EXPECT_GE (savedPan, -0.5);
    EXPECT_LE (savedPan, 0.5);

    auto b = makeClockedProcessor();
    // Clears the log so that the messages checked below can only come from this restore.
    log.clear();
    b->setStateInformation (chunk.getData(), static_cast<int> (chunk.getSize()));
    // The decoded, restored and applied counts each name both loops, and skipped=0 shows no record
    // was dropped.
    EXPECT_TRUE (log.contains ("[save] set_state decoded loops=2"));
    EXPECT_TRUE (log.contains ("[save] set_state restored loops=2 skipped=0"));
    EXPECT_TRUE (log.contains ("[save] set_state apply_ok loops=2"));
    EXPECT_FALSE (b->isSuspended());

    // The restored processor lists its loops in number order, so index 0 is loop 3 and index 1 is
    // loop 7 on both sides.
    ASSERT_EQ (loopNumbers (*b), (std::vector<uint32_t> { 3, 7 }));
    for (size_t i = 0; i < 2; ++i)
    {
        const auto& from = a->getLoopEntries()[i];
        const auto& to = b->getLoopEntries()[i];
        SCOPED_TRACE (int (from.loopNumber));
        EXPECT_EQ (to.audioL, from.audioL); // bit-identical: the samples were floats to begin with
        EXPECT_EQ (to.audioR, from.audioR);
        const auto x = spansOf (*a, from.handle), y = spansOf (*b, to.handle);
        EXPECT_EQ (std::tie (y.recStart, y.recEnd, y.winStart, y.winEnd), std::tie (x.recStart, x.recEnd, x.winStart, x.winEnd));
        // Checked before any block has run on b: neither restored loop is recording.
        EXPECT_EQ (b->getEngine().getLoopStatus (to.handle).isRecording, 0);
    }
    // Confirms directly that loop 3's window start survived at 500 frames, not just that both
    // sides agree.
    EXPECT_EQ (spansOf (*b, b->getLoopEntries()[0].handle).winStart, 500);

    const auto b3 = b->getLoopEntries()[0].handle, b7 = b->getLoopEntries()[1].handle;
    // One block is run before reading play states, because the engine reports them after a block.
    test::runBlock (*b, 256, 0.0f);
    EXPECT_EQ (b->getEngine().getLoopStatus (b3).isPlaying, 1);
    EXPECT_EQ (b->getEngine().getLoopStatus (b7).isPlaying, 0);

    ASSERT_TRUE (b->getPublishedSelectedLoop().has_value());
    EXPECT_EQ (*b->getPublishedSelectedLoop(), b7);

    const auto controls = b->getPublishedLoopControls (b3);
    ASSERT_TRUE (controls.has_value());
    // Compared with the pan value captured at save time, not the 0.25 that was set, because the
    // LFO had moved it.
    EXPECT_EQ (controls->settings.pan, savedPan);
    EXPECT_EQ (controls->settings.volumeDb, -3.5);
    EXPECT_EQ (controls->settings.playbackRate, 0.5);
    EXPECT_EQ (controls->settings.tapeStopMode, 2u);
    EXPECT_EQ (controls->settings.midiChannelMode, 3u);
    EXPECT_TRUE (controls->settings.dawSyncEnabled);
    EXPECT_EQ (controls->settings.loopInputPercentByLoopNumber[6], 40.0);
    EXPECT_TRUE (controls->lfos[0].enabled);
    EXPECT_EQ (controls->lfos[0].period, 4.0);
    EXPECT_EQ (controls->lfos[0].phase, 1.25);

    const auto g = b->getPublishedGlobalSettings();
    EXPECT_EQ (g.inputDb, -3.0);
    EXPECT_EQ (g.lengthQuantizeMode, uint8_t (4));
    EXPECT_EQ (g.rateScaleMode, uint8_t (2));
    EXPECT_EQ (g.quantizeBpm, 97.0);
    EXPECT_EQ (g.recordChainEnabled, true);
    EXPECT_TRUE (g.lfos[50].enabled);
    EXPECT_EQ (g.lfos[50].period, 8.0);

    // Nothing was lost or changed on the way: the restored processor saves
    // the same loops and loop settings (its globals now hold every value the
    // document filled in), and a third processor saves the very same bytes.
    const auto again = save (*b);
    // The two chunks are decoded rather than compared as bytes, because b's global document now
    // holds filled-in values that a's did not.
    DecodedState first, second;
    ASSERT_TRUE (decodeStateChunk (chunk.getData(), chunk.getSize(), first));
    ASSERT_TRUE (decodeStateChunk (again.getData(), again.getSize(), second));
    ASSERT_EQ (second.loops.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        const auto& x = first.loops[i];
        const auto& y = second.loops[i];
        EXPECT_EQ (std::tie (x.numFrames, x.sampleRate, x.sourceSampleRate, x.windowStartFrame, x.windowEndFrame,
                             x.recordedStartFrame, x.recordedEndFrame, x.loopNumber, x.playing),
                   std::tie (y.numFrames, y.sampleRate, y.sourceSampleRate, y.windowStartFrame, y.windowEndFrame,
                             y.recordedStartFrame, y.recordedEndFrame, y.loopNumber, y.playing));
        EXPECT_EQ (x.samples, y.samples);
    }
    // Keeps only the "loops" array and the active loop number from a document, leaving out the
    // global section, whose filled-in values are allowed to differ.
    const auto loopsOf = [] (const std::string& text) {
        const auto doc = juce::JSON::parse (juce::String (text));
        return juce::JSON::toString (doc["loops"]) + " " + doc["activeLoopNumber"].toString();
    };
    EXPECT_EQ (loopsOf (second.globalStateJson), loopsOf (first.globalStateJson));

    auto c = makeClockedProcessor();
    // A third processor restored from b's save must save exactly the same bytes. With the fixed
    // clock, any remaining difference would be a real loss or change.
    c->setStateInformation (again.getData(), static_cast<int> (again.getSize()));
    test::runBlock (*c, 256, 0.0f); // the engine reports play states after a block
    EXPECT_TRUE (save (*c) == again);
}

TEST (HostState, ARecordingLoopComesBackPlayingButNotRecording)
{
    auto a = makeProcessor();
    const auto loop = a->getLoopEntries().front().handle;
    // Starts recording on the default loop. The 512-frame block of 0.25 input gives it something
    // to record.
    ASSERT_EQ (a->getEngine().recordCommand (loop, uint8_t (RecordCommandKind::playAndRecord)), EngineStatus::ok);
    test::runBlock (*a, 512, 0.25f);
    ASSERT_EQ (a->getEngine().getLoopStatus (loop).isRecording, 1);

    const auto chunk = save (*a);
    auto b = makeProcessor();
    // Restores into a fresh processor while the source loop is still recording.
    b->setStateInformation (chunk.getData(), static_cast<int> (chunk.getSize()));
    ASSERT_EQ (b->getLoopEntries().size(), 1u);
    const auto restored = b->getLoopEntries().front().handle;
    // The check needs a block to have run, because the engine only reports play and record states
    // after one.
    test::runBlock (*b, 512, 0.5f);
    const auto status = b->getEngine().getLoopStatus (restored);
    EXPECT_EQ (status.isRecording, 0);
    EXPECT_EQ (status.isPlaying, 1);
    // Samples are stored as floats: bit-identical as floats.
    const auto& recorded = a->getLoopEntries().front();
    const auto& restoredEntry = b->getLoopEntries().front();
    // Checking every seventh sample is enough to catch a shift or a lost span without walking the
    // whole buffer.
    for (size_t i = 0; i < recorded.audioL.size(); i += 7)
        ASSERT_EQ (float (restoredEntry.audioL[i]), float (recorded.audioL[i])) << i;
    // Finds the window start in frames from the source loop's window in seconds. The sample 100
    // frames further in must hold recorded input, not silence.
    const auto windowStart = size_t (std::llround (a->getEngine().getLoopWindow (recorded.handle).start * rate));
    EXPECT_NE (restoredEntry.audioL[windowStart + 100], 0.0); // the recorded input is there
}

// A host may restore a project and save it again without running a block in
// between: the loops keep the play state the restore gave them.
TEST (HostState, ASaveBeforeAnyBlockKeepsTheRestoredPlayStates)
{
    auto a = makeProcessor();
    const auto playing = a->getLoopEntries().front().handle;
    // A second loop that is never started, so the saved chunk holds one playing and one stopped
    // loop.
    const auto stopped = test::smallLoop (*a);
    ASSERT_TRUE (stopped.has_value());
    ASSERT_EQ (a->getEngine().recordCommand (playing, uint8_t (RecordCommandKind::play)), EngineStatus::ok);
    test::runBlock (*a, 256, 0.0f);
    const auto chunk = save (*a);

    auto b = makeProcessor();
    b->setStateInformation (chunk.getData(), static_cast<int> (chunk.getSize()));
    // Saved straight after the restore, so the play flags must come from the restore itself and
    // not from an engine report.
    const auto resaved = save (*b); // no block in between
    DecodedState first, second;
    ASSERT_TRUE (decodeStateChunk (chunk.getData(), chunk.getSize(), first));
    ASSERT_TRUE (decodeStateChunk (resaved.getData(), resaved.getSize(), second));
    ASSERT_EQ (first.loops.size(), 2u);
    ASSERT_EQ (second.loops.size(), 2u);
    EXPECT_TRUE (first.loops[0].playing);
    EXPECT_FALSE (first.loops[1].playing);
    EXPECT_EQ (second.loops[0].playing, first.loops[0].playing);
    EXPECT_EQ (second.loops[1].playing, first.loops[1].playing);

    // After a block the engine's own report is what is saved.
    test::runBlock (*b, 256, 0.0f);
    // After a real block, the first loop is stopped and a second block lets the engine report it,
    // so the next save must show it not playing.
    ASSERT_EQ (b->getEngine().recordCommand (b->getLoopEntries()[0].handle, uint8_t (RecordCommandKind::stop)),
               EngineStatus::ok);
    test::runBlock (*b, 256, 0.0f);
    const auto stoppedChunk = save (*b);
    DecodedState third;
    ASSERT_TRUE (decodeStateChunk (stoppedChunk.getData(), stoppedChunk.getSize(), third));
    ASSERT_EQ (third.loops.size(), 2u);
    EXPECT_FALSE (third.loops[0].playing);
}

TEST (HostState, DamagedChunksLeaveLoopsAndSettingsAsTheyWere)
{
    LogCapture log;
    auto p = makeProcessor();
    const auto first = p->getLoopEntries().front().handle;
    const auto second = test::smallLoop (*p);
    ASSERT_TRUE (second.has_value());
    LoopSettings changed;
    changed.pan = -0.75;
    p->setLoopControls (*second, LoopControls (changed));
    // The selected loop, the changed pan and the second loop's audio are the state that every
    // damaged chunk below must leave alone.
    p->setSelectedLoop (second);
    p->syncControlState();
    // The global document is captured as text, so any change to settings or selection shows up as
    // a difference.
    const auto before = buildGlobalStateJson (*p);
    const auto audioBefore = p->getLoopEntries()[1].audioL;

    // A valid version-4 chunk holding one 64-frame record numbered 2; each damaged case below
    // starts from a copy of it.
    auto valid = handChunk (4, "", { numberedRecord (64, 2) });
    auto oneFloatShort = valid;
    // Drops the last four bytes, which is exactly one float sample.
    oneFloatShort.resize (oneFloatShort.size() - 4);
    auto badPlaying = valid;
    // 64 frames × 2 channels × 4 bytes is 512 bytes. The byte just before those final 512 bytes is
    // set to 2, which the case list calls the playing byte.
    badPlaying[badPlaying.size() - 64 * 8 - 1] = 2;
    auto version5 = valid;
    // Overwrites byte 8 with 5, the case the list calls "version 5".
    version5[8] = 5;
    auto zeroFrames = handChunk (4, "", {});
    // Drops four bytes from the end of an empty chunk, then appends a u32 of 1, eight zero u32
    // values and a zero byte. The case list calls the result a record of zero frames.
    zeroFrames.pop_back(), zeroFrames.pop_back(), zeroFrames.pop_back(), zeroFrames.pop_back();
    test::ChunkBytes tail;
    tail.u32 (1);
    for (int i = 0; i < 8; ++i)
        tail.u32 (0);
    tail.byte (0);
    zeroFrames.insert (zeroFrames.end(), tail.bytes.begin(), tail.bytes.end());

    // Each case must fail to decode: too short, cut off after its first 12 bytes, an unsupported
    // version, short by one float, a bad flag byte, or a record of zero frames.
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        { "three bytes of garbage", { 0x4b, 0x45, 0x4c } },
        { "magic and version only", std::vector<uint8_t> (valid.begin(), valid.begin() + 12) },
        { "version 5", version5 },
        { "data one float short", oneFloatShort },
        { "playing byte 2", badPlaying },
        { "zero frames", zeroFrames },
    };

    for (const auto& [name, chunk] : cases)
    {
        SCOPED_TRACE (name);
        log.clear();
        // The same processor is reused for every case, so each case also proves the earlier ones
        // left it unchanged.
        restore (*p, chunk);
        EXPECT_TRUE (log.contains ("[save] set_state decode_failed"));
        EXPECT_TRUE (log.contains ("[save] set_state apply_failed"));
        EXPECT_TRUE (log.contains ("[KELO] V2 state restore failed."));
        // No "decoded" message means the failure happened while decoding, before anything was
        // applied.
        EXPECT_EQ (log.countStartingWith ("[save] set_state decoded"), 0u);
        EXPECT_FALSE (p->isSuspended());

        ASSERT_EQ (p->getLoopEntries().size(), 2u);
        // The handles must be unchanged, not just the count: a replacement loop with equal audio
        // would fail here.
        EXPECT_EQ (p->getLoopEntries()[0].handle, first);
        EXPECT_EQ (p->getLoopEntries()[1].handle, *second);
        EXPECT_EQ (p->getLoopEntries()[1].audioL, audioBefore);
        EXPECT_EQ (buildGlobalStateJson (*p), before);
    }

    // The same chunk undamaged restores, trailing bytes and all.
    valid.push_back (0xEE);
    log.clear();
    restore (*p, valid);
    EXPECT_TRUE (log.contains ("[save] set_state apply_ok loops=1"));
    EXPECT_EQ (loopNumbers (*p), (std::vector<uint32_t> { 2 }));
}

// Chunks that decode but hold a document the JSON reader refuses (deep
// enough to exhaust the stack of a recursive parser, not JSON at all) or
// whose value is not an object: the document is left out, the log names it,
// and the loops come back with their audio all the same.
TEST (HostState, AnUnreadableDocumentIsIgnoredAndTheLoopsComeBackWithTheirAudio)
{
    LogCapture log;
    auto p = makeProcessor();
    // A million opening brackets: deep enough, per the comment above, to exhaust a recursive
    // parser's stack.
    const std::string megabyteDeep (1000000, '[');
    // A well-formed document that sets loop 2's pan to 0.25, used whenever the global document is
    // not the damaged part.
    const std::string global = R"({"schemaVersion": 5, "loops": [{"loopNumber": 2, "pan": 0.25}]})";
    // One grid pattern with a single event, so a kept patterns document leaves gridPatternsToJson
    // non-empty.
    const std::string patterns = R"({"0":{"durationSeconds":0.5,"events":[)"
                                 R"({"timeSeconds":0.25,"type":0,"midiNote":60,"normalizedA":0.0,"normalizedB":0.0}]}})";
    const auto record = numberedRecord (64, 2);
    const struct
    {
        const char* name;
        std::vector<uint8_t> chunk;
        const char* ignored;
        bool globalKept, patternsKept;
    } cases[] = {
        { "global state nested a megabyte deep", handChunk (4, megabyteDeep, { record }, patterns),
          "global_state nested_too_deep", false, true },
        { "global state not JSON", handChunk (4, "{\"loops\": [", { record }, patterns), "global_state malformed", false, true },
        { "global state not an object", handChunk (4, "[{\"loopNumber\": 2, \"pan\": 0.25}]", { record }, patterns),
          "global_state not_an_object", false, true },
        { "grid patterns nested a megabyte deep", handChunk (4, global, { record }, megabyteDeep),
          "grid_patterns nested_too_deep", true, false },
        { "grid patterns with a number beyond a double", handChunk (4, global, { record }, "{\"a\": 1e999}"),
          "grid_patterns malformed", true, false },
        { "tile assignments nested a megabyte deep", handChunk (4, global, { record }, patterns, megabyteDeep),
          "tile_assignments nested_too_deep", true, true },
        { "tile assignments not an object", handChunk (4, global, { record }, patterns, "[1]"),
          "tile_assignments not_an_object", true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Before each case the loop's pan is set to -0.75, so a stale value would be noticed
        // instead of the restored or default one.
        LoopSettings changed;
        changed.pan = -0.75;
        p->setLoopControls (p->getLoopEntries().front().handle, LoopControls (changed));
        p->syncControlState();
        log.clear();
        restore (*p, c.chunk);
        // The log must name exactly the damaged document and reason, and no other document may be
        // reported as ignored.
        EXPECT_EQ (log.countStartingWith (std::string ("[save] set_state document_ignored ") + c.ignored), 1u);
        EXPECT_EQ (log.countStartingWith ("[save] set_state document_ignored"), 1u);
        EXPECT_TRUE (log.contains ("[save] set_state apply_ok loops=1"));
        EXPECT_FALSE (log.contains ("[save] set_state apply_failed"));
        EXPECT_FALSE (p->isSuspended());

        ASSERT_EQ (loopNumbers (*p), (std::vector<uint32_t> { 2 }));
        const auto& entry = p->getLoopEntries().front();
        for (uint32_t i = 0; i < 64; ++i)
        {
            // The audio is checked against the record sample by sample, whichever document was
            // ignored.
            ASSERT_EQ (entry.audioL[i], double (record.samples[2 * i])) << i;
            ASSERT_EQ (entry.audioR[i], double (record.samples[2 * i + 1])) << i;
        }
        // Without its document a loop has the settings loop creation gives it.
        const auto controls = p->getPublishedLoopControls (entry.handle);
        ASSERT_TRUE (controls.has_value());
        // A pan of 0.25 shows the global document was applied. A pan of 0.0 is the default that
        // loop creation gives a loop with no document.
        EXPECT_EQ (controls->settings.pan, c.globalKept ? 0.25 : 0.0);
        // A kept patterns document shows as a JSON object with at least one property.
        EXPECT_EQ (p->gridPatternsToJson().getDynamicObject() != nullptr
                       && p->gridPatternsToJson().getDynamicObject()->getProperties().size() > 0,
                   c.patternsKept);
    }
}

TEST (HostState, RecordSpansAreClampedIntoTheBuffer)
{
    struct Case
    {
        const char* name;
        uint32_t recStart, recEnd, winStart, winEnd;
        Spans expected;
    };
    // A record with recorded start 10 and end 5 and an empty window comes back as 10–11 for both
    // spans, so at least one frame is kept. With 100 frames, spans starting at 500 or 600 end up
    // at 99–100. A window of 10–50 inside a recorded span of 30–80 has its start raised to 30.
    const Case cases[] = {
        { "recorded end before start", 10, 5, 0, 0, { 10, 11, 10, 11 } },
        { "window end beyond the frames", 0, 100, 20, 5000, { 0, 100, 20, 100 } },
        { "window before the recorded span", 30, 80, 10, 50, { 30, 80, 30, 50 } },
        { "everything beyond the frames", 500, 900, 600, 700, { 99, 100, 99, 100 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Every case uses 100 frames, the bound that the expected values are clamped against.
        auto record = numberedRecord (100, 1);
        record.recordedStartFrame = c.recStart;
        record.recordedEndFrame = c.recEnd;
        record.windowStartFrame = c.winStart;
        record.windowEndFrame = c.winEnd;

        auto p = makeProcessor();
        restore (*p, handChunk (4, "", { record }));
        ASSERT_EQ (p->getLoopEntries().size(), 1u);
        // Read from the export metadata because, per the comment on exportedSpans, the loop status
        // reports the content extent instead of the recorded span.
        const auto s = exportedSpans (*p, p->getLoopEntries().front().handle);
        EXPECT_EQ (std::tie (s.recStart, s.recEnd, s.winStart, s.winEnd),
                   std::tie (c.expected.recStart, c.expected.recEnd, c.expected.winStart, c.expected.winEnd));
        // Frame 37 still holds its numbered value, so clamping the spans never moved or cut the
        // samples.
        EXPECT_EQ (p->getLoopEntries().front().audioL[37], 37.0 / 65536.0);
        EXPECT_EQ (p->getLoopEntries().front().audioR[37], -37.0 / 131072.0);
    }
}

TEST (HostState, LoopNumbersAreKeptWhenFreeAndOtherwiseTheLowestFreeOne)
{
    LogCapture log;
    auto p = makeProcessor();
    // Records numbered 3, 3, 20, 0 and 16. The first 3 and the 16 keep their numbers, while the
    // second 3, the 20 and the 0 come back as 1, 2 and 4, matching the lowest-free rule in the
    // test's name. The result is {1, 2, 3, 4, 16}.
    restore (*p, handChunk (4, "", { numberedRecord (64, 3), numberedRecord (64, 3), numberedRecord (64, 20),
                                     numberedRecord (64, 0), numberedRecord (64, 16) }));
    EXPECT_EQ (loopNumbers (*p), (std::vector<uint32_t> { 1, 2, 3, 4, 16 }));
    // The list is sorted by number: the first record's loop is number 3.
    EXPECT_TRUE (log.contains ("[save] set_state restored loops=5 skipped=0"));

    // Version 2 has no loop numbers: every record takes the lowest free one.
    restore (*p, handChunk (2, "", { numberedRecord (64, 9), numberedRecord (64, 9) }));
    EXPECT_EQ (loopNumbers (*p), (std::vector<uint32_t> { 1, 2 }));

    // Version 3 has them, but no tile assignments text.
    log.clear();
    restore (*p, handChunk (3, "", { numberedRecord (64, 9) }));
    // A version-3 chunk keeps the record's number 9 and still applies, without the tile
    // assignments a version-4 chunk would carry.
    EXPECT_EQ (loopNumbers (*p), (std::vector<uint32_t> { 9 }));
    EXPECT_TRUE (log.contains ("[save] set_state apply_ok loops=1"));
}

TEST (HostState, MoreThanSixteenRecordsGiveSixteenLoopsAndTheRestAreCounted)
{
    std::vector<ChunkLoopRecord> records;
    // Numbers 1 to 18; only sixteen loops are made.
    for (uint32_t i = 0; i < 18; ++i)
        records.push_back (numberedRecord (32, i + 1));

    LogCapture log;
    auto p = makeProcessor();
    restore (*p, handChunk (4, "", records));
    EXPECT_EQ (p->getLoopEntries().size(), 16u);
    EXPECT_TRUE (log.contains ("[save] set_state decoded loops=18"));
    EXPECT_TRUE (log.contains ("[save] set_state restored loops=16 skipped=2"));
    // The applied count is the number of decoded records (18), not the 16 restored.
    EXPECT_TRUE (log.contains ("[save] set_state apply_ok loops=18"));

    // A chunk whose records all fail still applies: no loops at all.
    auto bad = numberedRecord (32, 1);
    // One float short, so this record cannot be restored.
    bad.samples.pop_back();
    // With sixteen loops already present, a seventeenth record is refused.
    ASSERT_TRUE (p->restoreLoopRecord (numberedRecord (32, 1), nullptr) == false); // no free number left
    StateRestoreCounts counts;
    DecodedState decoded;
    decoded.loops.push_back (std::move (bad));
    // Applies a decoded state directly, so the counts can be read. The single bad record replaces
    // all sixteen loops, leaving none, and the call still reports success.
    EXPECT_TRUE (applyDecodedState (*p, decoded, StateDocuments {}, &counts));
    EXPECT_TRUE (p->getLoopEntries().empty());
    EXPECT_EQ (counts.restored, 0u);
    EXPECT_EQ (counts.skipped, 1u);
}

TEST (HostState, ARateOfZeroRestoresAtRateOne)
{
    auto record = numberedRecord (64, 1);
    // Both rates are zero; the restore must still produce a usable loop.
    record.sampleRate = 0;
    record.sourceSampleRate = 0;
    auto p = makeProcessor();
    restore (*p, handChunk (4, "", { record }));
    ASSERT_EQ (p->getLoopEntries().size(), 1u);
    test::runBlock (*p, 64, 0.0f); // the voice reports its new rate after a block

    // Its audio's rate is 1 Hz; the record names that rate for its frames.
    ChunkLoopRecord captured;
    // Capturing the loop back into a record shows which rate it ended up with; the window must
    // come through unchanged.
    ASSERT_TRUE (captureLoopRecord (*p, p->getLoopEntries().front(), captured));
    EXPECT_EQ (captured.sampleRate, 1u);
    EXPECT_EQ (captured.sourceSampleRate, 1u);
    EXPECT_EQ (captured.windowStartFrame, record.windowStartFrame);
    EXPECT_EQ (captured.windowEndFrame, record.windowEndFrame);
}

TEST (HostState, AnEmptyGlobalDocumentLeavesTheDefaultsOfLoopCreation)
{
    auto p = makeProcessor();
    LoopSettings changed;
    changed.pan = 0.5;
    p->setLoopControls (p->getLoopEntries().front().handle, LoopControls (changed));
    p->syncControlState();

    // The empty global document gives no loop settings, so both restored loops must lose the 0.5
    // pan set above.
    restore (*p, handChunk (4, "", { numberedRecord (64, 1), numberedRecord (64, 2) }));
    ASSERT_EQ (p->getLoopEntries().size(), 2u);
    for (const auto& entry : p->getLoopEntries())
    {
        const auto controls = p->getPublishedLoopControls (entry.handle);
        ASSERT_TRUE (controls.has_value());
        EXPECT_EQ (controls->settings.pan, 0.0);
        EXPECT_EQ (controls->settings.volumeDb, 0.0);
    }
    // Only the first loop of an empty processor listens on every MIDI channel.
    EXPECT_EQ (p->getPublishedLoopControls (p->getLoopEntries()[0].handle)->settings.midiChannelMode, 1u);
    EXPECT_EQ (p->getPublishedLoopControls (p->getLoopEntries()[1].handle)->settings.midiChannelMode, 0u);
}

// A record's frames are the loop's buffer frames and its rate is the rate of
// the loop's audio: neither the engine's nor the framework's rate changes
// what a capture writes.
TEST (HostState, CaptureNamesTheRateOfTheLoopsAudioWhateverTheHostsRate)
{
    auto p = makeProcessor();
    const auto& entry = p->getLoopEntries().front();
    ChunkLoopRecord record;

    // Engine rates of zero, a usual rate and infinity are tried, while the framework is given
    // 44100 each time. The record must still name 48000.
    for (const double engineRate : { 0.0, 44100.0, std::numeric_limits<double>::infinity() })
    {
        SCOPED_TRACE (engineRate);
        KELOProcessorTestAccess::setEngineSampleRate (*p, engineRate);
        p->setRateAndBufferSizeDetails (44100.0, 512);
        // captureLoopFields fills in the numbers only. The same record is reused across
        // iterations, and its samples are checked afterwards.
        ASSERT_TRUE (captureLoopFields (*p, entry, record));
        EXPECT_EQ (record.sampleRate, 48000u);
        EXPECT_EQ (record.sourceSampleRate, 48000u);
        EXPECT_EQ (record.numFrames, entry.audioL.size());
        // The first loop's window starts 10 s into its buffer.
        EXPECT_EQ (record.windowStartFrame, 480000u);
    }
    EXPECT_EQ (record.samples.size(), 0u) << "the fields only";
    ASSERT_TRUE (captureLoopRecord (*p, entry, record));
    // A full capture holds two interleaved floats per buffer frame.
    EXPECT_EQ (record.samples.size(), entry.audioL.size() * 2);
}

TEST (HostState, AStateTooLargeForTheHostFailsToSaveAndSaysWhy)
{
    LogCapture log;
    auto p = makeProcessor();
    // A 1000-byte limit is far below a chunk holding the default loop's audio, so the encoder must
    // refuse.
    KELOProcessorTestAccess::setStateChunkByteLimit (*p, 1000);
    log.clear();
    // The block starts with five bytes in it, so the test can check that a failed save clears it
    // instead of leaving the old contents for the host.
    juce::MemoryBlock block ("stale", 5);
    p->getStateInformation (block);
    EXPECT_EQ (block.getSize(), 0u);
    EXPECT_TRUE (log.contains ("[save] get_state begin loops=1"));
    EXPECT_TRUE (log.contains ("[save] get_state encode_error=chunk_too_large"));
    EXPECT_TRUE (log.contains ("[save] get_state failed"));
    EXPECT_TRUE (log.contains ("[KELO] V2 state chunk encode failed."));
    EXPECT_EQ (log.countStartingWith ("[save] get_state ok"), 0u);
    EXPECT_FALSE (p->isSuspended());

    // Restores the normal limit; the same processor must then save, and its log must report the
    // real byte count.
    KELOProcessorTestAccess::setStateChunkByteLimit (*p, maxStateChunkBytes);
    log.clear();
    p->getStateInformation (block);
    EXPECT_TRUE (log.contains ("[save] get_state ok bytes=" + std::to_string (block.getSize())));
}

TEST (HostState, SuspensionNestsAndIsReleasedByTheOutermostGuard)
{
    auto p = makeProcessor();
    {
        const ScopedSuspend outer (*p);
        {
            const ScopedSuspend inner (*p);
            EXPECT_TRUE (p->isSuspended());
        }
        EXPECT_TRUE (p->isSuspended());
        // A record operation guards itself: inside a restore it must not resume.
        p->cancelLoopRecording (p->getLoopEntries().front().handle);
        EXPECT_TRUE (p->isSuspended());
    }
    EXPECT_FALSE (p->isSuspended());
}

// Whatever escapes a restore, audio processing is resumed.
TEST (HostState, AnExceptionInARestoreStillResumesProcessing)
{
    // Throws from inside the restore at the moment the "decoded" message is logged, which is after
    // decoding and before the loops are applied.
    struct ThrowingLogger final : juce::Logger
    {
        void logMessage (const juce::String& message) override
        {
            if (message.startsWith ("[save] set_state decoded"))
                throw std::runtime_error ("logger failed");
        }
    };

    // Installed before and removed after the processor, whose grid thread logs.
    ThrowingLogger logger;
    auto* const previous = juce::Logger::getCurrentLogger();
    // Logging is global, so the previous logger is saved and put back once the processor, whose
    // grid thread also logs, has been destroyed.
    juce::Logger::setCurrentLogger (&logger);
    {
        auto p = makeProcessor();
        // The exception passes out of setStateInformation to the caller, and processing must still
        // have been resumed.
        EXPECT_THROW (restore (*p, handChunk (4, "", { numberedRecord (64, 2) })), std::runtime_error);
        EXPECT_FALSE (p->isSuspended());
    }
    juce::Logger::setCurrentLogger (previous);
}

// The host saves and restores on its message thread while its audio thread
// keeps running blocks, holding the callback lock and skipping blocks while
// processing is suspended, as the wrappers do.
TEST (HostState, SaveAndRestoreRunBesideAudioBlocks)
{
    auto p = makeProcessor();
    p->prepareToPlay (rate, 256);
    // Removing the large default loop and using two small loops keeps each save and restore fast.
    p->removeLoop (p->getLoopEntries().front().handle); // small loops keep the test quick
    test::smallLoop (*p, 1);
    const auto small = test::smallLoop (*p, 4);
    // Loop 4 keeps recording throughout, so the audio thread writes into loop buffers while the
    // state is read and replaced.
    p->getEngine().recordCommand (*small, uint8_t (RecordCommandKind::playAndRecord));

    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        while (! done.load())
        {
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.1f, 256);
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, 64, uint8_t (90)), 17);
            // Takes the callback lock and skips the block while suspended, as the wrappers do, so
            // a restore never meets a running block.
            const juce::ScopedLock lock (p->getCallbackLock());
            if (! p->isSuspended())
                p->processBlock (buffer, midi);
            blocks.fetch_add (1);
        }
    });

    for (int round = 0; round < 6; ++round)
    {
        const auto saved = save (*p);
        ASSERT_GT (saved.getSize(), 0u);
        // Restores the chunk just saved; both loop numbers must come back, even though blocks ran
        // in between.
        p->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
        EXPECT_EQ (loopNumbers (*p), (std::vector<uint32_t> { 1, 4 }));
        // A three-byte chunk that fails to decode; the loops must stay as they are.
        restore (*p, { 1, 2, 3 }); // damaged: nothing changes
        const int before = blocks.load();
        // Waits until at least two more blocks have run, so every round really overlaps with audio
        // processing.
        while (blocks.load() < before + 2)
            std::this_thread::yield();
    }
    done = true;
    audio.join();

    EXPECT_FALSE (p->isSuspended());
    EXPECT_EQ (loopNumbers (*p), (std::vector<uint32_t> { 1, 4 }));
}

//==============================================================================
// The global state document.

juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    // Properties are read in their stored order, which lets the test check the order in which the
    // keys were written.
    if (auto* o = object.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.add (p.name.toString());
    return keys;
}

TEST (GlobalStateDocument, KeysAreWrittenInTheirOrder)
{
    auto p = makeProcessor();
    GlobalSettings globals;
    globals.inputDb = -1.0;
    // 9 is outside the range of this mode; the written document holds 3, as checked below.
    globals.rateScaleMode = 9;
    globals.lengthQuantizeMode = 2;
    globals.recordThresholdDb = -40.0;
    globals.autoTruncationEnabled = true;
    p->setGlobalSettings (globals);
    p->syncControlState();

    const auto text = buildGlobalStateJson (*p);
    // The multi-line form separates its lines with "\r\n".
    EXPECT_TRUE (text.contains ("\r\n")); // the multi-line form
    const auto doc = juce::JSON::parse (text);
    EXPECT_EQ (keysOf (doc).joinIntoString (","), "schemaVersion,activeLoopIndex,activeLoopNumber,global,loops");
    EXPECT_EQ (int (doc["schemaVersion"]), 5);
    // With no loop selected, both the active index and the active number are written as -1.
    EXPECT_EQ (int (doc["activeLoopIndex"]), -1);
    EXPECT_EQ (int (doc["activeLoopNumber"]), -1);
    // Only the global values that were set appear, followed by lfos, in the order shown.
    EXPECT_EQ (keysOf (doc["global"]).joinIntoString (","),
               "inputDb,lengthQuantizeMode,rateScaleMode,autoTruncationEnabled,recordThresholdDb,lfos");
    EXPECT_EQ (int (doc["global"]["rateScaleMode"]), 3);

    EXPECT_EQ (keysOf (doc["loops"][0]).joinIntoString (","),
               "loopNumber,pan,volumeDb,inputWriteGain,bufferKeepGain,bufferKeepFilterCutoffHz,loopStartSeconds,"
               "loopLengthSeconds,playbackRate,fadeTimeSeconds,sendBus1,tapeBias,tapePregain,tapeBassFrequency,"
               "tapeBassBoost,tapeBassQ,tapeStopMode,postLowpassFrequencyHz,postLowpassQ,postHighpassFrequencyHz,"
               "postHighpassQ,noteAttackSeconds,noteDecaySeconds,noteSustainLevel,noteReleaseSeconds,"
               "noteStartPercent,resetEverySeconds,resetToPercent,midiChannelMode,noteMode,recordMode,"
               "inputLivePercent,dawSyncEnabled,loopInputPercentByLoopNumber,lfos");
    // One entry per possible loop number, 16 in all.
    EXPECT_EQ (doc["loops"][0]["loopInputPercentByLoopNumber"].size(), 16);

    // A loop whose controls are not published is written as null.
    const auto extra = test::smallLoop (*p);
    // The loop still exists, but without published controls; its place in "loops" holds null.
    p->removeLoopControls (*extra);
    p->syncControlState();
    const auto again = juce::JSON::parse (buildGlobalStateJson (*p));
    EXPECT_TRUE (again["loops"][1].isVoid());
}

// A processor with loops 1, 2 and 5.
std::unique_ptr<KELOProcessor> threeLoops()
{
    // The processor's default loop 1 plus loops numbered 2 and 5.
    auto p = makeProcessor();
    test::smallLoop (*p, 2);
    test::smallLoop (*p, 5);
    p->syncControlState();
    return p;
}

GlobalSettings globalsAfter (KELOProcessor& p, const juce::String& text)
{
    // Applies the text, then syncs so that the published settings reflect it before they are read.
    applyGlobalStateJson (p, text);
    p.syncControlState();
    return p.getPublishedGlobalSettings();
}

TEST (GlobalStateDocument, OlderSchemaVersionsRenumberTheGlobalLfoSlots)
{
    struct Case
    {
        const char* version; // the schemaVersion member, or nothing
        int index;
        int slot; // -1: ignored
    };
    // In version 1, slots from 28 up move 19 places (30 becomes 49, while 20 and 27 stay). Version
    // 2 moves 43 to 47, version 3 moves 45 to 47, and version 4 moves 46 to 47. Slot 65 is
    // accepted and 66 is dropped, so version 1's 47, which would become 66, is dropped too.
    // Negative indexes are dropped, version 9 reads as 5, and a non-number version reads as 1.
    const Case cases[] = {
        { "", 30, 49 },                 // no version reads as version 1
        { "\"schemaVersion\": 1,", 30, 49 },
        { "\"schemaVersion\": 1,", 20, 20 },
        { "\"schemaVersion\": 1,", 47, -1 }, // 66 after renumbering
        { "\"schemaVersion\": 1,", -3, -1 },
        { "\"schemaVersion\": 2,", 43, 47 },
        { "\"schemaVersion\": 3,", 45, 47 },
        { "\"schemaVersion\": 4,", 46, 47 },
        { "\"schemaVersion\": 4,", 45, 45 },
        { "\"schemaVersion\": 5,", 65, 65 },
        { "\"schemaVersion\": 5,", 66, -1 },
        { "\"schemaVersion\": 9,", 50, 50 }, // limited to 5
        { "\"schemaVersion\": true,", 30, 49 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.version) + " " + juce::String (c.index));
        auto p = makeProcessor();
        // Each document enables one global LFO slot with period 3. The loop below finds which
        // slot, if any, ended up enabled.
        const auto g = globalsAfter (*p, juce::String ("{") + c.version + "\"global\": {\"lfos\": [{\"index\": "
                                             + juce::String (c.index) + ", \"enabled\": true, \"period\": 3}]}}");
        int enabled = 0;
        for (size_t slot = 0; slot < g.lfos.size(); ++slot)
        {
            if (! g.lfos[slot].enabled)
                continue;
            ++enabled;
            EXPECT_EQ (int (slot), c.slot);
            EXPECT_EQ (g.lfos[slot].period, 3.0);
            // max was never given in the document, and it comes back as 1.0.
            EXPECT_EQ (g.lfos[slot].max, 1.0);
        }
        EXPECT_EQ (enabled, c.slot >= 0 ? 1 : 0);
    }

    // The remapping function directly: slot 27 is the last one version 1 leaves alone, and slot 28
    // is moved to 47.
    EXPECT_EQ (remapGlobalLfoSlot (27, 1), 27);
    EXPECT_EQ (remapGlobalLfoSlot (28, 1), 47);
}

TEST (GlobalStateDocument, GlobalValuesFallBackAsTheirKeysSay)
{
    auto p = makeProcessor();
    GlobalSettings published;
    published.lengthQuantizeMode = 5;
    published.rateScaleMode = 2;
    published.lfos[60].enabled = true;
    p->setGlobalSettings (published);
    p->syncControlState();

    // Without "global" everything stays, LFOs included.
    auto g = globalsAfter (*p, "{\"schemaVersion\": 5}");
    EXPECT_EQ (g.lengthQuantizeMode, uint8_t (5));
    EXPECT_EQ (g.rateScaleMode, uint8_t (2));
    EXPECT_TRUE (g.lfos[60].enabled);
    EXPECT_FALSE (g.inputDb.has_value());

    // With it: absent numbers take the current values, the rate scale mode 0,
    // the quantize mode stays, the LFOs are all off, the tempo is rounded.
    g = globalsAfter (*p, "{\"schemaVersion\": 5, \"global\": {\"dryDb\": -9.5, \"wetDb\": \"loud\", "
                          "\"lengthQuantizeBpm\": 120.5, \"recordChainEnabled\": 1, \"autoTruncationEnabled\": true}}");
    EXPECT_EQ (g.dryDb, -9.5);
    EXPECT_EQ (g.wetDb, p->getGlobalParameters().wetDb);
    EXPECT_EQ (g.inputDb, p->getGlobalParameters().inputDb);
    EXPECT_EQ (g.quantizeBpm, 121.0);
    EXPECT_EQ (g.reverbDampingHz, p->getGlobalParameters().reverbDampingHz);
    EXPECT_EQ (g.lengthQuantizeMode, uint8_t (5));
    EXPECT_EQ (g.rateScaleMode, uint8_t (0));
    EXPECT_EQ (g.recordChainEnabled, p->getGlobalParameters().recordChainEnabled);
    EXPECT_EQ (g.autoTruncationEnabled, true);
    EXPECT_FALSE (g.lfos[60].enabled);

    // -2.5 becomes 0 and 7.9 becomes 3; the next document's 9 becomes 6. Those are the values
    // these modes are limited to.
    g = globalsAfter (*p, "{\"global\": {\"lengthQuantizeMode\": -2.5, \"rateScaleMode\": 7.9}}");
    EXPECT_EQ (g.lengthQuantizeMode, uint8_t (0));
    EXPECT_EQ (g.rateScaleMode, uint8_t (3));
    g = globalsAfter (*p, "{\"global\": {\"lengthQuantizeMode\": 9}}");
    EXPECT_EQ (g.lengthQuantizeMode, uint8_t (6));

    // Texts that are no JSON object change nothing.
    for (const char* text : { "", "not json", "[1, 2]", "42" })
    {
        g = globalsAfter (*p, text);
        EXPECT_EQ (g.lengthQuantizeMode, uint8_t (6)) << text;
    }
}

TEST (GlobalStateDocument, LoopElementsFindTheirLoopsAndClampTheirValues)
{
    auto p = threeLoops();
    const auto& e = p->getLoopEntries();
    const auto l1 = e[0].handle, l2 = e[1].handle, l5 = e[2].handle;

    // Element 0 is null but still takes up position 0. Element 1 has no loopNumber and so applies
    // to the loop at position 1 (loop 2). Element 2 names loop 1. Loop number 9 does not exist, so
    // the active index 2 chooses the selection.
    applyGlobalStateJson (*p, R"({
        "schemaVersion": 5,
        "activeLoopNumber": 9, "activeLoopIndex": 2,
        "loops": [
            null,
            { "pan": 0.2, "inputLivePercent": 150, "bufferKeepFilterCutoffHz": 5, "dawSyncEnabled": 1,
              "loopInputPercentByLoopNumber": [10, "x", 250] },
            { "loopNumber": 1, "pan": -0.4, "bufferKeepFilterCutoffHz": -1, "noteMode": 2.7, "tapeStopMode": -4,
              "dawSyncEnabled": true,
              "loopInputPercentByLoopNumber": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20],
              "lfos": [ { "index": 46, "enabled": true }, { "index": 47, "enabled": true }, { "enabled": true } ] }
        ]})");
    p->syncControlState();

    // Element 1 has no loop number: the loop at position 1.
    const auto c2 = p->getPublishedLoopControls (l2);
    ASSERT_TRUE (c2.has_value());
    EXPECT_EQ (c2->settings.pan, 0.2);
    // 150 is limited to 100 and a cutoff of 5 is raised to 20. dawSyncEnabled given as 1 is not a
    // bool, so it stays false.
    EXPECT_EQ (c2->settings.inputLivePercent, 100.0);
    EXPECT_EQ (c2->settings.bufferKeepFilterCutoffHz, 20.0);
    EXPECT_FALSE (c2->settings.dawSyncEnabled);
    // The "x" entry becomes 0 and 250 is limited to 100.
    EXPECT_EQ (c2->settings.loopInputPercentByLoopNumber[0], 10.0);
    EXPECT_EQ (c2->settings.loopInputPercentByLoopNumber[1], 0.0);
    EXPECT_EQ (c2->settings.loopInputPercentByLoopNumber[2], 100.0);

    const auto c1 = p->getPublishedLoopControls (l1);
    ASSERT_TRUE (c1.has_value());
    EXPECT_EQ (c1->settings.pan, -0.4);
    // A cutoff of -1 comes back as 0 here, where element 1's 5 came back as 20. noteMode 2.7 is
    // truncated to 2, and tapeStopMode -4 becomes 0.
    EXPECT_EQ (c1->settings.bufferKeepFilterCutoffHz, 0.0);
    EXPECT_EQ (c1->settings.noteMode, 2u);
    EXPECT_EQ (c1->settings.tapeStopMode, 0u);
    EXPECT_TRUE (c1->settings.dawSyncEnabled);
    // Of the 20 entries given, the sixteenth (16) is the last one kept.
    EXPECT_EQ (c1->settings.loopInputPercentByLoopNumber[15], 16.0);
    EXPECT_TRUE (c1->lfos[46].enabled);
    // Only slot 46 is enabled: the entry for index 47 and the entry with no index both have no
    // effect on this loop.
    EXPECT_EQ (std::count_if (c1->lfos.begin(), c1->lfos.end(), [] (const LfoState& l) { return l.enabled; }), 1);

    // The null element counted its position; loop 5 was not reached and has
    // no controls now. Loop number 9 does not exist: the index selects.
    EXPECT_FALSE (p->getPublishedLoopControls (l5).has_value());
    ASSERT_TRUE (p->getPublishedSelectedLoop().has_value());
    EXPECT_EQ (*p->getPublishedSelectedLoop(), l5);

    // "global" but no "loops": no loop keeps controls, nothing is selected.
    applyGlobalStateJson (*p, "{\"global\": {}}");
    p->syncControlState();
    for (const auto loop : { l1, l2, l5 })
        EXPECT_FALSE (p->getPublishedLoopControls (loop).has_value());
    EXPECT_FALSE (p->getPublishedSelectedLoop().has_value());
}

TEST (GlobalStateDocument, WrittenDocumentReadsBackToTheSameControls)
{
    auto p = threeLoops();
    const auto l5 = p->getLoopEntries()[2].handle;
    LoopSettings s;
    s.pan = -0.125;
    // Two names are written under different keys: tapeBassFrequencyHz as "tapeBassFrequency" and
    // postLowpassHz as "postLowpassFrequencyHz", as checked below.
    s.tapeBassFrequencyHz = 98.0;
    s.postLowpassHz = 9000.0;
    s.postHighpassHz = 120.0;
    s.tapeBassBoostDb = 4.5;
    s.recordMode = 1;
    LoopControls c (s);
    // Per-loop LFO 12 is enabled; the text comparison of "loops" below checks it too.
    c.lfos[12] = { true, false, 0.1, 0.9, 2.5, 0.25 };
    p->setLoopControls (l5, c);
    p->setSelectedLoop (l5);
    p->syncControlState();

    // The global values come back filled in from the current ones; the loops
    // and the selection come back as they were.
    const auto text = buildGlobalStateJson (*p);
    const auto doc = juce::JSON::parse (text);
    EXPECT_EQ (int (doc["activeLoopIndex"]), 2);
    EXPECT_EQ (int (doc["activeLoopNumber"]), 5);
    EXPECT_EQ (double (doc["loops"][2]["tapeBassFrequency"]), 98.0);
    EXPECT_EQ (double (doc["loops"][2]["postLowpassFrequencyHz"]), 9000.0);

    // Resets loop 5's controls and clears the selection, so that reading the text back has to
    // restore both.
    p->setLoopControls (l5, LoopControls (LoopSettings {}));
    p->setSelectedLoop (std::nullopt);
    p->syncControlState();
    applyGlobalStateJson (*p, text);
    p->syncControlState();
    const auto back = juce::JSON::parse (buildGlobalStateJson (*p));
    // The loops, compared as JSON text, come back exactly, and the global inputDb holds the
    // processor's current value.
    EXPECT_EQ (juce::JSON::toString (back["loops"]), juce::JSON::toString (doc["loops"]));
    EXPECT_EQ (int (back["activeLoopNumber"]), 5);
    EXPECT_EQ (double (back["global"]["inputDb"]), p->getGlobalParameters().inputDb);
}

} // namespace
} // namespace kelo
