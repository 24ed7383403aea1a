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

// The rate of a hidden window's ticks: they only keep its state in step for
// when it shows again, and ten a second do that.
constexpr int hiddenWindowTickHz = 10;

// Sets a window's timer to its rate while seen or to the hidden rate.
inline void tickAtWindowRate (juce::Timer& timer, bool onScreen, int visibleHz)
{
    const int hz = onScreen ? visibleHz : hiddenWindowTickHz;
    if (timer.getTimerInterval() != 1000 / hz)
        timer.startTimerHz (hz);
}

} // namespace kelo
