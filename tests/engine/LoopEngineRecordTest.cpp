// LoopEngine recording: the record commands, MIDI notes, the recorder's
// settings, and a loop recorded, played back through the bus and exported.

#include "EngineRig.h"
#include "ExportFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace kelo
{
namespace
{
using test::EngineRig;

// recordCommand takes the command kind as a raw byte, so every call in this file converts through
// here; failure messages print the same byte as an int, so a failing case shows its kind as a
// number.
uint8_t kindOf (RecordCommandKind kind) { return static_cast<uint8_t> (kind); }

// Every command from each of the three starting states the commands tell apart.
TEST (LoopEngineRecordCommands, TableOfKindsAndStartingStates)
{
    // The three states are reached in setup: stopped is a fresh loop, playing turns playback on,
    // and playingAndRecording also sends playAndRecord before the first render.
    enum From { stopped, playing, playingAndRecording };
    // One row per command and starting state, with the play and record flags expected once one
    // more block has run. For example, toggleRecord from stopped turns on both flags, while
    // togglePlay from playingAndRecording keeps playback on but ends recording.
    const struct
    {
        RecordCommandKind kind;
        From start;
        bool playingAfter, recordingAfter;
    } cases[] = {
        { RecordCommandKind::togglePlay, playingAndRecording, true, false },
        { RecordCommandKind::togglePlay, playing, false, false },
        { RecordCommandKind::togglePlay, stopped, true, false },
        { RecordCommandKind::toggleRecord, playingAndRecording, true, false },
        { RecordCommandKind::toggleRecord, playing, true, true },
        { RecordCommandKind::toggleRecord, stopped, true, true },
        { RecordCommandKind::play, stopped, true, false },
        { RecordCommandKind::play, playingAndRecording, true, true },
        { RecordCommandKind::stop, playing, false, false },
        { RecordCommandKind::playAndRecord, stopped, true, true },
        { RecordCommandKind::playAndRecord, playing, true, true },
        { RecordCommandKind::stopRecording, playingAndRecording, true, false },
        { RecordCommandKind::stopRecording, stopped, false, false },
    };

    // Each row gets a fresh rig with its own loop, so no earlier row leaves state behind.
    for (const auto& c : cases)
    {
        EngineRig rig (2, 256);
        const auto loop = rig.create (48000, 0.5).handle;
        if (c.start != stopped)
            rig.engine->setPlaybackEnabled (loop, true);
        if (c.start == playingAndRecording)
            rig.engine->recordCommand (loop, kindOf (RecordCommandKind::playAndRecord));
        // Commands are queued and only applied by a rendered block, so this render puts the loop
        // into its starting state before the command under test is sent.
        ASSERT_EQ (rig.render (256), EngineStatus::ok);

        // The ok status only means the command was accepted; its effect shows after the render on
        // the next line.
        EXPECT_EQ (rig.engine->recordCommand (loop, kindOf (c.kind)), EngineStatus::ok);
        ASSERT_EQ (rig.render (256), EngineStatus::ok);
        // Both the loop status and isRecording are checked, so the two ways of reading the record
        // flag must agree.
        const auto s = rig.engine->getLoopStatus (loop);
        EXPECT_EQ (s.isPlaying != 0, c.playingAfter) << int (kindOf (c.kind)) << " from " << c.start;
        EXPECT_EQ (s.isRecording != 0, c.recordingAfter) << int (kindOf (c.kind)) << " from " << c.start;
        EXPECT_EQ (rig.engine->isRecording (loop).flag != 0, c.recordingAfter);
    }
}

// The three settings are queued like the record commands, and the render lets them reach the
// voice's recorder. A post-roll of 30 s is stored as 20 s, so the recorder limits it. A record
// length of zero is refused, and the earlier 1234 stays in place.
TEST (LoopEngineRecordSettings, ReachTheRecorder)
{
    EngineRig rig (2, 256);
    const auto loop = rig.create (48000, 0.5).handle;
    EXPECT_EQ (rig.engine->setPostRollSeconds (loop, 30.0), EngineStatus::ok);
    EXPECT_EQ (rig.engine->setContinuousRecording (loop, false), EngineStatus::ok);
    EXPECT_EQ (rig.engine->setRecordLengthFrames (loop, 1234), EngineStatus::ok);
    EXPECT_EQ (rig.engine->setRecordLengthFrames (loop, 0), EngineStatus::invalidArgument);
    ASSERT_EQ (rig.render (64), EngineStatus::ok);

    // The voice is read directly by slot index, bypassing the handle checks, to see what the
    // recorder actually holds.
    const auto& recorder = rig.engine->getVoice (loop.index)->getRecorder();
    EXPECT_EQ (recorder.getPostRollSeconds(), 20.0);
    EXPECT_FALSE (recorder.isContinuous());
    EXPECT_EQ (recorder.getRecordLengthFrames(), 1234u);

    // Same slot, next generation: a handle is checked by generation as well as index, so a handle
    // that does not match the loop now in the slot is refused.
    const VoiceHandle stale { loop.index, loop.generation + 1 };
    EXPECT_EQ (rig.engine->setPostRollSeconds (stale, 1.0), EngineStatus::invalidVoiceId);
    EXPECT_EQ (rig.engine->setContinuousRecording (stale, true), EngineStatus::invalidVoiceId);
}

TEST (LoopEngineNotes, NotesSoundAndShowInTheHeadList)
{
    EngineRig rig (2, 256);
    const auto loop = rig.createSineLoop (24000, 120.0);

    // 128 is one past the MIDI note range. Handle {1, 5} names a slot and generation with no loop
    // behind it.
    EXPECT_EQ (rig.engine->noteOn (loop, 128, 100), EngineStatus::invalidArgument);
    EXPECT_EQ (rig.engine->noteOn ({ 1, 5 }, 60, 100), EngineStatus::invalidVoiceId);
    ASSERT_EQ (rig.engine->noteOn (loop, 60, 100), EngineStatus::ok);
    ASSERT_EQ (rig.engine->noteOn (loop, 67, 100), EngineStatus::ok);
    ASSERT_EQ (rig.renderFrames (2048), EngineStatus::ok);

    // Two heads are listed before any note, so the two notes add entries at index 2 and 3 in the
    // order they were started.
    auto heads = rig.engine->getHeadSnapshots (loop).value;
    ASSERT_EQ (heads.size(), 4u);
    EXPECT_EQ (heads[2].role, HeadRole::note);
    EXPECT_EQ (heads[2].note, 60);
    EXPECT_EQ (heads[3].note, 67);
    EXPECT_GT (std::abs (rig.outLeft[2000]), 0.0);

    ASSERT_EQ (rig.engine->noteOff (loop, 60), EngineStatus::ok);
    EXPECT_EQ (rig.engine->noteOff (loop, 200), EngineStatus::invalidArgument);
    // After noteOff, a full second is rendered before heads are counted again. Only the released
    // note's head disappears; the note 67 head moves up to index 2.
    ASSERT_EQ (rig.renderFrames (48000), EngineStatus::ok);
    heads = rig.engine->getHeadSnapshots (loop).value;
    ASSERT_EQ (heads.size(), 3u);
    EXPECT_EQ (heads[2].note, 67);
}

// Counts sign changes between neighbouring samples, treating zero as positive. A sine of f Hz
// crosses twice per cycle, so it gives about 2·f·n/48000 crossings over n frames at 48 kHz. For
// example, 440 Hz over 46000 frames gives about 843.3.
size_t zeroCrossings (const double* x, size_t n)
{
    size_t count = 0;
    for (size_t i = 1; i < n; ++i)
        count += (x[i - 1] < 0.0) != (x[i] < 0.0) ? 1 : 0;
    return count;
}

// Largest absolute sample; 0.0 for an empty range.
double peak (const double* x, size_t n)
{
    double p = 0.0;
    for (size_t i = 0; i < n; ++i)
        p = std::max (p, std::abs (x[i]));
    return p;
}

// Builds the exact `"key": value` text the JSON search below expects, including the space after
// the colon. A file written with different spacing would fail the find.
std::string jsonLine (const char* key, uint64_t value)
{
    return "\"" + std::string (key) + "\": " + std::to_string (value);
}

// Create a loop, record a second of a sine into it, play it back through the
// bus, export it and read both files back.
TEST (LoopEngineEndToEnd, RecordPlayBackAndExport)
{
    // The window runs from 12000 to 60000 frames: 48000 frames, one second at 48 kHz. The buffer
    // leaves 12000 frames on each side for pre-roll and post-roll.
    constexpr uint32_t capacity = 72000, windowStart = 12000, windowEnd = 60000;
    constexpr double hz = 440.0, amplitude = 0.5;

    EngineRig rig;
    auto d = rig.descriptor (capacity, 1.0, 0.25);
    // Full input level records the sine at its own 0.5 amplitude, which the peak check below
    // depends on.
    d.liveInputLevelLeft = d.liveInputLevelRight = 1.0;
    const auto created = rig.engine->createLoop (d);
    ASSERT_EQ (created.status, EngineStatus::ok);
    const VoiceHandle loop = created.handle;
    // 0.05 s is 2400 frames at 48 kHz of post-roll recorded past the window end.
    ASSERT_EQ (rig.engine->setPostRollSeconds (loop, 0.05), EngineStatus::ok);
    ASSERT_EQ (rig.engine->setReverbSend (loop, 0.25), EngineStatus::ok);

    // A second of the sine while the loop plays and records.
    ASSERT_EQ (rig.engine->recordCommand (loop, kindOf (RecordCommandKind::playAndRecord)), EngineStatus::ok);
    std::vector<double> block (256);
    uint64_t t = 0;
    // 48000 is not a multiple of 256, so this runs 188 blocks, which is 48128 frames. t carries
    // across blocks, so the sine's phase stays continuous.
    for (uint32_t done = 0; done < 48000; done += 256)
    {
        for (auto& x : block)
            x = amplitude * std::sin (6.283185307179586 * hz * static_cast<double> (t++) / 48000.0);
        ASSERT_EQ (rig.render (256, block), EngineStatus::ok);
    }
    // The 12000 frames after stopRecording let the post-roll finish, which produces the
    // recordingFinished event counted below.
    ASSERT_EQ (rig.engine->recordCommand (loop, kindOf (RecordCommandKind::stopRecording)), EngineStatus::ok);
    ASSERT_EQ (rig.renderFrames (12000), EngineStatus::ok);

    const auto events = rig.events();
    EXPECT_EQ (EngineRig::count (events, EngineEventKind::recordingStopping, loop.index), 1u);
    EXPECT_EQ (EngineRig::count (events, EngineEventKind::recordingFinished, loop.index), 1u);
    EXPECT_GE (EngineRig::count (events, EngineEventKind::loopWrapped, loop.index), 1u);
    EXPECT_EQ (rig.engine->isRecording (loop).flag, 0);

    // The window holds the sine.
    const double* left = rig.buffers[0].data();
    // The checks skip 1000 frames at each end of the window, reading frames 13000 to 58999, so
    // edge fades or the record start cannot spoil them. The expected count is 2·440·46000/48000 ≈
    // 843.3, within ±3.
    EXPECT_NEAR (peak (left + windowStart + 1000, 46000), amplitude, 0.01);
    EXPECT_NEAR (static_cast<double> (zeroCrossings (left + windowStart + 1000, 46000)), 2.0 * hz * 46000 / 48000, 3.0);

    // Playback: the loop alone (the input is silent, the dry path closed)
    // and its reverb return.
    rig.outLeft.clear();
    rig.outRight.clear();
    ASSERT_EQ (rig.renderFrames (48000), EngineStatus::ok);
    EXPECT_GT (peak (rig.outLeft.data(), 48000), 0.2);
    EXPECT_NEAR (static_cast<double> (zeroCrossings (rig.outLeft.data(), 48000)), 2.0 * hz, 12.0);
    EXPECT_TRUE (rig.engine->getMasterBus().isReverbActive());
    // At least two cycles means the loop wrapped during recording and again during this playback.
    EXPECT_GE (rig.engine->getCycleCount (loop).count, 2u);

    // Export and read back.
    test::ScratchFolder scratch;
    // Slot index 1 is written as "001" in both names; exportLoop writes the audio and the JSON
    // side file together.
    const auto wav = scratch.path ("001.wav"), json = scratch.path ("001.json");
    ASSERT_EQ (rig.engine->exportLoop (loop, wav, json), EngineStatus::ok);

    const auto bytes = test::readBytes (wav);
    // Standard 44-byte WAV header followed by 8 bytes per frame (two 32-bit floats). The RIFF size
    // at offset 4 is the file size minus 8. Offset 24 holds the sample rate and offset 40 holds
    // the data size.
    ASSERT_EQ (bytes.size(), 44u + capacity * 8u);
    EXPECT_EQ (std::string (bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ (test::le32 (bytes, 4), 36u + capacity * 8u);
    EXPECT_EQ (test::le32 (bytes, 24), 48000u);
    EXPECT_EQ (test::le32 (bytes, 40), capacity * 8u);
    // The frames checked cover the buffer's first frame, a frame inside the window, the last
    // window frame, and the buffer's last frame. This shows the whole buffer is exported, each
    // sample being the float conversion of the stored double.
    for (uint32_t frame : { 0u, windowStart + 777u, windowEnd - 1u, capacity - 1u })
    {
        float sample[2];
        std::memcpy (sample, bytes.data() + 44 + frame * 8, 8);
        EXPECT_EQ (sample[0], static_cast<float> (rig.buffers[0][frame])) << frame;
        EXPECT_EQ (sample[1], static_cast<float> (rig.buffers[1][frame])) << frame;
    }

    // The store entry gives the window and the recorded span. The span can start before the window
    // (pre-roll) and must end after it.
    const auto entry = rig.engine->getStore()->getEntry (loop.index);
    EXPECT_EQ (entry.windowStart, windowStart);
    EXPECT_EQ (entry.windowEnd, windowEnd);
    EXPECT_LE (entry.recordedStart, windowStart);
    EXPECT_GT (entry.recordedEnd, windowEnd); // the tail mirrored past the window end

    const auto text = test::readText (json);
    // The pre-roll and post-roll values are derived from the entry. For example, a recordedEnd of
    // 62400 would give a postRollFrames of 2400.
    for (const auto& line : { jsonLine ("loopStartFrame", windowStart), jsonLine ("loopEndFrame", windowEnd),
                              jsonLine ("recordedStartFrame", entry.recordedStart),
                              jsonLine ("recordedEndFrame", entry.recordedEnd),
                              jsonLine ("postRollFrames", entry.recordedEnd - windowEnd),
                              jsonLine ("preRollFrames", windowStart - entry.recordedStart),
                              jsonLine ("sampleRateHz", 48000), jsonLine ("sourceSampleRateHz", 48000) })
        EXPECT_NE (text.find (line), std::string::npos) << line << "\n" << text;

    // An empty WAV path is refused as an argument error. Slot 5 holds no loop in this rig, so that
    // handle is refused as an invalid voice.
    EXPECT_EQ (rig.engine->exportLoop (loop, "", json), EngineStatus::invalidArgument);
    EXPECT_EQ (rig.engine->exportLoop ({ 5, 1 }, wav, json), EngineStatus::invalidVoiceId);
}

// Another thread copies the loop (as export does) while the audio thread
// records into it: every copy is whole and holds only recorded values, and
// ThreadSanitizer sees no race between the recorder and the copy.
TEST (LoopEngineEndToEnd, SnapshotsWhileRecording)
{
    constexpr uint32_t capacity = 72000;
    constexpr double amplitude = 0.5;

    EngineRig rig;
    auto d = rig.descriptor (capacity, 1.0, 0.25);
    d.liveInputLevelLeft = d.liveInputLevelRight = 1.0;
    const auto created = rig.engine->createLoop (d);
    ASSERT_EQ (created.status, EngineStatus::ok);
    const VoiceHandle loop = created.handle;
    ASSERT_EQ (rig.engine->recordCommand (loop, kindOf (RecordCommandKind::playAndRecord)), EngineStatus::ok);

    // The flags and counters are atomic because both the reader thread and the test thread touch
    // them.
    std::atomic<bool> done { false };
    std::atomic<int> copies { 0 }, bad { 0 };
    std::thread reader ([&] {
        // do-while guarantees at least one snapshot even if rendering finishes before the reader
        // is scheduled.
        do
        {
            const auto snapshot = rig.engine->getStore()->exportSnapshot (loop.index);
            // A snapshot counts as bad if it fails, has the wrong length, or holds any value
            // outside the sine's ±0.5 range. A torn or half-written double would almost surely
            // land outside that range.
            if (snapshot.status != EngineStatus::ok || snapshot.left.size() != capacity
                || peak (snapshot.left.data(), snapshot.left.size()) > amplitude + 1e-9)
                bad.fetch_add (1);
            copies.fetch_add (1);
        }
        while (! done.load());
    });

    std::vector<double> block (256);
    uint64_t t = 0;
    // Less than the window, so nothing is recorded over twice.
    for (uint32_t frames = 0; frames < 40000; frames += 256)
    {
        for (auto& x : block)
            x = amplitude * std::sin (6.283185307179586 * 440.0 * static_cast<double> (t++) / 48000.0);
        ASSERT_EQ (rig.render (256, block), EngineStatus::ok);
    }
    // The reader stops only after every block has rendered, and join comes before bad is read, so
    // every snapshot has been checked by then.
    done = true;
    reader.join();

    EXPECT_EQ (bad.load(), 0);
    // Confirms the recorder actually wrote the sine while the copies ran, so an all-silent buffer
    // cannot pass.
    EXPECT_GT (peak (rig.buffers[0].data(), capacity), 0.4);
}

} // namespace
} // namespace kelo
