// The footer's LFOs as the editor switches and shapes them, and the pan and
// volume drag of a loop view: one host gesture per drag, with the loop's pan
// and volume LFOs paused until the drag has been still for 0.2 s.

#include "KELOEditor.h"

#include "EditorSeams.h"
#include "FooterLfos.h"
#include "KELOProcessor.h"

#include <algorithm>
#include <cmath>

namespace kelo
{
namespace
{

// Indices into a loop record's lfos and the footer's parameter ids; pan and volume are the two
// values a loop-view drag sets.
constexpr ParameterId panId = 0;
constexpr ParameterId volumeId = 1;
constexpr ParameterId loopLengthParameterId = 4;
constexpr ParameterId loopStartParameterId = 5;
// How long a drag must go without a new pan or volume before finishPanVolumeGestures ends it:
// after a change at 10.0 s, a tick at 10.15 s keeps the gesture open and the first tick at or
// after 10.2 s ends it.
constexpr double panVolumeGestureIdleSeconds = 0.2;

// Keeps a dragged volume in -160..12 dB. A NaN, which std::clamp would pass through unchanged,
// becomes 0 dB.
double dragVolumeDb (double volumeDb) noexcept
{
    if (std::isnan (volumeDb))
        return 0.0;
    return std::clamp (volumeDb, -160.0, 12.0);
}

} // namespace

//==============================================================================
// Switching and shaping.

void KELOEditor::commitLfoEdit (ParameterId id)
{
    // Global parameters are committed from the footer's global values; only loop parameters go
    // through the selected loop's record.
    if (! isLoopParameter (id))
    {
        footerModel.commitGlobalSettings();
        return;
    }
    // A loop parameter's LFO lives in the loop's record; without one there
    // is nothing to send.
    if (auto* record = footerModel.findSelectedLoopControls())
    {
        // The footer is reloaded from the record before it is committed back, so what is sent
        // matches the record.
        footerModel.loadFooterFromLoopControls (*record);
        footerModel.commitFooterToSelectedLoop();
    }
}

// Switches the LFO of the footer's selected parameter on or off and commits the change; parameters
// that cannot carry an LFO are left alone.
void KELOEditor::toggleSelectedLfo()
{
    // The selected loop parameter is normalized before the selected id is read, so the id below
    // comes from the normalized selection.
    if (loopManager.hasSelection())
        footerEditing.normalizeSelectedLoopParameter();
    const auto id = footerModel.getSelectedParameterId();
    if (! isLfoCapableParameter (id))
        return;

    auto& slot = footerModel.lfoSlot (id);
    slot.enabled = ! slot.enabled;
    const double now = editorNowSeconds();

    if (! slot.enabled)
    {
        // A window LFO switched off leaves the window where the processor has it.
        const bool windowId = id == loopLengthParameterId || id == loopStartParameterId;
        // Clears only the changed flag of the window parameter being switched off; for any other
        // id the lambda does nothing.
        auto clearFlag = [id] (EditorLoopValues& v) {
            if (id == loopLengthParameterId)
                v.lengthChanged = false;
            if (id == loopStartParameterId)
                v.startChanged = false;
        };
        clearFlag (footerModel.footerLoopValues);
        // The record is edited only for a window LFO with a loop in the footer; other ids rely on
        // commitLfoEdit below.
        if (windowId && footerModel.getFooterLoop())
        {
            auto* record = footerModel.findSelectedLoopControls();
            // With no record for the selected loop nothing is committed here, and only a repaint
            // follows.
            if (record == nullptr)
            {
                repaint();
                return;
            }
            // The record is edited through a copy and written back whole, then the footer is
            // reloaded from it.
            auto copy = *record;
            clearFlag (copy);
            // The record's own LFO for this id is switched off as well as the footer's slot.
            copy.lfos[id].enabled = false;
            *record = copy;
            footerModel.loadFooterFromLoopControls (*record);
        }
    }
    else
    {
        // Starts from the parameter's present value.
        const double value = footerModel.getParameterValue (id);
        // The LFO's range is set from the present value within the parameter's limits, then it is
        // rephased at the current time against that value and its present angle.
        initializeLfo (id, slot, value, footerModel.getParameterMin (id), footerModel.getParameterMax (id));
        rephaseLfo (slot, now, value, lfoAngle (slot, now));
    }

    // Runs in both directions, so the new enabled state reaches the loop record or the global
    // settings.
    commitLfoEdit (id);
    repaint();
}

// Changes the enabled LFO of the selected parameter by delta: mode 2 steps its period, mode 1 one
// bound and any other mode the other bound.
void KELOEditor::adjustSelectedLfo (double delta, int mode)
{
    if (loopManager.hasSelection())
        footerEditing.normalizeSelectedLoopParameter();
    const auto id = footerModel.getSelectedParameterId();
    auto& slot = footerModel.lfoSlot (id);
    if (! slot.enabled)
        return;

    const double now = editorNowSeconds();
    // The step works on a copy and only min, max, period and phase are copied back, so the slot's
    // enabled flag and other fields stay as they were.
    auto copy = slot;
    if (mode == 2)
        stepLfoPeriod (copy, delta, now);
    else
        stepLfoBound (copy, mode == 1, delta, getParameterStep (id), footerModel.getParameterMin (id),
                      footerModel.getParameterMax (id), footerModel.getParameterValue (id), now);
    slot.min = copy.min;
    slot.max = copy.max;
    slot.period = copy.period;
    slot.phase = copy.phase;

    commitLfoEdit (id);
    repaint();
}

//==============================================================================
// Dragging a loop view.

void KELOEditor::setPanVolumeFromLoopView (double pan, double volumeDb)
{
    // Called on each move of a drag. Pan is clamped to -1..1 with NaN as 0, volume goes through
    // dragVolumeDb; e.g. pan 1.4 becomes 1.0 and -200 dB becomes -160 dB.
    auto& values = footerModel.footerLoopValues;
    values.pan = std::isnan (pan) ? 0.0 : std::clamp (pan, -1.0, 1.0);
    values.volumeDb = dragVolumeDb (volumeDb);

    const auto loop = footerModel.getFooterLoop();
    // With no loop in the footer no gesture is tracked; the values are only committed to the
    // selected loop.
    if (! loop)
    {
        footerModel.commitFooterToSelectedLoop();
        repaint();
        return;
    }

    auto r = footerModel.captureSelectedLoopControls();
    const double bufferSeconds = footerModel.getLoopBufferSeconds (*loop);
    // Each of the two LFOs is given the new value and its lower and upper bounds, the upper one
    // depending on the loop's buffer seconds.
    for (const auto id : { panId, volumeId })
        widenIdleLfoRange (r.lfos[id], id == panId ? r.pan : r.volumeDb, footerModel.getLfoLowerBound (id),
                           footerModel.getLfoUpperBound (id, bufferSeconds));

    // Gestures are kept per loop key, so drags on different loops keep separate state; operator[]
    // makes an inactive entry on first use.
    auto& gesture = panVolumeGestures[voiceHandleKey (*loop)];
    // Only the first move opens the host gesture and notes which LFOs were on. Later moves must
    // not note them again, because the LFOs are switched off below and would then read as off.
    if (! gesture.active)
    {
        gesture.active = true;
        processor.beginPanVolumeGesture();
        gesture.panLfoWasEnabled = r.lfos[panId].enabled;
        gesture.volumeLfoWasEnabled = r.lfos[volumeId].enabled;
    }
    // Every move restarts the 0.2 s idle clock that finishPanVolumeGestures checks.
    gesture.lastChangeSeconds = editorNowSeconds();
    processor.setHostPanAndVolume (values.pan, values.volumeDb);

    // The drag sets the values: the LFOs would pull them away meanwhile.
    if (gesture.panLfoWasEnabled)
        r.lfos[panId].enabled = false;
    if (gesture.volumeLfoWasEnabled)
        r.lfos[volumeId].enabled = false;

    // The record is stored under the loop's key, loaded into the footer and committed, so the
    // paused LFOs reach the loop.
    footerModel.loopControlRecords[voiceHandleKey (*loop)] = r;
    footerModel.loadFooterFromLoopControls (r);
    footerModel.commitSelectedLoopEdits();
    repaint();
}

// Switches an LFO paused by a drag back on from the dragged value; an LFO that was off before the
// drag stays off.
void KELOEditor::resumeLfoAfterGesture (EditorLoopControls& r, ParameterId id, double value, bool wasEnabled,
                                        double now, double bufferSeconds)
{
    if (! wasEnabled)
        return;
    kelo::resumeLfoAfterGesture (r.lfos[id], value, getParameterStep (id), footerModel.getLfoLowerBound (id),
                                 footerModel.getLfoUpperBound (id, bufferSeconds), now);
}

// Called each tick. It ends every gesture idle for 0.2 s or more and erases every entry that is
// not an active, recently changed gesture.
void KELOEditor::finishPanVolumeGestures (double now)
{
    if (panVolumeGestures.empty())
        return;

    const auto handles = processor.getLoopHandles();
    const auto footerLoop = footerModel.getFooterLoop();
    for (auto it = panVolumeGestures.begin(); it != panVolumeGestures.end();)
    {
        const auto& gesture = it->second;
        if (gesture.active && now - gesture.lastChangeSeconds < panVolumeGestureIdleSeconds)
        {
            ++it;
            continue;
        }
        if (gesture.active)
        {
            const auto key = it->first;
            const auto loop = std::find_if (handles.begin(), handles.end(),
                                            [key] (VoiceHandle h) { return voiceHandleKey (h) == key; });
            const auto record = footerModel.loopControlRecords.find (key);
            // A loop gone from the processor or without a record gets no resume, but its host
            // gesture is still ended below, so each begin has an end.
            if (loop != handles.end() && record != footerModel.loopControlRecords.end())
            {
                auto& r = record->second;
                const double bufferSeconds = footerModel.getLoopBufferSeconds (*loop);
                resumeLfoAfterGesture (r, panId, r.pan, gesture.panLfoWasEnabled, now, bufferSeconds);
                resumeLfoAfterGesture (r, volumeId, r.volumeDb, gesture.volumeLfoWasEnabled, now, bufferSeconds);
                // The resumed record goes to the processor directly and is loaded into the footer
                // only when that loop is the one shown there.
                processor.setLoopControls (*loop, toLoopControls (r));
                if (footerLoop && *footerLoop == *loop)
                    footerModel.loadFooterFromLoopControls (r);
            }
            processor.endPanVolumeGesture();
        }
        // An inactive entry never began a host gesture, so it is erased without an end.
        it = panVolumeGestures.erase (it);
    }
}

// Drops the gestures of loops not in live and ends the host gesture of each active one; their
// paused LFOs are not resumed here.
void KELOEditor::endGesturesOfRemovedLoops (const std::vector<VoiceHandle>& live)
{
    for (auto it = panVolumeGestures.begin(); it != panVolumeGestures.end();)
    {
        const auto key = it->first;
        if (std::any_of (live.begin(), live.end(), [key] (VoiceHandle h) { return voiceHandleKey (h) == key; }))
        {
            ++it;
            continue;
        }
        if (it->second.active)
            processor.endPanVolumeGesture();
        it = panVolumeGestures.erase (it);
    }
}

// False for a loop with no entry. Entries are made in setPanVolumeFromLoopView and erased by the
// two functions above.
bool KELOEditor::isPanVolumeGestureActive (VoiceHandle loop) const
{
    const auto found = panVolumeGestures.find (voiceHandleKey (loop));
    return found != panVolumeGestures.end() && found->second.active;
}

} // namespace kelo
