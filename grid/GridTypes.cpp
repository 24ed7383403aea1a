/*
 * Maps a numeric backend code to its log name; any code other than the two known backends reads as
 * "none".
 */
#include "GridTypes.h"

namespace kelo
{

const char* monomeBackendName (uint32_t backend) noexcept
{
    switch (backend)
    {
        case static_cast<uint32_t> (MonomeBackend::libmonome): return "libmonome";
        case static_cast<uint32_t> (MonomeBackend::serialosc): return "serialosc";
        default: return "none";
    }
}

} // namespace kelo
