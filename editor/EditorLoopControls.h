#pragma once

// The editor's copy of one loop's controls and of the global values, and
// their conversions to and from the processor's records. The editor holds a
// loop's bass frequency as a MIDI note number, so a frequency that is no
// note's comes back as the nearest note's.

#include "ControlState.h"
#include "PresetsDocument.h"

#include <array>
#include <cstdint>

namespace kelo
{

// The settings and the two window change flags: what the footer shows for
// the loop it edits.
struct EditorLoopValues
{
    double pan = 0.0;
    double volumeDb = 0.0;
    double bufferKeepGain = 1.0;
    double bufferKeepFilterCutoffHz = 0.0; // 0: off
    double inputWriteGain = 1.0;
    double loopLengthSeconds = 60.0;
    double loopStartSeconds = 0.0;
    double playbackRate = 1.0;
    double fadeTimeSeconds = 0.1;
    double sendBus1 = 0.0;
    double tapeBias = 0.0;
    double tapePregain = 0.0;
    int32_t tapeBassNote = 36;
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
    uint32_t midiChannelMode = 0;
    uint32_t noteMode = 0;
    uint32_t recordMode = 0;
    double inputLivePercent = 100.0;
    bool dawSyncEnabled = false;
    std::array<double, maxLoopNumber> loopInputPercentByLoopNumber {};
    bool lengthChanged = false;
    bool startChanged = false;
};

struct EditorLoopControls : EditorLoopValues
{
    std::array<LfoState, loopParameterCount> lfos {};
};

// Every setting of the processor's record, the bass frequency as its nearest note.
void copySettings (const LoopSettings& from, EditorLoopValues& to) noexcept;

LoopSettings toLoopSettings (const EditorLoopValues& r) noexcept;
LoopControls toLoopControls (const EditorLoopControls& r) noexcept;

// Copies when the flags differ or a range, period or phase differs by more
// than 1e-9; true when it copied.
bool copyLfoStateIfChanged (const LfoState& from, LfoState& to) noexcept;

// The published controls into the editor's record; lfoChanged (when given)
// tells whether any LFO slot was copied.
void mergePublishedLoopControls (const LoopControls& published, EditorLoopControls& r, bool* lfoChanged) noexcept;

// The value of a loop parameter as the record holds it: integer fields as
// doubles, DAW sync as 1 or 0. Input slots read the percent of the loop
// number they resolve to (nothing when they resolve to none).
std::optional<double> readLoopValue (const EditorLoopValues& r, ParameterId id,
                                     std::optional<uint32_t> slotLoopNumber) noexcept;

// Stores an already clamped value by the storage rules: enumerations rounded
// and limited, DAW sync from 0.5, Reset Every snapped to the length quantum
// q (0: not quantized), the keep filter sanitised, the window flags set.
void storeLoopValue (EditorLoopValues& r, ParameterId id, double x, double q,
                     std::optional<uint32_t> slotLoopNumber) noexcept;

//==============================================================================

struct FooterGlobalValues
{
    double inputDb = -6.0;
    double dryDb = -6.0;
    double wetDb = -6.0;
    uint8_t lengthQuantizeMode = 0;
    uint8_t rateScaleMode = 0;
    double quantizeBpm = 120.0;
    double reverbPredelayMs = 0.0;
    double reverbInputAmountPercent = 100.0;
    double reverbInputLowpassHz = 18000.0;
    double reverbInputHighpassHz = 20.0;
    double reverbDampingHz = 6000.0;
    double reverbModFrequencyHz = 0.7;
    double reverbModDepthMs = 8.0;
    double reverbShimmerPercent = 0.0;
    bool globalLfoEnabled = false; // the editor's own switch, never sent
    bool recordChainEnabled = false;
    bool autoTruncationEnabled = false;
    double recordThresholdDb = -120.0;
};

// Every field of the patch present, LFO slots 0..46 at their defaults and
// 47..65 from the given slots.
GlobalSettings toGlobalSettings (const FooterGlobalValues& g, const std::array<LfoState, parameterIdCount>& lfos);

// The 17 global values a preset and a session keep.
PresetGlobals toPresetGlobals (const FooterGlobalValues& g) noexcept;
void copyPresetGlobals (const PresetGlobals& p, FooterGlobalValues& g) noexcept;

// The present fields of a published patch into the footer's values.
void copyPresentFields (const GlobalSettingsPatch& from, FooterGlobalValues& to) noexcept;

} // namespace kelo
