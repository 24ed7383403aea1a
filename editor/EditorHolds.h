#pragma once

// The press-and-hold actions: a key held for a second while the notice
// overlay's ring fills. This keeps which action runs and which loop it is
// for; the ring and its timing are the notice overlay's, what a completed
// hold does is the editor's. Message thread.

#include "EngineTypes.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace kelo
{

enum class HoldAction : uint32_t
{
    none = 0,
    savePresets = 1,
    deleteLoop = 2,
    saveSession = 3,
    loadSession = 4,
    clearLoop = 5,
};

constexpr double holdDurationSeconds = 1.0;
// A held key under the X server's autorepeat reads as released for a moment
// before each repeated press: a release counts once the key has stayed up
// this long.
constexpr double holdReleaseConfirmSeconds = 0.05;

// What the hold's key says on one reading.
enum class HoldKeyReading
{
    held,
    released,  // up for holdReleaseConfirmSeconds: the real release
    undecided, // up only briefly: the ring waits
};

// The ring's title and subtitle, which the completion toast repeats.
struct HoldTexts
{
    const char* title;
    const char* subtitle;
};
HoldTexts holdTexts (HoldAction action) noexcept;

// Whether the action's key is down now ("z" or "Z"; Delete or Backspace; "o"
// or "O"; "i" or "I"; "x" or "X"), asked through keyDown.
bool isHoldKeyDown (HoldAction action, const std::function<bool (int keyCode)>& keyDown);

class EditorHolds
{
public:
    // True when the press starts (or replaces) a hold; false when the same
    // hold, for the same loop, is already running (ringActive: the overlay's
    // ring still runs).
    bool begin (HoldAction action, std::optional<VoiceHandle> loop, bool ringActive) noexcept;
    // The hold ended, completed or cancelled.
    void end() noexcept;
    // The running hold's key read now (downNow) at the editor clock's now.
    HoldKeyReading readKey (bool downNow, double now) noexcept;
    // The hold completed: its key's repeated presses start nothing until the
    // key is released.
    void complete() noexcept;
    HoldAction getSpentAction() const noexcept { return spentAction; }
    // The completed hold's key read now; a confirmed release frees it.
    void readSpentKey (bool downNow, double now) noexcept;

    HoldAction getAction() const noexcept { return action; }
    std::optional<VoiceHandle> getDeleteTarget() const noexcept { return deleteTarget; }
    std::optional<VoiceHandle> getClearTarget() const noexcept { return clearTarget; }

private:
    HoldAction action = HoldAction::none;
    std::optional<VoiceHandle> deleteTarget;
    std::optional<VoiceHandle> clearTarget;
    struct ReleaseWatch
    {
        std::optional<double> upSince; // when the key was first seen up
        HoldKeyReading read (bool downNow, double now) noexcept;
    };
    ReleaseWatch running, spent;
    HoldAction spentAction = HoldAction::none;
};

} // namespace kelo
