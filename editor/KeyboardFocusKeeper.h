#pragma once

// Gives the editor the keyboard when its window is shown or becomes the
// active window again (after a dialog, a file chooser, another program), so
// that its keys work without a click first. The window around the editor
// (the standalone's frame, a host's plug-in window) would otherwise keep the
// focus for itself. A control beside the editor that the user focused keeps
// it until the window is left. Message thread.

#include <juce_gui_basics/juce_gui_basics.h>

namespace kelo
{

class KeyboardFocusKeeper : private juce::FocusChangeListener
{
public:
    explicit KeyboardFocusKeeper (juce::Component& owner);
    ~KeyboardFocusKeeper() override;

    // Called on every tick of the owner: takes the focus the first time the
    // owner shows in the active window.
    void tick();

private:
    void globalFocusChanged (juce::Component* focused) override;
    bool inOwnersWindow (const juce::Component* component) const;
    void take();

    juce::Component& owner;
    bool focusWasInWindow = false;
    bool takenOnShow = false;
};

} // namespace kelo
