/*
 * Tests whether an X display opens before the window is made. A non-empty DISPLAY that
 * XOpenDisplay accepts gives an empty string. Every other case builds a one-line message naming
 * the cause.
 */
#include "DisplayCheck.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace kelo
{

std::string displayProblem (const char* programName)
{
    const char* display = std::getenv ("DISPLAY");
    if (display != nullptr && *display != '\0')
    {
        if (Display* opened = XOpenDisplay (display))
        {
            // The connection is only a probe and is closed at once.
            XCloseDisplay (opened);
            return {};
        }
    }

    std::string reason;
    if (display == nullptr || *display == '\0')
    {
        // WAYLAND_DISPLAY only changes the wording when DISPLAY is empty.
        const char* wayland = std::getenv ("WAYLAND_DISPLAY");
        reason = wayland != nullptr && *wayland != '\0'
                     ? "DISPLAY is not set (in a Wayland session the window needs XWayland)"
                     : "DISPLAY is not set";
    }
    else
    {
        reason = std::string ("the X display \"") + display + "\" does not open";
    }

    return "[KELO] no display for the window: " + reason
           + ". Start KELO in a graphical session, or under a virtual display: xvfb-run -a " + programName;
}

} // namespace kelo
