// Before any other include: the framework's display connection is reached
// through its X11 declarations, which it shares only when asked; Xlib's
// macros stay in this file.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "DisplayQueue.h"

namespace kelo::test
{

void leaveClickQueued (juce::ComponentPeer& peer, juce::Point<int> at)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr)
        return;
    XEvent press {};
    press.xbutton.type = ButtonPress;
    press.xbutton.display = display;
    press.xbutton.window = static_cast<Window> (reinterpret_cast<uintptr_t> (peer.getNativeHandle()));
    press.xbutton.root = DefaultRootWindow (display);
    press.xbutton.x = at.x;
    press.xbutton.y = at.y;
    press.xbutton.button = Button1;
    press.xbutton.same_screen = True;
    XEvent release = press;
    release.xbutton.type = ButtonRelease;
    release.xbutton.state = Button1Mask;

    const juce::XWindowSystemUtilities::ScopedXLock lock;
    XPutBackEvent (display, &release);
    XPutBackEvent (display, &press); // the queue's head
}

int queuedDisplayEvents()
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr)
        return 0;
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    return XEventsQueued (display, QueuedAlready);
}

} // namespace kelo::test
