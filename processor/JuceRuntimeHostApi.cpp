/*
 * Serves a script's host calls by running each one against the processor and its loop engine, and
 * maps the engine's VoiceHandle loops onto integer loop ids. RuntimeCallGate posts a body to the
 * JUCE message thread and blocks the caller until the body finishes or the gate is cancelled. run
 * wraps every public call in that gate, or calls the body directly when already on the message
 * thread or when no message loop is running. syncLoopIds, which most calls reach through lookUp,
 * gives new handles ids, drops vanished ones and seeds a per-loop cache. applyLoopProperties
 * writes an update to the engine, the loop-control LFO slots and the applied-state patch, in a
 * fixed order.
 */
#include "JuceRuntimeHostApi.h"

#include "KELOProcessor.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>

namespace kelo
{
namespace
{
// The error every call returns once the processor is shutting down or the gate has been cancelled.
constexpr char engineUnavailable[] = "engine_unavailable";

// Success is the default HostResult; only a status other than ok sets ok to false and fills in its
// text.
tavi::HostResult statusResult (EngineStatus status)
{
    tavi::HostResult result;
    if (status != EngineStatus::ok)
    {
        result.ok = false;
        result.error = engineStatusText (status);
    }
    return result;
}

tavi::HostResult failure (const char* text) { return { false, text }; }

// The script's LFO groups and the loop-control slots they drive.
struct LfoGroup
{
    // The index into LoopControls::lfos that this group writes.
    size_t slot;
    // Pointers to members let one applyGroup body serve every group: these four pick the group's
    // optional fields in an update, and the four below pick the matching cached values.
    std::optional<double> tavi::LoopPropertyUpdate::*period;
    std::optional<double> tavi::LoopPropertyUpdate::*min;
    std::optional<double> tavi::LoopPropertyUpdate::*max;
    std::optional<bool> tavi::LoopPropertyUpdate::*active;
    double JuceRuntimeHostApi::CachedLoopProperties::*cachedPeriod;
    double JuceRuntimeHostApi::CachedLoopProperties::*cachedMin;
    double JuceRuntimeHostApi::CachedLoopProperties::*cachedMax;
    bool JuceRuntimeHostApi::CachedLoopProperties::*cachedActive;

