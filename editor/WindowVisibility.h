#pragma once

// Whether a component's window can be seen: false while the window is
// unmapped (hidden, or minimised, which window managers do by unmapping),
// so the animations skip their repaints instead of painting for nobody.
// A component without a window (painted off screen) counts as seen. The
// answer comes from the display server at most every 50 ms; message thread.

#include <juce_gui_basics/juce_gui_basics.h>

namespace kelo
{

bool isWindowOnScreen (const juce::Component& component);

} // namespace kelo
