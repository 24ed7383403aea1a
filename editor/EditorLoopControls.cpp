/*
 * Converts between the editor's per-loop record and the engine's LoopSettings and LoopControls.
 * Tables of member pointers keyed by parameter id drive the copy, convert, read and store
 * functions, so one table entry covers all four. Three values are handled by hand: the bass note
 * (a MIDI note here, a frequency in the settings), the DAW sync flag and the per-loop input
 * percentages. The second half moves the 17 footer globals between three record types through one
 * visitor.
 */
#include "EditorLoopControls.h"

#include "EngineTypes.h"
#include "FooterParameters.h"
#include "FooterStepping.h"

#include <algorithm>
#include <cmath>

namespace kelo
{
namespace
{

using E = EditorLoopValues;
using S = LoopSettings;

// The settings the two records share under one name, with the parameter id
// that edits each.
struct RealField
{
    ParameterId id;
    double E::*editor;
    double S::*settings;
};

// Ids are not contiguous. findReal returns the first entry with a matching id, so each id should
// appear once.
constexpr RealField realFields[] = {
    { 0, &E::pan, &S::pan },
    { 1, &E::volumeDb, &S::volumeDb },
    { 2, &E::bufferKeepGain, &S::bufferKeepGain },
    { 45, &E::bufferKeepFilterCutoffHz, &S::bufferKeepFilterCutoffHz },
    { 3, &E::inputWriteGain, &S::inputWriteGain },
    { 4, &E::loopLengthSeconds, &S::loopLengthSeconds },
    { 5, &E::loopStartSeconds, &S::loopStartSeconds },
    { 6, &E::playbackRate, &S::playbackRate },
    { 7, &E::fadeTimeSeconds, &S::fadeTimeSeconds },
    { 8, &E::sendBus1, &S::sendBus1 },
    { 10, &E::tapeBias, &S::tapeBias },
    { 11, &E::tapePregain, &S::tapePregain },
    { 13, &E::tapeBassBoostDb, &S::tapeBassBoostDb },
    { 14, &E::tapeBassQ, &S::tapeBassQ },
    { 15, &E::postLowpassHz, &S::postLowpassHz },
    { 16, &E::postLowpassQ, &S::postLowpassQ },
    { 17, &E::postHighpassHz, &S::postHighpassHz },
    { 18, &E::postHighpassQ, &S::postHighpassQ },
    { 19, &E::noteAttackSeconds, &S::noteAttackSeconds },
    { 20, &E::noteDecaySeconds, &S::noteDecaySeconds },
    { 21, &E::noteSustainLevel, &S::noteSustainLevel },
    { 22, &E::noteReleaseSeconds, &S::noteReleaseSeconds },
    { 23, &E::noteStartPercent, &S::noteStartPercent },
    { 43, &E::resetEverySeconds, &S::resetEverySeconds },
    { 44, &E::resetToPercent, &S::resetToPercent },
    { 46, &E::inputLivePercent, &S::inputLivePercent },
};

struct ModeField
{
    ParameterId id;
    uint32_t E::*editor;
    uint32_t S::*settings;
    // The highest mode value the field accepts; stores are clamped to it.
    uint32_t last;
};

constexpr ModeField modeFields[] = {
    { 9, &E::tapeStopMode, &S::tapeStopMode, 3 },
    { 25, &E::midiChannelMode, &S::midiChannelMode, 17 },
    { 26, &E::noteMode, &S::noteMode, 1 },
    { 27, &E::recordMode, &S::recordMode, 1 },
};

constexpr ParameterId dawSyncId = 24;

// A linear scan; null when the id has no real field.
const RealField* findReal (ParameterId id) noexcept
{
    for (const auto& f : realFields)
        if (f.id == id)
            return &f;
    return nullptr;
}

const ModeField* findMode (ParameterId id) noexcept
{
    for (const auto& f : modeFields)
        if (f.id == id)
            return &f;
    return nullptr;
}

uint32_t roundedMode (double x, uint32_t last) noexcept
{
    // The negated test also sends NaN to 0. With last 3, 2.6 gives 3 and 7.2 gives 3. Under the
    // default rounding mode, 2.5 gives 2.
    if (! (x > 0.0))
        return 0;
    return static_cast<uint32_t> (std::min (std::nearbyint (x), static_cast<double> (last)));
}

bool slotIndexValid (std::optional<uint32_t> loopNumber) noexcept
{
    // Loop numbers count from 1 and index the array at number - 1.
    return loopNumber.has_value() && *loopNumber >= 1 && *loopNumber <= maxLoopNumber;
}

// Values within 1e-9 count as equal. Two NaNs also count as equal, while NaN against a number
// differs.
bool differs (double a, double b) noexcept { return std::abs (a - b) > 1e-9 || (std::isnan (a) != std::isnan (b)); }

} // namespace

void copySettings (const LoopSettings& from, EditorLoopValues& to) noexcept
{
    for (const auto& f : realFields)
        to.*f.editor = from.*f.settings;
    for (const auto& f : modeFields)
        to.*f.editor = from.*f.settings;
    // The settings hold the bass as a frequency; the editor holds it as a MIDI note.
    to.tapeBassNote = frequencyToMidiNote (from.tapeBassFrequencyHz);
    to.dawSyncEnabled = from.dawSyncEnabled;
    to.loopInputPercentByLoopNumber = from.loopInputPercentByLoopNumber;
}

LoopSettings toLoopSettings (const EditorLoopValues& r) noexcept
{
    LoopSettings s;
    for (const auto& f : realFields)
        s.*f.settings = r.*f.editor;
    for (const auto& f : modeFields)
        s.*f.settings = r.*f.editor;
    s.tapeBassFrequencyHz = midiNoteToFrequency (r.tapeBassNote);
    s.dawSyncEnabled = r.dawSyncEnabled;
    s.loopInputPercentByLoopNumber = r.loopInputPercentByLoopNumber;
    return s;
}

LoopControls toLoopControls (const EditorLoopControls& r) noexcept
{
    LoopControls c (toLoopSettings (r));
    c.lengthChanged = r.lengthChanged;
    c.startChanged = r.startChanged;
    // The flag is cleared because the result carries no request to be applied.
    c.needsApply = false;
    c.lfos = r.lfos;
    return c;
}

bool copyLfoStateIfChanged (const LfoState& from, LfoState& to) noexcept
{
    const bool changed = from.enabled != to.enabled || from.initialized != to.initialized
                         || differs (from.min, to.min) || differs (from.max, to.max)
                         || differs (from.period, to.period) || differs (from.phase, to.phase);
    // The whole state is copied only when one of the compared fields differs.
    if (changed)
        to = from;
    return changed;
}

void mergePublishedLoopControls (const LoopControls& published, EditorLoopControls& r, bool* lfoChanged) noexcept
{
    copySettings (published.settings, r);
    r.lengthChanged = published.lengthChanged;
    r.startChanged = published.startChanged;
    bool copied = false;
    for (size_t i = 0; i < r.lfos.size(); ++i)
        copied = copyLfoStateIfChanged (published.lfos[i], r.lfos[i]) || copied;
    // The out flag is optional; null skips the report.
    if (lfoChanged != nullptr)
        *lfoChanged = copied;
}

std::optional<double> readLoopValue (const EditorLoopValues& r, ParameterId id,
                                     std::optional<uint32_t> slotLoopNumber) noexcept
{
    // Lookups run in this order: real field, mode, bass note, DAW sync, then the per-loop input
    // slot.
    if (const auto* f = findReal (id))
        return r.*f->editor;
    if (const auto* f = findMode (id))
        return static_cast<double> (r.*f->editor);
    if (id == bassNoteId)
        return static_cast<double> (r.tapeBassNote);
    if (id == dawSyncId)
        return r.dawSyncEnabled ? 1.0 : 0.0;
    // An input-slot id without a valid loop number reads as none.
    if (inputSlotIndex (id) && slotIndexValid (slotLoopNumber))
        return r.loopInputPercentByLoopNumber[*slotLoopNumber - 1];
    return std::nullopt;
}

void storeLoopValue (EditorLoopValues& r, ParameterId id, double x, double q,
                     std::optional<uint32_t> slotLoopNumber) noexcept
{
    // Any store to length or start raises its changed flag, even when the value is the same.
    if (id == loopLengthId)
        r.lengthChanged = true;
    else if (id == loopStartId)
        r.startChanged = true;

    // The special ids are tested before findReal, so their rounding, snapping or sanitising
    // applies instead of a plain copy.
    if (const auto* f = findMode (id))
        r.*f->editor = roundedMode (x, f->last);
    else if (id == bassNoteId)
        r.tapeBassNote = static_cast<int32_t> (std::clamp (std::nearbyint (x), -1000.0, 1000.0));
    else if (id == dawSyncId)
        r.dawSyncEnabled = x >= 0.5;
    else if (id == resetEveryId)
        r.resetEverySeconds = q > 0.0 ? snapResetEvery (x, q) : x;
    else if (id == keepFrequencyId)
        r.bufferKeepFilterCutoffHz = sanitizeCutoffHz (x);
    else if (const auto* real = findReal (id))
        r.*real->editor = x;
    else if (inputSlotIndex (id) && slotIndexValid (slotLoopNumber))
        r.loopInputPercentByLoopNumber[*slotLoopNumber - 1] = x;
}

//==============================================================================

namespace
{
// The 17 global values the footer shows, as each record names them: the
// footer's own, a preset's (and a session's), and the processor's patch.
template <typename Visit>
void forEachFooterGlobal (Visit&& visit)
{
    // The visitor receives three member pointers per global, so adding a global takes one line
    // here and reaches all four conversions below.
    visit (&FooterGlobalValues::inputDb, &PresetGlobals::inputDb, &GlobalSettingsPatch::inputDb);
    visit (&FooterGlobalValues::dryDb, &PresetGlobals::dryDb, &GlobalSettingsPatch::dryDb);
    visit (&FooterGlobalValues::wetDb, &PresetGlobals::wetDb, &GlobalSettingsPatch::wetDb);
    visit (&FooterGlobalValues::lengthQuantizeMode, &PresetGlobals::lengthQuantizeMode, &GlobalSettingsPatch::lengthQuantizeMode);
    visit (&FooterGlobalValues::rateScaleMode, &PresetGlobals::rateScaleMode, &GlobalSettingsPatch::rateScaleMode);
    visit (&FooterGlobalValues::quantizeBpm, &PresetGlobals::quantizeBpm, &GlobalSettingsPatch::quantizeBpm);
    visit (&FooterGlobalValues::reverbPredelayMs, &PresetGlobals::reverbPredelayMs, &GlobalSettingsPatch::reverbPredelayMs);
    visit (&FooterGlobalValues::reverbInputAmountPercent, &PresetGlobals::reverbInputAmountPercent, &GlobalSettingsPatch::reverbInputAmountPercent);
    visit (&FooterGlobalValues::reverbInputLowpassHz, &PresetGlobals::reverbInputLowpassHz, &GlobalSettingsPatch::reverbInputLowpassHz);
    visit (&FooterGlobalValues::reverbInputHighpassHz, &PresetGlobals::reverbInputHighpassHz, &GlobalSettingsPatch::reverbInputHighpassHz);
    visit (&FooterGlobalValues::reverbDampingHz, &PresetGlobals::reverbDampingHz, &GlobalSettingsPatch::reverbDampingHz);
    visit (&FooterGlobalValues::reverbModFrequencyHz, &PresetGlobals::reverbModFrequencyHz, &GlobalSettingsPatch::reverbModFrequencyHz);
    visit (&FooterGlobalValues::reverbModDepthMs, &PresetGlobals::reverbModDepthMs, &GlobalSettingsPatch::reverbModDepthMs);
    visit (&FooterGlobalValues::reverbShimmerPercent, &PresetGlobals::reverbShimmerPercent, &GlobalSettingsPatch::reverbShimmerPercent);
    visit (&FooterGlobalValues::recordChainEnabled, &PresetGlobals::recordChainEnabled, &GlobalSettingsPatch::recordChainEnabled);
    visit (&FooterGlobalValues::autoTruncationEnabled, &PresetGlobals::autoTruncationEnabled, &GlobalSettingsPatch::autoTruncationEnabled);
    visit (&FooterGlobalValues::recordThresholdDb, &PresetGlobals::recordThresholdDb, &GlobalSettingsPatch::recordThresholdDb);
}
} // namespace

GlobalSettings toGlobalSettings (const FooterGlobalValues& g, const std::array<LfoState, parameterIdCount>& lfos)
{
    GlobalSettings s;
    // Each of the 17 patch fields in s is assigned from the footer.
    forEachFooterGlobal ([&] (auto footer, auto, auto patch) { s.*patch = g.*footer; });
    s.needsApply = false;
    // Only the LFOs from loopParameterCount on are taken; the per-loop ones keep the defaults of
    // s.
    std::copy (lfos.begin() + loopParameterCount, lfos.end(), s.lfos.begin() + loopParameterCount);
    return s;
}

void copyPresentFields (const GlobalSettingsPatch& from, FooterGlobalValues& to) noexcept
{
    forEachFooterGlobal ([&] (auto footer, auto, auto patch) {
        // Fields absent from the patch leave the footer's value unchanged.
        if (from.*patch)
            to.*footer = *(from.*patch);
    });
}

PresetGlobals toPresetGlobals (const FooterGlobalValues& g) noexcept
{
    PresetGlobals p;
    forEachFooterGlobal ([&] (auto footer, auto preset, auto) { p.*preset = g.*footer; });
    return p;
}

void copyPresetGlobals (const PresetGlobals& p, FooterGlobalValues& g) noexcept
{
    // Each of the 17 globals is overwritten, the reverse of toPresetGlobals.
    forEachFooterGlobal ([&] (auto footer, auto preset, auto) { g.*footer = p.*preset; });
}

} // namespace kelo
