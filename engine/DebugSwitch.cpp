/*
 * Reads debug switches from the environment.
 */
#include "DebugSwitch.h"

#include <cstdlib>

namespace kelo
{

bool isDebugSwitchOn (const char* value) noexcept
{
    return value != nullptr && value[0] != '\0' && value[0] != '0';
}

bool debugHeadsEnabled() noexcept
{
    // Read once, at the first call; later changes to the variable go unseen.
    static const bool enabled = isDebugSwitchOn (std::getenv ("KELO_DEBUG_HEADS"));
    return enabled;
}

} // namespace kelo
