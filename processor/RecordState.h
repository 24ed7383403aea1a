#pragma once

// The processor's record control state per loop: threshold requests, noted
// record starts (for auto truncation) and the record chain.

#include "EngineTypes.h"

#include <cstdint>
#include <optional>

namespace kelo
{

struct ThresholdRequest
{
    static constexpr uint8_t plain = 0;
    static constexpr uint8_t chainStart = 1;

    VoiceHandle loop = VoiceHandle::invalid();
    uint8_t kind = plain;
};

struct RecordStartInfo
{
    bool valid = false;
    double startPositionSeconds = 0.0;
    uint64_t startCycleCount = 0;
    bool headForward = true;
};

struct RecordChainState
{
    bool active = false;
    std::optional<VoiceHandle> target;
};

} // namespace kelo