    // A group counts as named when the update sets any of its four fields; only named groups are
    // applied, and only they require published controls.
    bool isNamed (const tavi::LoopPropertyUpdate& u) const { return (u.*period) || (u.*min) || (u.*max) || (u.*active); }
};

using Update = tavi::LoopPropertyUpdate;
using Cached = JuceRuntimeHostApi::CachedLoopProperties;
// Pastes a group's prefix into its eight member names, so pan yields pan_lfo_period, pan_lfo_min,
// and so on.
#define KELO_LFO_GROUP(slot, name)                                                                          \
    LfoGroup { slot, &Update::name##_lfo_period, &Update::name##_lfo_min, &Update::name##_lfo_max,          \
               &Update::name##_lfo_active, &Cached::name##_lfo_period, &Cached::name##_lfo_min,             \
               &Cached::name##_lfo_max, &Cached::name##_lfo_active }
// In the order they are applied; the rate group comes after the rate itself.
const LfoGroup panGroup = KELO_LFO_GROUP (0, pan);
const LfoGroup dbGroup = KELO_LFO_GROUP (1, db);
const LfoGroup lengthGroup = KELO_LFO_GROUP (4, length);
const LfoGroup startGroup = KELO_LFO_GROUP (5, start);
const LfoGroup rateGroup = KELO_LFO_GROUP (6, rate);
#undef KELO_LFO_GROUP
// syncLoopIds walks this list to seed the cache from published controls; applyLoopProperties uses
// it only to ask whether any group is named.
const LfoGroup* const allGroups[] = { &panGroup, &dbGroup, &lengthGroup, &startGroup, &rateGroup };

// One engine-wide value: where it sits in an update, where it is cached, and the LoopEngine setter
// that applies it.
struct EngineField
{
    std::optional<double> tavi::EnginePropertyUpdate::*value;
    double tavi::EngineState::*cached;
    EngineStatus (LoopEngine::*setter) (double) noexcept;
};

#define KELO_ENGINE_FIELD(name, setter) EngineField { &tavi::EnginePropertyUpdate::name, &tavi::EngineState::name, &LoopEngine::setter }
// setEngineProperties applies these in this order and stops at the first failing setter; each
// entry's index is its flag in engineFieldSet.
const EngineField engineFields[] = {
    KELO_ENGINE_FIELD (in_db, setInputDb),
    KELO_ENGINE_FIELD (dry_db, setDryDb),
    KELO_ENGINE_FIELD (wet_db, setWetDb),
    KELO_ENGINE_FIELD (in_db_slew, setInputRampSeconds),
    KELO_ENGINE_FIELD (dry_db_slew, setDryRampSeconds),
    KELO_ENGINE_FIELD (wet_db_slew, setWetRampSeconds),
    KELO_ENGINE_FIELD (rv_predelay, setReverbPredelayMs),
    KELO_ENGINE_FIELD (rv_predelay_slew, setReverbPredelayRampSeconds),
    KELO_ENGINE_FIELD (rv_in, setReverbInputAmountPercent),
    KELO_ENGINE_FIELD (rv_in_slew, setReverbInputAmountRampSeconds),
    KELO_ENGINE_FIELD (rv_lpf, setReverbInputLowpassHz),
    KELO_ENGINE_FIELD (rv_lpf_slew, setReverbInputLowpassRampSeconds),
    KELO_ENGINE_FIELD (rv_hpf, setReverbInputHighpassHz),
    KELO_ENGINE_FIELD (rv_hpf_slew, setReverbInputHighpassRampSeconds),
    KELO_ENGINE_FIELD (rv_damp, setReverbDampingHz),
    KELO_ENGINE_FIELD (rv_damp_slew, setReverbDampingRampSeconds),
    KELO_ENGINE_FIELD (rv_mod_freq, setReverbModFrequencyHz),
    KELO_ENGINE_FIELD (rv_mod_freq_slew, setReverbModFrequencyRampSeconds),
    KELO_ENGINE_FIELD (rv_mod_depth, setReverbModDepthMs),
    KELO_ENGINE_FIELD (rv_mod_depth_slew, setReverbModDepthRampSeconds),
    KELO_ENGINE_FIELD (rv_shimmer, setReverbShimmerPercent),
    KELO_ENGINE_FIELD (rv_shimmer_slew, setReverbShimmerRampSeconds),
};
// Ensures every entry has its own flag.
static_assert (std::size (engineFields) <= 32, "JuceRuntimeHostApi::engineFieldSet holds a flag per engine field");

#undef KELO_ENGINE_FIELD
} // namespace

//==============================================================================
bool RuntimeCallGate::runOnMessageThread (std::function<void()> body)
{
    struct Pending
    {
        bool started = false;
        bool done = false;
    };
    // Shared by the waiter and the posted lambda, so the flags outlive whichever side finishes
    // first.
    auto pending = std::make_shared<Pending>();
    // The lambda holds its own reference to the gate, because the queued call can run after the
    // caller has returned. shared_from_this needs the gate to be owned by a shared_ptr, as the
    // constructor below arranges.
    auto self = shared_from_this();
    // A cancelled gate posts nothing and reports that the body did not run.
    if (isCancelled())
        return false;

    // The body refers to the caller's stack: it only runs while the caller
    // still waits, which a cancel before the start ends.
    const bool posted = juce::MessageManager::callAsync ([self, pending, body = std::move (body)]
    {
        {
            // The cancel check and the start flag sit under one lock, so either the body starts
            // and the waiter waits for done, or the cancel wins and the body never touches the
            // caller's stack.
            const std::lock_guard<std::mutex> lock (self->mutex);
            if (self->cancelled)
                return;
            pending->started = true;
        }
        // Exceptions are swallowed so done is still set and the waiter is woken; the caller then
        // keeps whatever result it held before the body ran.
        try
        {
            body();
        }
        catch (...)
        {
        }
        {
            const std::lock_guard<std::mutex> lock (self->mutex);
            pending->done = true;
        }
        self->condition.notify_all();
    });
    // If callAsync fails to post, nothing would ever set done, so there is no wait.
    if (! posted)
        return false;

    std::unique_lock<std::mutex> lock (mutex);
    // Ends when the body finishes, or when a cancel arrives before the body started. Once the body
    // has started, a cancel no longer ends the wait, because the body still uses the caller's
    // stack.
    condition.wait (lock, [&] { return pending->done || (cancelled && ! pending->started); });
    // False means the body never ran.
    return pending->done;
}

void RuntimeCallGate::cancel()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        cancelled = true;
    }
    // Wakes every waiter, so those whose body has not yet started return false.
    condition.notify_all();
}

