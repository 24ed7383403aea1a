// The editor's side of the loop field: the loop manager's callbacks, the
// startup selection and the views' places from the loops' mix.

#include "KELOEditor.h"

#include "EditorSeams.h"
#include "KELOProcessor.h"

#include <algorithm>
#include <cmath>

namespace kelo
{
void KELOEditor::setUpLoopManager()
{
    // The press interceptor is installed with the footer (setUpFooter).
    loopManager.setOnLoopPanVolumeDragged ([this] (double pan, double volumeDb) { setPanVolumeFromLoopView (pan, volumeDb); });
    loopManager.setOnSelectionChanged ([this] (bool) {
        syncSelectionFromLoopManager();
        repaint();
    });
    loopManager.setOnHover ([this] (const juce::MouseEvent& e) { updateHoverTooltip (e); });
    loopManager.setOnBackgroundDragged ([this] (double fraction) { footerEditing.setSelectedParameterFromDrag (fraction); });
    loopManager.setOnBackgroundDragEnded ([this] { footerEditing.finishParameterDrag(); });
    loopManager.setViewRepaintsFollowOwner (true); // see timerCallback
    addAndMakeVisible (loopManager);
}

void KELOEditor::selectStartupLoop()
{
    loopManager.refreshSelection (false);
    if (const auto published = processor.getPublishedSelectedLoop())
    {
        loopManager.selectLoop (*published);
    }
    else
    {
        const auto handles = processor.getLoopHandles();
        if (! handles.empty())
            loopManager.selectLoop (handles.front());
    }
    syncSelectionFromLoopManager();
    positionLoopsFromProcessor();
}

void KELOEditor::positionLoopsFromProcessor()
{
    auto& engine = processor.getEngine();
    for (const auto key : processor.getLoopHandles())
    {
        const auto applied = processor.getAppliedLoopState (key);
        if (! applied)
            continue;
        double pan = applied->pan;
        double volumeDb = applied->volumeDb;
        // The engine's ramping values, so a view glides with the sound.
        const auto status = engine.getLoopStatus (key);
        if (status.status == EngineStatus::ok)
        {
            pan = status.panCurrent;
            volumeDb = status.volumeDbCurrent;
        }
        loopManager.positionLoop (key, pan, volumeDb);
    }
}

void KELOEditor::updateHoverTooltip (const juce::MouseEvent& event)
{
    const auto position = event.getEventRelativeTo (this).getPosition();
    if (isHelpVisible())
    {
        // Over the help, only its close button is something to press.
        loopManager.setMouseCursor (containsPoint (getHelpCloseButtonBounds(), position)
                                        ? juce::MouseCursor::PointingHandCursor
                                        : juce::MouseCursor::NormalCursor);
        if (hoverTooltipText.isNotEmpty())
        {
            hoverTooltipText.clear();
            loopManager.setTooltip ({});
        }
        return;
    }
    const auto text = updateHoverTooltip (position);
    loopManager.setMouseCursor (juce::MouseCursor::NormalCursor);
    if (loopManager.getTooltip() != text)
        loopManager.setTooltip (text);
}

} // namespace kelo
