// The editor's themes and top-bar buttons: shapes, colours and tooltips.

#include "KELOEditor.h"

#include "KELOProcessor.h"
#include "UiSettingsFile.h"

#include <algorithm>

namespace kelo
{

void KELOEditor::setIcon (juce::ShapeButton& button, const juce::Path& icon)
{
    // An icon that could not be built leaves the button's previous shape.
    if (! icon.isEmpty())
        button.setShape (icon, false, true, false);
}

void KELOEditor::setButtonColour (juce::ShapeButton& button, juce::Colour colour)
{
    button.setColours (colour, colour.withAlpha (0.7f), colour.withAlpha (0.5f));
}

EditorTheme KELOEditor::loadTheme()
{
    return UiSettingsFile().loadTheme();
}

void KELOEditor::setTheme (EditorTheme newTheme, bool persist)
{
    if (persist)
        UiSettingsFile().saveTheme (newTheme);
    const bool changed = newTheme != theme;
    theme = newTheme;
    loopManager.setTheme (theme);
    updateChromeButtons();
    if (changed)
        repaint();
}

void KELOEditor::cycleTheme()
{
    setTheme (nextTheme (theme), true);
}

void KELOEditor::updateChromeButtons()
{
    const auto colours = getThemeColours();

    for (auto* button : { static_cast<juce::ShapeButton*> (&runtimeWebButton), static_cast<juce::ShapeButton*> (&fullscreenButton),
                          static_cast<juce::ShapeButton*> (&themeButton), &monomeStatusButton })
        setButtonColour (*button, colours.muted);

    setIcon (runtimeWebButton, icons.runtimeWeb);
    setIcon (monomeStatusButton, icons.grid);
    updateFullscreenButton();

    switch (theme)
    {
        case themeDark: setIcon (themeButton, icons.smile); break;
        case themeSmile: setIcon (themeButton, icons.sun); break;
        default: setIcon (themeButton, icons.moon); break;
    }
    themeButton.setTooltip (themeButtonTooltip (theme));

    setIcon (tapePlayButton, icons.play);
    setIcon (tapeStopButton, icons.stop);
    setIcon (tapeFastForwardButton, icons.fastForward);
    setIcon (tapeRewindButton, icons.rewind);
    setIcon (tapeRecordButton, icons.record);

    updateTapeButtons();
}

void KELOEditor::updateFullscreenButton()
{
    if (! standalone)
    {
        fullscreenButton.setVisible (false);
        fullscreenButton.setBounds ({});
        return;
    }

    const auto* peer = getPeer();
    const bool fullScreen = peer != nullptr && peer->isFullScreen();
    setIcon (fullscreenButton, fullScreen ? icons.minimize : icons.maximize);
    fullscreenButton.setTooltip (fullScreen ? "Exit full screen" : "Enter full screen");
}

//==============================================================================
// Presets. STAND-IN until the editor owns the preset store (it needs the
// footer's global values): there are no slots, and the start-up selection
// says so.

juce::String defaultPresetName (unsigned int slotIndex)
{
    return juce::String::formatted ("Preset %02d", static_cast<int> (std::max (slotIndex + 1u, 1u)));
}

void KELOEditor::loadPresets()
{
    presetSlots.clear();
    selectedPresetIndex = 0;
    juce::Logger::writeToLog ("[presets] presets are not available yet");
}

bool KELOEditor::savePresetsFromHold()
{
    juce::Logger::writeToLog ("[presets] presets are not available yet");
    return false;
}

int KELOEditor::loadLastPresetIndex()
{
    return UiSettingsFile().loadLastPresetIndex();
}

void KELOEditor::applyPreset (int index, bool persistIndex)
{
    juce::ignoreUnused (index, persistIndex);
    if (presetSlots.empty())
    {
        selectedPresetIndex = 0;
        juce::Logger::writeToLog ("[presets] presets are not available yet");
        repaint();
    }
}

juce::String KELOEditor::getCurrentPresetName() const
{
    if (selectedPresetIndex >= 0 && static_cast<size_t> (selectedPresetIndex) < presetSlots.size())
        return presetSlots[static_cast<size_t> (selectedPresetIndex)];
    return defaultPresetName (0);
}

void KELOEditor::selectStartupPreset()
{
    loadPresets();
    const int index = loadLastPresetIndex();
    const bool autoApply = processor.consumeStartupPresetAutoApply();
    const bool valid = index >= 0 && static_cast<size_t> (index) < presetSlots.size();
    if (autoApply && valid)
    {
        juce::Logger::writeToLog ("[lifecycle] startup preset applying index=" + juce::String (index));
        applyPreset (index, false);
        return;
    }

    juce::Logger::writeToLog (juce::String ("[lifecycle] startup preset skipped; selecting init patch index=0 (")
                              + (valid ? "last preset retained on disk only" : "no valid saved preset") + ")");
    selectedPresetIndex = 0;
}

} // namespace kelo