bool RuntimeCallGate::isCancelled() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return cancelled;
}

//==============================================================================
JuceRuntimeHostApi::JuceRuntimeHostApi (KELOProcessor& owner, std::shared_ptr<RuntimeCallGate> callGate)
    : processor (owner), gate (callGate != nullptr ? std::move (callGate) : std::make_shared<RuntimeCallGate>())
{
}

template <typename Result, typename Body>
Result JuceRuntimeHostApi::run (Body&& body)
{
    // The reply for a call refused because of shutdown or cancellation, prepared once for every
    // exit below.
    Result unavailable {};
    unavailable.ok = false;
    unavailable.error = engineUnavailable;
    if (processor.isShuttingDown() || gate->isCancelled())
        return unavailable;

    Result result {};
    auto carryOut = [&]
    {
        // Shutdown is checked again when the body runs, because it may have begun while the call
        // sat in the message queue.
        result = processor.isShuttingDown() ? unavailable : body();
    };

    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    // Off the message thread, with a message loop that has not been told to stop, the body is
    // posted and the caller blocks. On the message thread, posting and then waiting would block
    // the very thread that must run the body, so the body runs inline.
    if (manager != nullptr && ! manager->isThisTheMessageThread() && ! manager->hasStopMessageBeenSent())
    {
        if (gate->runOnMessageThread (carryOut))
            return result;
        // The body did not run: the caller gets engine_unavailable when cancellation or shutdown
        // caused that, and otherwise (the post failed) a default Result.
        return gate->isCancelled() || processor.isShuttingDown() ? unavailable : Result {};
    }

    carryOut();
    return result;
}

void JuceRuntimeHostApi::syncLoopIds()
{
    // During shutdown the three maps are emptied and the processor is not queried, so every later
    // lookup fails.
    if (processor.isShuttingDown())
    {
        loopIdToHandle.clear();
        handleToLoopId.clear();
        loopProperties.clear();
        return;
    }

    const auto handles = processor.getLoopHandles();
    auto& engine = processor.getEngine();
    for (const auto& h : handles)
    {
        // A known handle keeps its id and its cache; only new handles are recorded.
        if (handleToLoopId.count (h.toBits()) != 0)
            continue;

        // Each new handle takes the next number from nextLoopId.
        const auto id = static_cast<std::int32_t> (nextLoopId++);
        handleToLoopId[h.toBits()] = id;
        loopIdToHandle[id] = h;

        // The cache is seeded from the engine status, then from the applied state, then from the
        // published controls. Later sources overwrite earlier ones, so rate and rv_send come from
        // the controls whenever those exist.
        CachedLoopProperties record;
        const auto status = engine.getLoopStatus (h);
        if (status.status == EngineStatus::ok)
        {
            record.seconds = status.windowLengthSeconds;
            record.alloc_seconds = status.bufferSeconds;
            record.rate = status.activeHeadRate;
        }
        if (const auto applied = processor.getAppliedLoopState (h))
            record.rv_send = applied->sendBus1;
        if (const auto controls = processor.getPublishedLoopControls (h))
        {
            record.rate = controls->settings.playbackRate;
            record.rv_send = controls->settings.sendBus1;
            for (const auto* g : allGroups)
            {
                const auto& slot = controls->lfos[g->slot];
                record.*(g->cachedPeriod) = slot.period;
                record.*(g->cachedMin) = slot.min;
                record.*(g->cachedMax) = slot.max;
                record.*(g->cachedActive) = slot.enabled;
            }
        }
        loopProperties[id] = record;
    }

    // The second pass removes, from all three maps, every id whose handle is no longer in the
    // processor's list.
    for (auto it = loopIdToHandle.begin(); it != loopIdToHandle.end();)
    {
        const auto live = std::find (handles.begin(), handles.end(), it->second) != handles.end();
        if (live)
        {
            ++it;
            continue;
        }
        handleToLoopId.erase (it->second.toBits());
        loopProperties.erase (it->first);
        it = loopIdToHandle.erase (it);
    }
}

