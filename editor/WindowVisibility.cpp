#include "WindowVisibility.h"

#if JUCE_LINUX || JUCE_BSD
#include <X11/Xlib.h>
#endif

namespace kelo
{
namespace
{

#if JUCE_LINUX || JUCE_BSD
// A connection of our own: the framework's is not ours to use. Opened on
// first use and kept for the process.
Display* ownDisplay()
{
    static Display* display = XOpenDisplay (nullptr);
    return display;
}
#endif

bool askDisplay (juce::ComponentPeer& peer)
{
    if (peer.isMinimised())
        return false;
#if JUCE_LINUX || JUCE_BSD
    auto* display = ownDisplay();
    if (display == nullptr)
        return true;
    XWindowAttributes attributes {};
    if (XGetWindowAttributes (display, static_cast<Window> (reinterpret_cast<uintptr_t> (peer.getNativeHandle())),
                              &attributes)
        == 0)
        return true;
    return attributes.map_state == IsViewable;
#else
    return true;
#endif
}

} // namespace

bool isWindowOnScreen (const juce::Component& component)
{
    auto* peer = component.getPeer();
    if (peer == nullptr)
        return true;

    static const void* lastPeer = nullptr;
    static juce::uint32 lastAskedMs = 0;
    static bool lastAnswer = true;
    const auto nowMs = juce::Time::getMillisecondCounter();
    if (peer != lastPeer || nowMs - lastAskedMs >= 50)
    {
        lastPeer = peer;
        lastAskedMs = nowMs;
        lastAnswer = askDisplay (*peer);
    }
    return lastAnswer;
}

} // namespace kelo
