#include "KeyboardFocusKeeper.h"

namespace kelo
{

KeyboardFocusKeeper::KeyboardFocusKeeper (juce::Component& o) : owner (o)
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

KeyboardFocusKeeper::~KeyboardFocusKeeper()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

bool KeyboardFocusKeeper::inOwnersWindow (const juce::Component* component) const
{
    const auto* peer = owner.getPeer();
    return component != nullptr && peer != nullptr && component->getPeer() == peer;
}

void KeyboardFocusKeeper::take()
{
    if (owner.hasKeyboardFocus (true) || owner.isCurrentlyBlockedByAnotherModalComponent())
        return;
    owner.grabKeyboardFocus();
}

void KeyboardFocusKeeper::tick()
{
    if (takenOnShow || ! owner.isShowing())
        return;
    const auto* peer = owner.getPeer();
    if (peer == nullptr || ! peer->isFocused())
        return;
    takenOnShow = true;
    take();
}

void KeyboardFocusKeeper::globalFocusChanged (juce::Component* focused)
{
    // The window has just become active (the focus came into it from
    // outside, or from nowhere), or the frame around the editor took the
    // focus for itself, as the window does when it is activated.
    const bool inWindow = inOwnersWindow (focused);
    const bool onFrame = focused != nullptr && focused->isParentOf (&owner);
    if (owner.isShowing() && (onFrame || (inWindow && ! focusWasInWindow)))
        take();
    focusWasInWindow = inOwnersWindow (juce::Component::getCurrentlyFocusedComponent());
}

} // namespace kelo
