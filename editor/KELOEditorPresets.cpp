// The editor's side of the preset store: the footer's global values to and
// from a preset, what follows a replacement of the loops, the preset-save
// hold's notice, and the help flag of ui-settings.json.

#include "KELOEditor.h"

#include "KELOProcessor.h"

namespace kelo
{

juce::String defaultPresetName (unsigned int slotIndex)
{
    return juce::String (presetSlotName (slotIndex));
}

PresetGlobals KELOEditor::PresetLink::getFooterGlobals() const
{
    const auto& g = editor.footerModel.footerGlobalValues;
    PresetGlobals p;
    p.lengthQuantizeMode = g.lengthQuantizeMode;
    p.rateScaleMode = g.rateScaleMode;
    p.recordChainEnabled = g.recordChainEnabled;
    p.autoTruncationEnabled = g.autoTruncationEnabled;
    p.recordThresholdDb = g.recordThresholdDb;
    p.quantizeBpm = g.quantizeBpm;
    p.inputDb = g.inputDb;
    p.dryDb = g.dryDb;
    p.wetDb = g.wetDb;
    p.reverbPredelayMs = g.reverbPredelayMs;
    p.reverbInputAmountPercent = g.reverbInputAmountPercent;
    p.reverbInputLowpassHz = g.reverbInputLowpassHz;
    p.reverbInputHighpassHz = g.reverbInputHighpassHz;
    p.reverbDampingHz = g.reverbDampingHz;
    p.reverbModFrequencyHz = g.reverbModFrequencyHz;
    p.reverbModDepthMs = g.reverbModDepthMs;
    p.reverbShimmerPercent = g.reverbShimmerPercent;
    return p;
}

void KELOEditor::PresetLink::setFooterGlobals (const PresetGlobals& p)
{
    auto& g = editor.footerModel.footerGlobalValues;
    g.lengthQuantizeMode = p.lengthQuantizeMode;
    g.rateScaleMode = p.rateScaleMode;
    g.recordChainEnabled = p.recordChainEnabled;
    g.autoTruncationEnabled = p.autoTruncationEnabled;
    g.recordThresholdDb = p.recordThresholdDb;
    g.quantizeBpm = p.quantizeBpm;
    g.inputDb = p.inputDb;
    g.dryDb = p.dryDb;
    g.wetDb = p.wetDb;
    g.reverbPredelayMs = p.reverbPredelayMs;
    g.reverbInputAmountPercent = p.reverbInputAmountPercent;
    g.reverbInputLowpassHz = p.reverbInputLowpassHz;
    g.reverbInputHighpassHz = p.reverbInputHighpassHz;
    g.reverbDampingHz = p.reverbDampingHz;
    g.reverbModFrequencyHz = p.reverbModFrequencyHz;
    g.reverbModDepthMs = p.reverbModDepthMs;
    g.reverbShimmerPercent = p.reverbShimmerPercent;
}

void KELOEditor::PresetLink::commitGlobalSettings()
{
    editor.footerModel.commitGlobalSettings();
}

void KELOEditor::PresetLink::loopsReplaced()
{
    editor.loopManager.refreshSelection (false);
    editor.syncSelectionFromLoopManager();
    editor.pruneRemovedLoopState();
    editor.positionLoopsFromProcessor();
}

void KELOEditor::PresetLink::repaint()
{
    editor.repaint();
}

void KELOEditor::setUpPresets()
{
    // The footer's preset row shows and sets the store's current slot.
    footerModel.presetName = [this] { return getCurrentPresetName(); };
    footerModel.presetIndex = [this] { return presetStore.getCurrentPresetIndex(); };
    footerModel.setPresetIndex = [this] (double value) { presetStore.setCurrentPresetIndexFromParameter (value); };
    footerEditing.stepPreset = [this] (int direction) { stepPreset (direction); };
}

bool KELOEditor::savePresetToCurrentSlot()
{
    const bool written = presetStore.savePresetToCurrentSlot();
    // A save that did not reach the disk must not look like one that did.
    showToast ("saving", "presets", written ? 0u : 1u, true);
    return written;
}

void KELOEditor::saveShowHelpOnStartup (bool show)
{
    helpOnStartupEnabled = show;
    UiSettingsFile().saveShowHelpOnStartup (show);
}

} // namespace kelo
