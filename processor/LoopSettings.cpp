#include "LoopSettings.h"

#include "EngineTypes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelo
{
namespace
{

// The settings fields that a parameter push stores, by name, so the two
// records can copy each other in either direction.
template <typename Target, typename Source>
void copyParameterFields (Target& t, const Source& s) noexcept
{
    t.pan = s.pan;
    t.volumeDb = s.volumeDb;
    t.inputWriteGain = s.inputWriteGain;
    t.bufferKeepGain = s.bufferKeepGain;
    t.bufferKeepFilterCutoffHz = s.bufferKeepFilterCutoffHz;
    t.playbackRate = s.playbackRate;
    t.fadeTimeSeconds = s.fadeTimeSeconds;
    t.sendBus1 = s.sendBus1;
    t.tapeBias = s.tapeBias;
    t.tapePregain = s.tapePregain;
    t.tapeBassFrequencyHz = s.tapeBassFrequencyHz;
    t.tapeBassBoostDb = s.tapeBassBoostDb;
    t.tapeBassQ = s.tapeBassQ;
    t.tapeStopMode = s.tapeStopMode;
    t.postLowpassHz = s.postLowpassHz;
    t.postLowpassQ = s.postLowpassQ;
    t.postHighpassHz = s.postHighpassHz;
    t.postHighpassQ = s.postHighpassQ;
    t.noteAttackSeconds = s.noteAttackSeconds;
    t.noteDecaySeconds = s.noteDecaySeconds;
    t.noteSustainLevel = s.noteSustainLevel;
    t.noteReleaseSeconds = s.noteReleaseSeconds;
    t.noteStartPercent = s.noteStartPercent;
    t.resetEverySeconds = s.resetEverySeconds;
    t.resetToPercent = s.resetToPercent;
    t.midiChannelMode = s.midiChannelMode;
    t.noteMode = s.noteMode;
    t.recordMode = s.recordMode;
    t.inputLivePercent = s.inputLivePercent;
    t.dawSyncEnabled = s.dawSyncEnabled;
    t.loopInputPercentByLoopNumber = s.loopInputPercentByLoopNumber;
}

void limitModes (AppliedLoopState& state) noexcept
{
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
    copyParameterFields (state, settings);
    state.loopStartSeconds = settings.loopStartSeconds;
    state.loopLengthSeconds = settings.loopLengthSeconds;
    limitModes (state);
    return state;
}

LoopSettings toLoopSettings (const AppliedLoopState& state) noexcept
{
    LoopSettings settings;
    copyParameterFields (settings, state);
    settings.loopStartSeconds = state.loopStartSeconds;
    settings.loopLengthSeconds = state.loopLengthSeconds;
    return settings;
}

void storePushedParameters (AppliedLoopState& state, const LoopSettings& settings) noexcept
{
    copyParameterFields (state, settings);
    limitModes (state);
}

double clampVolumeDb (double db) noexcept
{
    if (std::isnan (db))
        return 0.0;
    if (db == -std::numeric_limits<double>::infinity())
        return -160.0;
    return std::clamp (db, -160.0, 12.0);
}

double volumeDbOrSilence (double db) noexcept
{
    if (db == -std::numeric_limits<double>::infinity() || (std::isfinite (db) && db <= -159.999999999))
        return -std::numeric_limits<double>::infinity();
    return clampVolumeDb (db);
}

double loopAllocationSeconds (double seconds) noexcept
{
    return std::max (seconds, 0.0) + 20.0;
}

bool midiChannelModeMatches (int mode, int channel) noexcept
{
    mode = std::clamp (mode, 0, 17);
    if (mode == 0)
        return false;
    return mode == 1 || channel == mode - 1;
}

bool noteFollowsHeadForMode (int noteMode) noexcept
{
    return noteMode != 1;
}

double clampLoopLengthSeconds (double seconds) noexcept
{
    if (! std::isfinite (seconds))
        return 0.005;
    return std::max (seconds, 0.005);
}

uint32_t clampTapeStopMode (uint32_t mode) noexcept { return std::min (mode, 3u); }
uint32_t clampMidiChannelMode (uint32_t mode) noexcept { return std::min (mode, 17u); }
uint32_t clampBinaryMode (uint32_t mode) noexcept { return std::min (mode, 1u); }

double clampInputLivePercent (double percent) noexcept
{
    return clampPercent (percent);
}

} // namespace kelo
