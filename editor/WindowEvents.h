#pragma once

// The framework reads the display server's events when the connection's
// socket has data. Some of its own calls (waiting for a finished paint)
// read the socket and take out only what they wait for, so other events
// read along with it (a key's release, a click) stay queued in the client
// library with nothing left on the socket to wake the reader: they reach the
// window only when the next event arrives, which after a key's release may
// be the next key press, seconds later. Message thread.

#include <juce_gui_basics/juce_gui_basics.h>

namespace kelo
{

// Called on every tick of a window's owner: when events sit read but not
// handed out, runs the framework's reader, which hands them all out.
void deliverQueuedWindowEvents();

} // namespace kelo
