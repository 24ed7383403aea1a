#pragma once

#include <array>

// The host interface that drives the real plug-in: every operation runs on
// the message thread, where the editor and the loop-list code run, while the
// scripting worker waits. Script loop ids map to loop handles; the values a
// script set are cached per id, since the engine cannot report most of them.

#include "EngineTypes.h"
#include "RuntimeHostApi.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace kelo
{

class KELOProcessor;

// Hands calls from a scripting worker to the message thread and lets the
// runtime host release every waiting call before it joins the worker. A
// cancelled call answers at once; one already posted does nothing when the
// message thread finally reaches it.
class RuntimeCallGate : public std::enable_shared_from_this<RuntimeCallGate>
{
public:
    // Runs body on the message thread and waits for it. False when the call
    // was cancelled (or could not be posted) before the body started.
    bool runOnMessageThread (std::function<void()> body);
    void cancel();
    bool isCancelled() const;

private:
    mutable std::mutex mutex;
    std::condition_variable condition;
    bool cancelled = false;
};

class JuceRuntimeHostApi final : public tavi::RuntimeHostApi
{
public:
    JuceRuntimeHostApi (KELOProcessor& processor, std::shared_ptr<RuntimeCallGate> gate);

    tavi::HostIdResult createLoop (const tavi::LoopCreateOptions& options) override;
    tavi::HostIdResult duplicateLoop (std::int32_t loopId) override;
    tavi::HostResult deleteLoop (std::int32_t loopId) override;
    tavi::HostResult clearLoop (std::int32_t loopId) override;
    tavi::HostLoopListResult listLoops() override;
    tavi::HostResult setLoopProperties (std::int32_t loopId, const tavi::LoopPropertyUpdate& update) override;
    tavi::HostLoopStateResult getLoop (std::int32_t loopId) override;
    tavi::HostResult recordLoop (std::int32_t loopId, bool enable) override;
    tavi::HostResult playLoop (std::int32_t loopId, bool enable) override;
    tavi::HostResult jumpLoop (std::int32_t loopId, double seconds) override;
    tavi::HostResult jumpLoopN (std::int32_t loopId, double normalized) override;
    tavi::HostNumberResult setTempo (double bpm) override;
    tavi::HostNumberResult getTempo() override;
    tavi::HostResult setEngineProperties (const tavi::EnginePropertyUpdate& update) override;
    tavi::HostEngineStateResult getEngineState() override;

#define KELO_DECLARE_CACHED(type, name, initial) type name = initial;
    struct CachedLoopProperties
    {
        double seconds = 0.0;
        double alloc_seconds = 0.0;
        TAVI_LOOP_VALUE_FIELDS (KELO_DECLARE_CACHED)
    };
#undef KELO_DECLARE_CACHED

private:
    template <typename Result, typename Body>
    Result run (Body&& body);
    void syncLoopIds();
    // The handle of a live id after a sync, or null.
    const VoiceHandle* lookUp (std::int32_t loopId);
    tavi::HostResult applyLoopProperties (VoiceHandle handle, std::int32_t loopId, const tavi::LoopPropertyUpdate& update);

    KELOProcessor& processor;
    std::shared_ptr<RuntimeCallGate> gate;
    std::uint32_t nextLoopId = 1;
    double tempo = 120.0;
    tavi::EngineState engineCache;
    // Which engine values a script has set, in the order of the engine field table.
    std::array<bool, 32> engineFieldSet {};
    std::unordered_map<std::int32_t, VoiceHandle> loopIdToHandle;
    std::unordered_map<std::uint64_t, std::int32_t> handleToLoopId;
    std::unordered_map<std::int32_t, CachedLoopProperties> loopProperties;
};

} // namespace kelo
