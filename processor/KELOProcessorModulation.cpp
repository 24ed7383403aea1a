// The per-block control update after the mailbox: grid edits, the LFOs of
// every loop and of the global parameters, and the window pacing of the
// control profile. Everything here runs on the audio thread inside the
// block's control section: no allocation once warm, no lock but a try of the
// grid edit queue's, no logging.

#include "KELOProcessor.h"

#include "Modulation.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

namespace kelo
{
namespace
{

constexpr double neverAppliedSeconds = -1e12;
constexpr double windowEpsilon = 1e-6;

constexpr ParameterId panId = 0, volumeId = 1, lengthId = 4, startId = 5, rateId = 6;

// Ids an LFO never drives: the tape stop mode and the switches.
constexpr bool isLfoDrivenLoopParameter (ParameterId id) noexcept
{
    return id < loopParameterCount && id != 9 && (id < 24 || id > 27);
}

// The global LFO ids and the patch field each one writes.
struct GlobalLfoTarget
{
    ParameterId id;
    std::optional<double> GlobalSettingsPatch::*field;
};

constexpr GlobalLfoTarget globalLfoTargets[] = {
    { 50, &GlobalSettingsPatch::recordThresholdDb },
    { 51, &GlobalSettingsPatch::quantizeBpm },
    { 52, &GlobalSettingsPatch::inputDb },
    { 53, &GlobalSettingsPatch::dryDb },
    { 54, &GlobalSettingsPatch::wetDb },
    { 55, &GlobalSettingsPatch::reverbPredelayMs },
    { 56, &GlobalSettingsPatch::reverbInputAmountPercent },
    { 57, &GlobalSettingsPatch::reverbInputLowpassHz },
    { 58, &GlobalSettingsPatch::reverbInputHighpassHz },
    { 59, &GlobalSettingsPatch::reverbDampingHz },
    { 60, &GlobalSettingsPatch::reverbModFrequencyHz },
    { 61, &GlobalSettingsPatch::reverbModDepthMs },
    { 65, &GlobalSettingsPatch::reverbShimmerPercent },
};

uint32_t windowModeOf (const LoopControls& controls) noexcept
{
    return (controls.startChanged ? windowSetStart : windowKeep) | (controls.lengthChanged ? windowSetLength : windowKeep);
}

} // namespace

double KELOProcessor::systemClockSeconds() noexcept
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

KELOProcessor::WindowPacing KELOProcessor::windowPacingFor (ControlProfile profile) noexcept
{
    switch (profile)
    {
        case ControlProfile::Smooth: return { 0.0625, 1024.0 };
        case ControlProfile::LowCpu: return { 0.25, 4096.0 };
        case ControlProfile::Default: break;
    }
    return { 0.125, 2048.0 };
}

// Room for every loop's window entries and a full grid edit queue, so the
// audio thread fills them without allocating.
void KELOProcessor::reserveModulationState()
{
    deferredGridLoopEdits.reserve (maxQueuedGridLoopEdits);
    takenGridLoopEdits.reserve (maxQueuedGridLoopEdits);

    std::unordered_map<uint64_t, double, LoopKeyHash> times;
    std::unordered_map<uint64_t, WindowSpan, LoopKeyHash> spans;
    for (uint64_t key = 0; key < static_cast<uint64_t> (maxLoopNumber); ++key)
    {
        times.emplace (key, 0.0);
        spans.emplace (key, WindowSpan {});
    }
    windowTimeNodes.clear (times);
    windowSpanNodes.clear (spans);

    // A node for every loop's live control record, so the block that first
    // takes a new loop's record from the mailbox finds one at hand.
    LoopControlsMap records;
    for (uint64_t key = 0; key < static_cast<uint64_t> (maxLoopNumber); ++key)
        records.emplace (key, LoopControls {});
    loopControlNodes.clear (records);
}

//==============================================================================
void KELOProcessor::setLoopSettingByParameterId (VoiceHandle loop, LoopControls& controls, ParameterId id,
                                                 double value) const noexcept
{
    if (! isLfoDrivenLoopParameter (id))
        return;

    if (id == 12)
    {
        controls.settings.tapeBassFrequencyHz = value; // an LFO swings in hertz, not in notes
        return;
    }

    LoopSettingTarget target { loop, controls.settings };
    setLoopSettingFromHost (target, id, value);
    controls.lengthChanged = controls.lengthChanged || target.lengthChanged;
    controls.startChanged = controls.startChanged || target.startChanged;
}

//==============================================================================
// Grid edits.

// The newest 256 edits wait; a full ring drops its oldest. On the audio
// thread a taken lock holds the edit back (the newest 256 again) until the
// next queue or take finds the lock free.
void KELOProcessor::queueGridLoopEdit (const GridLoopEdit& edit) noexcept
{
    if (gridLoopEditLock.tryEnter() || (! isBlockThread() && (gridLoopEditLock.enter(), true)))
    {
        flushDeferredGridLoopEdits();
        pushGridLoopEditLocked (edit);
        gridLoopEditLock.exit();
        return;
    }

    noteGridBlockLockMiss();
    if (deferredGridLoopEdits.size() == maxQueuedGridLoopEdits)
        deferredGridLoopEdits.erase (deferredGridLoopEdits.begin());
    deferredGridLoopEdits.push_back (edit); // within the reserved room
}

void KELOProcessor::pushGridLoopEditLocked (const GridLoopEdit& edit) noexcept
{
    if (gridLoopEditCount == maxQueuedGridLoopEdits)
    {
        gridLoopEditHead = (gridLoopEditHead + 1) % maxQueuedGridLoopEdits;
        --gridLoopEditCount;
    }
    gridLoopEditRing[(gridLoopEditHead + gridLoopEditCount) % maxQueuedGridLoopEdits] = edit;
    ++gridLoopEditCount;
}

// Lock held.
void KELOProcessor::flushDeferredGridLoopEdits() noexcept
{
    if (deferredGridLoopEdits.empty() || ! isBlockThread())
        return;
    for (const auto& deferred : deferredGridLoopEdits)
        pushGridLoopEditLocked (deferred);
    deferredGridLoopEdits.clear();
}

// Oldest first. The block only tries the lock: while another thread holds
// it, the edits wait for the next block.
void KELOProcessor::takeGridLoopEdits (std::vector<GridLoopEdit>& out)
{
    out.clear();
    if (! gridLoopEditLock.tryEnter())
    {
        if (isBlockThread() || isOnAudioThread())
        {
            noteGridBlockLockMiss();
            return;
        }
        gridLoopEditLock.enter();
    }
    flushDeferredGridLoopEdits();
    for (size_t i = 0; i < gridLoopEditCount; ++i)
        out.push_back (gridLoopEditRing[(gridLoopEditHead + i) % maxQueuedGridLoopEdits]);
    gridLoopEditHead = 0;
    gridLoopEditCount = 0;
    gridLoopEditLock.exit();
}

bool KELOProcessor::applyGridLoopEdits (double nowSeconds)
{
    takeGridLoopEdits (takenGridLoopEdits);
    if (takenGridLoopEdits.empty())
        return false;

    bool changed = false;
    for (const auto& edit : takenGridLoopEdits)
    {
        const auto key = voiceHandleKey (edit.loop);
        auto record = loopControls.find (key);
        if (record == loopControls.end())
        {
            const auto settings = getLoopSettings (edit.loop);
            if (! settings.has_value())
                continue;
            if (isOnAudioThread())
                loopControlNodes.assign (loopControls, key, LoopControls (*settings));
            else
                setLoopControls (edit.loop, LoopControls (*settings));
            record = loopControls.find (key);
            if (record == loopControls.end())
                continue;
        }

        auto& controls = record->second;
        auto& s = controls.settings;
        const std::pair<const std::optional<double>*, double*> values[] = {
            { &edit.pan, &s.pan }, { &edit.volumeDb, &s.volumeDb }, { &edit.playbackRate, &s.playbackRate }
        };
        for (const auto& [value, field] : values)
        {
            if (! value->has_value())
                continue;
            *field = **value;
            controls.needsApply = true;
            changed = true;
        }

        // An LFO switched on starts where its parameter stands.
        const std::tuple<const std::optional<GridLoopEdit::Swing>*, ParameterId, double> switches[] = {
            { &edit.panLfo, panId, s.pan }, { &edit.volumeLfo, volumeId, s.volumeDb }, { &edit.rateLfo, rateId, s.playbackRate }
        };
        for (const auto& [swing, id, current] : switches)
        {
            if (! swing->has_value())
                continue;
            changed = true;
            auto& lfo = controls.lfos[id];
            if (! (*swing)->enabled)
            {
                lfo.enabled = false;
                continue;
            }
            lfo.enabled = true;
            lfo.initialized = true;
            lfo.min = (*swing)->min;
            lfo.max = (*swing)->max;
            if (! (lfo.period > 0.0))
                lfo.period = 10.0;
            alignLfoPhase (lfo, current, nowSeconds);
        }
    }
    return changed;
}

//==============================================================================
// Window agreement. A record's window fields that nothing is changing (no
// pending edit, no LFO) follow the window the engine plays, so what the
// update reads never disagrees with what the engine has: a record built
// before the engine's window was set, or by a copy that missed a later
// change, never moves the window by itself. The block calls this only when
// no window change is still queued for the engine.
bool KELOProcessor::followEngineWindows() noexcept
{
    bool changed = false;
    for (const auto& entry : loopEntries)
    {
        const auto record = loopControls.find (voiceHandleKey (entry.handle));
        if (record == loopControls.end())
            continue;

        auto& controls = record->second;
        const bool followStart = ! controls.startChanged && ! controls.lfos[startId].enabled;
        const bool followLength = ! controls.lengthChanged && ! controls.lfos[lengthId].enabled;
        if (! followStart && ! followLength)
            continue;

        const auto window = engine.getLoopWindow (entry.handle);
        if (window.status != EngineStatus::ok)
            continue;

        auto& s = controls.settings;
        const double length = std::max (0.0, window.end - window.start);
        if (followStart && s.loopStartSeconds != window.start)
        {
            s.loopStartSeconds = window.start;
            changed = true;
        }
        if (followLength && s.loopLengthSeconds != length)
        {
            s.loopLengthSeconds = length;
            changed = true;
        }
    }
    return changed;
}

// Keeps a window that is being changed inside the loop's content (the window
// itself for a loop without recorded content). True when it moved the
// settings.
bool KELOProcessor::limitWindowToContent (VoiceHandle loop, LoopControls& controls) const noexcept
{
    const auto status = engine.getLoopStatus (loop);
    const double lo = status.extentStartSeconds;
    const double hi = status.extentEndSeconds;
    if (status.status != EngineStatus::ok || ! std::isfinite (lo) || ! std::isfinite (hi) || ! (hi > lo))
        return false;

    auto& s = controls.settings;
    const double length = s.loopLengthSeconds;
    const double start = s.loopStartSeconds;
    const double wanted = std::isfinite (length) && length > 0.0 ? length
                                                                  : std::max (status.windowLengthSeconds, windowEpsilon);
    const double newLength = wanted < windowEpsilon ? windowEpsilon : std::min (hi - lo, wanted);
    const double newStart = start < lo ? lo : std::min (std::max (hi - newLength, lo), start);

    s.loopLengthSeconds = newLength;
    s.loopStartSeconds = newStart;
    if (! (std::abs (newLength - length) <= windowEpsilon))
        controls.lengthChanged = true;
    if (! (std::abs (newStart - start) <= windowEpsilon))
        controls.startChanged = true;
    return newLength != length || newStart != start;
}

//==============================================================================
bool KELOProcessor::updateModulation (double sampleRate)
{
    const bool globalActive = globalSettings.needsApply
                              || std::any_of (globalSettings.lfos.begin(), globalSettings.lfos.end(),
                                              [] (const LfoState& lfo) { return lfo.enabled; });
    if (loopControls.empty() && ! globalActive)
        return false;

    const double now = controlClock();
    const auto pacing = windowPacingFor (controlProfile);
    const double tolerance = pacing.toleranceFrames / std::max (sampleRate, 1.0);

    bool changed = false;
    for (const auto& entry : loopEntries)
    {
        const auto record = loopControls.find (voiceHandleKey (entry.handle));
        if (record != loopControls.end())
            changed = updateLoopModulation (entry.handle, record->second, now, tolerance, pacing.intervalSeconds)
                      || changed;
    }
    return updateGlobalModulation (now) || changed;
}

// LFOs into the settings, the window kept inside the content, then one push
// of every parameter when anything asks for it. The window itself goes to the
// engine at the profile's pace. A window change held back keeps its flags
// and is pushed once the interval has passed, so the engine never keeps an
// old window that the settings no longer show. The tolerance only skips
// small moves while an LFO drives the window (it marks the window again in
// every block); an edit is never dropped for being small.
bool KELOProcessor::updateLoopModulation (VoiceHandle loop, LoopControls& controls, double now,
                                          double toleranceSeconds, double intervalSeconds)
{
    bool lfoRan = false;
    bool windowDriven = false;
    for (ParameterId id = 0; id < loopParameterCount; ++id)
    {
        const auto& lfo = controls.lfos[id];
        if (! lfo.enabled || ! isLfoDrivenLoopParameter (id))
            continue;
        setLoopSettingByParameterId (loop, controls, id, evaluateLfo (lfo, now));
        lfoRan = true;
        windowDriven = windowDriven || id == lengthId || id == startId;
    }

    bool limited = false;
    if (controls.startChanged || controls.lengthChanged || windowDriven)
        limited = limitWindowToContent (loop, controls);

    if (! lfoRan && ! controls.needsApply && windowModeOf (controls) == windowKeep)
        return limited;

    const auto key = voiceHandleKey (loop);
    const auto& s = controls.settings;
    auto mode = windowModeOf (controls);
    if (mode != windowKeep)
    {
        const auto time = lastWindowApplyTimes.find (key);
        const double last = time != lastWindowApplyTimes.end() ? time->second : neverAppliedSeconds;
        bool held = now - last < intervalSeconds;
        if (! held && windowDriven)
        {
            const auto applied = lastAppliedWindows.find (key);
            held = applied != lastAppliedWindows.end()
                   && std::abs (applied->second.startSeconds - s.loopStartSeconds) < toleranceSeconds
                   && std::abs (applied->second.lengthSeconds - s.loopLengthSeconds) < toleranceSeconds;
        }
        if (held)
        {
            if (! lfoRan && ! controls.needsApply)
                return limited; // nothing else to push: wait for the window's turn
            mode = windowKeep;
        }
    }

    if (! applyLoopSettings (loop, s, mode, true, nullptr))
        return lfoRan || limited; // everything stays marked; the next block tries again

    if (mode != windowKeep)
    {
        windowTimeNodes.assign (lastWindowApplyTimes, key, now);
        windowSpanNodes.assign (lastAppliedWindows, key, WindowSpan { s.loopStartSeconds, s.loopLengthSeconds });
        controls.startChanged = false;
        controls.lengthChanged = false;
    }
    controls.needsApply = false;
    return true;
}

bool KELOProcessor::updateGlobalModulation (double now)
{
    GlobalSettingsPatch values = globalSettings;
    bool lfoRan = false;
    for (const auto& target : globalLfoTargets)
    {
        const auto& lfo = globalSettings.lfos[target.id];
        if (! lfo.enabled)
            continue;
        double value = evaluateLfo (lfo, now);
        if (target.id == 51)
            value = std::round (value); // whole beats per minute, halves away from zero
        values.*(target.field) = value;
        lfoRan = true;
    }
    static_cast<GlobalSettingsPatch&> (globalSettings) = values;

    if (! lfoRan && ! globalSettings.needsApply)
        return false;

    const std::pair<const std::optional<double>*, EngineStatus (LoopEngine::*) (double) noexcept> engineLevels[] = {
        { &values.inputDb, &LoopEngine::setInputDb },
        { &values.dryDb, &LoopEngine::setDryDb },
        { &values.wetDb, &LoopEngine::setWetDb },
        { &values.reverbPredelayMs, &LoopEngine::setReverbPredelayMs },
        { &values.reverbInputAmountPercent, &LoopEngine::setReverbInputAmountPercent },
        { &values.reverbInputLowpassHz, &LoopEngine::setReverbInputLowpassHz },
        { &values.reverbInputHighpassHz, &LoopEngine::setReverbInputHighpassHz },
        { &values.reverbDampingHz, &LoopEngine::setReverbDampingHz },
        { &values.reverbModFrequencyHz, &LoopEngine::setReverbModFrequencyHz },
        { &values.reverbModDepthMs, &LoopEngine::setReverbModDepthMs },
        { &values.reverbShimmerPercent, &LoopEngine::setReverbShimmerPercent },
    };
    for (const auto& [value, setter] : engineLevels)
        if (value->has_value())
            (engine.*setter) (**value);

    if (values.recordChainEnabled)
        setRecordChainEnabled (*values.recordChainEnabled);
    if (values.autoTruncationEnabled)
        setAutoTruncationEnabled (*values.autoTruncationEnabled);
    if (values.recordThresholdDb)
        setRecordThresholdDb (*values.recordThresholdDb);
    applyGlobalSettingsPatch (values);
    globalSettings.needsApply = false;
    return true;
}

} // namespace kelo
