#pragma once

// How other threads reach a running voice without racing the audio thread.
//
// - Parameters: an ordered hand-off (OrderedHandOff.h). A setter posts its
//   clamped value; the audio thread applies what was posted at the start of
//   the voice's next block, in the order of the calls, so a ramp time set
//   before a value ramps it and one set after it does not. Nothing is lost.
// - Transport, recording and jumps: a per-voice mailbox, a fixed ring of 64
//   operations with many producers and one consumer (the audio thread),
//   drained in arrival order right after the parameters. A full mailbox
//   refuses the operation ("queue_overflow"); nothing allocates or waits.
//   The record commands travel as they are and are resolved against the
//   voice's state when they are drained, so toggles queued between two
//   blocks compose in call order.
// - Commanded transport: one word beside the mailbox, the number of queued
//   transport operations and the playing and recording flags they will
//   produce (predicted by the callers from the same table). While the count
//   is not 0 the flag queries answer with those; the audio thread takes the
//   count down once it has published the block that applied them.
// - Notes: a ring of their own with room for a note-on and a note-off of
//   every note number, drained after the mailbox, so a full chord never
//   crowds out a stop.
// - Status: what the audio thread changes (heads, flags, window, ramps) is
//   published after every block in a sequence-locked record that any thread
//   reads; the sounding notes in a second one whose count always matches its
//   entries.

#include "ActiveNoteList.h"
#include "EngineQueues.h"
#include "OrderedHandOff.h"
#include "RecordCommand.h"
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

    static constexpr uint32_t bit (VoiceParameter p) noexcept { return 1u << index (p); }

    void post (VoiceParameter p, double value) noexcept { handOff.post (index (p), value); }

    // Without handing over: for the voice's own resets while nobody else posts.
    void store (VoiceParameter p, double value) noexcept { handOff.store (index (p), value); }

    double get (VoiceParameter p) const noexcept { return handOff.get (index (p)); }

    // Audio thread: apply (parameter, value) in the order they were posted.
    template <typename Apply>
    void drain (Apply&& apply) noexcept
    {
        handOff.drain ([&apply] (uint32_t slot, double value) { apply (static_cast<VoiceParameter> (slot), value); });
    }

    void discard() noexcept { handOff.discard(); }

private:
    static constexpr uint32_t index (VoiceParameter p) noexcept { return static_cast<uint32_t> (p); }

    // Room for every parameter of a loop a few times over between two blocks.
    OrderedHandOff<count, 128> handOff;
};

enum class VoiceControlKind : uint8_t
{
    setPlaybackEnabled,
    jumpTo,
    jumpToWindowFraction,
    setRecordEnabled,
    recordCommand, // first: the RecordCommandKind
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
    uint8_t recorderIdle = 1;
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

// The commanded transport word: queued transport operations in the low 30
// bits, the flags they will produce above.
struct CommandedTransport
{
    static constexpr uint32_t countMask = (1u << 30) - 1;
    static constexpr uint32_t playingBit = 1u << 30;
    static constexpr uint32_t recordingBit = 1u << 31;

    static constexpr uint32_t pending (uint32_t word) noexcept { return word & countMask; }
    static constexpr TransportFlags flags (uint32_t word) noexcept
    {
        return { (word & playingBit) != 0, (word & recordingBit) != 0 };
    }
    static constexpr uint32_t pack (TransportFlags f, uint32_t count) noexcept
    {
        return (count & countMask) | (f.playing ? playingBit : 0u) | (f.recording ? recordingBit : 0u);
    }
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
    // CommandedTransport packed: see there.
    std::atomic<uint32_t> commandedTransport { 0 };
    // The engine's hand-off flag; here, so that a voice reset in place keeps it.
    std::atomic<const std::atomic<bool>*> handOff { nullptr };
    // The rate of the loop's audio: a buffer frame is 1 / sourceRate seconds
    // of it, whatever rate the engine runs at. Written by structural calls.
    std::atomic<double> sourceRate { 48000.0 };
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
