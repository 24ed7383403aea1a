// The help overlay and the Ctrl-held parameter map over the loop field.

#include "KELOEditor.h"

#include "EditorSeams.h"
#include "HelpOverlay.h"
#include "KELOProcessor.h"

#include <algorithm>

namespace kelo
{

//==============================================================================
// Help.

bool KELOEditor::isHelpVisible() const noexcept
{
    // Counts as visible while fading as well as when fully shown: an alpha above 0.001 or a target
    // above 0.5 is enough. Hidden controls make it false in every case.
    return ! controlsHidden && (helpAlpha > 0.001f || helpTargetAlpha > 0.5f);
}

// The body runs once, since the pending flag is cleared on the first call. With controls hidden
// the help is kept off; otherwise it fades in from 0 when the startup flag is set.
void KELOEditor::showHelpOnStartup()
{
    if (! helpOnStartupPending)
        return;
    helpOnStartupPending = false;
    if (controlsHidden)
    {
        helpAlpha = helpTargetAlpha = 0.0f;
        return;
    }
    if (helpOnStartupEnabled)
    {
        helpAlpha = 0.0f;
        helpTargetAlpha = 1.0f;
        repaint();
    }
}

void KELOEditor::closeHelpOverlay()
{
    // Both alphas go to 0, so the help vanishes at once instead of fading, and it is stored that
    // the help should not show on startup.
    helpAlpha = helpTargetAlpha = 0.0f;
    saveShowHelpOnStartup (false);
    loopManager.setMouseCursor (juce::MouseCursor::NormalCursor);
    repaint();
}

// Lets one input either close the help or do its usual action, never both.
void KELOEditor::closeHelpIfVisibleElse (const std::function<void()>& action)
{
    if (isHelpVisible())
        closeHelpOverlay();
    else
        action();
}

juce::Rectangle<int> KELOEditor::getHelpPanelBounds() const noexcept
{
    return helpPanelBounds (getLocalBounds(), uiScale);
}

juce::Rectangle<int> KELOEditor::getHelpCloseButtonBounds() const noexcept
{
    return helpCloseButtonBounds (getHelpPanelBounds(), uiScale);
}

// Returns true whenever the help is visible, so the click is consumed. A click on the panel away
// from its close button keeps the help open; any other click closes it.
bool KELOEditor::handleHelpOverlayClick (juce::Point<float> position)
{
    if (! isHelpVisible())
        return false;
    const auto p = position.toInt();
    const bool onPanel = containsPoint (getHelpPanelBounds(), p);
    const bool onClose = containsPoint (getHelpCloseButtonBounds(), p);
    if (onPanel && ! onClose)
        return true; // reading the panel is not a reason to close it
    closeHelpOverlay();
    return true;
}

void KELOEditor::paintHelpOverlay (juce::Graphics& g)
{
    const auto colours = getThemeColours();
    kelo::paintHelpOverlay (g, getLocalBounds(), uiScale, textScale, helpAlpha,
                            { colours.panel, colours.text, colours.foreground, colours.muted }, icons.close,
                            embeddedTypeface);
}

//==============================================================================
// The parameter map.

void KELOEditor::layoutParameterMap()
{
    parameterMapLayout = kelo::layoutParameterMap (getLocalBounds().toFloat());
}

void KELOEditor::updateParameterMap()
{
    // The map shows only while Ctrl is held in a focused window, with no numeric entry open and
    // the help neither shown nor fading. These are the same alpha thresholds as isHelpVisible.
    const bool show = ! controlsHidden && ! footerEditing.isNumericEntryOpen() && helpAlpha <= 0.001f
                      && helpTargetAlpha <= 0.5f && editorModifiers().isCtrlDown() && editorWindowFocused (*this);
    if (show != parameterMapActive)
    {
        parameterMapActive = show;
        if (show)
            layoutParameterMap();
        else
            parameterMapHoverIndex = -1;
        repaint();
    }
    if (! parameterMapActive)
        return;
    // While active, the map is laid out again on every call, so the cells follow the window's
    // current bounds.
    layoutParameterMap();
    updateParameterMapHover();
}

void KELOEditor::updateParameterMapHover()
{
    if (! parameterMapActive)
        return;
    const int index = parameterMapCellAt (parameterMapLayout, editorMousePosition (*this));
    if (index != parameterMapHoverIndex)
    {
        parameterMapHoverIndex = index;
        repaint();
    }
    if (index < 0)
        return;

    // Hovering a cell selects its parameter, except for an invalid cell and for the quantize BPM
    // cell while length quantize is off.
    const auto& cell = parameterMapCells (isLoopMode())[static_cast<size_t> (index)];
    if (! cell.valid || (cell.parameterId == quantizeBpmParameterId && ! footerModel.isLengthQuantizeEnabled()))
        return;

    if (isLoopMode())
    {
        // In loop mode the selection is stored as a loop slot code; an id with no code leaves the
        // selection unchanged.
        const auto code = parameterIdToLoopSlotCode (cell.parameterId);
        if (code && *code != footerModel.selectedLoopParameter)
        {
            footerModel.selectedLoopParameter = *code;
            repaint();
        }
        return;
    }
    const auto& ids = globalParameterIds();
    const auto found = std::find (ids.begin(), ids.end(), cell.parameterId);
    // The global selection is the id's position in globalParameterIds. The position is only used
    // once the id has been found.
    const auto position = static_cast<uint32_t> (std::distance (ids.begin(), found));
    if (found != ids.end() && position != footerModel.selectedGlobalParameter)
    {
        footerModel.selectedGlobalParameter = position;
        repaint();
    }
}

void KELOEditor::paintParameterMap (juce::Graphics& g)
{
    const auto& box = parameterMapLayout.bounds;
    // Nothing is drawn while the map is inactive or its box is empty.
    if (! parameterMapActive || box.getWidth() <= 0.0f || box.getHeight() <= 0.0f)
        return;

    const auto colours = getThemeColours();
    const auto current = footerModel.getSelectedParameterId();
    const auto& cells = parameterMapCells (isLoopMode());

    g.setColour (colours.panel.withAlpha (0.6f));
    g.fillRoundedRectangle (box, 14.0f);
    g.setColour (colours.text.withAlpha (0.7f));
    g.drawRoundedRectangle (box, 14.0f, 1.2f);

    const auto font = makeEditorFont (20.0f);
    for (size_t i = 0; i < cells.size(); ++i)
    {
        const auto& cell = cells[i];
        // Uses the same rule as hovering: the quantize BPM cell is greyed while length quantize is
        // off.
        const bool enabled = cell.valid
                             && ! (cell.parameterId == quantizeBpmParameterId && ! footerModel.isLengthQuantizeEnabled());
        const bool isCurrent = cell.valid && cell.parameterId == current;
        const bool hovered = static_cast<int> (i) == parameterMapHoverIndex;
        auto r = parameterMapLayout.cells[i];

        if (hovered)
        {
            r = r.expanded (2.0f);
            g.setColour (colours.foreground.withAlpha (0.15f));
            g.fillRoundedRectangle (r.expanded (3.0f), 11.5f);
        }
        g.setColour (colours.background.withAlpha (0.98f));
        g.fillRoundedRectangle (r, 10.0f);

        // Outline alpha is 0.22 for an invalid cell, 0.85 for an enabled one and 0.35 for a
        // disabled one. The current cell gets at least 0.95 and a hovered cell 1.0, so a disabled
        // current cell is drawn at 0.95.
        float outlineAlpha = ! cell.valid ? 0.22f : (enabled ? 0.85f : 0.35f);
        if (isCurrent)
            outlineAlpha = std::max (outlineAlpha, 0.95f);
        if (hovered)
            outlineAlpha = 1.0f;
        const float thickness = hovered ? 2.7f : (isCurrent ? 2.1f : 1.0f);
        g.setColour (colours.foreground.withAlpha (outlineAlpha));
        g.drawRoundedRectangle (r, 10.0f, thickness);

        if (! cell.valid)
            continue;
        const auto ri = r.toNearestInt();
        // Pads 6 px at the sides and 5 px at top and bottom, clamped at zero, so a cell narrower
        // than 12 px gives an empty area, not a negative one.
        const juce::Rectangle<int> inner (ri.getX() + 6, ri.getY() + 5, std::max (ri.getWidth() - 12, 0),
                                          std::max (ri.getHeight() - 10, 0));
        // The upper half holds the name and the rest the formatted value; e.g. an inner height of
        // 31 px gives 15 px for the name and 16 px for the value.
        const int upper = std::min (inner.getHeight(), inner.getHeight() / 2);
        const auto nameArea = inner.withHeight (upper);
        const auto valueArea = inner.withTrimmedTop (upper);
        const auto id = cell.parameterId;
        g.setColour (enabled ? colours.foreground.withAlpha (hovered ? 1.0f : 0.92f) : colours.muted.withAlpha (0.7f));
        g.setFont (font);
        g.drawFittedText (footerModel.getParameterName (id), nameArea, juce::Justification::centred, 1);
        g.drawFittedText (footerModel.formatParameterValue (id, footerModel.getParameterValue (id)), valueArea,
                          juce::Justification::centred, 1);
    }
}

} // namespace kelo