// Syncs first so loops added or removed elsewhere are seen. The returned pointer points into
// loopIdToHandle, and callers copy the handle before calling anything that syncs again.
const VoiceHandle* JuceRuntimeHostApi::lookUp (std::int32_t loopId)
{
    syncLoopIds();
    const auto it = loopIdToHandle.find (loopId);
    return it != loopIdToHandle.end() ? &it->second : nullptr;
}

//==============================================================================
tavi::HostIdResult JuceRuntimeHostApi::createLoop (const tavi::LoopCreateOptions& options)
{
    return run<tavi::HostIdResult> ([&]() -> tavi::HostIdResult
    {
        // Syncing before adding leaves the new handle as the only unknown one for the next sync to
        // map.
        syncLoopIds();
        const auto handle = processor.addLoop();
        if (! handle)
            return { false, 0, "create_loop_failed" };
        // The new loop gets its id from this second sync.
        syncLoopIds();
        const auto mapped = handleToLoopId.find (handle->toBits());
        if (mapped == handleToLoopId.end())
            return { false, 0, "failed_to_map_loop_id" };
        const auto id = mapped->second;

        tavi::LoopPropertyUpdate update;
        update.seconds = options.seconds;
        update.fade = options.fade;
        update.pre = options.pre;
        update.pre_slew = options.pre_slew;
        update.rec = options.rec;
        update.rec_slew = options.rec_slew;
        update.db = options.db;
        update.db_slew = options.db_slew;
        update.pan = options.pan;
        update.pan_slew = options.pan_slew;
        update.rv_send = options.rv_send;
        update.rate = options.rate;
        // Only what differs from a group's defaults names the group.
#define KELO_LFO_OPTIONS(name, rangeDefault)                                                  \
        if (options.name##_lfo_period != 2.0) update.name##_lfo_period = options.name##_lfo_period; \
        if (options.name##_lfo_min != rangeDefault) update.name##_lfo_min = options.name##_lfo_min;  \
        if (options.name##_lfo_max != rangeDefault) update.name##_lfo_max = options.name##_lfo_max;  \
        if (options.name##_lfo_active) update.name##_lfo_active = true;
        // An LFO option names its group only when it differs from the group's default (period 2;
        // range 0, or 1 for rate) or when active is true. So a loop created with defaults leaves
        // its controls untouched and does not need published controls.
        KELO_LFO_OPTIONS (pan, 0.0)
        KELO_LFO_OPTIONS (db, 0.0)
        KELO_LFO_OPTIONS (length, 0.0)
        KELO_LFO_OPTIONS (start, 0.0)
        KELO_LFO_OPTIONS (rate, 1.0)
#undef KELO_LFO_OPTIONS

        const auto applied = applyLoopProperties (*handle, id, update);
        // A loop whose properties fail is not removed here; the error is returned with id 0.
        if (! applied.ok)
            return { false, 0, applied.error };
        return { true, id, {} };
    });
}

tavi::HostIdResult JuceRuntimeHostApi::duplicateLoop (std::int32_t loopId)
{
    return run<tavi::HostIdResult> ([&]() -> tavi::HostIdResult
    {
        const auto* found = lookUp (loopId);
        if (found == nullptr)
            return { false, 0, tavi::invalidLoopIdError };
        // Copied before anything that syncs the id maps.
        const auto source = *found;
        const auto copy = processor.duplicateLoop (source);
        if (! copy)
            return { false, 0, "duplicate_loop_failed" };
        syncLoopIds();
        const auto mapped = handleToLoopId.find (copy->toBits());
        if (mapped == handleToLoopId.end())
            return { false, 0, "failed_to_map_loop_id" };
        const auto id = mapped->second;

        // The copy starts with the source's cached values, then takes the source's controls and
        // the engine's actual length and buffer size for itself.
        if (const auto record = loopProperties.find (loopId); record != loopProperties.end())
            loopProperties[id] = record->second;
        if (const auto controls = processor.getPublishedLoopControls (source))
            processor.setLoopControls (*copy, *controls);
        const auto status = processor.getEngine().getLoopStatus (*copy);
        if (status.status == EngineStatus::ok)
        {
            loopProperties[id].seconds = status.windowLengthSeconds;
            loopProperties[id].alloc_seconds = status.bufferSeconds;
        }
        return { true, id, {} };
    });
}

tavi::HostResult JuceRuntimeHostApi::deleteLoop (std::int32_t loopId)
{
    return run<tavi::HostResult> ([&]() -> tavi::HostResult
    {
        const auto* found = lookUp (loopId);
        if (found == nullptr)
            return failure (tavi::invalidLoopIdError);
        const auto handle = *found;
        if (! processor.removeLoop (handle))
            return failure ("delete_loop_failed");
        // Synced at once so the deleted id stops resolving.
        syncLoopIds();
        return {};
    });
}

tavi::HostResult JuceRuntimeHostApi::clearLoop (std::int32_t loopId)
{
    return run<tavi::HostResult> ([&]() -> tavi::HostResult
    {
        const auto* found = lookUp (loopId);
        if (found == nullptr)
            return failure (tavi::invalidLoopIdError);
        // In the block, as the window's clear: the sound goes on. The loop
        // keeps playing and recording as it did.
        return statusResult (processor.clearLoopAudio (*found, KELOProcessor::ClearTransport::keep));
    });
}

tavi::HostLoopListResult JuceRuntimeHostApi::listLoops()
{
    return run<tavi::HostLoopListResult> ([&]() -> tavi::HostLoopListResult
    {
        syncLoopIds();
        tavi::HostLoopListResult result;
        result.ok = true;
        for (const auto& entry : loopIdToHandle)
            result.loopIds.push_back (entry.first);
        // Sorted, so ids come out in ascending order whatever the map's order.
        std::sort (result.loopIds.begin(), result.loopIds.end());
        return result;
    });
}

tavi::HostResult JuceRuntimeHostApi::setLoopProperties (std::int32_t loopId, const tavi::LoopPropertyUpdate& update)
{
    return run<tavi::HostResult> ([&]() -> tavi::HostResult
    {
        const auto* found = lookUp (loopId);
        if (found == nullptr)
            return failure (tavi::invalidLoopIdError);
        return applyLoopProperties (*found, loopId, update);
    });
}

tavi::HostLoopStateResult JuceRuntimeHostApi::getLoop (std::int32_t loopId)
{
    return run<tavi::HostLoopStateResult> ([&]() -> tavi::HostLoopStateResult
    {
        tavi::HostLoopStateResult result;
        const auto* found = lookUp (loopId);
        if (found == nullptr)
        {
            result.error = tavi::invalidLoopIdError;
            return result;
        }
        const auto status = processor.getEngine().getLoopStatus (*found);
        if (status.status != EngineStatus::ok)
        {
            result.error = engineStatusText (status.status);
            return result;
        }

        // operator[] creates a default record if one is missing. Length and allocation are
        // refreshed from the engine on every read; everything else comes from the cache.
        auto& record = loopProperties[loopId];
        record.seconds = status.windowLengthSeconds;
        record.alloc_seconds = status.bufferSeconds;

        auto& state = result.state;
        state.loop_id = loopId;
        state.playing = status.isPlaying != 0;
        state.recording = status.isRecording != 0;
        state.pos_norm = status.windowPhase;
        // Phase 0.25 of a 4 s window gives a position of 1 s.
        state.pos = status.windowPhase * status.windowLengthSeconds;
        state.seconds = record.seconds;
        state.alloc_seconds = record.alloc_seconds;
// Copies each cached per-loop field named in TAVI_LOOP_VALUE_FIELDS into the returned state.
#define KELO_COPY_CACHED(type, name, initial) state.name = record.name;
        TAVI_LOOP_VALUE_FIELDS (KELO_COPY_CACHED)
#undef KELO_COPY_CACHED
        result.ok = true;
        return result;
    });
}

tavi::HostResult JuceRuntimeHostApi::recordLoop (std::int32_t loopId, bool enable)
{
    return run<tavi::HostResult> ([&]() -> tavi::HostResult
    {
        const auto* found = lookUp (loopId);
        if (found == nullptr)
            return failure (tavi::invalidLoopIdError);
        const bool done = enable ? processor.beginLoopRecording (*found) : processor.stopLoopRecording (*found);
        return done ? tavi::HostResult {} : failure ("record_command_failed");
    });
}

tavi::HostResult JuceRuntimeHostApi::playLoop (std::int32_t loopId, bool enable)
{
    return run<tavi::HostResult> ([&]() -> tavi::HostResult
    {
        const auto* found = lookUp (loopId);
        if (found == nullptr)
            return failure (tavi::invalidLoopIdError);
        // Play and stop both reach the engine as record commands.
        const auto kind = enable ? RecordCommandKind::play : RecordCommandKind::stop;
        return statusResult (processor.getEngine().recordCommand (*found, static_cast<uint8_t> (kind)));
    });
}

tavi::HostResult JuceRuntimeHostApi::jumpLoop (std::int32_t loopId, double seconds)
{
    return run<tavi::HostResult> ([&]() -> tavi::HostResult
    {
        const auto* found = lookUp (loopId);
        if (found == nullptr)
            return failure (tavi::invalidLoopIdError);
        auto& engine = processor.getEngine();
        const auto status = engine.getLoopStatus (*found);
        if (status.status != EngineStatus::ok)
            return statusResult (status.status);
        const double length = status.windowLengthSeconds;
        // Written as a negation so that a NaN length also fails.
        if (! (length > 0.0))
            return statusResult (EngineStatus::invalidState);

        // Wraps into 0..1: 5 s on a 4 s window gives 0.25, and -1 s gives -0.25 + 1 = 0.75. A
        // non-finite quotient jumps to 0.
        const double q = seconds / length;
        double fraction = 0.0;
        if (std::isfinite (q))
        {
            fraction = std::fmod (q, 1.0);
            if (fraction < 0.0)
                fraction += 1.0;
        }
        return statusResult (engine.jumpToWindowFraction (*found, fraction));
    });
}

tavi::HostResult JuceRuntimeHostApi::jumpLoopN (std::int32_t loopId, double normalized)
{
    return run<tavi::HostResult> ([&]() -> tavi::HostResult
    {
        const auto* found = lookUp (loopId);
        if (found == nullptr)
            return failure (tavi::invalidLoopIdError);
        // The normalised position reaches the engine as given, without wrapping.
        return statusResult (processor.getEngine().jumpToWindowFraction (*found, normalized));
    });
}

tavi::HostNumberResult JuceRuntimeHostApi::setTempo (double bpm)
{
    return run<tavi::HostNumberResult> ([&]() -> tavi::HostNumberResult
    {
        // NaN fails this test too.
        if (! (bpm > 0.0))
            return { false, 0.0, tavi::bpmMustBePositiveError };
        // Only stored: getTempo and getEngineState report this value.
        tempo = bpm;
        engineCache.bpm = bpm;
        return { true, bpm, {} };
    });
}

tavi::HostNumberResult JuceRuntimeHostApi::getTempo()
{
    return run<tavi::HostNumberResult> ([&]() -> tavi::HostNumberResult { return { true, tempo, {} }; });
}

tavi::HostResult JuceRuntimeHostApi::setEngineProperties (const tavi::EnginePropertyUpdate& update)
{
    return run<tavi::HostResult> ([&]() -> tavi::HostResult
    {
        auto& engine = processor.getEngine();
        // Applies each field the update sets, in table order. The first failing setter ends the
        // call: earlier fields stay applied, later ones are skipped, and no patch reaches the
        // processor.
        for (size_t i = 0; i < std::size (engineFields); ++i)
        {
            const auto& field = engineFields[i];
            const auto& value = update.*(field.value);
            if (! value)
                continue;
            const auto status = (engine.*(field.setter)) (*value);
            if (status != EngineStatus::ok)
                return statusResult (status);
            // Cached and flagged only once the engine has accepted the value.
            engineCache.*(field.cached) = *value;
            engineFieldSet[i] = true;
        }

        // The processor gets the cached values that scripts have set; a value
        // no script has set yet keeps the processor's own (sending the
        // cache's 0 would, say, close the reverb's input low-pass at 0 Hz).
        auto setByScript = [this] (double tavi::EngineState::*member) -> std::optional<double>
        {
            for (size_t i = 0; i < std::size (engineFields); ++i)
                if (engineFields[i].cached == member && engineFieldSet[i])
                    return engineCache.*member;
            return std::nullopt;
        };

        // Only levels and reverb values go into the patch; ramp times reach the engine through the
        // setters above but are not patched here.
        GlobalSettingsPatch patch;
        patch.inputDb = setByScript (&tavi::EngineState::in_db);
        patch.dryDb = setByScript (&tavi::EngineState::dry_db);
        patch.wetDb = setByScript (&tavi::EngineState::wet_db);
        patch.reverbPredelayMs = setByScript (&tavi::EngineState::rv_predelay);
        patch.reverbInputAmountPercent = setByScript (&tavi::EngineState::rv_in);
        patch.reverbInputLowpassHz = setByScript (&tavi::EngineState::rv_lpf);
        patch.reverbInputHighpassHz = setByScript (&tavi::EngineState::rv_hpf);
        patch.reverbDampingHz = setByScript (&tavi::EngineState::rv_damp);
        patch.reverbModFrequencyHz = setByScript (&tavi::EngineState::rv_mod_freq);
        patch.reverbModDepthMs = setByScript (&tavi::EngineState::rv_mod_depth);
        patch.reverbShimmerPercent = setByScript (&tavi::EngineState::rv_shimmer);
        processor.applyGlobalSettingsPatch (patch);
        return {};
    });
}

tavi::HostEngineStateResult JuceRuntimeHostApi::getEngineState()
{
    return run<tavi::HostEngineStateResult> ([&]() -> tavi::HostEngineStateResult
    {
        tavi::HostEngineStateResult result;
        result.ok = true;
        result.state = engineCache;
        // The tempo overrides the cached bpm, and any level the engine reads back successfully
        // overrides the cached dB value.
        result.state.bpm = tempo;
        auto& engine = processor.getEngine();
        if (const auto level = engine.getInputDb(); level.status == EngineStatus::ok)
            result.state.in_db = level.value;
        if (const auto level = engine.getDryDb(); level.status == EngineStatus::ok)
            result.state.dry_db = level.value;
        if (const auto level = engine.getWetDb(); level.status == EngineStatus::ok)
            result.state.wet_db = level.value;
        return result;
    });
}

//==============================================================================
tavi::HostResult JuceRuntimeHostApi::applyLoopProperties (VoiceHandle handle, std::int32_t loopId,
                                                          const tavi::LoopPropertyUpdate& update)
{
    // Creates the cache record when it is absent. Every field in it reaches the applied-state
    // patch at the end, so unchanged values are sent again from the cache.
    auto& record = loopProperties[loopId];

    bool anyGroup = false;
    for (const auto* g : allGroups)
        anyGroup = anyGroup || g->isNamed (update);

    std::optional<LoopControls> controls;
    // Controls are fetched only when the update touches them. Without a named group, missing
    // controls are tolerated, and rate and send then skip the controls.
    if (update.rate || update.rv_send || anyGroup)
        controls = processor.getPublishedLoopControls (handle);
    if (! controls && anyGroup)
        return failure ("loop_control_state_unavailable");

    auto& engine = processor.getEngine();
    bool controlsChanged = false;

// Returns from the whole method at the first failing engine call: values applied before it stay in
// place, and neither controls nor the patch are sent.
#define KELO_TRY(call)                                   \
    if (const auto status = (call); status != EngineStatus::ok) \
        return statusResult (status);

    if (update.seconds)
    {
        KELO_TRY (engine.setLoopLengthSeconds (handle, *update.seconds))
        record.seconds = *update.seconds;
    }
    if (update.fade)
    {
        // The fade time also sets the post-roll to the same number of seconds.
        KELO_TRY (engine.setFadeTimeSeconds (handle, *update.fade))
        KELO_TRY (engine.setPostRollSeconds (handle, *update.fade))
        record.fade = *update.fade;
    }
    if (update.pre)
    {
        KELO_TRY (engine.setBufferKeepGain (handle, *update.pre))
        record.pre = *update.pre;
    }
    if (update.pre_slew)
    {
        KELO_TRY (engine.setBufferKeepGainRampSeconds (handle, *update.pre_slew))
        record.pre_slew = *update.pre_slew;
    }
    if (update.rec)
    {
        KELO_TRY (engine.setInputWriteGain (handle, *update.rec))
        record.rec = *update.rec;
    }
    if (update.rec_slew)
    {
        KELO_TRY (engine.setInputWriteGainRampSeconds (handle, *update.rec_slew))
        record.rec_slew = *update.rec_slew;
    }
    if (update.db)
    {
        // Cached after clamping and before the engine call; the stored db_slew serves as the ramp.
        record.db = clampVolumeDb (*update.db);
        KELO_TRY (engine.setVolumeDb (handle, volumeDbOrSilence (record.db), record.db_slew))
    }
    if (update.db_slew)
    {
        record.db_slew = *update.db_slew;
        // A new ramp alone sends the cached level again with it. With both db and db_slew set, the
        // level goes first with the old ramp, then again with the new one.
        KELO_TRY (engine.setVolumeDb (handle, volumeDbOrSilence (record.db), *update.db_slew))
    }
    if (update.pan)
    {
        // The pan is cached only after the engine accepts it; the cached pan_slew serves as the
        // ramp.
        KELO_TRY (engine.setPan (handle, *update.pan, record.pan_slew))
        record.pan = *update.pan;
    }
    if (update.pan_slew)
    {
        record.pan_slew = *update.pan_slew;
        KELO_TRY (engine.setPan (handle, record.pan, *update.pan_slew))
    }
    if (update.rv_send)
    {
        KELO_TRY (engine.setReverbSend (handle, *update.rv_send))
        record.rv_send = *update.rv_send;
        if (controls)
        {
            controls->settings.sendBus1 = *update.rv_send;
            controlsChanged = true;
        }
    }

    // Runs only for named groups, and controls always holds a value then, because a named group
    // without controls returned early above.
    const auto applyGroup = [&] (const LfoGroup& g)
    {
        if (! g.isNamed (update))
            return;
        auto& slot = controls->lfos[g.slot];
        if (update.*(g.period))
            slot.period = record.*(g.cachedPeriod) = *(update.*(g.period));
        // Unset ends of the start range come from the cache, and the ends are swapped into order.
        // They are then clamped to the engine's recorded extent when it reports a valid one: min 3
        // and max 1 on an extent of 0..2 give 1..2.
        if (&g == &startGroup)
        {
            // The start range is kept in order and inside the recorded extent.
            double lo = update.*(g.min) ? *(update.*(g.min)) : record.*(g.cachedMin);
            double hi = update.*(g.max) ? *(update.*(g.max)) : record.*(g.cachedMax);
            if (lo > hi)
                std::swap (lo, hi);
            const auto status = engine.getLoopStatus (handle);
            if (status.status == EngineStatus::ok && std::isfinite (status.extentStartSeconds)
                && std::isfinite (status.extentEndSeconds) && status.extentEndSeconds > status.extentStartSeconds)
            {
                lo = std::clamp (lo, status.extentStartSeconds, status.extentEndSeconds);
                hi = std::clamp (hi, status.extentStartSeconds, status.extentEndSeconds);
            }
            slot.min = record.*(g.cachedMin) = lo;
            slot.max = record.*(g.cachedMax) = hi;
        }
        else
        {
            if (update.*(g.min))
                slot.min = record.*(g.cachedMin) = *(update.*(g.min));
            if (update.*(g.max))
                slot.max = record.*(g.cachedMax) = *(update.*(g.max));
        }
        if (update.*(g.active))
            slot.enabled = record.*(g.cachedActive) = *(update.*(g.active));
        // Every applied group marks its slot initialized and flags the controls for publishing.
        slot.initialized = true;
        controlsChanged = true;
    };

    applyGroup (panGroup);
    applyGroup (dbGroup);
    applyGroup (lengthGroup);
    applyGroup (startGroup);
    // The base rate goes to the engine and the controls before the rate group is applied, in the
    // order the group list names.
    if (update.rate)
    {
        KELO_TRY (engine.setPlaybackRate (handle, *update.rate))
        record.rate = *update.rate;
        if (controls)
        {
            controls->settings.playbackRate = *update.rate;
            controlsChanged = true;
        }
    }
    applyGroup (rateGroup);
#undef KELO_TRY

    if (controlsChanged)
    {
        // Controls are published once for the whole update, with needsApply set.
        controls->needsApply = true;
        processor.setLoopControls (handle, *controls);
    }

    // The processor's applied state receives every cached value, changed or not.
    LoopStatePatch patch;
    patch.pan = record.pan;
    patch.panRampSeconds = record.pan_slew;
    patch.volumeDb = record.db;
    patch.volumeRampSeconds = record.db_slew;
    patch.inputWriteGain = record.rec;
    patch.bufferKeepGain = record.pre;
    patch.loopLengthSeconds = record.seconds;
    patch.playbackRate = record.rate;
    patch.fadeTimeSeconds = record.fade;
    patch.sendBus1 = record.rv_send;
    processor.patchAppliedLoopState (handle, patch);
    return {};
}

} // namespace kelo
