#pragma once

// What the footer shows and edits: the values of the loop it follows and the
// global values, the LFO slots, the editor's per-loop records, the page
// selections, and the three ways edits reach the processor (its mailbox and
// its host parameters). Message thread only; the processor is read through
// copies and written through its mailbox setters.

#include "EditorLoopControls.h"
#include "FooterParameters.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <unordered_map>

namespace kelo
{

class KELOProcessor;

class FooterModel
{
public:
    explicit FooterModel (KELOProcessor& processor);
    FooterModel (const FooterModel&) = delete;
    FooterModel& operator= (const FooterModel&) = delete;

    // The loop manager's selection, which the footer follows: the loop page
    // while a loop is selected, the global page otherwise.
    void setFooterLoop (std::optional<VoiceHandle> loop) noexcept { footerLoop = loop; }
    std::optional<VoiceHandle> getFooterLoop() const noexcept { return footerLoop; }
    bool isLoopMode() const noexcept { return footerLoop.has_value(); }

    // Page selections: a loop slot code and an index into the global ids.
    uint32_t selectedLoopParameter = 0;
    uint32_t selectedGlobalParameter = 0;
    ParameterId getSelectedParameterId() const noexcept;

    // Slot code of an input slot that resolves to no loop of the footer's loop.
    bool isUnresolvedInputSlot (ParameterId id) const noexcept;

    juce::String getParameterName (ParameterId id) const;
    juce::String formatParameterValue (ParameterId id, double value) const;
    FooterTextContext textContext() const;

    double getParameterMin (ParameterId id) const noexcept;
    double getParameterMax (ParameterId id) const noexcept;
    double getLfoLowerBound (ParameterId id) const noexcept;
    double getLfoUpperBound (ParameterId id, double bufferSeconds) const noexcept;

    double getParameterValue (ParameterId id) const noexcept;
    // Clamps and stores by the storage rules; commits nothing.
    void setParameterValue (ParameterId id, double value);

    bool isLfoEnabled (ParameterId id) const noexcept;
    // The LFO slot of a parameter: the footer loop's record's for a loop
    // parameter when there is a record, else the footer's own.
    LfoState& lfoSlot (ParameterId id) noexcept;
    const LfoState& lfoSlot (ParameterId id) const noexcept;
    bool isLengthQuantizeEnabled() const noexcept { return footerGlobalValues.lengthQuantizeMode != 0; }
    double getLengthQuantumSeconds() const noexcept;

    double getSelectedLoopBufferSeconds() const noexcept;
    double getLoopBufferSeconds (VoiceHandle loop) const noexcept;
    double getProcessorSampleRate() const noexcept;

    EditorLoopControls* findSelectedLoopControls() noexcept;
    const EditorLoopControls* findSelectedLoopControls() const noexcept;
    EditorLoopControls* ensureLoopControls (VoiceHandle loop);
    EditorLoopControls captureSelectedLoopControls() const;
    void loadFooterFromLoopControls (const EditorLoopControls& r);

    void commitSelectedLoopEdits();
    void commitFooterToSelectedLoop();
    void commitGlobalSettings();
    void pushHostParameter (ParameterId id);

    // The footer's own copies.
    EditorLoopValues footerLoopValues;
    FooterGlobalValues footerGlobalValues;
    int32_t selectedPresetIndex = 0;
    std::array<LfoState, parameterIdCount> footerLfos {};
    std::unordered_map<uint64_t, EditorLoopControls, LoopKeyHash> loopControlRecords;

    // The preset code's name of the selected slot (shown on the Preset row;
    // without it the slot's default name, "Preset 01" to "Preset 16"), and
    // the loop manager's placement of the selected loop's view by pan
    // and volume.
    std::function<juce::String()> presetName;
    // The preset code's current slot and the preset row's set value (rounded
    // and limited there, nothing applied); without them selectedPresetIndex.
    std::function<int32_t()> presetIndex;
    std::function<void (double value)> setPresetIndex;
    std::function<void (double pan, double volumeDb)> positionSelectedLoop;

private:
    std::optional<uint32_t> slotLoopNumber (ParameterId id) const noexcept;
    EditorLoopControls* recordOf (VoiceHandle loop) noexcept;
    const EditorLoopControls* recordOf (VoiceHandle loop) const noexcept;

    void setLoopControlValue (EditorLoopControls& record, ParameterId id, double value, double bufferSeconds);
    void storeFooterValue (ParameterId id, double x);
    void setGlobalLfoEnabled (bool enabled);

    KELOProcessor& processor;
    std::optional<VoiceHandle> footerLoop;
};

// First range, period and phase of an LFO slot; an initialised slot is left
// as it is. Period and phase are drawn at random.
void initializeLfo (ParameterId id, LfoState& slot, double value, double lo, double hi);

// An LFO that is off but set up grows its range to cover value, within [lo, hi].
void widenIdleLfoRange (LfoState& slot, double value, double lo, double hi) noexcept;

} // namespace kelo
