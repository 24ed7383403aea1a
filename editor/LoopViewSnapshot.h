#pragma once

// What the loop manager reads of one loop on each tick and hands to its view:
// a fixed-size record, so feeding sixteen views sixty times a second makes
// no allocation in the views.

#include "HeadSnapshot.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelo
{

// A head as the view draws it (HeadSnapshot without its position).
struct LoopViewHead
{
    uint8_t role = 0;  // HeadRole
    uint8_t state = 0; // HeadState
    double windowPhase = 0.0;
    double rate = 0.0;
    double level = 0.0;
    uint8_t note = 0;
    uint8_t releasing = 0;
};

struct LoopViewSnapshot
{
    static constexpr size_t maxHeads = 130; // two heads and 128 notes

    bool isRecording = false;
    bool thresholdArmed = false;
    double windowLengthSeconds = 0.0;
    double windowPhase = 0.0;
    double activeHeadRate = 1.0;
    std::array<LoopViewHead, maxHeads> heads {};
    uint64_t headCount = 0;

    // Copies the engine's head list in its order, at most maxHeads.
    void setHeads (const std::vector<HeadSnapshot>& list) noexcept;
};

} // namespace kelo
