/*
 * Keeps the footer's view of the followed loop and of the global settings, and moves edits between
 * that view, the per-loop records and the processor. Values are read and written by parameter id.
 * Loop ids go through readLoopValue and storeLoopValue on either the followed loop's record or
 * footerLoopValues. Global ids go through member-pointer tables and a switch. Each loop's
 * EditorLoopControls record is keyed by its handle and created on demand from the processor's
 * applied state. The commit methods copy the footer into the record and send it with
 * setLoopControls.
 */
#include "FooterModel.h"

#include "KELOEditor.h" // defaultPresetName
#include "KELOProcessor.h"
#include "Modulation.h"

#include <algorithm>
#include <cmath>

namespace kelo
{
namespace
{

// Shortest allowed loop length, and also the floor applied to every buffer length read here.
constexpr double minLoopSeconds = 0.005;
constexpr double noBufferSeconds = 60.0; // no loop, no engine or a failed status read

using G = FooterGlobalValues;

// The global values held as plain numbers, by id.
struct GlobalReal
{
    ParameterId id;
    double G::*field;
};

// Global ids whose footer field is a plain double, read and written directly through the member
// pointer.
constexpr GlobalReal globalReals[] = {
    { 50, &G::recordThresholdDb },
    { 52, &G::inputDb },
    { 53, &G::dryDb },
    { 54, &G::wetDb },
    { 55, &G::reverbPredelayMs },
    { 56, &G::reverbInputAmountPercent },
    { 57, &G::reverbInputLowpassHz },
    { 58, &G::reverbInputHighpassHz },
    { 59, &G::reverbDampingHz },
    { 60, &G::reverbModFrequencyHz },
    { 61, &G::reverbModDepthMs },
    { 65, &G::reverbShimmerPercent },
};

struct GlobalFlag
{
    ParameterId id;
    bool G::*field;
};

// Switches read back as 1.0 or 0.0 and are set when the stored value is at least 0.5.
constexpr GlobalFlag globalFlags[] = {
    { 49, &G::recordChainEnabled },
    { 62, &G::globalLfoEnabled },
    { 64, &G::autoTruncationEnabled },
};

constexpr ParameterId quantizeBpmId = 51;
constexpr ParameterId rateScaleId = 63;

// Linear search over a small table. It returns null for an id with no row, so callers fall through
// to their next case.
template <typename Row, size_t n>
const Row* findRow (const Row (&rows)[n], ParameterId id) noexcept
{
    for (const auto& row : rows)
        if (row.id == id)
            return &row;
    return nullptr;
}

// Unlike std::clamp, this does not require lo <= hi. With lo 2 and hi 1, a value of 0 gives 2 and
// a value of 5 gives 1.
double clampToBounds (double value, double lo, double hi) noexcept
{
    return value < lo ? lo : std::min (hi, value);
}

// Rounds to the nearest index in [0, last]. Anything not above zero, NaN included, gives 0. Under
// the default mode 2.5 rounds to 2, and 9 with last 6 gives 6.
int roundedIndex (double x, int last) noexcept
{
    if (! (x > 0.0))
        return 0;
    return static_cast<int> (std::min (std::nearbyint (x), static_cast<double> (last)));
}

// JUCE's high-resolution millisecond counter, in seconds. It serves as now when
// setGlobalLfoEnabled aligns phases.
double nowSeconds() noexcept { return juce::Time::getMillisecondCounterHiRes() / 1000.0; }

} // namespace

void initializeLfo (ParameterId id, LfoState& slot, double value, double lo, double hi)
{
    if (slot.initialized)
        return;
    const double v = std::clamp (value, lo, hi);
    // For loop length the range runs from the value, raised to at least 1 and to at least lo, up
    // to hi. For example, v 0.5 with lo 0.005 and hi 8 gives [1, 8].
    if (id == loopLengthId)
    {
        slot.min = std::min (std::max (v, std::max (lo, 1.0)), hi);
        slot.max = hi;
    }
    else if (id == 6 && std::abs (v) > 1e-12)
    {
        // The range spans one tenth of a semitone by ratio on each side of the value. For example,
        // 2.0 gives about [1.9885, 2.0116].
        const double tenthSemitone = std::exp2 (1.0 / 120.0);
        const double sign = v > 0.0 ? 1.0 : -1.0;
        slot.min = std::clamp (sign * std::abs (v) / tenthSemitone, lo, hi);
        slot.max = std::clamp (sign * std::abs (v) * tenthSemitone, lo, hi);
    }
    else
    {
        // The half-width is 3.6 for id 1. Otherwise it is the larger of one parameter step and 10%
        // of the range, with the range floored at 1e-6.
        const double half = id == 1 ? 3.6 : std::max (0.1 * std::max (hi - lo, 1e-6), getParameterStep (id));
        slot.min = std::clamp (v - half, lo, hi);
        slot.max = std::clamp (v + half, lo, hi);
    }
    // A negative value under id 6 comes out reversed and needs this swap: -2 first gives min
    // -1.9885 and max -2.0116.
    if (slot.min > slot.max)
        std::swap (slot.min, slot.max);

    auto& random = juce::Random::getSystemRandom();
    // The period is drawn in [20, 40) seconds and the phase in [0, 2 pi), so slots initialised
    // together do not move in step.
    slot.period = 20.0 + 20.0 * random.nextDouble();
    slot.phase = juce::MathConstants<double>::twoPi * random.nextDouble();
    slot.initialized = true;
}

void widenIdleLfoRange (LfoState& slot, double value, double lo, double hi) noexcept
{
    // A running LFO keeps its range. An uninitialised slot is left for initializeLfo to set up.
    if (slot.enabled || ! slot.initialized)
        return;
    slot.min = std::clamp (std::min (value, slot.min), lo, hi);
    slot.max = std::clamp (std::max (value, slot.max), lo, hi);
    if (slot.min > slot.max)
        std::swap (slot.min, slot.max);
}

//==============================================================================

FooterModel::FooterModel (KELOProcessor& p) : processor (p)
{
    // The global LFO slots start set up around the starting values, switched off.
    for (ParameterId id = loopParameterCount; id < parameterIdCount; ++id)
        initializeLfo (id, footerLfos[id], getParameterValue (id), getParameterMin (id), getParameterMax (id));
}

ParameterId FooterModel::getSelectedParameterId() const noexcept
{
    // The global index is capped at 1000 before it is narrowed to int.
    return isLoopMode() ? loopSlotToParameterId (selectedLoopParameter)
                        : globalParameterIdAt (static_cast<int> (std::min<uint32_t> (selectedGlobalParameter, 1000)));
}

// An input slot has a loop number only while a loop is followed. Other ids, or no followed loop,
// give none.
std::optional<uint32_t> FooterModel::slotLoopNumber (ParameterId id) const noexcept
{
    const auto slot = inputSlotIndex (id);
    if (! slot || ! footerLoop)
        return std::nullopt;
    return processor.getInputSlotLoopNumber (*footerLoop, *slot);
}

bool FooterModel::isUnresolvedInputSlot (ParameterId id) const noexcept
{
    return inputSlotIndex (id).has_value() && ! slotLoopNumber (id).has_value();
}

juce::String FooterModel::getParameterName (ParameterId id) const { return footerParameterName (id, slotLoopNumber (id)); }

FooterTextContext FooterModel::textContext() const
{
    // Without a presetName callback, the name is the default name of the current index, with a
    // negative index taken as 0.
    return { footerGlobalValues.lengthQuantizeMode, footerGlobalValues.quantizeBpm,
             presetName ? presetName() : defaultPresetName (static_cast<unsigned> (std::max (presetIndex ? presetIndex() : selectedPresetIndex, 0))) };
}

juce::String FooterModel::formatParameterValue (ParameterId id, double value) const
{
    return kelo::formatParameterValue (id, value, textContext());
}

// Length has a floor of minLoopSeconds, start a floor of 0, and other ids use their descriptor's
// minimum (0 when there is none).
double FooterModel::getLfoLowerBound (ParameterId id) const noexcept
{
    if (id == loopLengthId)
        return minLoopSeconds;
    if (id == loopStartId)
        return 0.0;
    const auto* row = findFooterParameter (id);
    return row != nullptr ? row->minimum : 0.0;
}

// Length and start limit each other within the buffer. With a 10 s buffer, a start of 3 allows a
// length of up to 7, and a length of 4 allows a start of up to 6. The footer's own start and
// length are read here, not a record's.
double FooterModel::getLfoUpperBound (ParameterId id, double bufferSeconds) const noexcept
{
    const double b = std::max (bufferSeconds, minLoopSeconds);
    if (id == loopLengthId)
        return std::max (b - std::clamp (footerLoopValues.loopStartSeconds, 0.0, b), minLoopSeconds);
    if (id == loopStartId)
        return std::max (b - std::clamp (footerLoopValues.loopLengthSeconds, minLoopSeconds, b), 0.0);
    const auto* row = findFooterParameter (id);
    return row != nullptr ? row->maximum : 0.0;
}

double FooterModel::getParameterMin (ParameterId id) const noexcept
{
    // Global descriptors come first. Loop ids fall back to the LFO bounds, with the maximum
    // measured against the followed loop's buffer.
    if (const auto* global = findGlobalParameterDescriptor (id))
        return global->min;
    return getLfoLowerBound (id);
}

double FooterModel::getParameterMax (ParameterId id) const noexcept
{
    if (const auto* global = findGlobalParameterDescriptor (id))
        return global->max;
    return getLfoUpperBound (id, getSelectedLoopBufferSeconds());
}

double FooterModel::getLengthQuantumSeconds() const noexcept
{
    return lengthQuantumSeconds (footerGlobalValues.lengthQuantizeMode, footerGlobalValues.quantizeBpm);
}

double FooterModel::getLoopBufferSeconds (VoiceHandle loop) const noexcept
{
    const auto status = processor.getEngine().getLoopStatus (loop);
    // A failed status read or a non-finite length reads as noBufferSeconds, so the ranges built on
    // it stay finite.
    if (status.status != EngineStatus::ok || ! std::isfinite (status.bufferSeconds))
        return noBufferSeconds;
    return std::max (status.bufferSeconds, minLoopSeconds);
}

double FooterModel::getSelectedLoopBufferSeconds() const noexcept
{
    return footerLoop ? getLoopBufferSeconds (*footerLoop) : noBufferSeconds;
}

double FooterModel::getProcessorSampleRate() const noexcept
{
    const double rate = processor.getSampleRate();
    // A non-positive rate reads as 48000.
    return rate > 0.0 ? rate : 48000.0;
}

//==============================================================================

EditorLoopControls* FooterModel::recordOf (VoiceHandle loop) noexcept
{
    const auto it = loopControlRecords.find (voiceHandleKey (loop));
    return it == loopControlRecords.end() ? nullptr : &it->second;
}

const EditorLoopControls* FooterModel::recordOf (VoiceHandle loop) const noexcept
{
    const auto it = loopControlRecords.find (voiceHandleKey (loop));
    return it == loopControlRecords.end() ? nullptr : &it->second;
}

EditorLoopControls* FooterModel::findSelectedLoopControls() noexcept
{
    return footerLoop ? recordOf (*footerLoop) : nullptr;
}

const EditorLoopControls* FooterModel::findSelectedLoopControls() const noexcept
{
    return footerLoop ? recordOf (*footerLoop) : nullptr;
}

LfoState& FooterModel::lfoSlot (ParameterId id) noexcept
{
    // An id past the end is clamped to the last slot so the index stays in bounds. Loop ids use
    // the followed loop's record when it exists, and everything else uses footerLfos.
    const ParameterId slot = std::min<ParameterId> (id, parameterIdCount - 1);
    if (auto* record = findSelectedLoopControls(); record != nullptr && isLoopParameter (slot))
        return record->lfos[slot];
    return footerLfos[slot];
}

const LfoState& FooterModel::lfoSlot (ParameterId id) const noexcept
{
    // Reuses the non-const lookup, which only finds a slot and changes nothing.
    return const_cast<FooterModel*> (this)->lfoSlot (id);
}

bool FooterModel::isLfoEnabled (ParameterId id) const noexcept { return lfoSlot (id).enabled; }

double FooterModel::getParameterValue (ParameterId id) const noexcept
{
    // When the record yields no value for a loop id, the footer's copy is read instead with no
    // loop number, and a missing value there reads as 0.
    if (const auto* record = findSelectedLoopControls(); record != nullptr && isLoopParameter (id))
        if (const auto value = readLoopValue (*record, id, slotLoopNumber (id)))
            return *value;

    if (isLoopParameter (id))
        return readLoopValue (footerLoopValues, id, std::nullopt).value_or (0.0);

    const auto& g = footerGlobalValues;
    if (const auto* real = findRow (globalReals, id))
        return g.*real->field;
    if (const auto* flag = findRow (globalFlags, id))
        return g.*flag->field ? 1.0 : 0.0;
    // The remaining globals are modes capped to their last index (6 for resolution, 3 for rate
    // scale), and the preset index comes from the callback when it is set.
    switch (id)
    {
        case presetId: return presetIndex ? presetIndex() : selectedPresetIndex;
        case quantizeResolutionId: return std::min<int> (g.lengthQuantizeMode, 6);
        case quantizeBpmId: return g.quantizeBpm;
        case rateScaleId: return std::min<int> (g.rateScaleMode, 3);
        default: return 0.0;
    }
}

void FooterModel::setLoopControlValue (EditorLoopControls& record, ParameterId id, double value, double bufferSeconds)
{
    // Bounds come from this record's own start and length rather than the footer's, as
    // getParameterMax would give. A negative start counts as 0, and a length under minLoopSeconds
    // counts as minLoopSeconds.
    const double b = std::max (bufferSeconds, minLoopSeconds);
    double lo = getParameterMin (id);
    double hi = getParameterMax (id);
    if (id == loopLengthId)
    {
        const double start = record.loopStartSeconds < 0.0 ? 0.0 : std::min (b, record.loopStartSeconds);
        lo = minLoopSeconds;
        hi = std::max (b - start, minLoopSeconds);
    }
    else if (id == loopStartId)
    {
        const double length = record.loopLengthSeconds < minLoopSeconds ? minLoopSeconds
                                                                          : std::min (b, record.loopLengthSeconds);
        lo = 0.0;
        hi = std::max (b - length, 0.0);
    }
    // storeLoopValue also gets the length quantum and the slot's loop number. clampToBounds lets
    // lo win if the recomputed bounds cross.
    storeLoopValue (record, id, clampToBounds (value, lo, hi), getLengthQuantumSeconds(), slotLoopNumber (id));
}

void FooterModel::setParameterValue (ParameterId id, double value)
{
    // An edit to a followed loop goes into its record. The idle LFO range widens to the value read
    // back after storing, so it reflects what storeLoopValue kept. The footer then reloads from
    // the record, and nothing is sent to the processor here.
    if (auto* record = findSelectedLoopControls(); record != nullptr && isLoopParameter (id))
    {
        const double buffer = getLoopBufferSeconds (*footerLoop);
        setLoopControlValue (*record, id, value, buffer);
        if (isLfoCapableParameter (id))
            widenIdleLfoRange (record->lfos[id], getParameterValue (id), getLfoLowerBound (id),
                               getLfoUpperBound (id, buffer));
        loadFooterFromLoopControls (*record);
        return;
    }

    // Without a followed loop an input slot has nowhere to be stored, and ids past the table are
    // ignored.
    if (inputSlotIndex (id) || id >= parameterIdCount)
        return;

    const double lo = getParameterMin (id);
    const double hi = getParameterMax (id);
    const double x = clampToBounds (value, lo, hi);
    storeFooterValue (id, x);
    if (isLfoCapableParameter (id))
        widenIdleLfoRange (footerLfos[id], x, lo, hi);
}

void FooterModel::storeFooterValue (ParameterId id, double x)
{
    if (isLoopParameter (id))
    {
        storeLoopValue (footerLoopValues, id, x, getLengthQuantumSeconds(), std::nullopt);
        return;
    }

    // globalLfoId is checked before the flag table, so it goes through setGlobalLfoEnabled rather
    // than a plain store. A preset value goes raw to setPresetIndex when that callback is set, and
    // is otherwise rounded into [0, 15]. The BPM rounds halves away from zero, so 120.5 becomes
    // 121.
    auto& g = footerGlobalValues;
    if (const auto* real = findRow (globalReals, id))
        g.*real->field = x;
    else if (id == globalLfoId)
        setGlobalLfoEnabled (x >= 0.5);
    else if (const auto* flag = findRow (globalFlags, id))
        g.*flag->field = x >= 0.5;
    else if (id == presetId && setPresetIndex)
        setPresetIndex (x);
    else if (id == presetId)
        selectedPresetIndex = roundedIndex (x, 15);
    else if (id == quantizeResolutionId)
        g.lengthQuantizeMode = static_cast<uint8_t> (roundedIndex (x, 6));
    else if (id == quantizeBpmId)
        g.quantizeBpm = std::round (x);
    else if (id == rateScaleId)
        g.rateScaleMode = static_cast<uint8_t> (roundedIndex (x, 3));
}

// Switching the global LFO on sets every loop's pan and volume LFOs going
// from the loop's present values; switching it off stops them and keeps
// their ranges.
void FooterModel::setGlobalLfoEnabled (bool enabled)
{
    // An unchanged switch returns at once, so running LFOs are not realigned by a repeated call.
    if (footerGlobalValues.globalLfoEnabled == enabled)
        return;
    footerGlobalValues.globalLfoEnabled = enabled;

    const double now = nowSeconds();
    for (const auto loop : processor.getLoopHandles())
    {
        // A loop with no record and no applied state gets null and is skipped.
        auto* record = ensureLoopControls (loop);
        if (record == nullptr)
            continue;

        for (const ParameterId id : { ParameterId { 0 }, ParameterId { 1 } })
        {
            auto& slot = record->lfos[id];
            if (! enabled)
            {
                slot.enabled = false;
                continue;
            }
            // initializeLfo leaves a slot that is already set up as it is, so an existing range
            // survives. Only a slot that was off has its phase aligned to the present value at
            // now, and a running one keeps its phase.
            const bool wasEnabled = slot.enabled;
            const double value = id == 0 ? record->pan : record->volumeDb;
            slot.enabled = true;
            const auto* row = findFooterParameter (id);
            initializeLfo (id, slot, value, row->minimum, row->maximum);
            if (! wasEnabled)
                alignLfoPhase (slot, value, now);
        }

        // The followed loop's footer copy and its view position are refreshed from the record
        // before the record is sent.
        if (footerLoop && *footerLoop == loop)
        {
            loadFooterFromLoopControls (*record);
            if (positionSelectedLoop)
                positionSelectedLoop (footerLoopValues.pan, footerLoopValues.volumeDb);
        }
        processor.setLoopControls (loop, toLoopControls (*record));
    }
}

//==============================================================================

EditorLoopControls* FooterModel::ensureLoopControls (VoiceHandle loop)
{
    if (auto* existing = recordOf (loop))
        return existing;

    // For the followed loop, the footer's values seed the record, and any applied state then
    // overwrites what copySettings covers. Other loops take only the applied state, with the
    // change markers cleared and every LFO off and uninitialised, so initializeLfo will set them
    // up from the loop's values.
    const bool isFooterLoop = footerLoop && *footerLoop == loop;
    EditorLoopControls candidate = isFooterLoop ? captureSelectedLoopControls() : EditorLoopControls {};
    const auto applied = processor.getAppliedLoopState (loop);
    if (applied)
    {
        copySettings (*applied, candidate);
        if (! isFooterLoop)
        {
            candidate.lengthChanged = false;
            candidate.startChanged = false;
            for (auto& lfo : candidate.lfos)
                lfo.enabled = lfo.initialized = false;
        }
    }
    else if (! isFooterLoop)
    {
        // A loop that is neither followed nor known to the processor gets no record.
        return nullptr;
    }
    // operator[] inserts or overwrites. The pointer refers to the map's element and stays valid
    // while that entry stays in the map.
    return &(loopControlRecords[voiceHandleKey (loop)] = candidate);
}

EditorLoopControls FooterModel::captureSelectedLoopControls() const
{
    EditorLoopControls r;
    // Assigning through the base reference copies only the EditorLoopValues part. The
    // per-loop-number input percents come from the existing record (zeros without one), and the
    // LFO slots from the footer.
    static_cast<EditorLoopValues&> (r) = footerLoopValues;
    const auto* record = findSelectedLoopControls();
    r.loopInputPercentByLoopNumber = record != nullptr ? record->loopInputPercentByLoopNumber
                                                       : std::array<double, maxLoopNumber> {};
    // Only the loop-parameter slots are copied; the global slots stay with footerLfos.
    std::copy (footerLfos.begin(), footerLfos.begin() + loopParameterCount, r.lfos.begin());
    return r;
}

void FooterModel::loadFooterFromLoopControls (const EditorLoopControls& r)
{
    auto& v = footerLoopValues;
    v = r;
    const double b = std::max (getSelectedLoopBufferSeconds(), minLoopSeconds);
    // After copying, length is clamped into [minLoopSeconds, buffer] and then start so that start
    // plus length fits. With a 10 s buffer, length 12 and start 5 become length 10 and start 0.
    v.loopLengthSeconds = std::clamp (v.loopLengthSeconds, minLoopSeconds, b);
    v.loopStartSeconds = std::clamp (v.loopStartSeconds, 0.0, std::max (b - v.loopLengthSeconds, 0.0));
    v.tapeStopMode = std::min<uint32_t> (v.tapeStopMode, 3);
    v.midiChannelMode = std::min<uint32_t> (v.midiChannelMode, 17);
    v.noteMode = std::min<uint32_t> (v.noteMode, 1);
    v.recordMode = std::min<uint32_t> (v.recordMode, 1);
    v.resetEverySeconds = std::clamp (v.resetEverySeconds, 0.0, 60.0);
    v.resetToPercent = std::clamp (v.resetToPercent, 0.0, 100.0);
    v.inputLivePercent = std::clamp (v.inputLivePercent, 0.0, 100.0);

    // Slots of parameters that cannot carry an LFO are forced off in the footer's copy.
    for (ParameterId id = 0; id < loopParameterCount; ++id)
    {
        footerLfos[id] = r.lfos[id];
        if (! isLfoCapableParameter (id))
            footerLfos[id].enabled = false;
    }
}

//==============================================================================

void FooterModel::commitSelectedLoopEdits()
{
    if (! footerLoop)
        return;
    const auto loop = *footerLoop;
    // Captures before selecting the loop in the processor, then reloads the footer from the
    // capture so its clamps apply. The record stored and sent is the capture as taken, not the
    // clamped footer copy.
    const auto r = captureSelectedLoopControls();
    processor.setSelectedLoop (loop);
    loadFooterFromLoopControls (r);
    loopControlRecords[voiceHandleKey (loop)] = r;
    processor.setLoopControls (loop, toLoopControls (r));
}

void FooterModel::commitFooterToSelectedLoop()
{
    if (! footerLoop)
        return;
    // Like commitSelectedLoopEdits, but without selecting the loop in the processor or reloading
    // the footer.
    const auto r = captureSelectedLoopControls();
    loopControlRecords[voiceHandleKey (*footerLoop)] = r;
    processor.setLoopControls (*footerLoop, toLoopControls (r));
}

void FooterModel::commitGlobalSettings()
{
    // The whole footer LFO array is sent together with the global values.
    processor.setGlobalSettings (toGlobalSettings (footerGlobalValues, footerLfos));
}

void FooterModel::pushHostParameter (ParameterId id)
{
    const auto index = hostIndexForParameter (id);
    // A parameter with no host index is not pushed. The value is set between the start and end of
    // a gesture so the host sees one complete change.
    if (! index)
        return;
    processor.beginParameterGesture (*index);
    processor.setHostParameterValue (*index, getParameterValue (id));
    processor.endParameterGesture (*index);
}

} // namespace kelo
