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
    return toPresetGlobals (editor.footerModel.footerGlobalValues);
}

void KELOEditor::PresetLink::setFooterGlobals (const PresetGlobals& p)
{
    copyPresetGlobals (p, editor.footerModel.footerGlobalValues);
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
    std::string reason;
    const bool written = presetStore.savePresetToCurrentSlot (&reason);
    // A save that did not reach the disk must not look like one that did,
    // and the user is told why.
    showToast ("saving", "presets", written ? 0u : 1u, true);
    if (! written)
        setStatusMessage ("Presets not saved: " + juce::String::fromUTF8 (reason.c_str()), 1, saveFailureSeconds, false);
    return written;
}

void KELOEditor::saveShowHelpOnStartup (bool show)
{
    helpOnStartupEnabled = show;
    UiSettingsFile().saveShowHelpOnStartup (show);
}

} // namespace kelo
