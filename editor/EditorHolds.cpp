/*
 * Maps each hold action to its texts and keys, and keeps the state of a running hold. EditorHolds
 * holds the running action and its target loop. Two ReleaseWatch instances filter brief key-ups:
 * running serves the current hold, and spent serves the last completed one. Calls go in this
 * order: begin on each press, readKey while the ring runs, then complete or end, then readSpentKey
 * until the key is confirmed up.
 */
#include "EditorHolds.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kelo
{

HoldTexts holdTexts (HoldAction action) noexcept
{
    switch (action)
    {
        case HoldAction::savePresets: return { "saving", "presets" };
        case HoldAction::deleteLoop: return { "deleting", "loop" };
        case HoldAction::saveSession: return { "saving", "session" };
        case HoldAction::loadSession: return { "loading", "session" };
        case HoldAction::clearLoop: return { "clearing", "loop" };
        case HoldAction::none: break;
    }
    return { "", "" };
}

bool isHoldKeyDown (HoldAction action, const std::function<bool (int keyCode)>& keyDown)
{
    const auto either = [&keyDown] (int a, int b) { return keyDown (a) || keyDown (b); };
    switch (action)
    {
        case HoldAction::savePresets: return either ('z', 'Z');
        case HoldAction::deleteLoop: return either (juce::KeyPress::deleteKey, juce::KeyPress::backspaceKey);
        case HoldAction::saveSession: return either ('o', 'O');
        case HoldAction::loadSession: return either ('i', 'I');
        case HoldAction::clearLoop: return either ('x', 'X');
        case HoldAction::none: break;
    }
    return false;
}

bool EditorHolds::begin (HoldAction newAction, std::optional<VoiceHandle> loop, bool ringActive) noexcept
{
    // A spent action refuses new starts until readSpentKey sees its key released, so repeats after
    // a completed hold start nothing.
    if (newAction == HoldAction::none || newAction == spentAction)
        return false;
    // Key repeat sends the press again and again: it must not restart the ring.
    if (ringActive && action == newAction)
    {
        // For delete and clear, the same action on a different loop falls through and restarts the
        // hold with the new target.
        if (newAction == HoldAction::deleteLoop && deleteTarget == loop)
            return false;
        if (newAction == HoldAction::clearLoop && clearTarget == loop)
            return false;
        if (newAction != HoldAction::deleteLoop && newAction != HoldAction::clearLoop)
            return false;
    }

    action = newAction;
    // A new hold starts with no pending release time.
    running.upSince.reset();
    deleteTarget = newAction == HoldAction::deleteLoop ? loop : std::nullopt;
    clearTarget = newAction == HoldAction::clearLoop ? loop : std::nullopt;
    return true;
}

void EditorHolds::end() noexcept
{
    action = HoldAction::none;
    deleteTarget.reset();
    clearTarget.reset();
    running.upSince.reset();
}

void EditorHolds::complete() noexcept
{
    // The action is recorded before end() clears it.
    spentAction = action;
    // The spent watch starts fresh, so the release time counts from after completion.
    spent.upSince.reset();
    end();
}

HoldKeyReading EditorHolds::ReleaseWatch::read (bool downNow, double now) noexcept
{
    if (downNow)
    {
        upSince.reset();
        return HoldKeyReading::held;
    }
    // For example, a key first up at 10.00 reads undecided at 10.03 and released at 10.05. Any
    // down reading before then clears the stamp.
    if (! upSince)
        upSince = now;
    return now - *upSince >= holdReleaseConfirmSeconds ? HoldKeyReading::released : HoldKeyReading::undecided;
}

HoldKeyReading EditorHolds::readKey (bool downNow, double now) noexcept
{
    return running.read (downNow, now);
}

void EditorHolds::readSpentKey (bool downNow, double now) noexcept
{
    // A key is read only while a spent action exists, and only a confirmed release frees it.
    if (spentAction != HoldAction::none && spent.read (downNow, now) == HoldKeyReading::released)
        spentAction = HoldAction::none;
}

} // namespace kelo
