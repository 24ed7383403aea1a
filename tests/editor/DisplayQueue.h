#pragma once

// The framework's display connection as its wait for a finished paint
// leaves it: events read from the server but not handed out, with nothing
// on the socket to wake the reader. Message thread, with a display.

#include <juce_gui_basics/juce_gui_basics.h>

namespace kelo::test
{

// Leaves a left click at a point of the peer's window (its pixels) queued.
void leaveClickQueued (juce::ComponentPeer& peer, juce::Point<int> at);

// The events read from the server and not yet handed out.
int queuedDisplayEvents();

} // namespace kelo::test
