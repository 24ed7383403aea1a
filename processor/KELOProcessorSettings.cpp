/*
 * Pushes a loop's settings into the engine and records what was applied. applyLoopUpdate sends a
 * voice patch, a window command and one engine call per remaining setting, collecting each status;
 * only when all succeed does it store the values in appliedLoopStates and publish. Routing between
 * live input and loops is set per loop by applyLoopRouting and rebuilt from zero by
 * rebuildLoopRouting. replaceLoopsFromPreset clears every loop under suspension, creates one per
 * preset entry, applies its settings with windowSetBoth, and deletes any loop whose settings fail.
 */
#include "KELOProcessor.h"

#include "ScopedSuspend.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kelo
{
namespace
{

double storedRampOr (double stored) noexcept
{
    // A negative, NaN or infinite stored ramp falls back to defaultRampSeconds.
    return std::isfinite (stored) && stored >= 0.0 ? stored : defaultRampSeconds;
}

juce::String formatted (const char* format, double value)
{
    char text[64];
    // Output longer than 63 characters is cut off.
    std::snprintf (text, sizeof (text), format, value);
    return text;
}

} // namespace

bool KELOProcessor::applyLoopSettings (VoiceHandle loop, const LoopSettings& settings, uint32_t windowMode,
                                       bool applyParameters, juce::String* debugOut)
{
    LoopUpdate update;
    update.settings = settings;
    update.windowMode = windowMode;
    update.applyParameters = applyParameters;
    return applyLoopUpdate (loop, update, debugOut);
}

bool KELOProcessor::applyLoopUpdate (VoiceHandle loop, const LoopUpdate& update, juce::String* debugOut)
{
    if (! engineReady)
    {
        if (debugOut != nullptr)
            *debugOut = "engine-not-ready";
        return false;
    }

    const auto& s = update.settings;
    const double length = clampLoopLengthSeconds (s.loopLengthSeconds);

    double effectiveLength = length;
    // When the length is not being set, the fade is sized from the engine's current length instead
    // of the requested one.
    if (update.windowMode == windowKeep || update.windowMode == windowSetStart)
    {
        const auto current = engine.getLoopLengthSeconds (loop);
        if (current.status == EngineStatus::ok)
            effectiveLength = clampLoopLengthSeconds (current.value);
    }

    const double fadeLimit = std::isfinite (s.fadeTimeSeconds) ? std::clamp (s.fadeTimeSeconds, 0.0, 10.0) : 0.0;
    // Fade is a quarter of the length, capped by the requested fade clamped to 0..10 s: length 2 s
    // with fade 1 s gives 0.5 s; a NaN fade gives 0.
    const double fade = std::min (std::max (0.25 * effectiveLength, 0.0), fadeLimit);

    const auto key = voiceHandleKey (loop);
    const auto stored = appliedLoopStates.find (key);
    // Settings carry no ramps, so the stored ramps are reused, or the default for a loop with no
    // stored state.
    const double panRamp = stored != appliedLoopStates.end() ? storedRampOr (stored->second.panRampSeconds)
                                                              : defaultRampSeconds;
    const double volumeRamp = stored != appliedLoopStates.end() ? storedRampOr (stored->second.volumeRampSeconds)
                                                                 : defaultRampSeconds;

    // Indexes both statuses and the debug names below; callCount is the array size.
    enum Call { update_, window, rate, fadeCall, postRoll, send1, tapeBias, tapePregain, bassFrequency, bassBoost,
                bassQ, lpfHz, lpfQ, hpfHz, hpfQ, callCount };
    std::array<EngineStatus, callCount> statuses {};
    // Calls that are skipped stay ok so they never fail the check below.
    statuses.fill (EngineStatus::ok);

    if (update.applyParameters)
    {
        LoopVoicePatch patch;
        patch.inputWriteGain = s.inputWriteGain;
        patch.bufferKeepGain = s.bufferKeepGain;
        patch.bufferKeepFilterCutoffHz = s.bufferKeepFilterCutoffHz;
        patch.pan = PanSetting { s.pan, panRamp };
        patch.volumeDb = VolumeSetting { volumeDbOrSilence (s.volumeDb), volumeRamp };

        NoteSettings notes;
        notes.attackSeconds = s.noteAttackSeconds;
        notes.decaySeconds = s.noteDecaySeconds;
        notes.sustainLevel = s.noteSustainLevel;
        notes.releaseSeconds = s.noteReleaseSeconds;
        notes.noteFollowsHead = noteFollowsHeadForMode (static_cast<int> (s.noteMode)) ? 1 : 0;
        notes.noteStartPercent = s.noteStartPercent;
        notes.resetEverySeconds = s.resetEverySeconds;
        notes.resetToPercent = s.resetToPercent;
        patch.noteSettings = notes;
        patch.tapeStopMode = static_cast<uint8_t> (clampTapeStopMode (s.tapeStopMode));

        statuses[update_] = engine.applyLoopPatch (loop, patch);
    }

    switch (update.windowMode)
    {
        case windowSetStart: statuses[window] = engine.setLoopStartSeconds (loop, s.loopStartSeconds); break;
        case windowSetLength: statuses[window] = engine.setLoopLengthSeconds (loop, length); break;
        // Sets start and end together, end being start plus the clamped length.
        case windowSetBoth: statuses[window] = engine.setLoopWindow (loop, s.loopStartSeconds, s.loopStartSeconds + length); break;
        default: break;
    }

    if (update.applyParameters)
    {
        statuses[rate] = engine.setPlaybackRate (loop, s.playbackRate);
        statuses[fadeCall] = engine.setFadeTimeSeconds (loop, fade);
        // Post-roll is given the same value as the fade.
        statuses[postRoll] = engine.setPostRollSeconds (loop, fade);
        statuses[send1] = engine.setReverbSend (loop, s.sendBus1);
        statuses[tapeBias] = engine.setTapeBias (loop, s.tapeBias);
        // The pregain setting is sent offset by 1.
        statuses[tapePregain] = engine.setTapePregain (loop, s.tapePregain + 1.0);
        statuses[bassFrequency] = engine.setTapeBassFrequencyHz (loop, s.tapeBassFrequencyHz);
        statuses[bassBoost] = engine.setTapeBassBoostDb (loop, s.tapeBassBoostDb);
        statuses[bassQ] = engine.setTapeBassQ (loop, s.tapeBassQ);
        statuses[lpfHz] = engine.setPostLowpassHz (loop, s.postLowpassHz);
        statuses[lpfQ] = engine.setPostLowpassQ (loop, s.postLowpassQ);
        statuses[hpfHz] = engine.setPostHighpassHz (loop, s.postHighpassHz);
        statuses[hpfQ] = engine.setPostHighpassQ (loop, s.postHighpassQ);
        // Routing calls are not status-checked.
        applyLoopRouting (loop, s);
    }

    if (debugOut != nullptr)
    {
        // Must keep the order of the Call enum.
        static const char* const names[callCount] = { "update=", " loopWindow=", " rate=", " fade=", " postRoll=",
                                                       " send1=", " tapeBias=", " tapePregain=",
                                                       " tapeBassFrequency=", " tapeBassBoost=", " tapeBassQ=",
                                                       " postLpfHz=", " postLpfQ=", " postHpfHz=", " postHpfQ=" };
        juce::String line;
        for (size_t i = 0; i < callCount; ++i)
            line << names[i] << static_cast<int> (statuses[i]);
        *debugOut = line;
    }

    // A window command that succeeded is flagged in flight even if other calls fail.
    if (update.windowMode != windowKeep && statuses[window] == EngineStatus::ok)
        windowCommandsInFlight.store (true, std::memory_order_release);

    // Any failure returns before state is stored; commands that did succeed stay applied in the
    // engine.
    if (std::any_of (statuses.begin(), statuses.end(), [] (EngineStatus st) { return st != EngineStatus::ok; }))
        return false;

    // keepRecordInStep is skipped on the audio thread.
    if (update.applyParameters && ! isOnAudioThread())
        keepRecordInStep (loop, s, update.windowMode);

    // Creates the loop's state if it has none yet.
    auto& state = appliedLoopStates[key];
    if (update.applyParameters)
    {
        storePushedParameters (state, s);
        state.panRampSeconds = panRamp;
        state.volumeRampSeconds = volumeRamp;
        if (auto* entry = findLoopEntry (loop))
        {
            entry->midiChannelMode = state.midiChannelMode;
            entry->noteMode = state.noteMode;
        }
    }
    if (update.windowMode == windowSetStart || update.windowMode == windowSetBoth)
        state.loopStartSeconds = s.loopStartSeconds;
    if (update.windowMode == windowSetLength || update.windowMode == windowSetBoth)
        state.loopLengthSeconds = length;
    liveStateChanged();
    return true;
}

void KELOProcessor::applyLoopRouting (VoiceHandle loop, const LoopSettings& settings)
{
    const auto* entry = findLoopEntry (loop);
    if (entry == nullptr)
        return;

    // Percent becomes a 0..1 level, sent alike to both channels.
    const double live = clampPercent (settings.inputLivePercent) / 100.0;
    engine.setLiveInputLevels (loop, live, live);

    for (const auto& other : loopEntries)
    {
        if (other.loopNumber == entry->loopNumber)
            continue;
        // The level from loop number n sits at slot n-1; it sets how much of that other loop feeds
        // this one.
        const double level = clampPercent (settings.loopInputPercentByLoopNumber[other.loopNumber - 1u]) / 100.0;
        engine.setLoopToLoopInput (other.handle, loop, level, level);
    }
}

void KELOProcessor::rebuildLoopRouting()
{
    if (! engineReady)
        return;

    // Every path is zeroed first, so a loop with neither live controls nor applied state ends with
    // no input.
    for (const auto& entry : loopEntries)
    {
        engine.setLiveInputLevels (entry.handle, 0.0, 0.0);
        for (const auto& other : loopEntries)
            if (other.handle != entry.handle)
                engine.setLoopToLoopInput (other.handle, entry.handle, 0.0, 0.0);
    }

    for (const auto& entry : loopEntries)
    {
        // Live controls win over the applied state.
        const auto live = loopControls.find (voiceHandleKey (entry.handle));
        if (live != loopControls.end())
            applyLoopRouting (entry.handle, live->second.settings);
        else if (const auto* state = findLiveAppliedLoopState (entry.handle))
            applyLoopRouting (entry.handle, *state);
    }
}

bool KELOProcessor::replaceLoopsFromPreset (const std::vector<PresetLoopEntry>& loops, juce::String* summary)
{
    if (! engineReady)
    {
        if (summary != nullptr)
            *summary = "engine-not-ready";
        return false;
    }

    // Processing stays suspended for the whole replacement.
    ScopedSuspend suspend (*this);
    clearAllLoops();

    const double r = loopSampleRate();
    // One frame in seconds, with the rate floored at 1 so the division stays finite.
    const double minimumAllocation = 1.0 / std::max (r, 1.0);

    juce::Logger::writeToLog ("[presets][debug] replaceLoopsFromPreset begin requestedLoops=" + juce::String (loops.size())
                              + " sampleRate=" + formatted ("%.3f", r)
                              + " minAllocationSeconds=" + formatted ("%.9f", minimumAllocation)
                              + " engineConfiguredSampleRate=" + formatted ("%.3f", engineSampleRate.load()));

    juce::StringArray failures;
    for (size_t i = 0; i < loops.size(); ++i)
    {
        const auto& preset = loops[i];
        // NaN is not above the minimum either.
        const double clamped = preset.allocationSeconds > minimumAllocation ? preset.allocationSeconds : minimumAllocation;
        const double requested = clamped * r;
        // 2.5 s at 48000 Hz gives 120000 frames; the count is clamped to 1..2^32-1 before
        // rounding.
        const auto frames = static_cast<uint32_t> (std::llround (std::clamp (requested, 1.0, 4294967295.0)));

        juce::String error;
        const auto loop = createLoop (frames, &error, std::nullopt, std::nullopt, std::nullopt);
        if (! loop.has_value())
        {
            failures.add ("loop[" + juce::String (i) + "]: failed to allocate loop"
                          + " (reason=" + (error.isEmpty() ? juce::String ("unknown") : error)
                          + ", requested_allocation_seconds=" + formatted ("%.9f", preset.allocationSeconds)
                          + ", clamped_allocation_seconds=" + formatted ("%.9f", clamped)
                          + ", requested_frames=" + formatted ("%.0f", std::round (requested))
                          + ", required_frames=" + juce::String (frames)
                          + ", sample_rate=" + formatted ("%.3f", r) + ")");
            // A failed allocation is noted and the remaining loops still load.
            continue;
        }

        juce::String debug;
        if (applyLoopSettings (*loop, preset.settings, windowSetBoth, true, &debug))
        {
            setLoopControls (*loop, LoopControls (preset.settings));
        }
        else
        {
            failures.add ("loop[" + juce::String (i) + "]: apply failed (" + debug + ")");
            // A loop whose settings failed is removed from grid notes, the engine and the
            // processor's lists.
            releaseGridNotesForLoop (*loop);
            engine.deleteLoop (*loop);
            forgetLoop (*loop);
        }
    }

    // Routing is rebuilt once every loop exists, since loops feed each other.
    rebuildLoopRouting();
    syncControlState();
    liveStateChanged();

    if (summary != nullptr)
        *summary = failures.isEmpty() ? juce::String ("ok") : failures.joinIntoString ("\n");
    // True only when every preset loop loaded and applied.
    return failures.isEmpty();
}

} // namespace kelo
