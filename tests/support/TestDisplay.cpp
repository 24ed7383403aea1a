#include "TestDisplay.h"

#include <cstdlib>
#include <cstring>

namespace kelo::test
{
namespace
{

// Xlib rejects this name without connecting anywhere.
constexpr const char* noDisplay = "/nonexistent/kelo-tests-open-no-display";

std::string readVariable (const char* name)
{
    const char* value = std::getenv (name);
    return value != nullptr ? value : "";
}

std::string& starting()
{
    static std::string display;
    return display;
}

// Before main, and so before the framework or a plug-in connects.
[[maybe_unused]] const bool keptOffTheStartingDisplay = []
{
    const auto display = readVariable ("DISPLAY");
    if (! display.empty() && display == readVariable (ownDisplayVariable))
        return false;
    starting() = display;
    ::setenv ("DISPLAY", noDisplay, 1);
    return true;
}();

} // namespace

const std::string& startingDisplay()
{
    return starting();
}

bool onOwnDisplay()
{
    const auto display = readVariable ("DISPLAY");
    return ! display.empty() && display == readVariable (ownDisplayVariable);
}

} // namespace kelo::test
