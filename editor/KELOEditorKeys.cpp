// The editor's keys: the key map, the press-and-hold actions and the editor's
// own mouse press (outside the loop field).

#include "KELOEditor.h"

#include "EditorKeyMap.h"
#include "EditorSeams.h"
#include "KELOProcessor.h"

namespace kelo
{

// Keys are refused while the entry box is open, and unless keyboard focus is inside the editor and
// its window is focused.
bool KELOEditor::keyPressed (const juce::KeyPress& key)
{
    if (footerEditing.isNumericEntryOpen())
        return false; // the entry box takes the keys
    if (! editorKeyboardFocusInside (*this) || ! editorWindowFocused (*this))
        return false;
    return handleKeyPress (key);
}

// Each key change first updates the parameter map. The key counts as handled only when the map's
// state changed or a hold with an action is running, and only then are the hold keys read.
bool KELOEditor::keyStateChanged (bool isKeyDown)
{
    juce::ignoreUnused (isKeyDown);
    const bool mapWasActive = parameterMapActive;
    updateParameterMap();
    if (mapWasActive == parameterMapActive && ! (noticeOverlay.isHoldActive() && holds.getAction() != HoldAction::none))
        return false;
    processHoldKeys();
    return true;
}

// A click on the help stays with the help; any other click commits an open entry. Focus is taken
// in every case so later keys reach the editor.
void KELOEditor::mouseDown (const juce::MouseEvent& event)
{
    if (! handleHelpOverlayClick (event.getEventRelativeTo (this).position) && footerEditing.isNumericEntryOpen())
        commitNumericEntry();
    grabKeyboardFocus();
}

// Checks the entry box again, since this is also reachable apart from keyPressed.
bool KELOEditor::handleKeyPress (const juce::KeyPress& key)
{
    if (footerEditing.isNumericEntryOpen())
        return false;

    // The selected parameter is normalized before the key acts. In global mode, the quantize BPM
    // row is left for Quantize Resolution while quantize is off.
    if (isLoopMode())
        footerEditing.normalizeSelectedLoopParameter();
    else if (! footerModel.isLengthQuantizeEnabled() && footerModel.selectedGlobalParameter == quantizeBpmIndex)
        footerModel.selectedGlobalParameter = 1; // Quantize Resolution

    const auto binding = bindingForKey (key);
    const auto selected = loopManager.getSelectedLoopKey();
    auto& engine = processor.getEngine();
    // The loop's rate is set before the play command, so it starts at its own rate rather than the
    // last one.
    const auto playWithRate = [this, &engine] (VoiceHandle loop) {
        engine.setPlaybackRate (loop, getLoopPlaybackRate (loop, 1.0));
        engine.recordCommand (loop, static_cast<uint8_t> (RecordCommandKind::play));
    };
    // A loop counts as playing only when the engine reports success and a non-zero playing flag.
    const auto playing = [&engine] (VoiceHandle loop) {
        const auto status = engine.getLoopStatus (loop);
        return status.status == EngineStatus::ok && status.isPlaying != 0;
    };
    const bool lfoOn = footerModel.isLfoEnabled (footerModel.getSelectedParameterId());

    using A = EditorKeyAction;
    switch (binding.action)
    {
        case A::selectLoopAt:
        {
            const auto handles = processor.getLoopHandles();
            // An index beyond the last loop selects nothing but still consumes the key.
            if (static_cast<size_t> (binding.value) < handles.size())
                afterLoopSetChange (handles[static_cast<size_t> (binding.value)]);
            return true;
        }
        case A::toggleRecord:
            if (selected)
                processor.toggleLoopRecord (*selected);
            return true;
        // With a loop selected, only that loop toggles. With none selected: if every loop plays,
        // all stop; otherwise only stopped loops start (with three loops, two playing, the third
        // starts). With no loops, all_of is true and nothing happens.
        case A::togglePlay:
            if (selected)
            {
                if (playing (*selected))
                    engine.recordCommand (*selected, static_cast<uint8_t> (RecordCommandKind::togglePlay));
                else
                    playWithRate (*selected);
                return true;
            }
            {
                const auto handles = processor.getLoopHandles();
                const bool allPlaying = std::all_of (handles.begin(), handles.end(), playing);
                for (const auto loop : handles)
                {
                    if (allPlaying)
                        engine.recordCommand (loop, static_cast<uint8_t> (RecordCommandKind::stop));
                    else if (! playing (loop))
                        playWithRate (loop);
                }
            }
            return true;
        case A::jumpToEighth:
        {
            // The value counts eighths of the loop window: 3 jumps to 0.375.
            const double fraction = binding.value * 0.125;
            if (selected)
                engine.jumpToWindowFraction (*selected, fraction);
            else
                for (const auto loop : processor.getLoopHandles())
                    engine.jumpToWindowFraction (loop, fraction);
            return true;
        }
        case A::savePresetsHold: beginHold (HoldAction::savePresets); return true;
        case A::copyLoop:
            if (selected)
                copySource = selected;
            return true;
        // The duplicate becomes the next copy source, so repeated pastes copy the newest copy.
        case A::pasteLoop:
            if (copySource)
                if (const auto copy = processor.duplicateLoop (*copySource))
                {
                    copySource = copy;
                    afterLoopSetChange (copy);
                }
            return true;
        case A::newLoop:
            if (const auto loop = processor.addLoop())
                afterLoopSetChange (loop);
            return true;
        case A::saveSessionHold: beginHold (HoldAction::saveSession); return true;
        case A::loadSessionHold: beginHold (HoldAction::loadSession); return true;
        // Without a selection the delete and clear keys are left unconsumed and no hold starts.
        case A::deleteLoopHold:
            if (! loopManager.hasSelection())
                return false;
            beginHold (HoldAction::deleteLoop);
            return true;
        case A::clearLoopHold:
            if (! loopManager.hasSelection())
                return false;
            beginHold (HoldAction::clearLoop);
            return true;
        case A::toggleHelp:
            if (! controlsHidden)
            {
                // Help that is showing or fading in is closed; otherwise fading in starts.
                if (helpAlpha > 0.001f || helpTargetAlpha > 0.5f)
                    closeHelpOverlay();
                else
                    helpTargetAlpha = 1.0f;
            }
            return true;
        case A::cycleTheme: cycleTheme(); return true;
        // The LFO keys work only while the selected parameter's LFO runs, otherwise they are
        // unconsumed. The last argument picks maximum (1), minimum (0) or, in step below, period
        // (2).
        case A::lfoMaximum:
        case A::lfoMinimum:
            if (! lfoOn)
                return false;
            adjustSelectedLfo (footerEditing.keyRepeatAcceleration (binding.value, binding.value),
                               binding.action == A::lfoMaximum ? 1 : 0);
            return true;
        case A::toggleLfo:
            toggleSelectedLfo();
            repaint();
            return true;
        case A::moveSelection:
            footerEditing.moveKey (binding.value);
            repaint();
            return true;
        case A::step:
        {
            // Global parameter 0 is the preset row, which always steps even with an LFO on.
            const bool presetRow = ! isLoopMode() && footerModel.selectedGlobalParameter == 0;
            // With the LFO on, Up and Down move its period.
            if (lfoOn && ! presetRow)
                adjustSelectedLfo (footerEditing.keyRepeatAcceleration (binding.value, binding.value), 2);
            else
                footerEditing.stepKey (binding.value);
            repaint();
            return true;
        }
        case A::none: break;
    }
    // Any key without an action is left unconsumed.
    return false;
}

// A loop was chosen, made or copied: it becomes the selection, the state of
// loops that are gone is dropped and the footer's edits reach the loop.
void KELOEditor::afterLoopSetChange (std::optional<VoiceHandle> select)
{
    // The selection is refreshed before selecting the given loop, so a loop made or copied just
    // now is known to the loop manager.
    loopManager.refreshSelection (false);
    if (select)
        loopManager.selectLoop (*select);
    pruneRemovedLoopState();
    footerModel.commitSelectedLoopEdits();
    repaint();
}

//==============================================================================
// Holds.

void KELOEditor::beginHold (HoldAction action)
{
    // Delete and clear take their target loop when the hold starts, so a selection change during
    // the hold does not redirect them.
    const bool perLoop = action == HoldAction::deleteLoop || action == HoldAction::clearLoop;
    const auto target = perLoop ? loopManager.getSelectedLoopKey() : std::nullopt;
    // When holds refuses to start, no notice is shown.
    if (! holds.begin (action, target, noticeOverlay.isHoldActive()))
        return;
    const auto texts = holdTexts (action);
    noticeOverlay.setBounds (getNoticeBounds());
    // The notice's ring runs for holdDurationSeconds from now.
    noticeOverlay.startHold (texts.title, texts.subtitle, holdDurationSeconds, editorNowSeconds());
    repaint();
}

void KELOEditor::processHoldKeys()
{
    const auto keyDown = [] (int keyCode) { return editorKeyDown (keyCode); };
    const double now = editorNowSeconds();
    // The key of a finished hold is still read each time, even when no hold is running.
    if (holds.getSpentAction() != HoldAction::none)
        holds.readSpentKey (isHoldKeyDown (holds.getSpentAction(), keyDown), now);
    // The key is read only while both the notice and holds have a hold in progress.
    if (! noticeOverlay.isHoldActive() || holds.getAction() == HoldAction::none)
        return;

    const auto action = holds.getAction();
    const auto reading = holds.readKey (isHoldKeyDown (action, keyDown), now);
    // While the key is up only for a moment the ring neither fills nor ends:
    // it may be the gap before an autorepeated press.
    if (reading == HoldKeyReading::undecided)
        return;
    // A held or released reading advances the ring; any outcome other than none or completed ends
    // the hold unfinished.
    const auto outcome = noticeOverlay.updateHold (reading == HoldKeyReading::held, now);
    repaint();
    if (outcome == HoldOutcome::none)
        return;

    // The targets are read before holds.complete() or end() runs, so completeHold receives the
    // ones the hold began with.
    const auto deleteTarget = holds.getDeleteTarget();
    const auto clearTarget = holds.getClearTarget();
    if (outcome == HoldOutcome::completed)
    {
        holds.complete();
        completeHold (action, deleteTarget, clearTarget);
    }
    else
        holds.end();
}

void KELOEditor::completeHold (HoldAction action, std::optional<VoiceHandle> deleteTarget,
                               std::optional<VoiceHandle> clearTarget)
{
    const auto texts = holdTexts (action);
    // The toast uses the hold's own title and subtitle, with kind 0 for success and 1 for failure.
    const auto report = [this, &texts] (bool ok) { showToast (texts.title, texts.subtitle, ok ? 0u : 1u, true); };
    switch (action)
    {
        case HoldAction::savePresets: savePresetToCurrentSlot(); break; // its own notice, by outcome
        case HoldAction::deleteLoop:
        {
            // Without a target nothing is removed and the failure is reported.
            const bool removed = deleteTarget && processor.removeLoop (*deleteTarget);
            if (removed)
            {
                // After removal the selection is refreshed and stale records are pruned before the
                // footer's edits are committed.
                loopManager.refreshSelection (false);
                pruneRemovedLoopState();
                footerModel.commitSelectedLoopEdits();
            }
            report (removed);
            break;
        }
        case HoldAction::saveSession: chooseSessionArchiveToSave(); break;
        case HoldAction::loadSession: chooseSessionArchiveToLoad(); break;
        case HoldAction::clearLoop:
        {
            // Through the processor: the clear rewrites the loop's audio and
            // must not run beside an audio block.
            const bool cleared = clearTarget && processor.clearLoopAudio (*clearTarget) == EngineStatus::ok;
            // A failed clear is reported and commits nothing.
            report (cleared);
            if (cleared)
                footerModel.commitSelectedLoopEdits();
            break;
        }
        case HoldAction::none: break;
    }
}

} // namespace kelo
