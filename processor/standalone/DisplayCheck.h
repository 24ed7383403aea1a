#pragma once

// Whether the standalone application can open its window. The framework's
// window needs an X11 display (under Wayland, XWayland's) and does not survive
// starting without one, so the application asks first.

#include <string>

namespace kelo
{

// Empty when an X display opens; otherwise the one log line that says why
// the window cannot open and how to start the program (named as it was
// started) anyway.
std::string displayProblem (const char* programName);

} // namespace kelo
