// Before any other include: the framework's display connection is reached
// through its X11 declarations, which it shares only when asked.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "WindowEvents.h"

#if JUCE_LINUX || JUCE_BSD
// The framework's own plug-in wrapper runs the event loop's callbacks for a
// descriptor through this, for hosts that own the loop.
#include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

namespace kelo
{

void deliverQueuedWindowEvents()
{
#if JUCE_LINUX || JUCE_BSD
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;
    if (display == nullptr)
        return;
    int connection = -1;
    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        // Only what was already read: asking this never touches the socket.
        if (XEventsQueued (display, QueuedAlready) == 0)
            return;
        connection = ConnectionNumber (display);
    }
    // The reader the framework runs when the socket has data: it hands out
    // every queued event.
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (connection);
#endif
}

} // namespace kelo
