#pragma once

// The user's 16 presets of a loop setup and the operations on them: apply a
// slot (replace every loop by the slot's empty loops and post its global
// values), capture the live setup, save it into the current slot, step
// through the slots, and the start-up selection. The editor owns one store
// and answers the few questions the store has of it (PresetStore::Editor);
// the loops are replaced by the processor itself (replaceLoopsFromPreset),
// with processing suspended. Message thread only.

#include "PresetsDocument.h"
#include "UiSettingsFile.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace kelo
{

class KELOProcessor;

class PresetStore
{
public:
    // What the store asks of the editor that owns it.
    class Editor
    {
    public:
        virtual ~Editor() = default;
        // The 17 global values the footer shows and edits.
        virtual PresetGlobals getFooterGlobals() const = 0;
        virtual void setFooterGlobals (const PresetGlobals& globals) = 0;
        // Posts the footer's global values to the processor as one block.
        virtual void commitGlobalSettings() = 0;
        // The loops were replaced: reconcile the loop views without keeping
        // the selection, adopt the loop manager's selection, forget the
        // per-loop state of loops that are gone.
        virtual void loopsReplaced() = 0;
        virtual void repaint() = 0;
    };

    // The settings directory as it is at each file access.
    PresetStore (KELOProcessor& processor, Editor& editor);
    // A fixed settings folder.
    PresetStore (KELOProcessor& processor, Editor& editor, const juce::File& settingsFolder);

    // Reads presets.json afresh: 16 slots, the current index 0.
    void loadPresets();
    // Rewrites presets.json from the slots; false (logged, and said in
    // reason when given) when it failed.
    bool savePresets (std::string* reason = nullptr);

    // Makes slot index (wrapped into range) the live setup. persistIndex:
    // remember the index in ui-settings.json when the apply succeeds.
    void applyPreset (int index, bool persistIndex);
    // The live setup as a preset; the caller names it.
    PresetSlot capturePreset() const;
    // Captures into the current slot and rewrites the file. False when the
    // file could not be written (the slot, the current index and the
    // remembered index are then as before) or when there are no slots: the
    // caller shows its notice in the failure style, with the reason.
    bool savePresetToCurrentSlot (std::string* reason = nullptr);
    // Applies the slot delta places away, wrapping, and remembers it.
    void stepPreset (int delta);
    // The editor's constructor: load, then apply the remembered slot only in
    // the first editor of a standalone application.
    void selectAtStartup();

    juce::String getCurrentPresetName() const;
    int getCurrentPresetIndex() const noexcept { return currentPresetIndex; }
    // The footer's preset parameter: rounded, limited to 0..15, nothing
    // applied.
    void setCurrentPresetIndexFromParameter (double value) noexcept;

    const std::vector<PresetSlot>& getSlots() const noexcept { return presetSlots; }
    const UiSettingsFile& getUiSettings() const noexcept { return uiSettings; }

private:
    juce::File presetsFile() const;
    int wrapped (int index) const noexcept;

    KELOProcessor& processor;
    Editor& editor;
    std::optional<juce::File> settingsFolder;
    UiSettingsFile uiSettings;

    std::vector<PresetSlot> presetSlots;
    int currentPresetIndex = 0;
};

} // namespace kelo
