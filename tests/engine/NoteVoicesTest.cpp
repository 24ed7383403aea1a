/*
 * Tests the per-note voices of a LoopVoice driven through the VoiceRig helper: how a note number
 * from 0 to 127 sets pitch and step size, which calls are refused, how the attack, decay, sustain
 * and release envelope moves level and stage, where a note's playhead starts, how it crossfades at
 * the window edge, and how notes appear in head snapshots. Each test builds its own rig, calls
 * noteOn or noteOff, renders some frames and then reads getNoteVoice, getActiveNotes or
 * collectHeadSnapshots. The last two tests set a hand-off flag, so note calls queue and act only
 * at the next rendered block, in the final test from other threads.
 */
#include "VoiceRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <thread>

namespace kelo
{
namespace
{

using test::VoiceRig;

// Fills in only the four envelope values; every other NoteSettings field keeps its default.
NoteSettings envelope (double attack, double decay, double sustain, double release)
{
    NoteSettings s;
    s.attackSeconds = attack;
    s.decaySeconds = decay;
    s.sustainLevel = sustain;
    s.releaseSeconds = release;
    return s;
}

TEST (NoteVoicesTest, PitchRatiosAndTheRateClamp)
{
    // The ratio is 2^((note - 60) / 12), so 72 doubles, 48 halves and 0 gives 1/32. The per-frame
    // increment equals the ratio except for note 127, whose ratio of about 47.9 is held to 4.0.
    const struct { uint8_t note; double ratio, increment; } cases[] = {
        { 60, 1.0, 1.0 }, { 72, 2.0, 2.0 }, { 48, 0.5, 0.5 }, { 84, 4.0, 4.0 },
        { 0, 0.03125, 0.03125 }, { 127, std::exp2 (67.0 / 12.0), 4.0 }, // clamped with the loop rate
    };
    for (const auto& c : cases)
    {
        // A wide window keeps 20000 plus ten steps of at most 4 frames far from any edge, so the
        // phase checks never see a wrap.
        VoiceRig rig (100000, 0, 96000);
        // Seconds times the 48000 rate puts the tape head at frame 20000, where a note that
        // follows the head starts.
        rig.voice.jumpTo (20000.0 / 48000.0, 1.0); // parked heads move silently
        ASSERT_EQ (rig.voice.noteOn (c.note, 100), EngineStatus::ok);
        EXPECT_EQ (rig.voice.getNoteVoice (c.note).phase, 20000.0); // where the tape stands
        rig.render (10);

        EXPECT_EQ (rig.voice.getNoteVoice (c.note).pitchRatio, c.ratio) << int (c.note);
        // Ten frames move the phase ten increments, e.g. note 72 ends at 20020 and note 0 at
        // 20000.3125.
        EXPECT_EQ (rig.voice.getNoteVoice (c.note).phase, 20000.0 + 10 * c.increment) << int (c.note);
        // Snapshots list the two loop heads first and then one entry per sounding note, so this
        // note is entry 2.
        const auto heads = rig.voice.collectHeadSnapshots();
        ASSERT_EQ (heads.size(), 3u);
        EXPECT_EQ (heads[2].rate, c.increment) << int (c.note);

        // Backwards with the loop.
        rig.voice.setPlaybackRate (-1.0);
        // At rate -1 each note steps back by its own increment, so ten more frames bring every
        // case back to exactly 20000.
        rig.render (10);
        EXPECT_EQ (rig.voice.getNoteVoice (c.note).phase, 20000.0) << int (c.note);
    }
}

TEST (NoteVoicesTest, ArgumentsAndState)
{
    // A default-built voice is unprepared, so both note calls report invalidState before the note
    // number is looked at.
    LoopVoice unprepared;
    EXPECT_EQ (unprepared.noteOn (60, 100), EngineStatus::invalidState);
    EXPECT_EQ (unprepared.noteOff (60), EngineStatus::invalidState);

    VoiceRig rig (4000, 0, 4000);
    // Note numbers run 0 to 127, so 128 and 200 are refused.
    EXPECT_EQ (rig.voice.noteOn (128, 100), EngineStatus::invalidArgument);
    EXPECT_EQ (rig.voice.noteOff (200), EngineStatus::invalidArgument);
    // Releasing an idle note returns ok and changes nothing.
    EXPECT_EQ (rig.voice.noteOff (61), EngineStatus::ok); // never sounded
    EXPECT_EQ (rig.voice.getActiveNotes().size(), 0u);
    EXPECT_EQ (rig.voice.getNoteVoice (61).stage, NoteStage::Idle);

    // A voice that never sounded must not take another note off the list.
    rig.voice.noteOn (0, 100);
    // This noteOff hits an idle voice while only note 0 sounds; it must leave note 0's list entry
    // alone, so both notes are listed once note 5 starts.
    rig.voice.noteOff (5);
    rig.voice.noteOn (5, 100);
    rig.render (1);
    EXPECT_EQ (rig.voice.getActiveNotes().size(), 2u);
}

TEST (NoteVoicesTest, EnvelopeEdgeCases)
{
    VoiceRig rig (48000, 0, 48000);

    // Attack 0: full level at the first frame.
    rig.voice.setNoteSettings (envelope (0.0, 0.05, 1.0, 0.0));
    rig.voice.noteOn (60, 100);
    // With attack 0, one rendered frame reaches level 1 and moves straight into decay.
    rig.render (1);
    EXPECT_EQ (rig.voice.getNoteVoice (60).level, 1.0);
    EXPECT_EQ (rig.voice.getNoteVoice (60).stage, NoteStage::Decay);

    // Release 0: silent and free at the first frame after note-off.
    rig.voice.noteOff (60);
    // noteOff switches the stage at once, before any frame is rendered.
    EXPECT_EQ (rig.voice.getNoteVoice (60).stage, NoteStage::Release);
    rig.render (1);
    EXPECT_EQ (rig.voice.getNoteVoice (60).active, 0);
    EXPECT_EQ (rig.voice.getActiveNotes().size(), 0u);

    // Linear attack: halfway after half the attack time.
    rig.voice.setNoteSettings (envelope (0.005, 0.05, 1.0, 0.1));
    // At 48000 frames per second the 0.005 s attack lasts 240 frames, so 120 frames land at
    // exactly half level.
    rig.voice.noteOn (62, 100);
    rig.render (120);
    EXPECT_NEAR (rig.voice.getNoteVoice (62).level, 0.5, 1e-9);
    // Release falls linearly from the level held at note-off: 0.1 s is 4800 frames, so 2400 frames
    // take 0.5 down to 0.25.
    rig.voice.noteOff (62);
    rig.render (2400); // half the release from 0.5
    EXPECT_NEAR (rig.voice.getNoteVoice (62).level, 0.25, 1e-3);
    // 2400 plus 2500 frames pass the 4800-frame release, so the note leaves the active list.
    rig.render (2500);
    EXPECT_EQ (rig.voice.getActiveNotes().size(), 0u);

    // Sustain 0: silent after the decay, yet listed until its release ends.
    rig.voice.setNoteSettings (envelope (0.0, 0.05, 0.0, 0.01));
    rig.voice.noteOn (64, 100);
    // The 0.05 s decay is 2400 frames; after 4800 the note sits in Sustain at level 0 but stays
    // active.
    rig.render (4800);
    EXPECT_EQ (rig.voice.getNoteVoice (64).level, 0.0);
    EXPECT_EQ (rig.voice.getNoteVoice (64).stage, NoteStage::Sustain);
    EXPECT_EQ (rig.voice.getActiveNotes().size(), 1u);
    rig.voice.noteOff (64);
    // The 0.01 s release is 480 frames; the one extra frame lets the voice free itself.
    rig.render (481);
    EXPECT_EQ (rig.voice.getActiveNotes().size(), 0u);
}

TEST (NoteVoicesTest, RetriggerRestartsTheEnvelopeFromItsLevelAndKeepsThePhase)
{
    VoiceRig rig (48000, 0, 48000);
    rig.voice.noteOn (67, 100);
    // With the rig's default settings 120 frames reach half level, as the assertion below
    // requires.
    rig.render (120);
    const auto before = rig.voice.getNoteVoice (67);
    ASSERT_NEAR (before.level, 0.5, 1e-9);

    // Retriggering during the attack reuses the same voice and adds no second list entry.
    rig.voice.noteOn (67, 100);
    const auto& n = rig.voice.getNoteVoice (67);
    EXPECT_EQ (rig.voice.getActiveNotes().size(), 1u);
    EXPECT_EQ (n.stage, NoteStage::Attack);
    // The new attack starts from the level reached so far rather than from zero, so the level does
    // not jump.
    EXPECT_EQ (n.stageStartLevel, before.level);
    EXPECT_EQ (n.phase, before.phase);

    rig.render (1);
    EXPECT_GT (n.level, before.level);
    // The phase goes on from where it stood, one pitch ratio per frame (note 67 is seven semitones
    // up).
    EXPECT_EQ (n.phase, before.phase + n.pitchRatio);
}

TEST (NoteVoicesTest, StartsFollowTheTapeThenTheLastNote)
{
    // The window runs from frame 1000 to 9000, and the tape head stands at 3000.
    VoiceRig rig (20000, 1000, 9000);
    rig.voice.jumpTo (3000.0 / 48000.0, 1.0);
    rig.voice.setNoteSettings (envelope (0.0, 0.0, 1.0, 0.0));
    // No note has ended yet, so there is no cue to start from.
    EXPECT_FALSE (rig.voice.isCueValid());

    rig.voice.noteOn (60, 100);
    // With no cue, a note that follows the head starts at the tape head.
    EXPECT_EQ (rig.voice.getNoteVoice (60).phase, 3000.0);
    rig.render (500);
    // Note 60 has moved 500 frames to 3500; with release 0 it is freed in the next frame, and the
    // cue keeps where it stood.
    rig.voice.noteOff (60);
    rig.render (1);
    EXPECT_TRUE (rig.voice.isCueValid());

    rig.voice.noteOn (72, 100);
    EXPECT_EQ (rig.voice.getNoteVoice (72).phase, 3500.0); // where note 60 stood

    // One-shot: at the window start, or from the end when running backwards
    // (which wraps to the start and crosses the edge at the first frame).
    NoteSettings oneShot = envelope (0.0, 0.0, 1.0, 0.0);
    oneShot.noteFollowsHead = 0;
    rig.voice.setNoteSettings (oneShot);
    // With noteFollowsHead off, the note starts at the window start.
    rig.voice.noteOn (48, 100);
    EXPECT_EQ (rig.voice.getNoteVoice (48).phase, 1000.0);

    rig.voice.setPlaybackRate (-1.0);
    // One frame puts the reversed rate into effect before note 50 starts.
    rig.render (1);
    rig.voice.noteOn (50, 100);
    EXPECT_EQ (rig.voice.getNoteVoice (50).phase, 1000.0);
    // Stepping backwards from 1000 crosses the start edge at once, so the note wraps to the window
    // end and begins an edge crossfade.
    rig.render (1);
    EXPECT_EQ (rig.voice.getNoteVoice (50).crossfading, 1);
    EXPECT_EQ (rig.voice.getNoteVoice (50).phase, 9000.0);
}

TEST (NoteVoicesTest, RandomStartsAreReproducibleAcrossTheWindow)
{
    // Starts notes 40 to 49 in order and records each start phase, one generator draw per note.
    const auto starts = [] (LoopVoice& voice)
    {
        std::vector<double> phases;
        for (uint8_t note = 40; note < 50; ++note)
        {
            voice.noteOn (note, 100);
            phases.push_back (voice.getNoteVoice (note).phase);
        }
        return phases;
    };

    NoteSettings s;
    s.noteFollowsHead = 0;
    // At 100 percent a start may fall anywhere in the 8000-frame window.
    s.noteStartPercent = 100.0;

    VoiceRig a (10000, 1000, 9000), b (10000, 1000, 9000);
    a.voice.setNoteSettings (s);
    b.voice.setNoteSettings (s);
    const auto first = starts (a.voice);
    EXPECT_EQ (first, starts (b.voice)); // the same voice number, the same starts

    // The generator the voice number seeds, step by step.
    uint32_t state = (3u * 747796405u) ^ 0x9E3779B9u;
    for (double phase : first)
    {
        // One linear congruential step per note, wrapping modulo 2^32 through uint32_t arithmetic.
        state = state * 1664525u + 1013904223u;
        // Dividing by 4294967295 maps the state into 0..1, which is then scaled across the 8000
        // frames after 1000.
        EXPECT_DOUBLE_EQ (phase, 1000.0 + state / 4294967295.0 * 8000.0);
        EXPECT_GE (phase, 1000.0);
        EXPECT_LT (phase, 9000.0);
    }
    // A spread wider than half the window shows the starts are not bunched together.
    EXPECT_GT (*std::max_element (first.begin(), first.end()) - *std::min_element (first.begin(), first.end()), 4000.0);

    // A seed set in a test restarts the sequence.
    VoiceRig c (10000, 1000, 9000, 0.01, 7);
    c.voice.setNoteSettings (s);
    c.voice.seedNoteRandomiser ((3u * 747796405u) ^ 0x9E3779B9u);
    EXPECT_EQ (starts (c.voice), first);
}

// At the window edge a note crossfades from the audio beyond the window into
// the other edge over the fade time divided by its speed.
TEST (NoteVoicesTest, EdgeCrossfadeLastsTheFadeTimeOverTheSpeed)
{
    for (uint8_t note : { 60, 72, 48 })
    {
        // The 0.01 s fade time is 480 frames at 48000.
        VoiceRig rig (20000, 1000, 9000, 0.01);
        // The tape at 8900 starts the note 100 frames before the window end at 9000.
        rig.voice.jumpTo (8900.0 / 48000.0, 1.0);
        rig.voice.setNoteSettings (envelope (0.0, 0.0, 1.0, 0.0));
        rig.voice.noteOn (note, 100);
        const auto& n = rig.voice.getNoteVoice (note);

        int before = 0;
        // Renders until the note wraps; the 1000-frame cap turns a missing wrap into a failure
        // instead of a hang.
        while (n.crossfading == 0 && before < 1000)
        {
            rig.render (1);
            ++before;
        }
        // After the wrap the note reads from the window start, while the fading read carries on
        // from the end.
        EXPECT_EQ (n.phase, 1000.0);
        EXPECT_EQ (n.crossfadeOldPhase, 9000.0);

        int frames = 0;
        while (n.crossfading != 0 && frames < 10000)
        {
            rig.render (1);
            ++frames;
        }
        // Expected length is 480 frames divided by the speed, e.g. 240 for note 72 and 960 for
        // note 48.
        EXPECT_NEAR (frames, 480.0 / n.pitchRatio, 1.0) << int (note);
    }
}

TEST (NoteVoicesTest, FiveSnapshotsForThreeSoundingNotes)
{
    VoiceRig rig (96000, 0, 48000);
    rig.voice.setNoteSettings (envelope (0.0, 0.0, 0.8, 0.5));
    // The halved loop rate scales every note: note 60 moves at 0.5, note 72 at 1.0, and note 127's
    // product is held to 4.0.
    rig.voice.setPlaybackRate (0.5);
    rig.voice.setPlaybackEnabled (true);
    rig.voice.noteOn (60, 100);
    rig.voice.noteOn (72, 100);
    rig.voice.noteOn (127, 100);
    rig.render (10);
    // With a 0.5 s release, note 72 is still listed one frame later but fading.
    rig.voice.noteOff (72);
    rig.render (1);

    const auto heads = rig.voice.collectHeadSnapshots();
    ASSERT_EQ (heads.size(), 5u);
    EXPECT_EQ (heads[0].role, HeadRole::active);
    EXPECT_EQ (heads[1].role, HeadRole::inactive);

    const struct { uint8_t note; double rate; HeadState state; uint8_t releasing; } notes[] = {
        { 60, 0.5, HeadState::Playing, 0 }, { 72, 1.0, HeadState::FadeOut, 1 }, { 127, 4.0, HeadState::Playing, 0 },
    };
    for (int k = 0; k < 3; ++k)
    {
        const auto& h = heads[2 + k];
        const auto& n = rig.voice.getNoteVoice (notes[k].note);
        EXPECT_EQ (h.role, HeadRole::note);
        EXPECT_EQ (h.note, notes[k].note);
        EXPECT_EQ (h.rate, notes[k].rate);
        EXPECT_EQ (h.state, static_cast<uint8_t> (notes[k].state));
        EXPECT_EQ (h.releasing, notes[k].releasing);
        EXPECT_EQ (h.level, n.level);
        // The window starts at frame 0, so the tape position and the window position are both
        // phase over 48000.
        EXPECT_DOUBLE_EQ (h.positionSeconds, n.phase / 48000.0);
        EXPECT_DOUBLE_EQ (h.windowPhase, n.phase / 48000.0);
    }
    // Attack and decay are 0, so a held note sits at the sustain level 0.8.
    EXPECT_EQ (heads[2].level, 0.8);

    // Removal moves the last note into the gap.
    rig.voice.noteOn (72, 100); // held again, so release 0 leaves it alone
    rig.voice.setNoteSettings (envelope (0.0, 0.0, 0.8, 0.0));
    // With release 0, note 60 is freed after one frame; the list was 60, 72, 127, and the last
    // entry, 127, fills the freed first place.
    rig.voice.noteOff (60);
    rig.render (1);
    const auto after = rig.voice.collectHeadSnapshots();
    ASSERT_EQ (after.size(), 4u);
    EXPECT_EQ (after[2].note, 127);
    EXPECT_EQ (after[3].note, 72);

    // A smaller room gets the heads first.
    HeadSnapshot room[3];
    // Room for three takes the two loop heads and the first note, and the call returns how many it
    // wrote.
    EXPECT_EQ (rig.voice.collectHeadSnapshots (room, 3), 3u);
    EXPECT_EQ (room[2].note, 127);
}

TEST (NoteVoicesTest, WindowChangesAndClearingReachTheNotes)
{
    VoiceRig rig (20000, 0, 10000);
    // The tape at 9000 in a 0..10000 window starts both notes there; ten frames take them to 9010.
    rig.voice.jumpTo (9000.0 / 48000.0, 1.0);
    rig.voice.noteOn (60, 100);
    rig.voice.noteOn (64, 100);
    rig.render (10);

    // Shrinking the window to 4000 frames folds each note phase into it: 9010 minus two lengths of
    // 4000 is 1010.
    ASSERT_EQ (rig.voice.setWindowFrames (0, 4000), EngineStatus::ok);
    EXPECT_EQ (rig.voice.getNoteVoice (60).phase, 9010.0 - 8000.0);
    EXPECT_GE (rig.voice.getCuePosition(), 0.0);
    EXPECT_LT (rig.voice.getCuePosition(), 4000.0);

    // clear drops every note, leaving only the two loop-head snapshots.
    ASSERT_EQ (rig.voice.clear(), EngineStatus::ok);
    EXPECT_EQ (rig.voice.getActiveNotes().size(), 0u);
    EXPECT_EQ (rig.voice.getNoteVoice (64).active, 0);
    EXPECT_EQ (rig.voice.collectHeadSnapshots().size(), 2u);
}

// Notes sound whether or not the loop plays, and are mixed before the chain.
TEST (NoteVoicesTest, NotesSoundWithPlaybackOff)
{
    VoiceRig rig (48000, 0, 48000);
    // The tape holds a sine, yet with playback off and no note the output stays silent.
    rig.fillSine (100.0, 0.5);
    rig.render (256);
    for (double v : rig.outLeft)
        ASSERT_EQ (v, 0.0);

    // A note alone makes the sine audible, without enabling playback.
    rig.voice.noteOn (60, 100);
    rig.render (2048);
    double peak = 0.0;
    for (double v : rig.outLeft)
        peak = std::max (peak, std::abs (v));
    EXPECT_GT (peak, 0.2);
}

TEST (NoteVoicesTest, HandedOffNotesActAtTheNextBlockAndAFullChordFits)
{
    VoiceRig rig (48000, 0, 48000);
    std::atomic<bool> processing { true };
    // While the flag reads true, note calls are queued for the audio thread rather than applied at
    // once.
    rig.voice.setHandOffFlag (&processing);
    rig.voice.setNoteSettings (envelope (0.0, 0.0, 1.0, 0.0));
    rig.render (64);

    for (int note = 0; note < 128; ++note)
        ASSERT_EQ (rig.voice.noteOn (static_cast<uint8_t> (note), 100), EngineStatus::ok);
    // Nothing has been applied yet, since no block has rendered since the calls.
    EXPECT_EQ (rig.voice.getActiveNotes().size(), 0u);
    EXPECT_EQ (rig.voice.setPlaybackEnabled (true), EngineStatus::ok); // the mailbox is not crowded

    rig.render (64);
    EXPECT_EQ (rig.voice.getActiveNotes().size(), 128u);
    // Two loop heads plus one per note make 130 snapshots.
    EXPECT_EQ (rig.voice.collectHeadSnapshots().size(), 130u);

    for (int note = 0; note < 128; ++note)
        ASSERT_EQ (rig.voice.noteOff (static_cast<uint8_t> (note)), EngineStatus::ok);
    // With release 0 the queued note-offs free every note within this block.
    rig.render (64);
    EXPECT_EQ (rig.voice.getActiveNotes().size(), 0u);
}

// Readers on other threads always see a list whose count matches its
// entries. Under ThreadSanitizer this proves the publication race-free.
TEST (NoteVoicesTest, SnapshotsStayConsistentWhileNotesComeAndGo)
{
    VoiceRig rig (48000, 0, 12000);
    rig.fillSine (50.0, 0.5);
    std::atomic<bool> processing { true };
    rig.voice.setHandOffFlag (&processing);
    rig.voice.setNoteSettings (envelope (0.0, 0.001, 0.5, 0.001));
    rig.voice.setPlaybackEnabled (true);

    std::atomic<bool> done { false };
    // Note n * 37 mod 128 goes on and, two times in three, note n * 53 mod 128 goes off, so notes
    // keep starting and ending.
    std::thread player ([&]
    {
        for (int n = 0; ! done.load(); ++n)
        {
            rig.voice.noteOn (static_cast<uint8_t> ((n * 37) % 128), 100);
            if (n % 3 != 0)
                rig.voice.noteOff (static_cast<uint8_t> ((n * 53) % 128));
            std::this_thread::yield();
        }
    });
    // Each entry after the two loop heads must be a note head, not stopped, with a note unseen so
    // far in this snapshot and a finite level.
    std::thread reader ([&]
    {
        while (! done.load())
        {
            const auto heads = rig.voice.collectHeadSnapshots();
            std::set<uint8_t> seen;
            for (size_t k = 2; k < heads.size(); ++k)
            {
                if (heads[k].role != HeadRole::note || heads[k].state == static_cast<uint8_t> (HeadState::Stopped)
                    || ! seen.insert (heads[k].note).second || ! std::isfinite (heads[k].level))
                    ADD_FAILURE() << "inconsistent note entry " << k;
            }
            std::this_thread::yield();
        }
    });

    // The main thread acts as the audio thread, rendering 400 blocks of 128 frames and applying
    // the handed-off calls.
    for (int block = 0; block < 400; ++block)
        rig.renderBlock (128);
    // Stops both threads after the last block, and joins them before the rig they use is
    // destroyed.
    done = true;
    player.join();
    reader.join();
}

} // namespace
} // namespace kelo
