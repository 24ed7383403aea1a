#pragma once

// How other threads reach a running voice without racing the audio thread.
//
// - Parameters: one atomic slot per setter plus a dirty mask. A setter stores
//   its clamped value and sets its bit (release); the audio thread takes the
//   mask (acquire) at the start of the voice's next block and applies the
//   marked slots in declaration order, so a ramp time lands before the value
//   it ramps. The latest value wins; nothing can overflow.
// - Transport, recording and jumps: a per-voice mailbox, a fixed ring of 64
//   operations with many producers and one consumer (the audio thread),
//   drained in arrival order right after the parameters. A full mailbox
//   refuses the operation ("queue_overflow"); nothing allocates or waits.
// - Notes: a ring of their own with room for a note-on and a note-off of
//   every note number, drained after the mailbox, so a full chord never
//   crowds out a stop.
// - Status: what the audio thread changes (heads, flags, window, ramps) is
//   published after every block in a sequence-locked record that any thread
//   reads; the sounding notes in a second one whose count always matches its
//   entries.

#include "ActiveNoteList.h"
#include "EngineQueues.h"
#include "SeqlockRecord.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kelo
{

enum class VoiceParameter : uint32_t
{
    fadeSeconds,
    playbackRate,
    sampleRateRatio,
    keepRampSeconds,
    keepGain,
    writeRampSeconds,
    writeGain,
    keepFilterHz,
    volumeRampSeconds,
    volumeGain,
    panRampSeconds,
    pan,
    reverbSend,
    highpassHz,
    highpassQ,
    lowpassHz,
    lowpassQ,
    tapeStopMode,
    noteAttackSeconds,
    noteDecaySeconds,
    noteSustainLevel,
    noteReleaseSeconds,
    noteFollowsHead,
    noteStartPercent,
    resetEverySeconds,
    resetToPercent,
    postRollSeconds,
    continuousRecording,
    recordLengthFrames,
    count
};

static_assert (static_cast<uint32_t> (VoiceParameter::count) <= 32, "the dirty mask is one 32-bit word");

class VoiceParameterInbox
{
public:
    static constexpr uint32_t count = static_cast<uint32_t> (VoiceParameter::count);

    static constexpr uint32_t bit (VoiceParameter p) noexcept { return 1u << static_cast<uint32_t> (p); }

    void post (VoiceParameter p, double value) noexcept
    {
        store (p, value);
        dirty.fetch_or (bit (p), std::memory_order_release);
    }

    // Without marking: for the voice's own resets while nobody else posts.
    void store (VoiceParameter p, double value) noexcept
    {
        values[static_cast<uint32_t> (p)].store (value, std::memory_order_relaxed);
    }

    double get (VoiceParameter p) const noexcept
    {
        return values[static_cast<uint32_t> (p)].load (std::memory_order_relaxed);
    }

    uint32_t takeDirty() noexcept
    {
        if (dirty.load (std::memory_order_relaxed) == 0)
            return 0;
        return dirty.exchange (0, std::memory_order_acquire);
    }

private:
    std::atomic<double> values[count] {};
    std::atomic<uint32_t> dirty { 0 };
};

enum class VoiceControlKind : uint8_t
{
    setPlaybackEnabled,
    jumpTo,
    jumpToWindowFraction,
    setRecordEnabled,
};

struct VoiceControlOp
{
    VoiceControlKind kind = VoiceControlKind::setPlaybackEnabled;
    double first = 0.0;
    double second = 0.0;
};

using VoiceMailbox = BoundedRing<VoiceControlOp, 64>;

struct NoteOp
{
    uint8_t note = 0;
    uint8_t on = 0;
};

using NoteMailbox = BoundedRing<NoteOp, 2 * ActiveNoteList::capacity>;

// What readers on other threads may know of a voice.
struct VoiceStatusRecord
{
    double sampleRate = 48000.0;
    double sampleRateRatio = 1.0;
    double positionFrames = 0.0;
    double activePhase = 0.0, activeRate = 1.0;
    double inactivePhase = 0.0, inactiveRate = 1.0;
    double volumeCurrent = 1.0, panCurrent = 0.0;
    uint32_t capacityFrames = 0;
    uint32_t windowStart = 0, windowEnd = 0;
    uint32_t recordedStart = 0, recordedEnd = 0;
    uint32_t contentStart = 0, contentEnd = 0;
    uint8_t activeState = 0, inactiveState = 0;
    uint8_t playbackEnabled = 0, recordEnabled = 0;
    uint8_t hasRecordedContent = 0, prepared = 0;
};

// The sounding notes in list order; entries past count are stale.
struct SoundingNote
{
    double phase = 0.0;
    double level = 0.0;
    double pitchRatio = 1.0;
    uint8_t note = 0;
    uint8_t stage = 0; // NoteStage
};

struct SoundingNotesRecord
{
    uint32_t count = 0;
    SoundingNote notes[ActiveNoteList::capacity] {};

    static size_t bytesFor (uint32_t n) noexcept { return offsetof (SoundingNotesRecord, notes) + n * sizeof (SoundingNote); }
};

// Lives in its own heap block so that its address survives moves of the
// voice; readers on other threads and producers hold on to it.
struct LoopVoiceShared
{
    std::atomic<uint64_t> cycleCounter { 0 };
    VoiceParameterInbox parameters;
    VoiceMailbox mailbox;
    NoteMailbox noteMailbox;
    SeqlockRecord<VoiceStatusRecord> status;
    SeqlockRecord<SoundingNotesRecord> soundingNotes;
    // The engine's hand-off flag; here, so that a voice reset in place keeps it.
    std::atomic<const std::atomic<bool>*> handOff { nullptr };
};

// A voice's link to its shared block. Moving a voice takes the link along;
// assigning one voice to another leaves it alone, so that resetInPlace can
// rebuild every other member while other threads follow the link.
class SharedBlockLink
{
public:
    SharedBlockLink() noexcept = default;
    SharedBlockLink (SharedBlockLink&&) noexcept = default;
    SharedBlockLink& operator= (SharedBlockLink&&) noexcept { return *this; }

    void adopt (std::unique_ptr<LoopVoiceShared> newBlock) noexcept { block = std::move (newBlock); }

    LoopVoiceShared* operator->() const noexcept { return block.get(); }
    friend bool operator== (const SharedBlockLink& link, std::nullptr_t) noexcept { return link.block == nullptr; }
    friend bool operator!= (const SharedBlockLink& link, std::nullptr_t) noexcept { return link.block != nullptr; }

private:
    std::unique_ptr<LoopVoiceShared> block;
};

} // namespace kelo
