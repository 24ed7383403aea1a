#pragma once

// KELO's audio processor: owns the loop engine, the loop list with the loop
// audio, the per-loop tables, the control state, the host parameters and the
// grid and scripting runtimes.
//
// Threads: the constructor and destructor run on the thread the host makes
// and deletes the processor on. prepareToPlay, releaseResources and the host
// state calls may come on any host thread, the audio thread's between two
// blocks included, beside whatever the window, the grid and scripts do on
// theirs (the host runs no block during a prepare or release, nor during a
// call on its audio thread). The structural loop operations and the record
// controls may be called from any thread but the audio thread. All of these
// read and change the live state only as its owner, one owner at a time
// (runAsLiveStateOwner, ScopedSuspend: the owner lock), so a change made
// beside a prepare waits for it or follows it; a change that waits for the
// block when such a host call begins is taken back and made by its own
// thread (HostCallScope), so the call never waits for a block it holds off.
// processBlock runs on the audio thread and owns the live state for the
// block. Control edits from other threads go through the control mailbox;
// readers outside the audio thread read the published control snapshot.
//
// Live state (the loop list, the applied loop states, the global values, the
// record control tables) belongs to the audio block, or to a thread that
// suspended processing (ScopedSuspend). The value accessors below answer from
// it on such a thread and from the published copy (PublishedLoopState) on
// any other; the owner republishes the copy after every block's control
// section, at the end of every block and after every change made outside a
// block.

