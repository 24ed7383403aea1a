/*
 * Fills the snapshot's fixed head array from the engine's head list, copying in order the fields
 * the view draws.
 */
#include "LoopViewSnapshot.h"

#include <algorithm>

namespace kelo
{

void LoopViewSnapshot::setHeads (const std::vector<HeadSnapshot>& list) noexcept
{
    // Clamping keeps the copy inside the array: a list of 200 heads copies only the first 130.
    headCount = std::min<uint64_t> (list.size(), maxHeads);
    for (uint64_t i = 0; i < headCount; ++i)
    {
        const auto& from = list[i];
        auto& to = heads[i];
        to.role = static_cast<uint8_t> (from.role);
        to.state = from.state;
        to.windowPhase = from.windowPhase;
        to.rate = from.rate;
        to.level = from.level;
        to.note = from.note;
        to.releasing = from.releasing;
    }
}

} // namespace kelo
