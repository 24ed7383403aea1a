/*
 * Builds, configures and tears down the plug-in processor. The constructor reserves its tables,
 * registers one host parameter per table row, prepares the engine at 48000 Hz with 1024-frame
 * blocks and publishes the first control and loop state. configureEngine prepares the engine only
 * once; that first call resets every grid and record session, creates the first loop and may
 * import the embedded recording, while later calls only follow the host's sample rate. The
 * scripting runtime host and the grid runtime start lazily from createEditor; the scripting host
 * is gated by wrapper type and an environment variable. The destructor stops the scripting host
 * before it drops the grid runtime.
 */
#include "KELOProcessor.h"

#include "KELOEditor.h"
#include "FirstRunImport.h"
#include "LineLogger.h"
#include "ScopedSuspend.h"
#include "SettingsDirectory.h"
#include "StaleFiles.h"
#include "StandaloneSignals.h"

#include <cstdlib>
#include <mutex>

namespace kelo
{
namespace
{

// Forwards the line to the framework logger unchanged; callers add their own bracketed tag.
void logLine (const juce::String& line)
{
    juce::Logger::writeToLog (line);
}

// Appended to every log line that reports the scripting runtime refused by policy.
const char* const taviPolicyHint = "Set KELO_TAVI_RUNTIME_IN_PLUGIN=1 to enable in plugin wrappers.";

} // namespace

// Gives the short wrapper name used in log lines; any value outside 1 to 8, including 0, logs as
// "undefined".
const char* wrapperTypeName (int wrapperType) noexcept
{
    switch (wrapperType)
    {
        case 1: return "vst";
        case 2: return "vst3";
        case 3: return "au";
        case 4: return "auv3";
        case 5: return "aax";
        case 6: return "standalone";
        case 7: return "unity";
        case 8: return "lv2";
        default: return "undefined";
    }
}

KELOProcessor::KELOProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      publishedLoopHandles ([] (PublishedGridLoops& loops)
                           {
                               loops.handles.reserve (maxLoopNumber);
                               loops.numbers.reserve (maxLoopNumber);
                           }),
      publishedControlState ([] (PublishedControlState& state) { state.loops.reserve (loopTableReserve); }),
      publishedLoopState ([] (PublishedLoopState& state)
                          {
                              state.loops.reserve (maxLoopNumber);
                              state.applied.reserve (loopTableReserve);
                          })
{
    // What writers killed in an earlier run left behind, once per process.
    static std::once_flag staleFilesRemoved;
    // The static flag makes the sweep run once per process, even when a host builds several
    // processors; a log line is written only when at least one file was removed.
    std::call_once (staleFilesRemoved, [] {
        if (const int removed = removeStaleTemporaryFiles (getSettingsDirectory(),
                                                           juce::File::getSpecialLocation (juce::File::tempDirectory)))
            juce::Logger::writeToLog ("[KELO] removed " + juce::String (removed) + " temporary files of ended processes");
    });

    // Reserving capacity here lets these tables grow up to the reserved sizes later without
    // reallocating.
    loopEntries.reserve (maxLoopNumber);
    appliedLoopStates.reserve (loopTableReserve);
    loopControls.reserve (loopTableReserve);
    lastWindowApplyTimes.reserve (loopTableReserve);
    lastAppliedWindows.reserve (loopTableReserve);
    keyScratch.reserve (loopTableReserve);
    snapshotNodes.prefill();
    appliedStateNodes.prefill();
    reserveModulationState();
    reserveGridState();

    // Room for the engine's longest call before any prepareToPlay; blocks
    // longer than the room run in slices of it.
    for (auto* work : { &blockInputLeft, &blockInputRight, &blockOutputLeft, &blockOutputRight })
        work->reserve (1024);

    // Parameters are added in table order, so the host sees them in the order the table lists
    // them.
    for (const auto& spec : hostParameterTable())
        addLoopParameter (spec.hostIndex, spec.identifier, spec.name, spec.minimum, spec.maximum, spec.step,
                          spec.defaultValue);

    // A provisional 48000 Hz, 1024-frame configuration gives the processor an engine and a first
    // loop before any host call; later calls only take the host's rate through the engineReady
    // branch.
    configureEngine (48000.0, 1024);

    // The control state is marked dirty only when some pending edit was actually applied.
    if (applyPendingControlEdits())
        markControlStateDirty();

    // The grid is claimed from the first prepareToPlay or editor, not here: a
    // host's plug-in scan constructs the processor in a process of its own
    // and quits, and a claim here would point the grid's keys at that
    // process, away from an instance that plays.
    applyControlProfile();
    publishControlState();
    publishLoopState();
    quitOnTerminationSignal();
    logLine ("[lifecycle] processor ctor complete");
}

KELOProcessor::~KELOProcessor()
{
    logLine ("[lifecycle] processor dtor begin");
    // Set before anything else so that requestMicrophonePermission, isTaviRuntimeAllowed and
    // maybeStartTaviRuntime refuse all work from here on.
    shuttingDown = true;

    // The scripting host's worker calls back into this processor, so it is stopped and destroyed
    // while the rest of the processor is still intact.
    if (taviRuntimeHost != nullptr)
    {
        logLine ("[lifecycle] processor dtor stopping tavi runtime host");
        taviRuntimeHost->stop();
        taviRuntimeHost.reset();
    }

    logLine ("[lifecycle] processor dtor complete");
    // The published pointer is cleared before the runtime it points to is destroyed, so a thread
    // that loads it after this store sees null rather than a freed object.
    gridRuntime.store (nullptr, std::memory_order_release);
    monomeRuntime.reset();
    stopGridLoopReserveWorker();
    gridDebugLog.drain(); // what the last blocks left
}

//==============================================================================
bool KELOProcessor::configureEngine (double sampleRate, int maxBlock)
{
    // Configured once; later calls carry the host's rate. The block size
    // limit stays: longer host blocks run in slices of it.
    if (engineReady)
    {
        // The maxBlock argument is ignored on this path; blocks stay limited to the first
        // configuration's size.
        followHostSampleRate (sampleRate);
        retakeEngineRateForEmptyLoops();
        return true;
    }

    // The negated comparison also rejects a NaN rate; engineReady stays false, so a later call can
    // try again.
    if (! (sampleRate > 0.0) || maxBlock < 1)
        return false;

    const ScopedSuspend owner (*this);

    loadMeasurer.reset (sampleRate, maxBlock);

    EngineConfig config;
    config.sampleRate = sampleRate;
    config.maxLoops = maxLoopNumber;
    // Small host blocks are raised to 32 frames: a maxBlock of 16 configures 32.
    config.maxBlockFrames = static_cast<uint32_t> (std::max (maxBlock, 32));
    // On failure engineReady stays false and none of the session state below is touched.
    if (engine.prepare (config) != EngineStatus::ok)
        return false;

    engineSampleRate = sampleRate;
    engineReady = true;
    gridLoopReserve.setWantedFrames (gridLoopBufferFrames (sampleRate));

    clearThresholdArmedMarks();
    appliedStateNodes.clear (appliedLoopStates);
    pendingRecordStarts.clear();
    thresholdRequests.clear();
    hostTransportState.reset();

    globalParameters = GlobalParameters {};

    // Nothing of an earlier grid session survives: no held notes, bindings,
    // tile modes, patterns or menu hold.
    heldGridNotes.clear();
    refreshGridNotesHeldFlag();
    publishLoopHandles();
    clearMonomeEnvelopeBindings();
    {
        const juce::SpinLock::ScopedLockType lock (gridLock);
        gridMenuHold = GridMenuHoldState {};
        for (auto& tile : gridTiles)
            tile.reset();
        for (auto& pattern : gridPatterns)
            resetGridPattern (pattern);
        refreshGridPatternPlayingFlagLocked();
    }
    gridInputPending = false;
    recordChain = RecordChainState {};

    // Frames are the rate times the default allocation seconds, truncated and at least 1: a 60 s
    // allocation at 48000 Hz gives 2,880,000 frames.
    const auto bufferFrames = std::max<uint32_t> (
        static_cast<uint32_t> (sampleRate * loopAllocationSeconds (loopAllocationSecondsDefault)), 1u);
    if (! createLoop (bufferFrames, nullptr, loopAllocationSecondsDefault, defaultWindowStartSeconds, std::nullopt))
        return false;

    // Runs after the first loop exists, because the import targets loopEntries.front().
    runFirstRunImport();

    // Each engine level is mirrored into globalParameters so the stored state matches what the
    // engine was just given.
    engine.setInputDb (-6.0);
    engine.setDryDb (-6.0);
    engine.setWetDb (-6.0);
    engine.setReverbShimmerPercent (0.0);
    globalParameters.inputDb = -6.0;
    globalParameters.dryDb = -6.0;
    globalParameters.wetDb = -6.0;
    globalParameters.reverbShimmerPercent = 0.0;
    globalParameters.rateScaleMode = 0;
    engine.setRecordChainEnabled (false);
    globalParameters.recordChainEnabled = false;
    globalParameters.autoTruncationEnabled = false;
    globalParameters.recordThresholdDb = -120.0;
    liveStateChanged();
    return true;
}

// The embedded recording is imported into the first loop on a standalone
// application's first run; every failure is logged and configuration goes on.
void KELOProcessor::runFirstRunImport()
{
    // An undefined wrapper falls back to the compiled client type, so an early call can still
    // recognise the standalone application.
    const auto resolved = getResolvedWrapperType();
    if (resolved != juce::AudioProcessor::wrapperType_Standalone)
    {
        logLine (juce::String ("[KELO] First-run embedded flute import skipped by startup policy. wrapper=")
                 + wrapperTypeName (wrapperType) + " resolved_wrapper=" + wrapperTypeName (resolved));
        return;
    }

    // A completed marker ends the import here on every later start.
    if (readFirstRunMarker())
    {
        logLine ("[KELO] First-run embedded flute import skipped (already completed).");
        return;
    }

    // A folder that cannot keep the marker would have the recording imported
    // again at every start: the import runs only once the folder has taken a
    // marker that says it is still to be done.
    if (! writeFirstRunMarker (false))
    {
        logLine ("[KELO] First-run embedded flute import skipped: the settings folder cannot keep its marker.");
        return;
    }

    int size = 0;
    const void* data = findEmbeddedResourceByFileName ("flute.wav", size);
    if (data == nullptr || size < 1)
    {
        logLine ("[KELO] First-run embedded flute import missing binary resource: flute.wav");
        return;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (
        std::make_unique<juce::MemoryInputStream> (data, static_cast<size_t> (size), false)));
    if (reader == nullptr)
    {
        logLine ("[KELO] First-run embedded flute import failed: unreadable embedded audio.");
        return;
    }

    // With no loops the target is the invalid handle, and importReaderIntoLoop reports the chosen
    // loop through imported.
    const auto target = loopEntries.empty() ? VoiceHandle::invalid() : loopEntries.front().handle;
    VoiceHandle imported = VoiceHandle::invalid();
    juce::String error;
    if (! importReaderIntoLoop (*reader, target, &imported, nullptr, &error))
    {
        logLine ("[KELO] First-run embedded flute import failed: " + error);
        return;
    }
    // The reader is released as soon as its samples are in the loop.
    reader.reset();

    // The import put the recording 10 s into the buffer: this window starts
    // 5 s into it and lasts 10 s.
    LoopSettings window;
    // The start is the 10 s import offset plus 5 s.
    window.loopStartSeconds = 15.0;
    window.loopLengthSeconds = 10.0;
    juce::String debug;
    if (! applyLoopSettings (imported, window, windowSetBoth, false, &debug))
    {
        logLine ("[KELO] First-run embedded flute import loaded, but loop window set failed: " + debug);
        return;
    }

    logLine ("[KELO] First-run embedded flute import loaded.");
    // The completed marker is written only after the import and the window both succeeded.
    if (! writeFirstRunMarker())
        logLine ("[KELO] First-run embedded flute import loaded but marker write failed; will retry next launch.");
}

int KELOProcessor::getResolvedWrapperType() const noexcept
{
    if (wrapperType != juce::AudioProcessor::wrapperType_Undefined)
        return static_cast<int> (wrapperType);
    return static_cast<int> (juce::PluginHostType::jucePlugInClientCurrentWrapperType);
}

bool KELOProcessor::consumeStartupPresetAutoApply() noexcept
{
    // The exchange makes this one-shot: only the first caller after the flag was raised can get
    // true, and only a standalone application then does.
    if (! startupPresetAutoApplyPending.exchange (false))
        return false;

    const auto resolved = getResolvedWrapperType();
    const bool standalone = resolved == juce::AudioProcessor::wrapperType_Standalone;

    // Logging builds strings that can throw; the catch keeps any exception inside this noexcept
    // function, where it would otherwise end the program.
    try
    {
        logLine (juce::String ("[lifecycle] startup_preset_auto_apply=") + (standalone ? "1" : "0") + " wrapper="
                 + wrapperTypeName (wrapperType) + " resolved_wrapper=" + wrapperTypeName (resolved));
    }
    catch (...)
    {
    }
    return standalone;
}

void KELOProcessor::requestMicrophonePermission()
{
    // Acts at most once, only in the standalone application, and on this path it only logs that
    // the request was skipped.
    if (micPermissionRequested || shuttingDown || wrapperType != juce::AudioProcessor::wrapperType_Standalone)
        return;

    micPermissionRequested = true;
    logLine ("[lifecycle] mic permission request skipped: unsupported platform");
}

void KELOProcessor::ensureMonomeRuntime()
{
    // The host's prepare and the window's creation may come on two threads.
    const std::lock_guard<std::mutex> once (monomeRuntimeLock);
    // Created once under the lock; grid presses are queued to the processor and LED frames are
    // rendered by it.
    if (monomeRuntime == nullptr)
    {
        monomeRuntime = std::make_unique<MonomeRuntime> (
            [this] (unsigned int x, unsigned int y, bool pressed) { queueGridInput (x, y, pressed); },
            [this] (int cols, int rows, std::vector<float>& levels) { renderGridLeds (cols, rows, levels); },
            serialOscServiceAddressFromEnvironment());
        // The release store publishes the fully built runtime to threads that read gridRuntime.
        gridRuntime.store (monomeRuntime.get(), std::memory_order_release);
    }

    // The claim runs on every call, not only on the one that created the runtime.
    monomeRuntime->claimMonomeRuntime();
}

bool KELOProcessor::isTaviRuntimeAllowed() const noexcept
{
    if (shuttingDown || wrapperType == juce::AudioProcessor::wrapperType_Undefined)
        return false;
    if (wrapperType == juce::AudioProcessor::wrapperType_Standalone)
        return true;

    // Outside the standalone application an unset or empty variable refuses the runtime.
    const char* value = std::getenv ("KELO_TAVI_RUNTIME_IN_PLUGIN");
    if (value == nullptr || *value == '\0')
        return false;

    try
    {
        // Trimmed and lower-cased first, so " ON " enables the runtime while "2" does not.
        const auto text = juce::String (value).trim().toLowerCase();
        return text == "1" || text == "true" || text == "yes" || text == "on";
    }
    catch (...)
    {
        return false;
    }
}

void KELOProcessor::maybeStartTaviRuntime()
{
    if (shuttingDown)
    {
        logLine ("[lifecycle] maybeStartTaviRuntime skipped: processor shutting down");
        return;
    }
    if (wrapperType == juce::AudioProcessor::wrapperType_Undefined)
    {
        logLine ("[lifecycle] maybeStartTaviRuntime skipped: wrapper undefined");
        return;
    }
    if (! isTaviRuntimeAllowed())
    {
        logLine (juce::String ("[tavi] runtime start skipped by policy (wrapper=") + wrapperTypeName (wrapperType)
                 + "). " + taviPolicyHint);
        return;
    }

    // The host object is built once and kept; start is requested on every call.
    if (taviRuntimeHost == nullptr)
        taviRuntimeHost = std::make_unique<TaviRuntimeHost> (*this);

    logLine (juce::String ("[lifecycle] maybeStartTaviRuntime start request wrapper=") + wrapperTypeName (wrapperType));
    taviRuntimeHost->start();
}

juce::String KELOProcessor::getTaviWebUiUrl()
{
    // Returns an empty string when the policy refuses the runtime or the host is not running;
    // asking for the address also starts the runtime.
    if (! isTaviRuntimeAllowed())
    {
        logLine (juce::String ("[tavi] runtime web UI unavailable: policy disabled for wrapper=")
                 + wrapperTypeName (wrapperType) + ". " + taviPolicyHint);
        return {};
    }

    maybeStartTaviRuntime();
    if (taviRuntimeHost != nullptr && taviRuntimeHost->isRunning())
        return juce::String (taviRuntimeHost->getWebUiUrl());

    logLine ("[tavi] runtime web UI unavailable: runtime host not running");
    return {};
}

//==============================================================================
void KELOProcessor::releaseResources()
{
    const HostCallScope hostCall (*this, HostCallScope::Kind::release);
    logLine (juce::String ("[lifecycle] releaseResources wrapper=") + wrapperTypeName (wrapperType));
}

juce::AudioProcessorEditor* KELOProcessor::createEditor()
{
    logLine (juce::String ("[lifecycle] createEditor wrapper=") + wrapperTypeName (wrapperType)
             + " shuttingDown=" + (shuttingDown ? "1" : "0"));

    // Opening an editor is what starts the scripting runtime and claims the grid runtime, in this
    // order.
    requestMicrophonePermission();
    maybeStartTaviRuntime();
    ensureMonomeRuntime();

    return new KELOEditor (*this);
}

bool KELOProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // A missing bus counts as disabled, and input must equal output, so only mono to mono or
    // stereo to stereo passes; stereo in with mono out is refused.
    const auto input = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.inputBuses[0];
    const auto output = layouts.outputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.outputBuses[0];

    if (input != output)
        return false;
    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

double KELOProcessor::getCpuLoadPercent() const noexcept
{
    return loadMeasurer.getLoadAsPercentage();
}

} // namespace kelo

// The entry the framework's plug-in clients call. The processor's alignment
// makes this allocation (and its deleting destructor) use a 64-byte boundary;
// when the constructor throws, the storage is freed and the exception passes.
// The log writes whole lines from here on, before any thread of the plug-in
// logs.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The line logger is installed before the processor exists, so every log line from its
    // construction on is whole.
    kelo::installLineLogger();
    return new kelo::KELOProcessor();
}