#include "BlockTask.h"
#include "ControlState.h"
#include "MonomeRuntime.h"
#include "GridDebugLog.h"
#include "GridLoopReserve.h"
#include "GridState.h"
#include "HostParameters.h"
#include "JsonDocument.h"
#include "LoopEngine.h"
#include "LoopEntry.h"
#include "LoopKeyTable.h"
#include "LoopSettings.h"
#include "NodeRecycler.h"
#include "PublishedLoopState.h"
#include "RecordState.h"
#include "ScopedSuspend.h"
#include "SnapshotPublisher.h"
#include "StateChunk.h"
#include "TaviRuntimeHost.h"
#include "WaveformOverview.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kelo
{

struct ImportedAudio;

// The processor log lines' names of the framework's wrapper types.
const char* wrapperTypeName (int wrapperType) noexcept;

class alignas (64) KELOProcessor : public juce::AudioProcessor
{
public:
    using PublishedControlState = kelo::PublishedControlState;

    enum class ControlProfile : uint8_t
    {
        Default = 0,
        Smooth = 1,
        LowCpu = 2,
    };

    static constexpr double loopAllocationSecondsDefault = 60.0;
    static constexpr double defaultWindowStartSeconds = 10.0;
    // The buffer frames of a standard new loop (80 s) at a sample rate.
    static uint32_t gridLoopBufferFrames (double sampleRate) noexcept;

    KELOProcessor();
    ~KELOProcessor() override;

    //==============================================================================
    // Framework overrides.
    const juce::String getName() const override { return "KELO"; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    // Lifecycle.
    bool configureEngine (double sampleRate, int maxBlock);
    // Retunes a configured engine to a rate the host prepares at, with
    // processing suspended; every loop stays (KELOProcessorRate.cpp). False
    // when nothing changed.
    bool followHostSampleRate (double sampleRate);
    // Gives every loop that holds nothing recorded the engine's rate: looks
    // and swaps as the live state's owner, makes new buffers between the
    // two turns. Any thread but the audio thread.
    void retakeEngineRateForEmptyLoops();
    int getResolvedWrapperType() const noexcept;
    bool consumeStartupPresetAutoApply() noexcept;
    void requestMicrophonePermission();
    void ensureMonomeRuntime();
    bool isTaviRuntimeAllowed() const noexcept;
    void maybeStartTaviRuntime();
    juce::String getTaviWebUiUrl();
    bool isShuttingDown() const noexcept { return shuttingDown.load(); }

    //==============================================================================
    // Audio file import (message thread). Replaces a loop's whole audio with
    // the file's, padded with 10 s of silence on both sides, and sets the
    // window to the imported audio. False with a user-facing text on failure;
    // a failed import leaves the loop as it was.
    bool importAudioFile (const juce::File& file, VoiceHandle target, VoiceHandle* outHandle,
                          const LoopSettings* settings, juce::String* error);
    bool importReaderIntoLoop (juce::AudioFormatReader& reader, VoiceHandle target, VoiceHandle* outHandle,
                               const LoopSettings* settings, juce::String* error);

    //==============================================================================
    // Waveform overview of one loop for the editor's footer. Requests may come
    // from the message thread or the audio thread; refresh, build and get run
    // on the message thread. A build finding another thread acting as the
    // live state's owner leaves the overview as it was until the next refresh.
    void requestWaveformOverview (std::optional<VoiceHandle> loop);
    void refreshWaveformOverview();
    // False when another owner held the live state and nothing was read.
    bool buildWaveformOverview();
    std::optional<WaveformOverview> getWaveformOverview (VoiceHandle loop);

    //==============================================================================
    // Host parameters (host indices 0..46).
    float getHostParameterValue (uint8_t index) const noexcept;
    float getHostPan() const noexcept { return getHostParameterValue (0); }
    float getHostVolumeDb() const noexcept { return getHostParameterValue (1); }
    void setHostParameterValue (uint8_t index, double value) noexcept;
    void setHostPanAndVolume (double pan, double volumeDb) noexcept;
    void beginParameterGesture (uint8_t index) noexcept;
    void endParameterGesture (uint8_t index) noexcept;
    void beginPanVolumeGesture() noexcept;
    void endPanVolumeGesture() noexcept;
    juce::AudioParameterFloat* getHostParameter (uint8_t index) const noexcept;

    //==============================================================================
    // Loop list and loop lifecycle.
    std::optional<VoiceHandle> addLoop();
    std::optional<VoiceHandle> createLoop (uint32_t bufferFrames, juce::String* error,
                                           const std::optional<double>& windowLengthSeconds,
                                           const std::optional<double>& windowStartSeconds,
                                           std::optional<uint32_t> loopNumber);
    // createLoop over the buffers in entry, made by the caller (off the
    // thread that must not wait for a large allocation): nothing is
    // allocated, and buffers the list did not take stay in entry.
    std::optional<VoiceHandle> createLoopOver (LoopEntry&& entry, juce::String* error,
                                               const std::optional<double>& windowLengthSeconds,
                                               const std::optional<double>& windowStartSeconds,
                                               std::optional<uint32_t> loopNumber);
    std::optional<VoiceHandle> duplicateLoop (VoiceHandle source);
    bool removeLoop (VoiceHandle loop);
    // Empties the loop's audio in the next block: the caller's thread makes
    // a silent pair of buffers, the block swaps it in, and the caller frees
    // the old audio. The window's clear first stops the loop's recording and
    // playback; a script's clear leaves them as they are.
    enum class ClearTransport
    {
        stop,
        keep,
    };
    EngineStatus clearLoopAudio (VoiceHandle loop, ClearTransport transport = ClearTransport::stop);
    LoopEntry* findLoopEntry (VoiceHandle loop) noexcept;
    const LoopEntry* findLoopEntry (VoiceHandle loop) const noexcept;
    std::optional<uint32_t> getLoopNumber (VoiceHandle loop) const noexcept { return lookupLoopNumber (loop); }
    std::optional<uint32_t> lookupLoopNumber (VoiceHandle loop) const noexcept;
    std::optional<VoiceHandle> findLoopByNumber (int loopNumber) const noexcept;
    bool isLoopNumberInUse (int loopNumber) const noexcept;
    std::optional<uint32_t> getInputSlotLoopNumber (VoiceHandle loop, uint32_t slot) const noexcept;
    void sortLoopEntries();
    const std::vector<LoopEntry>& getLoopEntries() const noexcept { return loopEntries; }
    // findLoopEntry and getLoopEntries hand out the live list: only for the
    // owner of the live state. Any thread but the audio thread (it copies):
    // the published list.
    std::vector<PublishedLoopEntry> getPublishedLoopList() const;

    // Host state restore (the host's thread, processing suspended): every loop
    // removed with everything that hangs on it; one chunk record made a loop.
    void clearAllLoops();
    bool restoreLoopRecord (const ChunkLoopRecord& record, VoiceHandle* restoredHandle) noexcept;

    // The largest loop buffer creation accepts: what 16 loops of the longest
    // window need together.
    uint64_t maxLoopBufferFrames() const noexcept;

    //==============================================================================
    // Loop settings and the engine push.
    bool applyLoopUpdate (VoiceHandle loop, const LoopUpdate& update, juce::String* debugOut);
    bool applyLoopSettings (VoiceHandle loop, const LoopSettings& settings, uint32_t windowMode,
                            bool applyParameters, juce::String* debugOut);
    void applyLoopRouting (VoiceHandle loop, const LoopSettings& settings);
    void rebuildLoopRouting();

    bool replaceLoopsFromPreset (const std::vector<PresetLoopEntry>& loops, juce::String* summary);

    //==============================================================================
    // Control mailbox and published control state.
    void setSelectedLoop (const std::optional<VoiceHandle>& loop);
    void setGlobalSettings (const GlobalSettings& settings);
    void setLoopControls (VoiceHandle loop, const LoopControls& controls);
    void removeLoopControls (VoiceHandle loop);
    void queueControlStateReplacement (const std::optional<VoiceHandle>& selection, const GlobalSettings& globals,
                                       LoopControlsMap& loops);
    void initLoopControls (VoiceHandle loop, const LoopSettings& settings);

    bool applyPendingControlEdits();
    void markControlStateDirty() noexcept { publishPending = true; }
    void publishControlState();
    void syncControlState();

    std::shared_ptr<const PublishedControlState> getPublishedControlState() const;
    std::optional<VoiceHandle> getPublishedSelectedLoop() const;
    GlobalSettings getPublishedGlobalSettings() const;
    std::optional<LoopControls> getPublishedLoopControls (VoiceHandle loop) const;
    std::optional<LoopSettings> getLoopSettings (VoiceHandle loop) const;

    void applyControlProfile();

    // One loop's settings being written by parameter id; ids 4 and 5 note
    // that the window length or start changed.
    struct LoopSettingTarget
    {
        VoiceHandle loop;
        LoopSettings& settings;
        bool lengthChanged = false;
        bool startChanged = false;
    };
    void setLoopSettingFromHost (LoopSettingTarget& target, ParameterId id, double value) const noexcept;
    bool syncHostParametersToSelectedLoop();
    ControlProfile getControlProfile() const noexcept { return controlProfile; }

    //==============================================================================
    // Per-block modulation (audio thread, inside the block's control section).

    // How often and how finely the modulation re-applies a loop's window.
    struct WindowPacing
    {
        double intervalSeconds;
        double toleranceFrames;
    };
    static WindowPacing windowPacingFor (ControlProfile profile) noexcept;

    // The LFO path's write of one loop field: the LFO-driven ids only; ids 4
    // and 5 also mark the record's window changed.
    void setLoopSettingByParameterId (VoiceHandle loop, LoopControls& controls, ParameterId id,
                                      double value) const noexcept;
    bool applyGridLoopEdits (double nowSeconds);
    bool updateModulation (double sampleRate);
    bool updateLoopModulation (VoiceHandle loop, LoopControls& controls, double nowSeconds,
                               double toleranceSeconds, double intervalSeconds);
    bool updateGlobalModulation (double nowSeconds);

    // Grid edits of pan, volume and rate: the grid's handlers queue them (at
    // most 256, the oldest dropped first), the control update takes them.
    void queueGridLoopEdit (const GridLoopEdit& edit) noexcept;
    void takeGridLoopEdits (std::vector<GridLoopEdit>& out);

    //==============================================================================
    // Accessors and per-loop state.
    LoopEngine& getEngine() noexcept { return engine; }
    bool isEngineReady() const noexcept { return engineReady; }
    double getEngineSampleRate() const noexcept { return engineSampleRate.load(); }
    double getCpuLoadPercent() const noexcept;
    GlobalParameters getGlobalParameters() const noexcept;
    std::vector<VoiceHandle> getLoopHandles() const;
    std::optional<AppliedLoopState> getAppliedLoopState (VoiceHandle loop) const noexcept;
    // The patches, the erase and the setters change the live state as its
    // owner (runAsLiveStateOwner): at once on the owner's thread, from any
    // other in the next block while audio runs.
    void patchAppliedLoopState (VoiceHandle loop, const LoopStatePatch& patch);
    void applyGlobalSettingsPatch (const GlobalSettingsPatch& patch);
    void eraseLoopState (VoiceHandle loop) noexcept;
    bool isLoopThresholdArmed (VoiceHandle loop) const noexcept;

    // The newest global values: a pending edit, else the published snapshot,
    // else the applied value. They never wait.
    bool isAutoTruncationEnabled() const noexcept;
    bool isRecordChainEnabled() const noexcept;
    double getEffectiveRecordThresholdDb() const noexcept;
    void setAutoTruncationEnabled (bool enabled);
    void setRecordChainEnabled (bool enabled);
    void setRecordThresholdDb (double db);

    // True on the thread running this processor's audio block (or its
    // control section) and on a thread that suspended its processing
    // through ScopedSuspend.
    bool ownsLiveState() const noexcept;

    // Runs `change` as the owner of the live state and returns its result.
    // On the owner's thread at once. Elsewhere the threads that act on the
    // processor (the host's, the message thread, the scripting worker) take
    // turns through the owner lock; while audio blocks run, the next block
    // makes the change between two engine calls and the caller waits for
    // it, so the sound goes on; when no block comes, the caller makes it
    // with processing suspended. A change the block may make allocates,
    // frees and waits for nothing: buffers are made and freed by the caller.
    template <typename Change>
    auto runAsLiveStateOwner (Change&& change) -> decltype (change());

    // Held by a thread other than the audio thread while it acts as the
    // owner (ScopedSuspend takes it too); never by the audio thread.
    std::recursive_mutex& getOwnerLock() noexcept { return ownerLock; }

    // Frees a loop's buffers once no reader of loop audio (export, save,
    // duplication) can still hold them. Never on the audio thread.
    void freeLoopBuffers (LoopEntry& buffers) noexcept;

    //==============================================================================
    // Record control. The toggle, stop and cancel may be called from any
    // thread; they run as the live state's owner (in the next block while
    // audio runs).
    bool toggleLoopRecord (VoiceHandle loop);
    bool stopLoopRecording (VoiceHandle loop);
    bool cancelLoopRecording (VoiceHandle loop);
    bool beginLoopRecording (VoiceHandle loop); // startLoopRecording from any thread

    // The record operations below run on the audio thread or with processing
    // suspended.
    bool armThresholdRecord (VoiceHandle loop);
    bool disarmThresholdRecord (VoiceHandle loop);
    bool startRecordChain (VoiceHandle loop);
    bool disarmRecordChainRequest (VoiceHandle loop);
    void disarmThresholdRequests (bool chainRequests) noexcept;
    bool applyAutoTruncation (VoiceHandle loop, const LoopStatus& status, const EngineRange& window, uint64_t cycleNow);
    bool startLoopRecording (VoiceHandle loop);
    bool prepareLoopRecording (VoiceHandle loop);
    int getLoopRecordMode (VoiceHandle loop) const noexcept;
    uint64_t getRecordLengthFrames (VoiceHandle loop) const noexcept;
    void cancelRecordChain() noexcept;
    void clearThresholdArmedMarks() noexcept;
    void pruneTransportState() noexcept;

    // Audio thread, called by the block.
    bool isRecordThresholdArmed() const noexcept;
    double getRecordThresholdLinear() const noexcept;
    void fireThresholdTrigger() noexcept;
    void followHostTransport() noexcept;
    void pollEngineEvents() noexcept;

    //==============================================================================
    // Grid. The poll thread queues keys and renders LED frames; everything
    // else runs on the audio thread in the block's grid section, where it
    // only tries locks: what finds a lock taken waits for the next block.

    struct MonomeStatus
    {
        bool connected = false;
        uint32_t cols = 0;
        uint32_t rows = 0;
        juce::String text;
    };
    MonomeStatus getMonomeStatus() const;

    void queueGridInput (uint32_t x, uint32_t y, bool pressed);
    void renderGridLeds (int cols, int rows, std::vector<float>& levels);
    // The spare loop buffers the grid creates loops with, and the freeing of
    // the ones its deletions retired: never on the audio thread. The LED
    // frame asks for it at every tick, and a worker of its own does it:
    // making 80 s of buffer takes tenths of a second, which must not hold
    // up the grid's frames and keys.
    void maintainGridLoopReserve();
    void requestGridLoopReserve();
    void stopGridLoopReserveWorker();

    void publishLoopHandles();
    std::shared_ptr<const std::vector<VoiceHandle>> getPublishedLoopHandles() const;
    std::shared_ptr<const PublishedGridLoops> getPublishedGridLoops() const;
    std::shared_ptr<const MonomeEnvelopeBindings> getPublishedMonomeEnvelopeBindings() const;
    void publishMonomeEnvelopeBindings() noexcept;
    void clearMonomeEnvelopeBindings() noexcept;
    void removeMonomeEnvelopeBindingsForLoop (uint64_t loopKey) noexcept;
    void releaseGridNotesForLoop (VoiceHandle loop) noexcept;
    void releaseGridNotesForTile (uint32_t tile) noexcept;
    void refreshGridNotesHeldFlag() noexcept;
    void refreshGridPatternPlayingFlag() noexcept;

    // The grid's two documents of the host state: patterns by tile and loop
    // assignments by tile. They are read with the shared JSON reader
    // (JsonDocument.h): the documents handed in are never nested deeper than
    // its limit, and null stands for an empty or missing text.
    juce::var gridPatternsToJson() const;
    juce::var monomeLoopAssignmentsToJson() const;
    void gridPatternsFromJson (const juce::var& document);
    void monomeLoopAssignmentsFromJson (const juce::var& document);

    // Audio thread: the block's grid section and what it calls.
    void runGridSection (int numSamples, double sampleRate) noexcept;
    void followGridConnection() noexcept;
    void resetGridTileStates() noexcept;
    void updateGridHoldGestures (double nowSeconds) noexcept;
    void dispatchGridEvents() noexcept;
    std::optional<VoiceHandle> resolveTileLoop (const std::vector<VoiceHandle>& handles, uint32_t tile) const noexcept;
    // Removes a loop on the audio thread, inside the block (hold-to-delete).
    bool deleteLoopFromGrid (VoiceHandle loop) noexcept;

    bool handleGridMenuKey (const GridInputEvent& event, uint32_t localY, std::optional<VoiceHandle> loop) noexcept;
    void handleGridLiveIsoKey (const GridInputEvent& event, uint32_t localX, uint32_t localY, VoiceHandle loop) noexcept;
    bool handleGridLiveSliceKey (const GridInputEvent& event, uint32_t localX, uint32_t localY, VoiceHandle loop) noexcept;
    bool handleGridLiveMixKey (const GridInputEvent& event, uint32_t localX, uint32_t localY, VoiceHandle loop) noexcept;
    bool handleGridLiveRateKey (const GridInputEvent& event, uint32_t localX, uint32_t localY, VoiceHandle loop) noexcept;
    void applyGridPatternAction (VoiceHandle loop, const GridPatternAction& action) noexcept;
    void applyGridMixValues (VoiceHandle loop, std::optional<double> pan, std::optional<double> volumeDb) noexcept;

    void recordGridPatternAction (uint32_t tile, const GridPatternAction& action, double keyTimeSeconds) noexcept;
    void advanceGridPatternPlayback (double blockSeconds) noexcept;
    double gridPatternQuantizeSeconds() const noexcept;
    double quantizeGridPatternTime (double seconds) const noexcept;

private:
    friend struct KELOProcessorTestAccess;

    bool runInBlock (BlockTaskSlot::Task& task);
    // Whether a change handed to the block now will be made soon: blocks
    // come on another thread, or none will come until something else
    // happens (a host call holds them off, processing is suspended, the
    // host released the processor or never ran a block), or none came
    // within the playing grace.
    enum class BlockFlow
    {
        running,
        heldOff,
        graceOver
    };
    BlockFlow blockFlow() const noexcept;
    bool blocksAreRunning() const noexcept { return blockFlow() == BlockFlow::running; }
    class HostCallScope;
    BlockTaskSlot::Task* runPostedBlockTask() noexcept;
    void noteBlockRunning (int numSamples) noexcept;
    std::optional<uint32_t> loopNumberForNewLoop (std::optional<uint32_t> loopNumber, juce::String* error) const;
    void takeLoopBuffers (VoiceHandle loop, LoopEntry& into) noexcept;

    using AppliedStateMap = std::unordered_map<uint64_t, AppliedLoopState, LoopKeyHash>;

    struct WindowSpan
    {
        double startSeconds = 0.0;
        double lengthSeconds = 0.0;
    };

    void addLoopParameter (uint8_t hostIndex, const juce::String& identifier, const juce::String& name,
                           float minimum, float maximum, float step, float defaultValue);
    double loopSampleRate() const noexcept;
    void forgetLoop (VoiceHandle loop);
    void finishLoopSetChange();
    bool takeAndApplyPendingEdits (bool mayWait);
    void applyTakenEdits (ControlMailbox& taken, bool& changed);
    void publishDueControlState (double nowSeconds);
    uint32_t loopNumbersInUse() const noexcept;
    void pruneMonomeLoopAssignmentsLocked (uint32_t numbersInUse) noexcept;
    void retryLoopHandlePublication() noexcept;
    bool isBlockThread() const noexcept;
    bool enterGridLock() const noexcept;
    bool routeGridEvent (const GridInputEvent& event, const std::vector<VoiceHandle>& handles, MonomeStatusWord status) noexcept;
    std::optional<VoiceHandle> resolveTileLoopLocked (const std::vector<VoiceHandle>& handles, uint32_t tile) const noexcept;
    GridTileState* gridTileLocked (uint32_t tile) noexcept;
    GridPattern* gridPatternLocked (uint32_t tile) noexcept;
    bool handleGridMenuCornerKeyLocked (const GridInputEvent& event, uint32_t localX, uint32_t localY) noexcept;
    bool handleGridLoopPickerKey (const GridInputEvent& event, uint32_t heldTile, std::optional<VoiceHandle> heldLoop) noexcept;
    bool handleGridLoopMapKey (const GridInputEvent& event, MonomeStatusWord status) noexcept;
    std::optional<VoiceHandle> createLoopFromGrid (uint32_t loopNumber, bool& deferred) noexcept;
    bool deleteLoopFromGrid (VoiceHandle loop, bool& deferred) noexcept;
    void selectLoopFromGrid (VoiceHandle loop) noexcept;
    void updateGridMenuLongPressLocked (double nowSeconds) noexcept;
    bool handleGridMenuModeKey (const GridInputEvent& event, uint32_t row, std::optional<VoiceHandle> loop) noexcept;
    bool handleGridMenuPatternKey (const GridInputEvent& event, uint32_t row) noexcept;
    void finishGridPatternRecordingLocked (uint32_t tile, bool keep) noexcept;
    void stopGridPatternPlaybackLocked (uint32_t tile) noexcept;
    void refreshGridPatternPlayingFlagLocked() noexcept;
    void recordGridPatternActionLocked (uint32_t tile, const GridPatternAction& action, double keyTimeSeconds) noexcept;
    void releaseStoppedPatternNotes() noexcept;
    void resetGridInterface() noexcept;
    void flushDeferredGridLoopEdits() noexcept;
    void pushGridLoopEditLocked (const GridLoopEdit& edit) noexcept;
    void reserveGridState();
    void runFirstRunImport();
    bool allocateLoopBuffers (LoopEntry& entry, uint32_t bufferFrames, juce::String* error) const;
    std::optional<VoiceHandle> insertLoop (LoopEntry&& entry, uint32_t number, juce::String* error,
                                           const std::optional<double>& windowLengthSeconds,
                                           const std::optional<double>& windowStartSeconds,
                                           VoiceHandle replacing);
    bool importPrepared (ImportedAudio& audio, VoiceHandle target, VoiceHandle* outHandle,
                         const LoopSettings* settings, juce::String* error);
    bool replaceLoopForImport (VoiceHandle& target, LoopEntry&& buffers, uint32_t number, double windowSeconds,
                               juce::String* error);
    void noteBlockForOverview() noexcept;
    bool processPiece (size_t start, size_t end) noexcept;
    void routeMidiNote (const juce::MidiMessage& message) noexcept;
    int findThresholdTrigger (int numSamples) const noexcept;
    void reportOverrun (double startSeconds, int numSamples, double blockRate) noexcept;
    void advanceRecordChain() noexcept;
    double liveRecordThresholdDb() const noexcept;
    bool liveRecordChainEnabled() const noexcept;
    bool liveAutoTruncationEnabled() const noexcept;
    template <typename Operation>
    bool runRecordOperation (Operation&& operation);
    bool toggleLoopRecordNow (VoiceHandle loop);
    bool stopLoopRecordingNow (VoiceHandle loop);
    bool cancelLoopRecordingNow (VoiceHandle loop);
    bool isOnAudioThread() const noexcept;
    void controlSectionBegin() noexcept;
    void controlSectionEnd() noexcept;
    template <typename Change>
    void changeLiveState (Change&& change);
    void liveStateChanged() noexcept;
    void publishLoopState() noexcept;
    std::shared_ptr<const PublishedLoopState> readPublishedLoopState() const;
    void setBlockOwner (bool owner) noexcept;
    const AppliedLoopState* findLiveAppliedLoopState (VoiceHandle loop) const noexcept;
    bool liveLoopNumberInUse (int loopNumber) const noexcept;
    template <typename Visit>
    void visitLoopList (Visit&& visit) const noexcept;
    template <typename Value>
    Value newestGlobalValue (std::optional<Value> GlobalSettingsPatch::* setting, Value GlobalParameters::* parameter) const noexcept;
    static double systemClockSeconds() noexcept;
    void reserveModulationState();
    bool followEngineWindows() noexcept;
    bool limitWindowToContent (VoiceHandle loop, LoopControls& controls) const noexcept;
    void keepRecordInStep (VoiceHandle loop, const LoopSettings& pushed, uint32_t windowMode);
    void keepRecordInStep (VoiceHandle loop, const LoopStatePatch& patch);
    void keepRecordOnEngineWindow (VoiceHandle loop);
    template <typename Change>
    void changeLoopRecords (VoiceHandle loop, Change&& change);

    //==============================================================================
    // Members in construction order.
    LoopEngine engine;

    // Owner turns and the changes handed to the block (KELOProcessorOwner.cpp).
    std::recursive_mutex ownerLock;
    BlockTaskSlot blockTasks;
    std::atomic<double> lastBlockSeconds { -1.0 };
    std::atomic<double> lastBlockLengthSeconds { 0.0 };
    std::atomic<std::thread::id> lastBlockThread {};
    // Host calls under way during which the host runs no block, and whether
    // the host released the processor since its last prepare.
    std::atomic<int> hostCallsHoldingBlocksOff { 0 };
    std::atomic<bool> hostReleased { false };
    // Changes handed to the block that were taken back because no block
    // came within the playing grace: each held its caller (and whoever
    // waited for the owner's turn behind it) for that long.
    std::atomic<uint32_t> changesThatWaitedOutTheGrace { 0 };

    std::atomic<bool> shuttingDown { false };
    bool micPermissionRequested = false;
    std::atomic<bool> engineReady { false };

    std::vector<LoopEntry> loopEntries;

    std::vector<double> blockInputLeft, blockInputRight, blockOutputLeft, blockOutputRight;

    AppliedStateMap appliedLoopStates;
    // A node for every loop's state, made up front (prefilled): a loop the
    // block links in (a script's or the window's new loop or copy, the grid
    // picker's) takes one instead of allocating, and a loop it removes gives
    // its node back.
    NodeRecycler<AppliedStateMap> appliedStateNodes { maxLoopNumber };
    LoopKeyTable<RecordStartInfo> pendingRecordStarts;
    LoopKeyTable<ThresholdRequest> thresholdRequests;

    // Grid: audio thread only unless noted.
    mutable GridDebugLog gridDebugLog; // the audio thread's debug lines, written out by the other threads
    GridHeldNotes heldGridNotes;
    MonomeEnvelopeBindings monomeEnvelopeBindings;
    SnapshotPublisher<MonomeEnvelopeBindings> publishedEnvelopeBindings;
    SnapshotPublisher<PublishedGridLoops> publishedLoopHandles; // written by the live state's owner
    bool loopHandlesPending = false;
    bool envelopeBindingsPending = false;
    bool assignmentPrunePending = false;
    // Notes that pattern playback started and has not stopped, per tile.
    GridHeldNotes patternHeldNotes;

    // Guarded by gridLock (a spin lock; never nested with another).
    GridMenuHoldState gridMenuHold;
    std::array<uint32_t, maxGridTiles> gridTileLoopNumbers {}; // tile -> loop number, 0 for none
    std::array<std::optional<GridTileState>, maxGridTiles> gridTiles;
    std::array<GridPattern, maxGridTiles> gridPatterns;
    mutable juce::SpinLock gridLock;
    // Times the block found one of the grid's locks taken and left its work
    // for the next block (tests run that next block when this moves).
    mutable std::atomic<uint64_t> gridBlockLockMisses { 0 };
    void noteGridBlockLockMiss() const noexcept { gridBlockLockMisses.fetch_add (1, std::memory_order_relaxed); }

    // Keys: the poll thread appends under gridInputLock; the block moves them
    // into gridInputTaken, which keeps the ones a taken grid lock deferred.
    juce::SpinLock gridInputLock;
    std::vector<GridInputEvent> gridInputQueue;
    std::vector<GridInputEvent> gridInputTaken;

    // Pattern actions whose recording found the grid lock taken, in order.
    struct DeferredPatternRecord
    {
        uint32_t tile;
        GridPatternAction action;
        double keyTimeSeconds;
    };
    std::vector<DeferredPatternRecord> deferredPatternRecords;
    double deferredPatternSeconds = 0.0;
    // What one playback scan found due, applied after the lock.
    struct DueGridPatternAction
    {
        VoiceHandle loop;
        uint32_t tile;
        GridPatternEvent event;
    };
    static constexpr size_t maxDueGridPatternActions = 4096;
    std::vector<DueGridPatternAction> dueGridPatternActions;
    uint32_t stoppedPatternTiles = 0; // bit per tile whose playback stopped
    bool gridResetPending = false;
    bool gridMenuClearPending = false;

    // Loops the grid creates and deletes in the block: their buffers come
    // from and go back to the reserve. The message thread holds
    // loopAudioLock while it reads a loop's audio without suspending the
    // block (the waveform overview); the block only tries it, and a loop
    // change that finds it taken waits for the next block.
    GridLoopReserve gridLoopReserve;
    std::mutex gridReserveMutex;
    std::condition_variable gridReserveWake;
    bool gridReserveRequested = false, gridReserveStopping = false;
    std::thread gridReserveThread;
    juce::SpinLock loopAudioLock;
    uint32_t pendingGridDeletion = 0; // a fired hold-to-delete that waited for the lock
    bool gridDisarmPending = false;
    // A loop the picker created whose assignment waited for the grid lock.
    struct GridPickerCreation
    {
        bool valid = false;
        uint32_t x = 0, y = 0;
        double timeSeconds = 0.0;
        VoiceHandle loop;
    } gridPickerCreated;

    // Grid edits: a ring of the newest 256 under gridLoopEditLock, and the
    // ones a taken lock held back on the audio thread.
    juce::SpinLock gridLoopEditLock;
    std::array<GridLoopEdit, maxQueuedGridLoopEdits> gridLoopEditRing;
    size_t gridLoopEditHead = 0, gridLoopEditCount = 0;
    std::vector<GridLoopEdit> deferredGridLoopEdits;

    std::atomic<bool> gridConnected { false }, gridInputPending { false },
                      gridPatternPlaying { false }, gridNotesHeld { false };
    uint32_t gridConnectedCols = 0, gridConnectedRows = 0;

    // Every grid time: the high-resolution counter in seconds (tests replace it).
    // Atomic: the poll thread stamps keys with it while a test may set it.
    std::atomic<double (*)() noexcept> gridClock { &KELOProcessor::systemClockSeconds };

    std::optional<bool> hostTransportState;
    GlobalParameters globalParameters;
    RecordChainState recordChain;
    juce::AudioProcessLoadMeasurer loadMeasurer;
    double nextOverrunLogSeconds = 0.0;
    // Written by the owner that retunes the engine; read anywhere (a new
    // loop's buffers are sized with it before the owner's turn).
    std::atomic<double> engineSampleRate { 48000.0 };

    // Live control state: the audio thread's, or any thread's while processing
    // is suspended.
    LoopControlsMap loopControls;
    NodeRecycler<LoopControlsMap> loopControlNodes;
    GlobalSettings globalSettings;
    std::optional<VoiceHandle> selectedLoop;
    ControlProfile controlProfile = ControlProfile::Default;
    double nextPublishTimeSeconds = 0.0;

    // Posters fill controlMailbox under the lock; the block trades it for
    // takenMailbox (emptied, nodes kept) and applies what it took.
    juce::SpinLock controlMailboxLock;
    ControlMailbox controlMailbox;
    ControlMailbox takenMailbox;
    std::vector<uint64_t> keyScratch;

    static constexpr size_t controlStateSlots = 4;
    SnapshotPublisher<PublishedControlState, controlStateSlots> publishedControlState;
    SnapshotPublisher<PublishedLoopState, 6> publishedLoopState;
    // Nodes for every loop in every slot, made up front: which slots a new
    // loop's record reaches first depends on when readers hold them, so a
    // recycler filled only by erasures could still allocate in a block.
    NodeRecycler<LoopControlsMap> snapshotNodes { controlStateSlots * maxLoopNumber };
    bool publishPending = true;

    bool hostParametersPrimed = false;
    std::array<float, hostParameterCount> lastHostParameterValues {};
    std::unordered_map<uint64_t, double, LoopKeyHash> lastWindowApplyTimes;
    std::unordered_map<uint64_t, WindowSpan, LoopKeyHash> lastAppliedWindows;

    // Modulation: the clock of LFOs, window pacing and publication (tests
    // replace it), the recycled nodes of the two window maps, the grid edits
    // taken this block.
    double (*controlClock)() noexcept = &KELOProcessor::systemClockSeconds;
    NodeRecycler<std::unordered_map<uint64_t, double, LoopKeyHash>> windowTimeNodes;
    NodeRecycler<std::unordered_map<uint64_t, WindowSpan, LoopKeyHash>> windowSpanNodes;
    std::vector<GridLoopEdit> takenGridLoopEdits;

    // Set when a window change was queued for the engine and not yet
    // processed: until a block has run the engine, its reported window is
    // the old one.
    std::atomic<bool> windowCommandsInFlight { false };

    std::atomic<bool> startupPresetAutoApplyPending { true }; // the window asks, a host restore clears
    uint64_t stateChunkByteLimit = maxStateChunkBytes; // what the host path carries; tests lower it

    std::array<juce::AudioParameterFloat*, hostParameterCount> hostParameters {};

    std::unique_ptr<TaviRuntimeHost> taviRuntimeHost;
    std::mutex monomeRuntimeLock; // the grid runtime's creation, from the prepare's or the window's thread
    std::unique_ptr<MonomeRuntime> monomeRuntime;
    std::atomic<MonomeRuntime*> gridRuntime { nullptr }; // monomeRuntime for the audio and poll threads

    // Waveform overview: the builder publishes into the buffer that is not
    // current under overviewLock, which it only tries; readers wait for it.
    static constexpr uint64_t noOverviewKey = ~uint64_t (0);
    juce::SpinLock overviewLock;
    std::array<WaveformOverview, 2> overviewBuffers {};
    uint32_t overviewIndex = 0;
    bool overviewValid = false;
    uint64_t overviewLoopKey = noOverviewKey;
    std::atomic<uint64_t> requestedOverviewKey { noOverviewKey };
    std::atomic<uint32_t> overviewRequestCounter { 0 };
    // Set by a clearing request on the audio thread, which may not wait for
    // the lock; the next refresh or read does the clearing.
    std::atomic<bool> overviewClearPending { false };
    uint64_t lastBuiltOverviewKey = noOverviewKey;
    uint32_t lastBuiltOverviewCounter = 0;
    double nextOverviewBuildSeconds = 0.0;
    WaveformOverview overviewScratch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KELOProcessor)
};

// Marks, for its scope, a host call during which the host runs no block: a
// prepare or a release, on whatever thread it comes, and any other call the
// host makes on its audio thread between two blocks. A change handed to the
// block meanwhile is taken back at once and made by its own thread in its
// turn, since the block it would wait for cannot come before the call
// returns, and the call may be waiting for that change's turn.
class KELOProcessor::HostCallScope
{
public:
    enum class Kind
    {
        prepare,
        release,
        other
    };

    HostCallScope (KELOProcessor& p, Kind k) noexcept;
    ~HostCallScope();

    HostCallScope (const HostCallScope&) = delete;
    HostCallScope& operator= (const HostCallScope&) = delete;

private:
    KELOProcessor& processor;
    const Kind kind;
    const bool holdsBlocksOff;
    bool playingBefore = false;
};

template <typename Change>
auto KELOProcessor::runAsLiveStateOwner (Change&& change) -> decltype (change())
{
    using Result = decltype (change());
    if (ownsLiveState())
        return change();

    const std::lock_guard<std::recursive_mutex> turn (ownerLock);
    std::optional<Result> result;
    auto body = [&change, &result]() noexcept
    {
        try
        {
            result.emplace (change());
        }
        catch (...)
        {
        }
    };
    BlockTaskSlot::Task task;
    task.context = &body;
    task.run = [] (void* context) noexcept { (*static_cast<decltype (body)*> (context))(); };
    if (runInBlock (task))
        return result.has_value() ? std::move (*result) : Result {};

    const ScopedSuspend suspend (*this);
    return change();
}

} // namespace kelo
