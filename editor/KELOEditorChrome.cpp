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

// The normal colour is used as given; hover and press use the same colour at 0.7 and 0.5 alpha.
void KELOEditor::setButtonColour (juce::ShapeButton& button, juce::Colour colour)
{
    button.setColours (colour, colour.withAlpha (0.7f), colour.withAlpha (0.5f));
}

// Reads the settings file anew on each call; nothing is cached in the editor.
EditorTheme KELOEditor::loadTheme()
{
    return UiSettingsFile().loadTheme();
}

// Loop views and buttons are restyled even when the theme is unchanged, so a call with the same
// theme still refreshes them; only the whole-window repaint waits for a real change.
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
    // Always persists, so each cycle writes the settings file.
    setTheme (nextTheme (theme), true);
}

void KELOEditor::updateChromeButtons()
{
    const auto colours = getThemeColours();

    // Every chrome button, the monome status button included, takes the theme's muted colour.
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

    // Ends with the tape buttons so that they are refreshed for the new colours too.
    updateTapeButtons();
}

void KELOEditor::updateFullscreenButton()
{
    if (! standalone)
    {
        // In a plug-in the button is hidden with empty bounds, so it takes no space or clicks.
        fullscreenButton.setVisible (false);
        fullscreenButton.setBounds ({});
        return;
    }

    // Asked every tick; a new shape repaints the button, so it is set only
    // when the window's state changed.
    const auto* peer = getPeer();
    // A window without a peer counts as not full screen.
    const bool fullScreen = peer != nullptr && peer->isFullScreen();
    // The starting value of -1 matches neither state, so the first call always sets the icon.
    if (fullscreenIconShown == (fullScreen ? 1 : 0))
        return;
    fullscreenIconShown = fullScreen ? 1 : 0;
    setIcon (fullscreenButton, fullScreen ? icons.minimize : icons.maximize);
    fullscreenButton.setTooltip (fullScreen ? "Exit full screen" : "Enter full screen");
}

} // namespace kelo
