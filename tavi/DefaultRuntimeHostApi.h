#pragma once

// A host interface that touches no processor and no engine: loops, the tempo
// and the engine values live in memory, so the runtime and its scripts work on
// their own. Its loops hold no audio: recording, playing and jumping only
// change the record. Nothing is validated beyond the loop id and the tempo.

#include "RuntimeHostApi.h"

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace tavi
{

class DefaultRuntimeHostApi final : public RuntimeHostApi
{
public:
    DefaultRuntimeHostApi() = default;

    HostIdResult createLoop (const LoopCreateOptions& options) override;
    HostIdResult duplicateLoop (std::int32_t loopId) override;
    HostResult deleteLoop (std::int32_t loopId) override;
    HostResult clearLoop (std::int32_t loopId) override;
    HostLoopListResult listLoops() override;
    HostResult setLoopProperties (std::int32_t loopId, const LoopPropertyUpdate& update) override;
    HostLoopStateResult getLoop (std::int32_t loopId) override;
    HostResult recordLoop (std::int32_t loopId, bool enable) override;
    HostResult playLoop (std::int32_t loopId, bool enable) override;
    HostResult jumpLoop (std::int32_t loopId, double seconds) override;
    HostResult jumpLoopN (std::int32_t loopId, double normalized) override;
    HostNumberResult setTempo (double bpm) override;
    HostNumberResult getTempo() override;
    HostResult setEngineProperties (const EnginePropertyUpdate& update) override;
    HostEngineStateResult getEngineState() override;

private:
    // The loop's record, or null when the id names none.
    LoopState* find (std::int32_t loopId);
    HostIdResult addLoop (LoopState record);

    std::uint32_t nextLoopId = 1;
    std::unordered_map<std::int32_t, LoopState> loops;
    EngineState state;
};

std::unique_ptr<RuntimeHostApi> makeDefaultRuntimeHostApi();

} // namespace tavi
