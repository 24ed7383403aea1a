#pragma once

// The real-time heart: up to maxLoops loops in slots addressed by 64-bit
// handles, each a LoopVoice over buffers the caller owns, fed by the routing
// matrix, summed, sent through the master bus (reverb and shimmer) and mixed
// with the dry input. Every operation answers with an EngineStatus.
//
// Threads:
// - process: the audio thread only. It takes no lock and allocates nothing.
// - Structural operations (prepare, createLoop, deleteLoop, clearLoop,
//   clearLoopOver, loadLoopAudio, restoreLoopAudio) never overlap process: they run while
//   audio processing is suspended, or on the audio thread between two calls
//   of process. Only prepare allocates (and, on their callers' threads,
//   getHeadSnapshots and exportLoop).
// - Everything else may run on any thread while process runs. From prepare
//   on, calls that change a loop's voice, the master bus or the engine's
//   gains are handed to the audio thread and take effect at the start of the
//   next block, in the order of the calls; window changes go through the
//   command ring. The toggles of recordCommand are resolved when they take
//   effect, so several calls between two blocks compose in call order.
//   Queries read values published after every block and after every direct
//   change, except a loop's playing and recording flags: while transport
//   calls are queued they answer with the state those calls will produce.

#include "EngineQueues.h"
#include "EngineTypes.h"
#include "HandleSlotMap.h"
#include "HeadSnapshot.h"
#include "LoopStore.h"
#include "LoopVoice.h"
#include "MasterBus.h"
#include "OrderedHandOff.h"
#include "RecordCommand.h"
#include "RoutingMatrix.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace kelo
{

// llround (seconds x sampleRate), or nothing when the product is not finite
// or does not fit 63 bits.
std::optional<int64_t> secondsToFrames (double seconds, double sampleRate) noexcept;

struct EngineConfig
{
    double sampleRate = 48000.0;
    uint32_t maxLoops = 16;
    uint32_t maxBlockFrames = 1024;
};

// The engine reads both inputs completely before it writes an output, so the
// outputs may be the inputs.
struct AudioBlock
{
    const double* inputLeft = nullptr;
    const double* inputRight = nullptr;
    double* outputLeft = nullptr;
    double* outputRight = nullptr;
    uint32_t numFrames = 0;
};

struct NewLoopDescriptor
{
    double* left = nullptr; // owned by the caller, capacityFrames samples each
    double* right = nullptr;
    uint32_t capacityFrames = 0;
    double loopLengthSeconds = 0.0;
    double fadeTimeSeconds = 0.01;
    double liveInputLevelLeft = 0.0;
    double liveInputLevelRight = 0.0;
    double inputWriteGain = 1.0;
    double bufferKeepGain = 1.0;
    double preRollSeconds = 0.0;
    NoteSettings noteSettings;
    uint8_t tapeStopMode = 0; // TapeStopMode; other values count as 0
    double bufferKeepFilterCutoffHz = 0.0;
};

struct LoopAudioSource
{
    const double* left = nullptr;
    const double* right = nullptr;
    uint32_t numFrames = 0;
    double sourceSampleRate = 0.0; // not above 0: the engine rate
};

struct LoopAudioRestore
{
    const double* left = nullptr;
    const double* right = nullptr;
    uint32_t numFrames = 0;
    uint32_t windowStartFrame = 0;
    uint32_t windowEndFrame = 0;
    uint32_t recordedStartFrame = 0;
    uint32_t recordedEndFrame = 0;
    uint32_t sampleRate = 0;       // must not be 0
    uint32_t sourceSampleRate = 0; // 0: sampleRate
};

struct LoopStatus
{
    EngineStatus status = EngineStatus::ok;
    uint8_t isPlaying = 0;
    uint8_t isRecording = 0;
    double positionSeconds = 0.0;
    double windowLengthSeconds = 0.0;
    double bufferSeconds = 0.0;
    double windowPhase = 0.0;
    double extentStartSeconds = 0.0;
    double extentEndSeconds = 0.0;
    double extentPhase = 0.0;
    double sampleRateRatio = 1.0;
    double activeHeadRate = 1.0;
    double panCurrent = 0.0;
    double panTarget = 0.0;
    double volumeDbCurrent = 0.0;
    double volumeDbTarget = 0.0;
};

struct PanSetting
{
    double pan = 0.0;
    double panRampSeconds = 0.0;
};

struct VolumeSetting
{
    double db = 0.0;
    double volumeRampSeconds = 0.0;
};

// A bundle of optional per-loop values, applied in field order.
struct LoopVoicePatch
{
    std::optional<double> liveInputLevelLeft;
    std::optional<double> liveInputLevelRight;
    std::optional<double> inputWriteGain;
    std::optional<double> bufferKeepGain;
    std::optional<double> bufferKeepFilterCutoffHz;
    std::optional<PanSetting> pan;
    std::optional<VolumeSetting> volumeDb;
    std::optional<NoteSettings> noteSettings;
    std::optional<uint8_t> tapeStopMode;
};

class LoopEngine
{
public:
    static constexpr double maxLevelDb = 24.0;

    LoopEngine();
    ~LoopEngine();

    LoopEngine (const LoopEngine&) = delete;
    LoopEngine& operator= (const LoopEngine&) = delete;

    //==========================================================================
    // Lifecycle and block processing (LoopEngine.cpp)

    // Structural. "invalid_argument" unless the rate is above 0 and both
    // counts are not 0 (nothing changes then); "capacity_exceeded" when the
    // buffers cannot be allocated (the engine is then unprepared). Every loop
    // is gone afterwards, and slot generations restart at 1.
    EngineStatus prepare (const EngineConfig& config);

    // Structural. The engine runs at a new rate from the next block on and
    // keeps every loop: audio, window, recorded span, settings, play state
    // and handles. Each loop keeps its pitch and speed through its
    // sample-rate ratio (its source rate / the engine rate); every length
    // in seconds (fades, ramps, the reverb's delays, the idle timeout) is
    // measured anew in frames; the reverb and shimmer tails are silenced.
    // "invalid_state" before prepare; "invalid_argument" unless the rate is
    // above 0 and finite; "capacity_exceeded" when the reverb cannot grow
    // (the engine keeps running at its old rate then). Allocates.
    EngineStatus changeSampleRate (double newSampleRate);

    // Audio thread. Renders one block of at most maxBlockFrames frames.
    EngineStatus process (const AudioBlock& block) noexcept;

    // dB levels: NaN is refused, minus infinity is silence, anything else is
    // limited to at most +24 dB.
    EngineStatus setInputDb (double db) noexcept;
    EngineStatus setDryDb (double db) noexcept;
    EngineStatus setWetDb (double db) noexcept;
    EngineResult<double> getInputDb() const noexcept;
    EngineResult<double> getDryDb() const noexcept;
    EngineResult<double> getWetDb() const noexcept;
    // NaN and negative times are refused; 0 makes changes immediate.
    EngineStatus setInputRampSeconds (double seconds) noexcept;
    EngineStatus setDryRampSeconds (double seconds) noexcept;
    EngineStatus setWetRampSeconds (double seconds) noexcept;
    // Stored only: the processor runs the record chain itself.
    EngineStatus setRecordChainEnabled (bool enabled) noexcept;
    bool isRecordChainEnabled() const noexcept { return recordChainEnabled.load (std::memory_order_relaxed); }

    // Audio thread, between calls of process.
    EngineCount pollEvents (PolledEngineEvent* out, uint64_t max) noexcept;

    bool isPrepared() const noexcept { return prepared.load (std::memory_order_acquire); }
    double getSampleRate() const noexcept { return sampleRate; }
    uint32_t getMaxLoops() const noexcept { return maxLoops; }
    uint32_t getMaxBlockFrames() const noexcept { return maxBlockFrames; }
    uint64_t getFrameClock() const noexcept { return frameClock.load (std::memory_order_relaxed); }

    //==========================================================================
    // Loop operations (LoopEngineLoops.cpp)

    // Structural. Allocates nothing: prepare built every slot's voice.
    CreateLoopResult createLoop (const NewLoopDescriptor& descriptor);
    EngineStatus deleteLoop (VoiceHandle handle) noexcept;
    // Zeroes the loop's whole buffer in place (capacity frames at once).
    EngineStatus clearLoop (VoiceHandle handle) noexcept;
    // The clear for the audio thread: the loop goes on over a silent pair
    // of its capacity that the caller made off the audio thread; the old
    // pair is not touched, and the caller frees it (off the audio thread,
    // holding the store's bufferLifetime) once the engine has let it go.
    EngineStatus clearLoopOver (VoiceHandle handle, double* silentLeft, double* silentRight) noexcept;
    // The clear over a silent pair that also gives the loop the engine's
    // rate, so that what it records next is the input frame for frame: the
    // pair holds getLoopCapacityFramesAtEngineRate frames (the buffer's
    // seconds at the engine's rate; "invalid_argument" for another length).
    // The window, the play position and the buffer keep their seconds, and
    // heads, fades and a stop in progress go on over the new pair. For a
    // loop at the engine's rate already, this is clearLoopOver.
    EngineStatus clearLoopOverAtEngineRate (VoiceHandle handle, double* silentLeft, double* silentRight,
                                            uint32_t capacityFrames) noexcept;
    // Any thread: the loop holds nothing recorded or loaded since it was
    // made or last cleared, and no pass runs or is asked for, as its last
    // block (or a structural change since) left it.
    EngineFlag holdsNoRecording (VoiceHandle handle) const noexcept;
    EngineStatus loadLoopAudio (VoiceHandle handle, const LoopAudioSource& source) noexcept;
    EngineStatus restoreLoopAudio (VoiceHandle handle, const LoopAudioRestore& restore) noexcept;

    // kind is a RecordCommandKind; "invalid_argument" for 6 and above, tested
    // before everything else.
    EngineStatus recordCommand (VoiceHandle handle, uint8_t kind) noexcept;
    EngineStatus setPlaybackEnabled (VoiceHandle handle, bool enabled) noexcept;
    EngineStatus noteOn (VoiceHandle handle, uint8_t note, uint8_t velocity) noexcept;
    EngineStatus noteOff (VoiceHandle handle, uint8_t note) noexcept;

    EngineStatus jumpToSeconds (VoiceHandle handle, double seconds) noexcept;
    EngineStatus jumpToWindowFraction (VoiceHandle handle, double fraction) noexcept;
    // "invalid_argument" for a fraction that is not finite, tested first.
    EngineStatus jumpToExtentFraction (VoiceHandle handle, double fraction) noexcept;

    // Window changes reach the voice and the store at the start of the next
    // block, reported by a windowApplied event (or commandDropped when the
    // window no longer fits the loop then).
    EngineStatus setLoopWindow (VoiceHandle handle, double startSeconds, double endSeconds) noexcept;
    EngineStatus setLoopWindowFractions (VoiceHandle handle, double startFraction, double endFraction) noexcept;
    EngineStatus setLoopLengthSeconds (VoiceHandle handle, double seconds) noexcept;
    EngineStatus setLoopStartSeconds (VoiceHandle handle, double seconds) noexcept;

    LoopStatus getLoopStatus (VoiceHandle handle) const noexcept;
    // The active head, the inactive head, then the sounding notes.
    EngineResult<std::vector<HeadSnapshot>> getHeadSnapshots (VoiceHandle handle) const;
    EngineRange getLoopWindow (VoiceHandle handle) const noexcept;
    EngineRange getLoopWindowFractions (VoiceHandle handle) const noexcept;
    EngineResult<double> getLoopLengthSeconds (VoiceHandle handle) const noexcept;
    // The rate of the loop's audio (the engine's when it was recorded here,
    // the file's or the record's when loaded): every time in seconds of the
    // loop (window, position, extent, buffer) is its buffer frames at this
    // rate, so none of them moves when the engine changes its rate.
    EngineResult<double> getLoopSourceSampleRate (VoiceHandle handle) const noexcept;
    EngineCount getCycleCount (VoiceHandle handle) const noexcept;
    // Any thread: the length of the loop's buffers in frames.
    EngineResult<uint32_t> getLoopCapacityFrames (VoiceHandle handle) const noexcept;
    // Any thread: the length a buffer of the loop's seconds takes at the
    // engine's rate (see clearLoopOverAtEngineRate).
    EngineResult<uint32_t> getLoopCapacityFramesAtEngineRate (VoiceHandle handle) const noexcept;
    EngineFlag isRecording (VoiceHandle handle) const noexcept;

    // Writes the loop's whole buffer as a 32-bit float WAV file and its spans
    // as a JSON file. Not for the audio thread (copies the buffer).
    EngineStatus exportLoop (VoiceHandle handle, const std::string& wavPath, const std::string& jsonPath) const;
    // What exportLoop writes, taken apart: the loop's snapshot and its
    // sample-rate ratio (the snapshot's rate over the engine's), which
    // loopExportBytes turns into the files' bytes (on any thread: the
    // snapshot is a copy). The snapshot's vectors are reused when they hold
    // room enough.
    EngineStatus takeLoopSnapshot (VoiceHandle handle, LoopSnapshot& snapshot, double& sampleRateRatio) const;

    // A copy of the loop's whole buffer with its spans and the rate of its
    // audio, taken while audio runs and safe beside a deletion on the audio
    // thread (the buffer's lifetime lock is held for the copy). Not for the
    // audio thread.
    LoopSnapshot snapshotLoop (VoiceHandle handle) const noexcept;

    //==========================================================================
    // Loop parameters (LoopEngineParameters.cpp). The receiving object clamps.

    EngineStatus setLiveInputLevels (VoiceHandle handle, double left, double right) noexcept;
    EngineStatus setLoopToLoopInput (VoiceHandle source, VoiceHandle destination, double left, double right) noexcept;
    EngineStatus setInputWriteGain (VoiceHandle handle, double gain) noexcept;
    EngineStatus setInputWriteGainRampSeconds (VoiceHandle handle, double seconds) noexcept;
    EngineStatus setBufferKeepGain (VoiceHandle handle, double gain) noexcept;
    EngineStatus setBufferKeepGainRampSeconds (VoiceHandle handle, double seconds) noexcept;
    EngineStatus setBufferKeepFilterCutoffHz (VoiceHandle handle, double hz) noexcept;
    EngineStatus setFadeTimeSeconds (VoiceHandle handle, double seconds) noexcept;
    EngineStatus setPlaybackRate (VoiceHandle handle, double rate) noexcept;
    EngineStatus setPan (VoiceHandle handle, double pan, double rampSeconds) noexcept;
    EngineStatus setVolumeDb (VoiceHandle handle, double db, double rampSeconds) noexcept;
    EngineStatus setVolumeGain (VoiceHandle handle, double gain) noexcept;
    EngineStatus setPostHighpassHz (VoiceHandle handle, double hz) noexcept;
    EngineStatus setPostHighpassQ (VoiceHandle handle, double q) noexcept;
    EngineStatus setPostLowpassHz (VoiceHandle handle, double hz) noexcept;
    EngineStatus setPostLowpassQ (VoiceHandle handle, double q) noexcept;
    EngineStatus setPostRollSeconds (VoiceHandle handle, double seconds) noexcept;
    EngineStatus setContinuousRecording (VoiceHandle handle, bool continuous) noexcept;
    EngineStatus setRecordLengthFrames (VoiceHandle handle, uint64_t frames) noexcept;
    EngineStatus setReverbSend (VoiceHandle handle, double level) noexcept;
    EngineStatus setTapeBassBoostDb (VoiceHandle handle, double db) noexcept;
    EngineStatus setTapeBassFrequencyHz (VoiceHandle handle, double hz) noexcept;
    EngineStatus setTapeBassQ (VoiceHandle handle, double q) noexcept;
    EngineStatus setTapeBias (VoiceHandle handle, double bias) noexcept;
    EngineStatus setTapePregain (VoiceHandle handle, double gain) noexcept;

    // A patch with no field present is "ok" without any test; otherwise the
    // state and the handle are tested before each present field, and the
    // first failure ends the patch.
    EngineStatus applyLoopPatch (VoiceHandle handle, const LoopVoicePatch& patch) noexcept;

    // Master reverb and shimmer: NaN is refused, other values are limited to
    // the parameter's range and ramped to over 0.1 s.
    EngineStatus setReverbPredelayMs (double ms) noexcept;
    EngineStatus setReverbInputAmountPercent (double percent) noexcept;
    EngineStatus setReverbInputLowpassHz (double hz) noexcept;
    EngineStatus setReverbInputHighpassHz (double hz) noexcept;
    EngineStatus setReverbDampingHz (double hz) noexcept;
    EngineStatus setReverbModFrequencyHz (double hz) noexcept;
    EngineStatus setReverbModDepthMs (double ms) noexcept;
    EngineStatus setReverbShimmerPercent (double percent) noexcept;
    // Times that are negative or not finite are refused.
    EngineStatus setReverbPredelayRampSeconds (double seconds) noexcept;
    EngineStatus setReverbInputAmountRampSeconds (double seconds) noexcept;
    EngineStatus setReverbInputLowpassRampSeconds (double seconds) noexcept;
    EngineStatus setReverbInputHighpassRampSeconds (double seconds) noexcept;
    EngineStatus setReverbDampingRampSeconds (double seconds) noexcept;
    EngineStatus setReverbModFrequencyRampSeconds (double seconds) noexcept;
    EngineStatus setReverbModDepthRampSeconds (double seconds) noexcept;
    EngineStatus setReverbShimmerRampSeconds (double seconds) noexcept;

    //==========================================================================
    // Audio thread, or any thread while processing is suspended (tests).
    const MasterBus& getMasterBus() const noexcept { return masterBus; }
    const RoutingMatrix* getRouting() const noexcept { return routing.get(); }
    const LoopStore* getStore() const noexcept { return store.get(); }
    const LoopVoice* getVoice (uint32_t index) const noexcept;

private:
    // Values that setters on any thread hand to the audio thread, applied at
    // the start of the next block in the order they were set.
    enum HandOffSlot : uint32_t
    {
        inputRampSlot,
        dryRampSlot,
        wetRampSlot,
        inputGainSlot,
        dryGainSlot,
        wetGainSlot,
        busRampSlot0,                                      // eight master bus ramp times
        busValueSlot0 = busRampSlot0 + MasterBus::numParameters, // eight master bus values
        handOffSlotCount = busValueSlot0 + MasterBus::numParameters,
    };

    struct GainLevel
    {
        std::atomic<double> db;
        HandOffSlot gainSlot;
        HandOffSlot rampSlot;
    };

    // LoopEngine.cpp
    static void applyCommandThunk (void* engine, const EngineCommand& command, uint32_t offsetInBlock) noexcept;
    void applyCommand (const EngineCommand& command, uint32_t offsetInBlock) noexcept;
    EngineStatus applyWindowCommand (const EngineCommand& command, uint32_t offsetInBlock) noexcept;
    void reportFailedCommand (const EngineCommand& command, uint32_t offsetInBlock, EngineStatus failure) noexcept;
    void applyHandedOffValues() noexcept;
    void handOff (uint32_t slot, double value) noexcept;
    void handOffSendLevel (uint32_t loop, int send, double level) noexcept;
    EngineStatus setLevelDb (GainLevel& level, double db) noexcept;
    EngineStatus setLevelRampSeconds (GainLevel& level, double seconds) noexcept;
    EngineResult<double> getLevelDb (const GainLevel& level) const noexcept;
    // Runs every active loop and sums it into the block's outputs.
    EngineStatus renderLoops (const AudioBlock& block) noexcept;
    void mixOutput (const AudioBlock& block) noexcept;

    // LoopEngineLoops.cpp
    EngineStatus check (VoiceHandle handle) const noexcept;
    LoopVoice& voiceOf (VoiceHandle handle) noexcept { return voices[handle.index]; }
    const LoopVoice& voiceOf (VoiceHandle handle) const noexcept { return voices[handle.index]; }
    CreateLoopResult allocateLoop (const NewLoopDescriptor& d, uint32_t windowStart, uint32_t windowEnd) noexcept;
    EngineStatus resetWindow (VoiceHandle handle, double startSeconds, double lengthSeconds) noexcept;
    void stopForNewAudio (VoiceHandle handle) noexcept;
    // Load without spans: the common rules, the copy and the source rate.
    EngineStatus loadAudioIntoVoice (VoiceHandle handle, const LoopAudioSource& source) noexcept;
    // The window (to the store now, to the voice at the next block) and the
    // store's recorded span of freshly loaded audio.
    EngineStatus setLoadedSpans (VoiceHandle handle, uint32_t windowStart, uint32_t windowEnd, uint32_t recordedStart,
                                 uint32_t recordedEnd) noexcept;
    void publishPosition (VoiceHandle handle, double seconds) noexcept;
    // The voice's content span in frames when it has content and the span
    // is not empty; otherwise the given window.
    struct FrameSpan
    {
        double start = 0.0, end = 0.0;
    };
    FrameSpan contentExtent (const LoopVoice& voice, FrameSpan window) const noexcept;

    // Tests the state and the handle, then hands the voice to apply; its
    // status, if it returns one, is the answer.
    template <typename Apply>
    EngineStatus withVoice (VoiceHandle handle, Apply&& apply) noexcept
    {
        if (const EngineStatus status = check (handle); ! isOk (status))
            return status;
        if constexpr (std::is_same_v<decltype (apply (voices[0])), EngineStatus>)
            return apply (voiceOf (handle));
        else
        {
            apply (voiceOf (handle));
            return EngineStatus::ok;
        }
    }

    // LoopEngineParameters.cpp
    EngineStatus setReverbParameter (MasterBus::Parameter parameter, double value) noexcept;
    EngineStatus setReverbRampSeconds (MasterBus::Parameter parameter, double seconds) noexcept;

    std::atomic<bool> prepared { false };
    // Changed only structurally, but read by queries on any thread.
    std::atomic<double> sampleRate { 48000.0 };
    uint32_t maxLoops = 0;
    uint32_t maxBlockFrames = 0;
    std::atomic<uint64_t> frameClock { 0 };
    EngineQueues queues;
    MasterBus masterBus;
    std::unique_ptr<HandleSlotMap> slotMap;
    std::unique_ptr<RoutingMatrix> routing;
    std::unique_ptr<LoopStore> store;
    // Built once per prepare and never moved: readers on other threads
    // follow each voice's shared block.
    std::unique_ptr<LoopVoice[]> voices;
    std::vector<uint8_t> activeVoices;
    // Per slot, the first command sequence number queued after the loop's
    // audio was last replaced: window commands numbered before it were meant
    // for the audio that is gone, and are dropped. Written by structural
    // operations only, read by process.
    std::vector<uint64_t> windowCommandsValidFrom;

    std::vector<double> loopOutputLeft, loopOutputRight, loopInputLeft, loopInputRight;
    std::vector<double*> loopOutputLeftTable, loopOutputRightTable, loopInputLeftTable, loopInputRightTable;
    std::vector<uint32_t> activeIndices;
    uint32_t activeCount = 0;
    std::vector<double> gainedInputLeft, gainedInputRight, dryGainPerFrame, wetGainPerFrame;

    GainLevel inputLevel { { 0.0 }, inputGainSlot, inputRampSlot };
    GainLevel dryLevel { { -std::numeric_limits<double>::infinity() }, dryGainSlot, dryRampSlot };
    GainLevel wetLevel { { 0.0 }, wetGainSlot, wetRampSlot };
    std::atomic<bool> recordChainEnabled { false };
    LinearRamp inputGain, dryGain, wetGain;
    EngineStatus firstCommandError = EngineStatus::ok;

    // Raised by prepare and never lowered: from then on an audio thread may
    // be inside process at any moment, so the voices hand calls over.
    std::atomic<bool> voicesHandOff { false };

    OrderedHandOff<handOffSlotCount, 256> handOffs;
    // Master bus send levels: three per loop slot, and one dirty flag each.
    std::unique_ptr<std::atomic<double>[]> sendLevelTargets;
    std::unique_ptr<std::atomic<uint8_t>[]> sendLevelDirty;
    std::atomic<bool> anySendLevelDirty { false };
};

} // namespace kelo
