#pragma once

// The record and playback object of one loop: two crossfading read heads and
// a write head over a stereo pair of double buffers that the caller owns, the
// recorder with its post-roll and tail, 128 MIDI note voices, the tape speed
// ramp and the reset timer, the tape chain, the post filters, volume, pan and
// sends, all rendered frame by frame in process.
//
// Threads:
// - process runs on the audio thread.
// - Structural calls (configure, loadAudio, clear, clearOver, setLooping,
//   moves) run while the audio thread is outside the voice. setWindowFrames
//   runs on the audio thread before process (the engine's window commands)
//   or structurally.
// - Parameter setters, the record settings and the transport calls
//   (setPlaybackEnabled, setRecordEnabled, jumpTo, jumpToWindowFraction,
//   noteOn, noteOff) may run on any thread. While the hand-off flag is
//   set (the engine is processing) they are handed to the audio thread
//   lock-free and take effect at the start of the voice's next block;
//   otherwise they act at once on the calling thread.
// - Queries read the status the voice publishes after every block and after
//   every immediate change; any thread.

#include "ActiveNoteList.h"
#include "EngineQueues.h"
#include "EngineTypes.h"
#include "HeadSnapshot.h"
#include "LoopVoiceControl.h"
#include "NoteVoice.h"
#include "PostFilters.h"
#include "Recorder.h"
#include "SampleAccess.h"
#include "TapeChain.h"
#include "TapeHeads.h"
#include "TapeSpeedRamp.h"
#include "WindowMath.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace kelo
{

struct LoopVoiceConfig
{
    double sampleRate = 0.0;
    double* left = nullptr;
    double* right = nullptr;
    uint32_t capacityFrames = 0;
    uint32_t windowStartFrame = 0;
    uint32_t windowEndFrame = 0;
    double fadeTimeSeconds = 0.01;
    uint32_t voiceId = 0xFFFFFFFFu;
};

struct NoteSettings
{
    double attackSeconds = 0.005;
    double decaySeconds = 0.05;
    double sustainLevel = 1.0;
    double releaseSeconds = 0.1;
    uint8_t noteFollowsHead = 1; // only 1 counts as true
    double noteStartPercent = 0.0;
    double resetEverySeconds = 0.0;
    double resetToPercent = 0.0;
};

struct VoiceBlock
{
    static constexpr int sendPairs = 4;

    const double* liveInputLeft = nullptr;
    const double* liveInputRight = nullptr;
    const double* loopInputLeft = nullptr;
    const double* loopInputRight = nullptr;
    double* outputLeft = nullptr;
    double* outputRight = nullptr;
    // A pair is written only when both of its pointers are set.
    double* sendLeft[sendPairs] = {};
    double* sendRight[sendPairs] = {};
    uint32_t numFrames = 0;
};

class LoopVoice
{
public:
    static constexpr uint32_t noVoiceId = 0xFFFFFFFFu;
    static constexpr double maxVolumeGain = 3.9810717055349722; // +12 dB
    static constexpr uint32_t maxHeadSnapshots = 2 + ActiveNoteList::capacity;

    LoopVoice();
    ~LoopVoice();

    // Move construction only: the new voice takes over the shared block
    // (cycle counter, mailbox, status) and the active-note list. Only while
    // nobody else touches either voice.
    LoopVoice (LoopVoice&&) noexcept;
    LoopVoice (const LoopVoice&) = delete;
    LoopVoice& operator= (const LoopVoice&) = delete;

    // Structural: back to the state of a freshly constructed voice, in place.
    // The shared block stays where it is (reset to its defaults), so readers
    // on other threads never meet freed memory; nothing is allocated.
    void resetInPlace() noexcept;

    //==========================================================================
    // Lifecycle and binding (structural)
    EngineStatus configure (const LoopVoiceConfig& config);
    // Structural. The engine now runs at sampleRate: every length in seconds
    // is measured anew in frames, and the loop's audio keeps its pitch (the
    // sample-rate ratio follows). Buffers, window, spans, head positions,
    // settings and play state stay. "invalid_state" when not configured.
    EngineStatus changeSampleRate (double sampleRate) noexcept;
    void setEventQueues (EngineQueues* queues) noexcept { eventQueues = queues; }
    // While *flag reads true, parameter and transport calls are handed to the
    // audio thread. The engine sets it while it is processing and changes it
    // only when no call on the voice is in flight. Null: always immediate.
    void setHandOffFlag (const std::atomic<bool>* flag) noexcept;
    void beginBlock (uint64_t engineFrameClock) noexcept { frameClock = engineFrameClock; }

    //==========================================================================
    // Parameters (any thread). Values that are not finite are ignored.
    void setPlaybackRate (double rate) noexcept;
    void setSampleRateRatio (double ratio) noexcept;
    // Structural. The rate the loop's audio was made at (not above 0: the
    // engine's): positions and windows in seconds are buffer frames at this
    // rate, and the audio plays at its pitch through the sample-rate ratio.
    void setSourceSampleRate (double rate) noexcept;
    void setFadeTimeSeconds (double seconds) noexcept;
    void setBufferKeepGain (double gain) noexcept;
    void setBufferKeepGainRampSeconds (double seconds) noexcept;
    void setInputWriteGain (double gain) noexcept;
    void setInputWriteGainRampSeconds (double seconds) noexcept;
    void setBufferKeepFilterCutoffHz (double hz) noexcept;
    void setVolumeGain (double gain) noexcept;
    void setVolumeRampSeconds (double seconds) noexcept;
    void setPan (double pan) noexcept;
    void setPanRampSeconds (double seconds) noexcept;
    void setReverbSend (double level) noexcept;
    void setPostHighpassHz (double hz) noexcept;
    void setPostHighpassQ (double q) noexcept;
    void setPostLowpassHz (double hz) noexcept;
    void setPostLowpassQ (double q) noexcept;
    void setNoteSettings (const NoteSettings& settings) noexcept;
    void setTapeStopMode (uint8_t mode) noexcept;
    TapeChain& tapeChain() noexcept { return chain; }

    // Recording goes on this long after a stop (0 .. 20 s).
    void setPostRollSeconds (double seconds) noexcept;
    // false: a pass stops by itself after the record length.
    void setContinuousRecording (bool on) noexcept;
    // "invalid_argument" for 0, which keeps the previous length; prepared or
    // not.
    EngineStatus setRecordLengthFrames (uint64_t frames) noexcept;

    //==========================================================================
    // Transport (any thread). "queue_overflow" when handed off and the
    // mailbox is full; nothing happens then.
    EngineStatus setPlaybackEnabled (bool on) noexcept;
    // Crossfade to seconds at rate; "invalid_argument" for values that are
    // not finite, which move nothing.
    EngineStatus jumpTo (double seconds, double rate) noexcept;
    EngineStatus jumpToWindowFraction (double fraction) noexcept;
    // The record request; the recorder sees it at its next frame.
    EngineStatus setRecordEnabled (bool on) noexcept;
    // One of the record-command table's commands, decided from the state
    // the voice is in when it takes effect (after the calls queued before).
    EngineStatus recordCommand (RecordCommandKind kind) noexcept;

    //==========================================================================
    // MIDI notes (any thread): "invalid_state" when not prepared,
    // "invalid_argument" for a note of 128 or more, "queue_overflow" when
    // handed off and the note ring is full. The velocity is not used.
    EngineStatus noteOn (uint8_t note, uint8_t velocity) noexcept;
    EngineStatus noteOff (uint8_t note) noexcept;

    // Audio thread or structural.
    void setLooping (bool on) noexcept;
    EngineStatus setWindowFrames (uint32_t start, uint32_t end) noexcept;

    //==========================================================================
    // Buffers (structural)
    EngineStatus loadAudio (const double* sourceLeft, const double* sourceRight, uint32_t frames) noexcept;
    // Zeroes the whole buffer in place: capacity frames in one call.
    EngineStatus clear() noexcept;
    // The clear for the audio thread: the voice takes over a silent pair of
    // the same capacity, made off the audio thread, and leaves its old
    // buffers untouched for their owner to free. "null_pointer" for a
    // missing buffer.
    EngineStatus clearOver (double* silentLeft, double* silentRight) noexcept;
    // The clear that also gives the loop the engine's rate: the voice takes
    // over a silent pair of silentCapacity frames (its buffer's seconds at
    // the engine's rate, see capacityAtEngineRate) and from now on records
    // and plays the engine's frames one for one. The window, the heads and
    // the buffer keep their seconds. A loop at the engine's rate already
    // with a pair of its own capacity is cleared as by clearOver.
    // "invalid_argument" for a capacity of 0.
    EngineStatus clearOverAtEngineRate (double* silentLeft, double* silentRight, uint32_t silentCapacity) noexcept;
    // Any thread: the frames the buffer's seconds take at the engine's rate
    // (at least 1).
    uint32_t capacityAtEngineRate() const noexcept;
    // Any thread: nothing was recorded or loaded since the loop was made or
    // last cleared, and no pass runs or is asked for (as last published).
    bool holdsNoRecording() const noexcept
    {
        const auto s = readStatus();
        return s.hasRecordedContent == 0 && s.recordEnabled == 0 && s.recorderIdle != 0;
    }
    // The recorded span of restored audio that reaches past its window (the
    // pre- and post-roll): "invalid_argument" unless start <= end <= capacity.
    EngineStatus setRecordedSpan (uint32_t start, uint32_t end) noexcept;
    // Structural, right after loadAudio: the voice takes the restored window
    // at once and its heads stand at the window's start (its end for a head
    // running backwards), where the loop begins when it plays.
    EngineStatus placeInWindow (uint32_t start, uint32_t end) noexcept;

    //==========================================================================
    // Audio thread
    EngineStatus process (const VoiceBlock& block) noexcept;

    //==========================================================================
    // Queries (any thread)
    bool isPrepared() const noexcept { return readStatus().prepared != 0; }
    // Playing and recording: the state the queued transport calls will
    // produce, or the last block's when none is queued.
    TransportFlags commandedTransport() const noexcept;
    bool isPlaying() const noexcept { return commandedTransport().playing; }
    bool isRecording() const noexcept { return commandedTransport().recording; }
    uint32_t capacityFrames() const noexcept { return readStatus().capacityFrames; }
    uint32_t windowStartFrame() const noexcept { return readStatus().windowStart; }
    uint32_t windowEndFrame() const noexcept { return readStatus().windowEnd; }
    uint32_t recordedStartFrame() const noexcept { return readStatus().recordedStart; }
    uint32_t recordedEndFrame() const noexcept { return readStatus().recordedEnd; }
    bool hasRecordedContent() const noexcept { return readStatus().hasRecordedContent != 0; }
    uint32_t contentStartFrame() const noexcept { return readStatus().contentStart; }
    uint32_t contentEndFrame() const noexcept { return readStatus().contentEnd; }
    double sampleRateRatio() const noexcept { return readStatus().sampleRateRatio; }
    // Any thread: the rate of the loop's audio, which a rate change of the
    // engine leaves alone. A loop's seconds are its buffer frames at it.
    double sourceSampleRate() const noexcept;
    double activeHeadRate() const noexcept { return readStatus().activeRate; }
    double positionSeconds() const noexcept;
    double headPositionSeconds() const noexcept;
    double windowPhase (double frame) const noexcept;
    double wrapIntoWindow (double frame) const noexcept;
    double volumeCurrent() const noexcept { return readStatus().volumeCurrent; }
    double volumeTarget() const noexcept { return parameter (VoiceParameter::volumeGain, 1.0); }
    double panCurrent() const noexcept { return readStatus().panCurrent; }
    double panTarget() const noexcept { return parameter (VoiceParameter::pan, 0.0); }
    double playbackRate() const noexcept { return parameter (VoiceParameter::playbackRate, 1.0); }
    uint64_t cycleCount() const noexcept;
    uint32_t voiceNumber() const noexcept { return voiceId; }
    uint64_t getFrameClock() const noexcept { return frameClock; } // audio thread

    // The active head, the inactive head, then every sounding note in list
    // order. Fills out with at most maxEntries snapshots; returns how many.
    uint32_t collectHeadSnapshots (HeadSnapshot* out, uint32_t maxEntries) const noexcept;
    std::vector<HeadSnapshot> collectHeadSnapshots() const;

    //==========================================================================
    // Audio thread, or any thread while not handed off (tests, diagnostics).
    const TapeHeads& getHeads() const noexcept { return heads; }
    const PostFilters& getPostFilters() const noexcept { return postFilters; }
    const TapeSpeedRamp& getTapeSpeed() const noexcept { return tapeSpeed; }
    const NoteSettings& getNoteSettings() const noexcept { return noteSettings; }
    double getFadeTimeSeconds() const noexcept { return fadeTimeSeconds; }
    double getKeepFilterHz() const noexcept { return keepFilterHz; }
    uint32_t getNoteRandomState() const noexcept { return noteRandomState; }
    uint64_t getNextResetFrame() const noexcept { return nextResetFrame; }
    const LinearRamp& getRateRamp() const noexcept { return rateRamp; }
    const Recorder& getRecorder() const noexcept { return recorder; }
    const PostRollPass& getPostRoll() const noexcept { return postRoll; }
    const NoteVoice& getNoteVoice (uint8_t note) const noexcept { return notes[note & 127u]; }
    const ActiveNoteList& getActiveNotes() const noexcept { return activeNotes; }
    bool isCueValid() const noexcept { return cueValid != 0; }
    // Off, every frame takes the general frame step: tests compare the two.
    void setSteadyRunsEnabled (bool on) noexcept { steadyRuns = on; }
    double getCuePosition() const noexcept { return cuePosition; }

    // Structural: restarts the note start randomiser (configure seeds it from
    // the voice number); 0 counts as 1.
    void seedNoteRandomiser (uint32_t seed) noexcept { noteRandomState = seed != 0 ? seed : 1; }

private:
    struct Unlinked {};
    // Every member at its default, without a shared block.
    explicit LoopVoice (Unlinked) noexcept;
    LoopVoice& operator= (LoopVoice&&) noexcept; // leaves the shared block alone

    bool ready() const noexcept { return prepared != 0 && shared != nullptr; }
    // Buffer frames per second of the loop's audio: the engine's rate times
    // the sample-rate ratio. Lengths of audio (the mirrored tail, the stretch
    // a crossfade covers) are counted at it; times (fades, the post-roll's
    // duration, the reset period) at the engine's rate.
    double tapeRate() const noexcept { return sampleRate * rateRatio; }
    bool handedOff() const noexcept;
    void applyHandedOverCalls() noexcept;
    VoiceStatusRecord readStatus() const noexcept;
    double parameter (VoiceParameter p, double fallback) const noexcept;
    void postParameter (VoiceParameter p, double value) noexcept;
    EngineStatus postControl (const VoiceControlOp& op) noexcept;
    EngineStatus postTransport (const VoiceControlOp& op) noexcept;
    void forgetQueuedTransport() noexcept;

    // Audio side (LoopVoiceParameters.cpp, LoopVoiceTransport.cpp).
    void applyPendingParameters() noexcept;
    void applyParameter (VoiceParameter p, double value) noexcept;
    void applyNoteSettings() noexcept;
    void drainMailbox() noexcept;
    void applyControl (const VoiceControlOp& op) noexcept;
    void applyRecordCommand (RecordCommandKind kind) noexcept;
    void applyPlaybackEnabled (bool on) noexcept;
    void applyJumpTo (double seconds, double rate) noexcept;
    void applyJumpToWindowFraction (double fraction) noexcept;
    void startTapeSpeedRamp (double from, double to) noexcept;
    void setTapeSpeedImmediately (double speed) noexcept;
    void scheduleNextReset() noexcept;
    void advanceResetTimer (double rate) noexcept;
    EngineStatus postNote (uint8_t note, bool on) noexcept;
    void drainNoteMailbox() noexcept;

    // Recording (LoopVoiceRecord.cpp).
    struct RecordFrameState
    {
        RecorderFrame frame;
        RecorderState before = RecorderState::Idle;
        RecorderState after = RecorderState::Idle;
        // While stopping: the record source of this frame as the tape lays
        // it down (0 .. maxOutputs buffer frames), and how many of them the
        // catch-up frames took before the heads moved. Filled only then.
        int resampled = 0, taken = 0;
        double resampledLeft[WriteResampler::maxOutputs];
        double resampledRight[WriteResampler::maxOutputs];
    };
    void applyRecordEnabled (bool on) noexcept;
    void forgetRecording() noexcept;
    void syncWritingFlag() noexcept;
    void clearPostRoll() noexcept;
    void stepRecorder (RecordFrameState& r, double rate) noexcept;
    void recordBeforeHeads (RecordFrameState& r, double sourceLeft, double sourceRight, uint32_t offset) noexcept;
    void writePostRollFrames (RecordFrameState& r) noexcept;
    void finishRecordFrame (const RecordFrameState& r) noexcept;
    void beginPostRoll (const RecorderFrame& frame, double playPosition) noexcept;
    void postRollStartFromPlay (double playPosition, bool reverse) noexcept;
    void buildCatchUpFrames() noexcept;
    void blendAt (uint32_t frame, double sourceLeft, double sourceRight, const RecorderFrame& gains) noexcept;
    void mirrorTail (const WrittenFrameList& list) noexcept;
    // Where the tail copy goes: frames sourceStart .. sourceStart + count
    // are copied from destinationBase on; count 0 copies nothing.
    struct TailMirror
    {
        uint32_t sourceStart = 0, count = 0, destinationBase = 0;
    };
    TailMirror tailMirror() const noexcept;
    void mirrorFrames (const TailMirror& m, const WrittenFrameList& list) noexcept
    {
        for (uint32_t k = 0; k < list.count; ++k)
        {
            const uint32_t p = list.frames[k];
            if (p < m.sourceStart || p - m.sourceStart >= m.count)
                continue;

            const uint32_t d = p - m.sourceStart + m.destinationBase;
            if (d < capacity)
            {
                storeSample (left[d], left[p]);
                storeSample (right[d], right[p]);
                widenRecordedSpan (d);
            }
        }
    }
    uint32_t tailFramesFromSettings() const noexcept;
    void widenRecordedSpan (uint32_t frame) noexcept
    {
        recordedStart = std::min (recordedStart, frame);
        recordedEnd = std::max (recordedEnd, std::min (frame + 1, capacity));
    }

    // Notes (LoopVoiceNotes.cpp).
    void applyNoteOn (uint8_t note) noexcept;
    void applyNoteOff (uint8_t note) noexcept;
    void renderNotes (double loopRate, double* sumLeft, double* sumRight) noexcept;
    void releaseAllNotes() noexcept;
    void resetNoteVoice (NoteVoice& n) noexcept;
    double advanceEnvelope (NoteVoice& n, double dt) noexcept;
    void rewrapNotesIntoWindow() noexcept;
    void publishSoundingNotes() noexcept;
    void resetCycleCounter();
    void pushEvent (EngineEventKind kind, uint32_t offsetInBlock) noexcept;
    void publishStatus() noexcept;
    void traceStatusLine (uint64_t clockAfterBlock) noexcept;
    // The steady frames from offset on in one tight loop (LoopVoiceSteady.cpp);
    // returns how many, 0 when the frame at offset is not steady.
    uint32_t processSteadyRun (const VoiceBlock& block, uint32_t offset) noexcept;
    void renderOutputStages (const VoiceBlock& block, const bool* sendOn) noexcept;
    double traceSeconds() const noexcept;

    SharedBlockLink shared;

    TapeHeads heads;
    Recorder recorder;
    PostFilters postFilters;
    TapeChain chain;
    EngineQueues* eventQueues = nullptr;

    double* left = nullptr;
    double* right = nullptr;
    uint32_t capacity = 0;
    uint32_t windowStart = 0, windowEnd = 0;
    uint32_t recordedStart = 0, recordedEnd = 0;
    uint8_t recordedContent = 0;
    uint32_t contentStart = 0, contentEnd = 0;
    PostRollPass postRoll;
    uint32_t voiceId = noVoiceId;
    uint64_t frameClock = 0;
    uint8_t prepared = 0;
    uint8_t playbackEnabled = 0;
    uint8_t recordEnabled = 0;
    uint8_t transportChangePending = 0;
    // The recorder was held while playback was off.
    uint8_t recorderPaused = 0;
    // Transport operations applied since the status was last published.
    uint32_t transportOpsApplied = 0;

    double sampleRate = 48000.0;
    double userRate = 1.0;
    double rateRatio = 1.0;
    double keepFilterHz = 0.0;
    double fadeTimeSeconds = 0.01;
    uint8_t tapeStopMode = 0;
    TapeSpeedRamp tapeSpeed;
    NoteSettings noteSettings;

    NoteVoice notes[ActiveNoteList::capacity];
    ActiveNoteList activeNotes;
    uint8_t cueValid = 0;
    double cuePosition = 0.0;
    uint32_t noteRandomState = 1;

    uint64_t resetCounter = 0;
    uint64_t nextResetFrame = 0;
    uint64_t resetPeriodFrames = 0;

    LinearRamp rateRamp, keepRamp, writeRamp, volumeRamp, panRamp;
    LinearRamp sendRamps[3];

    uint64_t nextDebugFrame = 0;
    bool traceEnabled = false;
    bool steadyRuns = true;

    // Built on the audio thread, published with the status.
    SoundingNotesRecord soundingNotes;

    // Constant-power pan gains for the pan value last seen.
    double panCached = std::numeric_limits<double>::quiet_NaN(), panGainLeft = 0.0, panGainRight = 0.0;
};

} // namespace kelo
