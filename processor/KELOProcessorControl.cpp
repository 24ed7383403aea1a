#include "KELOProcessor.h"

#include "ScopedSuspend.h"

#include <algorithm>
#include <cstdlib>

namespace kelo
{
namespace
{

// The processor whose audio block is applying control updates on this
// thread, if any. Control operations called from there write the live state
// directly; from any other thread (even during that section) they post.
thread_local const KELOProcessor* controlSectionOwner = nullptr;

} // namespace

bool KELOProcessor::isOnAudioThread() const noexcept
{
    return controlSectionOwner == this;
}

void KELOProcessor::controlSectionBegin() noexcept
{
    controlSectionOwner = this;
}

// Whatever the control section changed is published for readers on other
// threads before the engine runs.
void KELOProcessor::controlSectionEnd() noexcept
{
    controlSectionOwner = nullptr;
    publishLoopState();
}

//==============================================================================
// Posting.

void KELOProcessor::setSelectedLoop (const std::optional<VoiceHandle>& loop)
{
    const juce::SpinLock::ScopedLockType lock (controlMailboxLock);
    controlMailbox.selection = loop;
    controlMailbox.selectionPending = true;
}

void KELOProcessor::setGlobalSettings (const GlobalSettings& settings)
{
    const juce::SpinLock::ScopedLockType lock (controlMailboxLock);
    controlMailbox.globals = settings;
    controlMailbox.globalsPending = true;
}

void KELOProcessor::setLoopControls (VoiceHandle loop, const LoopControls& controls)
{
    const auto key = voiceHandleKey (loop);
    if (isOnAudioThread())
    {
        loopControlNodes.assign (loopControls, key, controls);
        return;
    }
    const juce::SpinLock::ScopedLockType lock (controlMailboxLock);
    controlMailbox.keyNodes.erase (controlMailbox.loopRemovals, key);
    controlMailbox.recordNodes.assign (controlMailbox.loopEdits, key, controls);
}

void KELOProcessor::removeLoopControls (VoiceHandle loop)
{
    const auto key = voiceHandleKey (loop);

    if (isOnAudioThread())
    {
        loopControlNodes.erase (loopControls, key);
        windowTimeNodes.erase (lastWindowApplyTimes, key);
        windowSpanNodes.erase (lastAppliedWindows, key);
        if (selectedLoop.has_value() && *selectedLoop == loop)
            selectedLoop.reset();
        return;
    }

    const juce::SpinLock::ScopedLockType lock (controlMailboxLock);
    auto& box = controlMailbox;
    if (box.replacementPending)
    {
        box.recordNodes.erase (box.replacement.loops, key);
        if (box.replacement.selectedLoop.has_value() && *box.replacement.selectedLoop == loop)
            box.replacement.selectedLoop.reset();
    }
    box.recordNodes.erase (box.loopEdits, key);
    box.keyNodes.insert (box.loopRemovals, key);
    if (box.selectionPending && box.selection.has_value() && *box.selection == loop)
        box.selection.reset();
}

void KELOProcessor::queueControlStateReplacement (const std::optional<VoiceHandle>& selection,
                                                  const GlobalSettings& globals, LoopControlsMap& loops)
{
    const juce::SpinLock::ScopedLockType lock (controlMailboxLock);
    auto& box = controlMailbox;
    box.reset();
    box.replacement.selectedLoop = selection;
    box.replacement.globals = globals;
    box.replacement.loops.swap (loops); // hands back the mailbox's emptied table
    box.replacementPending = true;
}

void KELOProcessor::initLoopControls (VoiceHandle loop, const LoopSettings& settings)
{
    if (isOnAudioThread())
        loopControlNodes.assign (loopControls, voiceHandleKey (loop), LoopControls (settings));
    else
        setLoopControls (loop, LoopControls (settings));
}

// Applies a change to the loop's live record and to the records for it that
// wait in the mailbox (a posted edit, a pending replacement).
template <typename Change>
void KELOProcessor::changeLoopRecords (VoiceHandle loop, Change&& change)
{
    const auto key = voiceHandleKey (loop);
    if (const auto live = loopControls.find (key); live != loopControls.end())
        change (live->second);

    // The block only tries the mailbox: a record posted meanwhile keeps its
    // values (a grid edit queued beside the change puts them right after
    // the mailbox next block).
    if (! controlMailboxLock.tryEnter())
    {
        if (isBlockThread())
            return;
        controlMailboxLock.enter();
    }
    if (const auto posted = controlMailbox.loopEdits.find (key); posted != controlMailbox.loopEdits.end())
        change (posted->second);
    if (controlMailbox.replacementPending)
        if (const auto replaced = controlMailbox.replacement.loops.find (key); replaced != controlMailbox.replacement.loops.end())
            change (replaced->second);
    controlMailboxLock.exit();
}

// A push made outside the block (loop creation, duplication, presets,
// imports, restores; all with processing suspended) is newer than the loop's
// live record and than a record posted before it: both take the pushed
// settings, keeping their LFOs, so the next block does not push older
// values over it. A window part the push left alone keeps a change the
// record still has marked; unmarked, it follows the engine's window.
void KELOProcessor::keepRecordInStep (VoiceHandle loop, const LoopSettings& pushed, uint32_t windowMode)
{
    const auto follow = [&pushed, windowMode] (LoopControls& controls)
    {
        const double start = controls.settings.loopStartSeconds;
        const double length = controls.settings.loopLengthSeconds;
        controls.settings = pushed;
        if ((windowMode & windowSetStart) != 0)
            controls.startChanged = false;
        else if (controls.startChanged)
            controls.settings.loopStartSeconds = start;
        if ((windowMode & windowSetLength) != 0)
            controls.lengthChanged = false;
        else if (controls.lengthChanged)
            controls.settings.loopLengthSeconds = length;
    };

    changeLoopRecords (loop, follow);
}

// A loop's record follows the engine's window from the next block on; a
// restore hands it the restored window at once, so that a save before any
// block stores what was restored. A window part the record has marked as
// changed stays as it is.
void KELOProcessor::keepRecordOnEngineWindow (VoiceHandle loop)
{
    const auto window = engine.getLoopWindow (loop);
    if (window.status != EngineStatus::ok)
        return;

    changeLoopRecords (loop, [&window] (LoopControls& controls)
    {
        if (! controls.startChanged)
            controls.settings.loopStartSeconds = window.start;
        if (! controls.lengthChanged)
            controls.settings.loopLengthSeconds = window.end - window.start;
    });
}

// The scripting bridge changes the engine directly and patches the applied
// state: the loop's record takes the same values, or its next push (an edit,
// a grid gesture, any running LFO) would put the old ones back. The window
// follows the engine by itself.
void KELOProcessor::keepRecordInStep (VoiceHandle loop, const LoopStatePatch& patch)
{
    const auto follow = [&patch] (LoopControls& controls)
    {
        auto& s = controls.settings;
        const auto copy = [] (const std::optional<double>& from, double& to) { if (from) to = *from; };
        copy (patch.pan, s.pan);
        copy (patch.volumeDb, s.volumeDb);
        copy (patch.inputWriteGain, s.inputWriteGain);
        copy (patch.bufferKeepGain, s.bufferKeepGain);
        copy (patch.playbackRate, s.playbackRate);
        copy (patch.fadeTimeSeconds, s.fadeTimeSeconds);
        copy (patch.sendBus1, s.sendBus1);
    };

    changeLoopRecords (loop, follow);
}

//==============================================================================
// Applying and publishing.

// Waits for a poster only off the audio block's thread.
bool KELOProcessor::applyPendingControlEdits()
{
    return takeAndApplyPendingEdits (! isBlockThread());
}

// The audio block only tries the lock: when a poster holds it, the edits wait
// for the next block instead of the audio thread waiting for the poster.
bool KELOProcessor::takeAndApplyPendingEdits (bool mayWait)
{
    if (! controlMailboxLock.tryEnter())
    {
        if (! mayWait)
            return false;
        controlMailboxLock.enter();
    }

    const bool pending = controlMailbox.hasPending();
    if (pending)
        controlMailbox.swap (takenMailbox);
    controlMailboxLock.exit();

    if (! pending)
        return false;

    bool changed = false;
    applyTakenEdits (takenMailbox, changed);
    takenMailbox.reset();
    return changed;
}

void KELOProcessor::applyTakenEdits (ControlMailbox& taken, bool& changed)
{
    if (taken.replacementPending)
    {
        loopControlNodes.copy (loopControls, taken.replacement.loops);
        for (auto& [key, controls] : loopControls)
            controls.needsApply = true;
        globalSettings = taken.replacement.globals;
        globalSettings.needsApply = true;
        selectedLoop = taken.replacement.selectedLoop;
        hostParametersPrimed = false;
        windowTimeNodes.clear (lastWindowApplyTimes);
        windowSpanNodes.clear (lastAppliedWindows);
        changed = true;
    }

    if (! taken.loopRemovals.empty())
    {
        keyScratch.assign (taken.loopRemovals.begin(), taken.loopRemovals.end());
        std::sort (keyScratch.begin(), keyScratch.end());

        for (const auto key : keyScratch)
        {
            if (loopControlNodes.erase (loopControls, key))
                changed = true;
            windowTimeNodes.erase (lastWindowApplyTimes, key);
            windowSpanNodes.erase (lastAppliedWindows, key);
            if (selectedLoop.has_value() && voiceHandleKey (*selectedLoop) == key)
            {
                selectedLoop.reset();
                hostParametersPrimed = false;
                changed = true;
            }
        }
    }

    if (! taken.loopEdits.empty())
    {
        keyScratch.clear();
        for (const auto& edit : taken.loopEdits)
            keyScratch.push_back (edit.first);
        std::sort (keyScratch.begin(), keyScratch.end());

        for (const auto key : keyScratch)
            loopControlNodes.assign (loopControls, key, taken.loopEdits.find (key)->second).needsApply = true;
        changed = true;
    }

    if (taken.globalsPending)
    {
        globalSettings = taken.globals;
        globalSettings.needsApply = true;
        changed = true;
    }

    if (taken.selectionPending)
    {
        auto selection = taken.selection;
        if (selection.has_value() && findLoopEntry (*selection) == nullptr)
            selection.reset();

        if (! sameLoop (selection, selectedLoop))
        {
            selectedLoop = selection;
            hostParametersPrimed = false;
            changed = true;
        }
    }
}

void KELOProcessor::publishControlState()
{
    try
    {
        auto* slot = publishedControlState.beginWrite();
        if (slot == nullptr)
            return; // every other snapshot is still being read: try again later

        slot->selectedLoop = selectedLoop;
        slot->globals = globalSettings;
        snapshotNodes.copy (slot->loops, loopControls);
        publishedControlState.commit();
        publishPending = false;
    }
    catch (...)
    {
    }
}

void KELOProcessor::publishDueControlState (double nowSeconds)
{
    if (publishPending && nowSeconds >= nextPublishTimeSeconds)
    {
        publishControlState();
        nextPublishTimeSeconds = nowSeconds + 1.0 / 30.0;
    }
}

// Applies and publishes at once; from a thread that does not own the live
// state, as the live state's owner (in the block while audio runs).
void KELOProcessor::syncControlState()
{
    runAsLiveStateOwner ([this]
    {
        retryLoopHandlePublication();
        if (applyPendingControlEdits())
            publishPending = true;
        publishControlState();
        return true;
    });
}

//==============================================================================
// Reading.

std::shared_ptr<const PublishedControlState> KELOProcessor::getPublishedControlState() const
{
    return publishedControlState.read();
}

std::optional<VoiceHandle> KELOProcessor::getPublishedSelectedLoop() const
{
    if (const auto snapshot = getPublishedControlState())
        return snapshot->selectedLoop;
    return std::nullopt;
}

GlobalSettings KELOProcessor::getPublishedGlobalSettings() const
{
    if (const auto snapshot = getPublishedControlState())
        return snapshot->globals;
    return {};
}

std::optional<LoopControls> KELOProcessor::getPublishedLoopControls (VoiceHandle loop) const
{
    if (const auto snapshot = getPublishedControlState())
    {
        const auto it = snapshot->loops.find (voiceHandleKey (loop));
        if (it != snapshot->loops.end())
            return it->second;
    }
    return std::nullopt;
}

std::optional<LoopSettings> KELOProcessor::getLoopSettings (VoiceHandle loop) const
{
    if (const auto state = getAppliedLoopState (loop))
        return LoopSettings (*state);
    return std::nullopt;
}

void KELOProcessor::applyControlProfile()
{
    const char* value = std::getenv ("KELO_CONTROL_PROFILE");
    if (value == nullptr || *value == '\0')
    {
        controlProfile = ControlProfile::Default;
        return;
    }

    const auto text = juce::String (value).toLowerCase();
    if (text == "smooth")
        controlProfile = ControlProfile::Smooth;
    else if (text == "lowcpu" || text == "low_cpu")
        controlProfile = ControlProfile::LowCpu;
    else
        controlProfile = ControlProfile::Default;
}

} // namespace kelo
