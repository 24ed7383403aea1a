// The editor's per-loop record and global values against the processor's
// records: defaults, round trips, the bass note, and the LFO merge.

#include "EditorLoopControls.h"
#include "FooterParameters.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelo
{
namespace
{

// Every field, so a field the conversions forget shows up by name.
void expectSameSettings (const LoopSettings& a, const LoopSettings& b)
{
// Each use compares one field of a and b, and #f puts the field's name in the failure message.
#define KELO_EXPECT_FIELD(f) EXPECT_EQ (a.f, b.f) << #f
    KELO_EXPECT_FIELD (pan);
    KELO_EXPECT_FIELD (volumeDb);
    KELO_EXPECT_FIELD (inputWriteGain);
    KELO_EXPECT_FIELD (bufferKeepGain);
    KELO_EXPECT_FIELD (bufferKeepFilterCutoffHz);
    KELO_EXPECT_FIELD (loopStartSeconds);
    KELO_EXPECT_FIELD (loopLengthSeconds);
    KELO_EXPECT_FIELD (playbackRate);
    KELO_EXPECT_FIELD (fadeTimeSeconds);
    KELO_EXPECT_FIELD (sendBus1);
    KELO_EXPECT_FIELD (tapeBias);
    KELO_EXPECT_FIELD (tapePregain);
    KELO_EXPECT_FIELD (tapeBassFrequencyHz);
    KELO_EXPECT_FIELD (tapeBassBoostDb);
    KELO_EXPECT_FIELD (tapeBassQ);
    KELO_EXPECT_FIELD (tapeStopMode);
    KELO_EXPECT_FIELD (postLowpassHz);
    KELO_EXPECT_FIELD (postLowpassQ);
    KELO_EXPECT_FIELD (postHighpassHz);
    KELO_EXPECT_FIELD (postHighpassQ);
    KELO_EXPECT_FIELD (noteAttackSeconds);
    KELO_EXPECT_FIELD (noteDecaySeconds);
    KELO_EXPECT_FIELD (noteSustainLevel);
    KELO_EXPECT_FIELD (noteReleaseSeconds);
    KELO_EXPECT_FIELD (noteStartPercent);
    KELO_EXPECT_FIELD (resetEverySeconds);
    KELO_EXPECT_FIELD (resetToPercent);
    KELO_EXPECT_FIELD (midiChannelMode);
    KELO_EXPECT_FIELD (noteMode);
    KELO_EXPECT_FIELD (recordMode);
    KELO_EXPECT_FIELD (inputLivePercent);
    KELO_EXPECT_FIELD (dawSyncEnabled);
    // The per-loop input percentages are compared as a whole array.
    KELO_EXPECT_FIELD (loopInputPercentByLoopNumber);
#undef KELO_EXPECT_FIELD
}

// Every field away from its default, each value different.
LoopSettings unusualSettings()
{
    LoopSettings s;
    s.pan = -0.25;
    s.volumeDb = -7.5;
    s.inputWriteGain = 0.4;
    s.bufferKeepGain = 0.6;
    s.bufferKeepFilterCutoffHz = 1234.0;
    s.loopStartSeconds = 1.5;
    s.loopLengthSeconds = 3.25;
    s.playbackRate = -0.75;
    s.fadeTimeSeconds = 0.3;
    s.sendBus1 = 0.2;
    s.tapeBias = 0.1;
    s.tapePregain = 2.0;
    // The bass frequency is set to a note's exact frequency because the editor keeps it as a note
    // number; an off-note value would come back rounded.
    s.tapeBassFrequencyHz = midiNoteToFrequency (48);
    s.tapeBassBoostDb = 5.0;
    s.tapeBassQ = 1.5;
    s.tapeStopMode = 2;
    s.postLowpassHz = 9000.0;
    s.postLowpassQ = 0.3;
    s.postHighpassHz = 120.0;
    s.postHighpassQ = 0.9;
    s.noteAttackSeconds = 0.01;
    s.noteDecaySeconds = 0.4;
    s.noteSustainLevel = 0.8;
    s.noteReleaseSeconds = 1.1;
    s.noteStartPercent = 12.0;
    s.resetEverySeconds = 4.0;
    s.resetToPercent = 25.0;
    s.midiChannelMode = 5;
    s.noteMode = 1;
    s.recordMode = 1;
    s.inputLivePercent = 55.0;
    s.dawSyncEnabled = true;
    // Slot i gets 3*i (0, 3, 6 and so on), so every slot differs and a misplaced index shows.
    for (size_t i = 0; i < s.loopInputPercentByLoopNumber.size(); ++i)
        s.loopInputPercentByLoopNumber[i] = 3.0 * static_cast<double> (i);
    return s;
}

TEST (EditorLoopControls, DefaultsAreTheProcessorsDefaults)
{
    // A default editor record converts to the processor's default settings and sets none of the
    // change flags.
    expectSameSettings (toLoopSettings (EditorLoopControls {}), LoopSettings {});

    const auto controls = toLoopControls (EditorLoopControls {});
    EXPECT_FALSE (controls.lengthChanged);
    EXPECT_FALSE (controls.startChanged);
    EXPECT_FALSE (controls.needsApply);
}

TEST (EditorLoopControls, SettingsRoundTripThroughTheEditorsRecord)
{
    const auto original = unusualSettings();
    EditorLoopControls r;
    // copySettings turns the bass frequency into note 48.
    copySettings (original, r);
    EXPECT_EQ (r.tapeBassNote, 48);
    expectSameSettings (toLoopSettings (r), original);

    // With flags and LFO slots, through the processor's record and back.
    r.lengthChanged = true;
    // LfoState fields in order: enabled, initialized, min, max, period, phase. Slots 6 and 46
    // stand for per-loop LFO slots.
    r.lfos[6] = { true, true, 0.5, 2.0, 7.0, 1.25 };
    r.lfos[46] = { false, true, 10.0, 90.0, 30.0, -2.0 };
    const auto controls = toLoopControls (r);
    EXPECT_TRUE (controls.lengthChanged);
    EXPECT_FALSE (controls.startChanged);
    EXPECT_FALSE (controls.needsApply);

    EditorLoopControls back;
    bool lfoChanged = false;
    // lfoChanged reports whether the merge copied any LFO slot into back.
    mergePublishedLoopControls (controls, back, &lfoChanged);
    EXPECT_TRUE (lfoChanged);
    expectSameSettings (toLoopSettings (back), original);
    EXPECT_TRUE (back.lengthChanged);
    EXPECT_EQ (back.lfos[6].period, 7.0);
    EXPECT_EQ (back.lfos[46].max, 90.0);
    EXPECT_TRUE (back.lfos[46].initialized);

    // Merging the same controls again copies nothing, so the flag comes back false.
    mergePublishedLoopControls (controls, back, &lfoChanged);
    EXPECT_FALSE (lfoChanged);
}

TEST (EditorLoopControls, BassFrequencyIsKeptAsTheNearestNote)
{
    // Zero, negative and NaN frequencies give note 36, and 65.41 Hz is note 36 itself.
    // Out-of-range frequencies clamp to notes 24 and 60. 100 Hz rounds to 43, and 2% above note 59
    // still rounds to 59.
    const std::pair<double, int> cases[] = {
        { 0.0, 36 },     { -5.0, 36 },   { std::nan (""), 36 }, { 65.41, 36 },
        { 100.0, 43 },   { 10000.0, 60 }, { 1.0, 24 },           { HUGE_VAL, 60 },
        { midiNoteToFrequency (59) * 1.02, 59 },
    };
    for (const auto& [hz, note] : cases)
        EXPECT_EQ (frequencyToMidiNote (hz), note) << hz << " Hz";

    LoopSettings s;
    s.tapeBassFrequencyHz = 100.0; // between notes
    EditorLoopControls r;
    copySettings (s, r);
    // 100 Hz is stored as note 43 and returns as that note's exact frequency, not as 100 Hz.
    EXPECT_DOUBLE_EQ (toLoopSettings (r).tapeBassFrequencyHz, midiNoteToFrequency (43));
}

TEST (EditorLoopControls, LfoStatesCopyOnlyWhenTheyDiffer)
{
    const LfoState base { true, true, 0.2, 0.4, 20.0, 1.0 };
    // Copies a changed state onto a fresh copy of base and returns whether a copy was made. The
    // min and enabled checks confirm that to ends up equal to from either way.
    const auto copyOf = [&] (auto change) {
        LfoState from = base;
        change (from);
        LfoState to = base;
        const bool copied = copyLfoStateIfChanged (from, to);
        EXPECT_EQ (to.min, from.min);
        EXPECT_EQ (to.enabled, from.enabled);
        return copied;
    };
    EXPECT_FALSE (copyOf ([] (LfoState&) {}));
    // A change of 1e-8 is above the 1e-9 tolerance, so the state is copied.
    EXPECT_TRUE (copyOf ([] (LfoState& l) { l.min += 1e-8; }));
    EXPECT_TRUE (copyOf ([] (LfoState& l) { l.phase -= 1e-6; }));
    EXPECT_TRUE (copyOf ([] (LfoState& l) { l.enabled = false; }));
    EXPECT_TRUE (copyOf ([] (LfoState& l) { l.initialized = false; }));

    LfoState close = base;
    close.max += 1e-10;
    LfoState to = base;
    // A change of 1e-10 is within 1e-9, so the states count as equal and to keeps its own value.
    EXPECT_FALSE (copyLfoStateIfChanged (close, to));
    EXPECT_EQ (to.max, base.max); // within 1e-9: left as it was
}

TEST (EditorLoopControls, GlobalValuesGoOutWholeAndComeBack)
{
    FooterGlobalValues g;
    g.inputDb = 3.0;
    g.dryDb = -9.0;
    g.wetDb = -1.0;
    g.lengthQuantizeMode = 5;
    g.rateScaleMode = 2;
    g.quantizeBpm = 97.0;
    g.reverbPredelayMs = 12.0;
    g.reverbInputAmountPercent = 40.0;
    g.reverbInputLowpassHz = 9000.0;
    g.reverbInputHighpassHz = 150.0;
    g.reverbDampingHz = 4000.0;
    g.reverbModFrequencyHz = 1.5;
    g.reverbModDepthMs = 2.5;
    g.reverbShimmerPercent = 60.0;
    g.globalLfoEnabled = true;
    g.recordChainEnabled = true;
    g.autoTruncationEnabled = true;
    g.recordThresholdDb = -30.0;

    // One LFO slot per parameter id; only the global slots travel with the global settings.
    std::array<LfoState, parameterIdCount> lfos {};
    lfos[1] = { true, true, -6.0, 0.0, 20.0, 0.0 };  // a loop slot: never sent with the globals
    lfos[54] = { true, true, -20.0, -3.0, 25.0, 1.0 };

    const auto sent = toGlobalSettings (g, lfos);
    // A patch built from the full global values does not ask to be applied.
    EXPECT_FALSE (sent.needsApply);
    EXPECT_FALSE (sent.lfos[1].enabled);
    EXPECT_EQ (sent.lfos[54].min, -20.0);
    // recordThresholdDb is optional in the patch, and a full conversion sets it.
    EXPECT_TRUE (sent.recordThresholdDb.has_value());

    FooterGlobalValues back;
    copyPresentFields (sent, back);
    EXPECT_EQ (back.inputDb, 3.0);
    EXPECT_EQ (back.dryDb, -9.0);
    EXPECT_EQ (back.wetDb, -1.0);
    EXPECT_EQ (back.lengthQuantizeMode, 5);
    EXPECT_EQ (back.rateScaleMode, 2);
    EXPECT_EQ (back.quantizeBpm, 97.0);
    EXPECT_EQ (back.reverbPredelayMs, 12.0);
    EXPECT_EQ (back.reverbInputAmountPercent, 40.0);
    EXPECT_EQ (back.reverbInputLowpassHz, 9000.0);
    EXPECT_EQ (back.reverbInputHighpassHz, 150.0);
    EXPECT_EQ (back.reverbDampingHz, 4000.0);
    EXPECT_EQ (back.reverbModFrequencyHz, 1.5);
    EXPECT_EQ (back.reverbModDepthMs, 2.5);
    EXPECT_EQ (back.reverbShimmerPercent, 60.0);
    EXPECT_TRUE (back.recordChainEnabled);
    EXPECT_TRUE (back.autoTruncationEnabled);
    EXPECT_EQ (back.recordThresholdDb, -30.0);
    EXPECT_FALSE (back.globalLfoEnabled); // the editor's own switch is not part of the patch

    // A patch with only some fields leaves the others alone.
    GlobalSettingsPatch some;
    some.wetDb = 6.0;
    copyPresentFields (some, back);
    EXPECT_EQ (back.wetDb, 6.0);
    EXPECT_EQ (back.dryDb, -9.0);
}

} // namespace
} // namespace kelo
