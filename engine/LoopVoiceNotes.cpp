// LoopVoice MIDI notes: note on and off, the envelopes, the per-frame render
// of the sounding notes and their publication for readers on other threads.

#include "LoopVoice.h"

#include <algorithm>
#include <cmath>

namespace kelo
{

// Equal-tempered ratio relative to note 60: note 72 gives exp2(1) = 2, note 48 gives 0.5, and note
// 60 plays at 1.
double notePitchRatio (uint8_t note) noexcept
{
    return std::exp2 ((static_cast<double> (note) - 60.0) / 12.0);
}

// Turns a NoteStage byte into a HeadState byte: attack reads as fading in, decay and sustain as
// playing, release as fading out, and idle or any value outside the enum as stopped.
uint8_t noteStageHeadState (uint8_t stage) noexcept
{
    switch (static_cast<NoteStage> (stage))
    {
        case NoteStage::Attack: return static_cast<uint8_t> (HeadState::FadeIn);
        case NoteStage::Decay:
        case NoteStage::Sustain: return static_cast<uint8_t> (HeadState::Playing);
        case NoteStage::Release: return static_cast<uint8_t> (HeadState::FadeOut);
        case NoteStage::Idle:
        default: return static_cast<uint8_t> (HeadState::Stopped);
    }
}

//==============================================================================
EngineStatus LoopVoice::noteOn (uint8_t note, uint8_t /*velocity*/) noexcept
{
    return postNote (note, true);
}

EngineStatus LoopVoice::noteOff (uint8_t note) noexcept
{
    return postNote (note, false);
}

// Refuses notes when there is no shared block or the published status is not prepared. Note
// numbers at or above ActiveNoteList::capacity are refused too, since they index notes directly.
EngineStatus LoopVoice::postNote (uint8_t note, bool on) noexcept
{
    if (shared == nullptr || readStatus().prepared == 0)
        return EngineStatus::invalidState;
    if (note >= ActiveNoteList::capacity)
        return EngineStatus::invalidArgument;

    // While handed off, the note waits in the note ring until drainNoteMailbox runs; a full ring
    // reports queueOverflow.
    if (handedOff())
        return shared->noteMailbox.push ({ note, static_cast<uint8_t> (on ? 1 : 0) }) ? EngineStatus::ok
                                                                                       : EngineStatus::queueOverflow;

    // Otherwise the caller applies the note itself and publishes at once, so readers see it
    // without waiting for a block.
    if (on)
        applyNoteOn (note);
    else
        applyNoteOff (note);

    publishStatus();
    return EngineStatus::ok;
}

// Applies queued notes in arrival order, so an on followed by an off of the same note between two
// blocks leaves that note in Release.
void LoopVoice::drainNoteMailbox() noexcept
{
    if (shared == nullptr)
        return;

    NoteOp op;
    while (shared->noteMailbox.pop (op))
    {
        if (op.on != 0)
            applyNoteOn (op.note);
        else
            applyNoteOff (op.note);
    }
}

void LoopVoice::applyNoteOn (uint8_t note) noexcept
{
    auto& n = notes[note];

    // Only a note that is not sounding gets a fresh start: a reset, a place in activeNotes, its
    // pitch and a start phase.
    if (n.active == 0)
    {
        resetNoteVoice (n);
        n.active = 1;
        n.note = note;
        activeNotes.add (note);
        n.pitchRatio = notePitchRatio (note);

        // Mellotron mode starts where the tape stands (where the last note
        // stood, once one has sounded); one-shot mode at the window's edge in
        // the direction of play.
        double base = 0.0;
        if (noteSettings.noteFollowsHead == 1)
            base = wrapIntoWindowOf (cueValid != 0 ? cuePosition : heads.activePhase(), windowStart, windowEnd);
        else
            base = heads.activeRate() < 0.0 ? windowEnd : windowStart;

        double offsetPercent = 0.0;
        // A linear congruential step scatters the start. offsetPercent is the state's fraction of
        // 4294967295 times noteStartPercent, so a state at half that range with 20 percent gives
        // 10.
        if (noteSettings.noteStartPercent > 0.0)
        {
            noteRandomState = noteRandomState * 1664525u + 1013904223u;
            offsetPercent = noteRandomState / 4294967295.0 * noteSettings.noteStartPercent;
        }

        // Offsets by that share of the window and wraps. For a window of 1000..3000, a base of
        // 1000 and 10 percent give 1000 + 0.1 * 2000 = 1200.
        n.phase = wrapIntoWindowOf (base + offsetPercent / 100.0 * (windowEnd - windowStart), windowStart, windowEnd);
    }

    // A retriggered note keeps its phase and pitch and rises from its level.
    n.active = 1;
    n.stage = NoteStage::Attack;
    // Starting the attack from the current level avoids a jump: a note released down to 0.4 and
    // struck again rises from 0.4 to 1.
    n.stageStartLevel = n.level;
    n.stageTime = 0.0;
}

void LoopVoice::applyNoteOff (uint8_t note) noexcept
{
    auto& n = notes[note];

    // Offs for notes that are silent or already releasing are ignored, so a repeated off never
    // restarts the release from a lower level.
    if (n.active == 0 || n.stage == NoteStage::Idle || n.stage == NoteStage::Release)
        return;

    n.stageStartLevel = n.level;
    n.stage = NoteStage::Release;
    n.stageTime = 0.0;
}

void LoopVoice::resetNoteVoice (NoteVoice& n) noexcept
{
    // The note number is the voice's place in the array, whatever its fields
    // say: a voice that never sounded must not remove another note.
    activeNotes.remove (static_cast<uint8_t> (&n - notes));

    n.active = 0;
    n.stage = NoteStage::Idle;
    n.level = n.stageStartLevel = n.stageTime = 0.0;
    n.crossfading = 0;
    n.crossfadeOldPhase = 0.0;
    n.crossfadeMix = 1.0;
    n.crossfadeStep = 1.0;
}

void LoopVoice::releaseAllNotes() noexcept
{
    // Removes from the back; each resetNoteVoice takes its entry out of activeNotes, so the list
    // shrinks on every pass. Notes stop at once, with no release stage.
    while (activeNotes.size() > 0)
        resetNoteVoice (notes[activeNotes[activeNotes.size() - 1]]);

    activeNotes.clear();
}

// Adds dt to the stage time and returns this frame's level, moving to the next stage as each one
// finishes. A finished release or an idle note is reset, which takes it out of activeNotes.
double LoopVoice::advanceEnvelope (NoteVoice& n, double dt) noexcept
{
    n.stageTime += dt;

    const auto progress = [&n] (double length)
    {
        const double x = n.stageTime / length;
        return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
    };

    const double sustain = noteSettings.sustainLevel;

    switch (n.stage)
    {
        case NoteStage::Attack:
        {
            // A zero, negative or NaN attack jumps straight to full level and hands over to Decay.
            if (! (noteSettings.attackSeconds > 0.0))
            {
                n.level = n.stageStartLevel = 1.0;
                n.stage = NoteStage::Decay;
                n.stageTime = 0.0;
                return 1.0;
            }

            const double x = progress (noteSettings.attackSeconds);
            // Linear rise from the start level to 1: from 0.4 with a 0.1 s attack, at 0.05 s x is
            // 0.5 and the level is 0.7.
            n.level = n.stageStartLevel + (1.0 - n.stageStartLevel) * x;

            if (x >= 1.0)
            {
                n.stageStartLevel = n.level;
                n.stage = NoteStage::Decay;
                n.stageTime = 0.0;
            }
            return n.level;
        }

        case NoteStage::Decay:
            // Linear fall to the sustain level; a zero decay, or one that has finished, settles
            // into Sustain at that level.
            if (noteSettings.decaySeconds > 0.0)
            {
                const double x = progress (noteSettings.decaySeconds);
                n.level = n.stageStartLevel + (sustain - n.stageStartLevel) * x;
                if (x < 1.0)
                    return n.level;
            }
            n.stage = NoteStage::Sustain;
            n.stageStartLevel = sustain;
            n.stageTime = 0.0;
            n.level = sustain;
            return sustain;

        case NoteStage::Sustain:
            n.level = sustain; // follows the setting while held
            return sustain;

        case NoteStage::Release:
            // Linear fall from the level at note-off to 0. When it ends, or when the release time
            // is zero, the voice is reset and leaves the list.
            if (noteSettings.releaseSeconds > 0.0)
            {
                const double x = progress (noteSettings.releaseSeconds);
                n.level = n.stageStartLevel * (1.0 - x);
                if (x < 1.0)
                    return n.level;
            }
            resetNoteVoice (n);
            return 0.0;

        case NoteStage::Idle:
        default:
            resetNoteVoice (n);
            return 0.0;
    }
}

// For one frame: advances every listed note's envelope, adds each audible note's cubic read to the
// sums and moves its phase. Returns without touching the sums when a buffer or the capacity is
// missing.
void LoopVoice::renderNotes (double loopRate, double* sumLeft, double* sumRight) noexcept
{
    if (sumLeft == nullptr || sumRight == nullptr || left == nullptr || right == nullptr || capacity == 0)
        return;

    const double dt = sampleRate > 0.0 ? 1.0 / sampleRate : 0.0;
    // The fade time in frames, at least 1, using 48000 when the sample rate is 1 or below: 0.01 s
    // at 48000 gives 480.
    const double fadeFrames = std::max ((sampleRate > 1.0 ? sampleRate : 48000.0) * fadeTimeSeconds, 1.0);
    const auto start = static_cast<double> (windowStart);
    const auto end = static_cast<double> (windowEnd);
    double mixLeft = 0.0, mixRight = 0.0;

    uint32_t k = 0;

    while (k < activeNotes.size())
    {
        auto& n = notes[activeNotes[k]];
        const double envelope = advanceEnvelope (n, dt);

        // A finished note left the list; another one moved into its place.
        if (n.active == 0)
            continue;

        // Buffer frames per output frame: note 72 at loop rate 1 moves 2 frames.
        const double inc = clampPlaybackRate (n.pitchRatio * loopRate);

        if (envelope > 0.0)
        {
            double a = 0.0, b = 0.0;
            readCubicStereo (left, right, capacity, n.phase, a, b);

            if (n.crossfading != 0)
            {
                double oldA = 0.0, oldB = 0.0;
                readCubicStereo (left, right, capacity, n.crossfadeOldPhase, oldA, oldB);
                // crossfadeMix runs from 1 down to 0, so the audio past the edge starts at full
                // weight and the new position takes over.
                const double wOld = crossfadeLevel (n.crossfadeMix);
                const double wNew = crossfadeLevel (1.0 - n.crossfadeMix);
                mixLeft += (wNew * a + wOld * oldA) * envelope;
                mixRight += (wNew * b + wOld * oldB) * envelope;
            }
            else
            {
                mixLeft += a * envelope;
                mixRight += b * envelope;
            }
        }

        if (n.crossfading != 0)
        {
            // The old read keeps running past the edge at the same speed while the mix falls by
            // one step per frame. At 0 the crossfade fields return to their idle values.
            n.crossfadeOldPhase += inc;
            n.crossfadeMix = clampUnit (n.crossfadeMix - n.crossfadeStep);

            if (n.crossfadeMix <= 0.0)
            {
                n.crossfading = 0;
                n.crossfadeOldPhase = 0.0;
                n.crossfadeMix = 1.0;
                n.crossfadeStep = 1.0;
            }
        }

        // At the window edge the note crossfades from the audio beyond it
        // into the other edge, over the fade time at any pitch.
        const double p = n.phase + inc;

        if ((inc >= 0.0 && p >= end) || (inc < 0.0 && p < start))
        {
            n.crossfading = 1;
            n.crossfadeOldPhase = p;
            n.crossfadeMix = 1.0;
            // With inc 2 and 480 fade frames the step is 2 / 480, so the mix reaches 0 after 240
            // output frames spanning 480 buffer frames. The floor keeps the step above 0 when inc
            // is 0.
            n.crossfadeStep = std::max (std::abs (inc), 1e-6) / fadeFrames;
            n.phase = inc >= 0.0 ? start : end;
        }
        else
        {
            n.phase = p;
        }

        // The cue follows the last note handled in list order; applyNoteOn starts follow-head
        // notes from it.
        cueValid = 1;
        cuePosition = n.phase;
        ++k;
    }

    *sumLeft += mixLeft;
    *sumRight += mixRight;
}

// Pulls every note phase, any old crossfade read and the cue back inside the current window.
void LoopVoice::rewrapNotesIntoWindow() noexcept
{
    for (uint32_t k = 0; k < activeNotes.size(); ++k)
    {
        auto& n = notes[activeNotes[k]];
        n.phase = wrapIntoWindowOf (n.phase, windowStart, windowEnd);
        if (n.crossfading != 0)
            n.crossfadeOldPhase = wrapIntoWindowOf (n.crossfadeOldPhase, windowStart, windowEnd);
    }

    if (cueValid != 0)
        cuePosition = wrapIntoWindowOf (cuePosition, windowStart, windowEnd);
}

// Copies the listed notes in list order, then writes only the header and count entries, so the
// published count covers only freshly written entries.
void LoopVoice::publishSoundingNotes() noexcept
{
    const uint32_t count = activeNotes.size();
    soundingNotes.count = count;

    for (uint32_t k = 0; k < count; ++k)
    {
        const auto& n = notes[activeNotes[k]];
        auto& s = soundingNotes.notes[k];
        s.phase = n.phase;
        s.level = n.level;
        s.pitchRatio = n.pitchRatio;
        s.note = activeNotes[k];
        s.stage = static_cast<uint8_t> (n.stage);
    }

    shared->soundingNotes.writePrefix (soundingNotes, SoundingNotesRecord::bytesFor (count));
}

} // namespace kelo
