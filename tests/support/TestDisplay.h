#pragma once

// The X display the test programs may use. They start in the session of
// whoever runs them, often a desktop whose DISPLAY names that person's
// screen: nothing the tests do may reach it. Before anything can connect,
// every test program points DISPLAY at a name no server answers (left unset,
// the framework would try ":0", the usual desktop), so the tests without
// windows run as with no display at all. A test that opens windows, dialogs
// or moves the pointer runs again in a child process on a virtual display of
// its own (VirtualDisplay.h, support/virtual_display.sh); with
// KELO_TEST_USE_DISPLAY=1 the child uses the display the program was started
// with instead, for someone who wants to watch.

#include <string>

namespace kelo::test
{

// Set by support/virtual_display.sh for the command it runs: the display it
// started for it. A program whose DISPLAY is that one keeps it.
inline constexpr const char* ownDisplayVariable = "KELO_TEST_OWN_DISPLAY";

// The DISPLAY the program was started with, unless it was a display of the
// suite's own; empty otherwise.
const std::string& startingDisplay();

// True when DISPLAY is a display this program may open windows on: one that
// was started for it (or, asked for, the starting display handed back).
bool onOwnDisplay();

} // namespace kelo::test
