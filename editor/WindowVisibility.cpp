#include "WindowVisibility.h"

#include <array>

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

    // One answer per window (several plug-in windows may be open), each
    // asked again after 50 ms.
    struct Answer
    {
        const void* peer = nullptr;
        juce::uint32 askedMs = 0;
        bool onScreen = true;
    };
    static std::array<Answer, 8> answers;
    const auto nowMs = juce::Time::getMillisecondCounter();
    auto* answer = &answers[0];
    for (auto& a : answers)
    {
        if (a.peer == peer)
        {
            answer = &a;
            break;
        }
        if (a.askedMs < answer->askedMs)
            answer = &a; // the oldest gives way
    }
    if (answer->peer != peer || nowMs - answer->askedMs >= 50)
    {
        answer->peer = peer;
        answer->askedMs = nowMs;
        answer->onScreen = askDisplay (*peer);
    }
    return answer->onScreen;
}

} // namespace kelo
