/*
 * Turns a loop's settings into the state last pushed to the engine, and keeps that state current
 * as parameter pushes and field patches arrive. toAppliedLoopState builds a fresh state.
 * storePushedParameters overwrites an existing state but keeps its window. applyLoopStatePatch
 * writes only the fields a patch carries. Every path ends with the enumerations and the live input
 * share limited to their ranges. The free functions hold the value rules for volume, buffer
 * length, MIDI channel matching and loop length.
 */
#include "LoopSettings.h"

#include "EngineTypes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelo
{
namespace
{

void limitModes (AppliedLoopState& state) noexcept
{
    // A whole-record copy can bring any uint32_t or percentage, so every copy path runs these
    // limits afterwards.
    state.tapeStopMode = clampTapeStopMode (state.tapeStopMode);
    state.midiChannelMode = clampMidiChannelMode (state.midiChannelMode);
    state.noteMode = clampBinaryMode (state.noteMode);
    state.recordMode = clampBinaryMode (state.recordMode);
    state.inputLivePercent = clampInputLivePercent (state.inputLivePercent);
}

} // namespace

AppliedLoopState toAppliedLoopState (const LoopSettings& settings) noexcept
{
    AppliedLoopState state;
    // Assigning through the base reference copies only the LoopSettings fields, so the ramp times
    // keep their 0.05 s defaults.
    static_cast<LoopSettings&> (state) = settings;
    limitModes (state);
    return state;
}

void storePushedParameters (AppliedLoopState& state, const LoopSettings& settings) noexcept
{
    // The window is saved before the bulk copy and restored after it, so a parameter push never
    // moves the loop start or length.
    const double start = state.loopStartSeconds;
    const double length = state.loopLengthSeconds;
    static_cast<LoopSettings&> (state) = settings;
    state.loopStartSeconds = start;
    state.loopLengthSeconds = length;
    limitModes (state);
}

void applyLoopStatePatch (AppliedLoopState& state, const LoopStatePatch& patch) noexcept
{
    // Generic over each optional's type. An absent field leaves the state's value untouched.
    const auto copy = [] (const auto& from, auto& to) { if (from) to = *from; };
    copy (patch.pan, state.pan);
    copy (patch.panRampSeconds, state.panRampSeconds);
    copy (patch.volumeDb, state.volumeDb);
    copy (patch.volumeRampSeconds, state.volumeRampSeconds);
    copy (patch.inputWriteGain, state.inputWriteGain);
    copy (patch.bufferKeepGain, state.bufferKeepGain);
    // Examples: 10 Hz becomes 20, 50000 becomes 20000, and -5, 0 or NaN become 0.
    if (const auto cutoff = patch.bufferKeepFilterCutoffHz)
        state.bufferKeepFilterCutoffHz = std::isfinite (*cutoff) && *cutoff > 0.0 ? std::clamp (*cutoff, 20.0, 20000.0) : 0.0;
    copy (patch.loopStartSeconds, state.loopStartSeconds);
    copy (patch.loopLengthSeconds, state.loopLengthSeconds);
    copy (patch.playbackRate, state.playbackRate);
    copy (patch.fadeTimeSeconds, state.fadeTimeSeconds);
    copy (patch.sendBus1, state.sendBus1);
    copy (patch.tapeBias, state.tapeBias);
    copy (patch.tapePregain, state.tapePregain);
    copy (patch.tapeBassFrequencyHz, state.tapeBassFrequencyHz);
    copy (patch.tapeBassBoostDb, state.tapeBassBoostDb);
    copy (patch.tapeBassQ, state.tapeBassQ);
    // Enumerations from a patch go through the same limits as whole-record copies. For example,
    // tape stop mode 7 becomes 3.
    if (patch.tapeStopMode)
        state.tapeStopMode = clampTapeStopMode (*patch.tapeStopMode);
    copy (patch.postLowpassHz, state.postLowpassHz);
    copy (patch.postLowpassQ, state.postLowpassQ);
    copy (patch.postHighpassHz, state.postHighpassHz);
    copy (patch.postHighpassQ, state.postHighpassQ);
    copy (patch.noteAttackSeconds, state.noteAttackSeconds);
    copy (patch.noteDecaySeconds, state.noteDecaySeconds);
    copy (patch.noteSustainLevel, state.noteSustainLevel);
    copy (patch.noteReleaseSeconds, state.noteReleaseSeconds);
    copy (patch.noteStartPercent, state.noteStartPercent);
    copy (patch.resetEverySeconds, state.resetEverySeconds);
    copy (patch.resetToPercent, state.resetToPercent);
    if (patch.midiChannelMode)
        state.midiChannelMode = clampMidiChannelMode (*patch.midiChannelMode);
    if (patch.noteMode)
        state.noteMode = clampBinaryMode (*patch.noteMode);
    if (patch.recordMode)
        state.recordMode = clampBinaryMode (*patch.recordMode);
    if (patch.inputLivePercent)
        state.inputLivePercent = clampInputLivePercent (*patch.inputLivePercent);
    copy (patch.dawSyncEnabled, state.dawSyncEnabled);
}

double clampVolumeDb (double db) noexcept
{
    // Plus infinity is left to the clamp and gives 12.
    if (std::isnan (db))
        return 0.0;
    if (db == -std::numeric_limits<double>::infinity())
        return -160.0;
    return std::clamp (db, -160.0, 12.0);
}

double volumeDbOrSilence (double db) noexcept
{
    // -160 dB and -159.9999999995 dB give silence. -159.9 goes on to clampVolumeDb and stays
    // -159.9.
    if (db == -std::numeric_limits<double>::infinity() || (std::isfinite (db) && db <= -159.999999999))
        return -std::numeric_limits<double>::infinity();
    return clampVolumeDb (db);
}

double loopAllocationSeconds (double seconds) noexcept
{
    // Negative requests count as 0. For example, -5 s and 0 s both give a 20 s buffer, and 60 s
    // gives 80 s.
    return std::max (seconds, 0.0) + 20.0;
}

bool midiChannelModeMatches (int mode, int channel) noexcept
{
    // Out-of-range modes are clamped first, so -3 acts as off and 40 acts as mode 17, which is
    // channel 16. For example, mode 5 matches channel 4 only.
    mode = std::clamp (mode, 0, 17);
    if (mode == 0)
        return false;
    return mode == 1 || channel == mode - 1;
}

bool noteFollowsHeadForMode (int noteMode) noexcept
{
    // Only mode 1 stops the note from following the head. Every other value, including
    // out-of-range ones, follows it.
    return noteMode != 1;
}

double clampLoopLengthSeconds (double seconds) noexcept
{
    if (! std::isfinite (seconds))
        return 0.005;
    return std::max (seconds, 0.005);
}

// Values past the top of a range are pulled down to its last mode. For example, a binary mode of 2
// becomes 1.
uint32_t clampTapeStopMode (uint32_t mode) noexcept { return std::min (mode, 3u); }
uint32_t clampMidiChannelMode (uint32_t mode) noexcept { return std::min (mode, 17u); }
uint32_t clampBinaryMode (uint32_t mode) noexcept { return std::min (mode, 1u); }

double clampInputLivePercent (double percent) noexcept
{
    return clampPercent (percent);
}

} // namespace kelo
