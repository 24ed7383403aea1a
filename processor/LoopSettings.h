#pragma once

// The per-loop settings record that every controller and document edits, the
// record of what was last pushed to the engine, and the small value rules
// that go with them.

#include <array>
#include <cstdint>
#include <optional>

namespace kelo
{

constexpr int maxLoopNumber = 16;

// A loop's editable settings. The field names are also the per-loop keys of
// the state, preset and session documents.
struct LoopSettings
{
    double pan = 0.0;
    double volumeDb = 0.0;
    double inputWriteGain = 1.0;
    double bufferKeepGain = 1.0;
    double bufferKeepFilterCutoffHz = 0.0;
    double loopStartSeconds = 0.0;
    double loopLengthSeconds = 60.0;
    double playbackRate = 1.0;
    double fadeTimeSeconds = 0.1;
    double sendBus1 = 0.0;
    double tapeBias = 0.0;
    double tapePregain = 0.0;
    double tapeBassFrequencyHz = 65.40639132514966; // MIDI note 36
    double tapeBassBoostDb = 0.0;
    double tapeBassQ = 0.7071067811865476;
    uint32_t tapeStopMode = 0;
    double postLowpassHz = 18000.0;
    double postLowpassQ = 0.7071067811865476;
    double postHighpassHz = 10.0;
    double postHighpassQ = 0.7071067811865476;
    double noteAttackSeconds = 2.0;
    double noteDecaySeconds = 0.05;
    double noteSustainLevel = 1.0;
    double noteReleaseSeconds = 2.0;
    double noteStartPercent = 0.0;
    double resetEverySeconds = 0.0;
    double resetToPercent = 0.0;
    uint32_t midiChannelMode = 0; // 0 off, 1 any channel, 2..17 channel 1..16
    uint32_t noteMode = 0;
    uint32_t recordMode = 0; // 0 continuous, 1 record once for one window
    double inputLivePercent = 100.0;
    bool dawSyncEnabled = false;
    std::array<double, maxLoopNumber> loopInputPercentByLoopNumber {}; // element n - 1: loop number n
};

constexpr double defaultRampSeconds = 0.05;

// What was last pushed to the engine for one loop: every settings field plus
// the pan and volume ramp times, which only the state patch changes. As a
// LoopSettings it is the loop's settings with the ramp times dropped.
struct AppliedLoopState : LoopSettings
{
    double panRampSeconds = defaultRampSeconds;
    double volumeRampSeconds = defaultRampSeconds;
};

// Some fields of a loop's applied state, as the scripting runtime and the
// grid change them: absent fields stay as they are. The loop-input
// percentages are not part of a patch.
struct LoopStatePatch
{
    std::optional<double> pan;
    std::optional<double> panRampSeconds;
    std::optional<double> volumeDb;
    std::optional<double> volumeRampSeconds;
    std::optional<double> inputWriteGain;
    std::optional<double> bufferKeepGain;
    std::optional<double> bufferKeepFilterCutoffHz;
    std::optional<double> loopStartSeconds;
    std::optional<double> loopLengthSeconds;
    std::optional<double> playbackRate;
    std::optional<double> fadeTimeSeconds;
    std::optional<double> sendBus1;
    std::optional<double> tapeBias;
    std::optional<double> tapePregain;
    std::optional<double> tapeBassFrequencyHz;
    std::optional<double> tapeBassBoostDb;
    std::optional<double> tapeBassQ;
    std::optional<uint32_t> tapeStopMode;
    std::optional<double> postLowpassHz;
    std::optional<double> postLowpassQ;
    std::optional<double> postHighpassHz;
    std::optional<double> postHighpassQ;
    std::optional<double> noteAttackSeconds;
    std::optional<double> noteDecaySeconds;
    std::optional<double> noteSustainLevel;
    std::optional<double> noteReleaseSeconds;
    std::optional<double> noteStartPercent;
    std::optional<double> resetEverySeconds;
    std::optional<double> resetToPercent;
    std::optional<uint32_t> midiChannelMode;
    std::optional<uint32_t> noteMode;
    std::optional<uint32_t> recordMode;
    std::optional<double> inputLivePercent;
    std::optional<bool> dawSyncEnabled;
};

// Writes the fields present in the patch into the state, limiting the
// keep-filter cutoff (0 when not above 0 or not finite, else 20..20000 Hz),
// the enumerations and the live input share.
void applyLoopStatePatch (AppliedLoopState& state, const LoopStatePatch& patch) noexcept;

// Window modes of a push.
enum : uint32_t
{
    windowKeep = 0,
    windowSetStart = 1,
    windowSetLength = 2,
    windowSetBoth = 3,
};

struct LoopUpdate
{
    LoopSettings settings;
    uint32_t windowMode = windowKeep;
    bool applyParameters = false;
};

// One loop of a preset as the preset store hands it over.
struct PresetLoopEntry
{
    double allocationSeconds = 60.0; // requested buffer length
    LoopSettings settings;
};

// Copies every field; ramp times 0.05 s; the enumerations and the live input
// share limited to their ranges.
AppliedLoopState toAppliedLoopState (const LoopSettings& settings) noexcept;

// Copies the settings fields that a parameter push stores (everything but the
// window and the ramp times), limiting the enumerations as toAppliedLoopState.
void storePushedParameters (AppliedLoopState& state, const LoopSettings& settings) noexcept;

// NaN gives 0, minus infinity -160, otherwise limited to -160..+12 dB.
double clampVolumeDb (double db) noexcept;

// Minus infinity (silence) for -159.999999999 dB and below, else clampVolumeDb.
double volumeDbOrSilence (double db) noexcept;

// A loop's buffer is 20 s longer than its requested length.
double loopAllocationSeconds (double seconds) noexcept;

// Mode 0 matches no channel, 1 every channel, m >= 2 channel m - 1.
bool midiChannelModeMatches (int mode, int channel) noexcept;

bool noteFollowsHeadForMode (int noteMode) noexcept;

// At least 0.005 s; 0.005 s for values that are not finite.
double clampLoopLengthSeconds (double seconds) noexcept;

uint32_t clampTapeStopMode (uint32_t mode) noexcept;
uint32_t clampMidiChannelMode (uint32_t mode) noexcept;
uint32_t clampBinaryMode (uint32_t mode) noexcept;
double clampInputLivePercent (double percent) noexcept;

} // namespace kelo
