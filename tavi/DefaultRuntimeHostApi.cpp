/*
 * Keeps every loop as a LoopState record in a map keyed by id, next to one EngineState. Each loop
 * operation resolves its id through find and either fails with invalidLoopIdError or edits the
 * record through changeRecord. The per-field copies come from the field-list macros, so a field
 * added to those lists is copied on creation and applied on update without further edits here.
 */
#include "DefaultRuntimeHostApi.h"

#include <algorithm>
#include <cmath>

namespace tavi
{
namespace
{

HostResult failure (const char* error)
{
    HostResult result;
    result.ok = false;
    result.error = error;
    return result;
}

// Applies a change to a loop's record, or fails when the id names none.
template <typename Change>
HostResult changeRecord (LoopState* record, Change&& change)
{
    if (record == nullptr)
        return failure (invalidLoopIdError);
    change (*record);
    return {};
}

} // namespace

LoopState* DefaultRuntimeHostApi::find (std::int32_t loopId)
{
    const auto found = loops.find (loopId);
    return found == loops.end() ? nullptr : &found->second;
}

HostIdResult DefaultRuntimeHostApi::addLoop (LoopState record)
{
    // The counter only grows and starts at 1, so a deleted id is not handed out again by later
    // creations.
    const auto id = static_cast<std::int32_t> (nextLoopId++);
    // The id is written into the record itself, so a duplicate copied from another loop carries
    // its own id.
    record.loop_id = id;
    loops[id] = record;

    HostIdResult result;
    result.ok = true;
    result.loopId = id;
    return result;
}

HostIdResult DefaultRuntimeHostApi::createLoop (const LoopCreateOptions& options)
{
    LoopState record;
    record.seconds = options.seconds;
    // alloc_seconds is set only here and is not touched by jumps or by the code in
    // setLoopProperties.
    record.alloc_seconds = options.seconds;
// Expands once per value field, copying the option of the same name.
#define TAVI_COPY_OPTION(type, name, initial) record.name = options.name;
    TAVI_LOOP_VALUE_FIELDS (TAVI_COPY_OPTION)
#undef TAVI_COPY_OPTION
    return addLoop (record);
}

HostIdResult DefaultRuntimeHostApi::duplicateLoop (std::int32_t loopId)
{
    const auto* source = find (loopId);
    if (source == nullptr)
    {
        HostIdResult result;
        result.error = invalidLoopIdError;
        return result;
    }
    // The copy keeps the source's whole record, its position, recording and playing flags
    // included; only the id changes.
    return addLoop (*source);
}

HostResult DefaultRuntimeHostApi::deleteLoop (std::int32_t loopId)
{
    // erase answers the number of entries removed, so 0 means the id named no loop.
    return loops.erase (loopId) == 0 ? failure (invalidLoopIdError) : HostResult {};
}

HostResult DefaultRuntimeHostApi::clearLoop (std::int32_t loopId)
{
    // No audio to empty: only the id is checked.
    return changeRecord (find (loopId), [] (LoopState&) {});
}

HostLoopListResult DefaultRuntimeHostApi::listLoops()
{
    HostLoopListResult result;
    result.loopIds.reserve (loops.size());
    for (const auto& entry : loops)
        result.loopIds.push_back (entry.first);
    // The map's iteration order is unspecified, so the ids are sorted: 3, 1, 2 are listed as 1, 2,
    // 3.
    std::sort (result.loopIds.begin(), result.loopIds.end());
    result.ok = true;
    return result;
}

HostResult DefaultRuntimeHostApi::setLoopProperties (std::int32_t loopId, const LoopPropertyUpdate& update)
{
    // seconds changes the window only: alloc_seconds keeps the created length.
    return changeRecord (find (loopId), [&update] (LoopState& record) {
#define TAVI_APPLY_UPDATE(type, name, initial) \
    if (update.name)                           \
        record.name = *update.name;
        // Each field present in the update overwrites the record's field; absent fields keep their
        // values.
        TAVI_LOOP_FIELDS (TAVI_APPLY_UPDATE)
#undef TAVI_APPLY_UPDATE
    });
}

HostLoopStateResult DefaultRuntimeHostApi::getLoop (std::int32_t loopId)
{
    HostLoopStateResult result;
    if (const auto* record = find (loopId))
    {
        result.ok = true;
        result.state = *record;
    }
    else
    {
        result.error = invalidLoopIdError;
    }
    return result;
}

HostResult DefaultRuntimeHostApi::recordLoop (std::int32_t loopId, bool enable)
{
    return changeRecord (find (loopId), [enable] (LoopState& record) { record.recording = enable; });
}

HostResult DefaultRuntimeHostApi::playLoop (std::int32_t loopId, bool enable)
{
    return changeRecord (find (loopId), [enable] (LoopState& record) { record.playing = enable; });
}

HostResult DefaultRuntimeHostApi::jumpLoop (std::int32_t loopId, double seconds)
{
    return changeRecord (find (loopId), [seconds] (LoopState& record) {
        if (record.seconds > 0.0 && std::isfinite (seconds))
        {
            // The position wraps into the loop: jumping to 10 s in a 4 s loop gives fmod(2.5, 1) =
            // 0.5, so pos_norm is 0.5 and pos is 2 s; jumping to -1 s gives -0.25, shifted to 0.75
            // and 3 s.
            auto fraction = std::fmod (seconds / record.seconds, 1.0);
            if (fraction < 0.0)
                fraction += 1.0;
            record.pos_norm = fraction;
            record.pos = fraction * record.seconds;
        }
        else
        {
            // With no positive length or a non-finite target, pos is stored as given and pos_norm
            // keeps its old value.
            record.pos = seconds;
        }
    });
}

HostResult DefaultRuntimeHostApi::jumpLoopN (std::int32_t loopId, double normalized)
{
    return changeRecord (find (loopId), [normalized] (LoopState& record) {
        // The normalized value is stored as given; pos follows it only when the loop has a
        // positive length.
        record.pos_norm = normalized;
        if (record.seconds > 0.0)
            record.pos = record.seconds * normalized;
    });
}

HostNumberResult DefaultRuntimeHostApi::setTempo (double bpm)
{
    HostNumberResult result;
    // Written as a negated comparison so that a NaN tempo is refused along with zero and negative
    // values.
    if (! (bpm > 0.0))
    {
        result.error = bpmMustBePositiveError;
        return result;
    }
    state.bpm = bpm;
    result.ok = true;
    result.value = bpm;
    return result;
}

HostNumberResult DefaultRuntimeHostApi::getTempo()
{
    HostNumberResult result;
    result.ok = true;
    result.value = state.bpm;
    return result;
}

HostResult DefaultRuntimeHostApi::setEngineProperties (const EnginePropertyUpdate& update)
{
#define TAVI_APPLY_ENGINE_UPDATE(name) \
    if (update.name)                   \
        state.name = *update.name;
    // Same pattern as the loop update: each engine field present in the update replaces the stored
    // one.
    TAVI_ENGINE_FIELDS (TAVI_APPLY_ENGINE_UPDATE)
#undef TAVI_APPLY_ENGINE_UPDATE
    return {};
}

HostEngineStateResult DefaultRuntimeHostApi::getEngineState()
{
    HostEngineStateResult result;
    result.ok = true;
    result.state = state;
    return result;
}

std::unique_ptr<RuntimeHostApi> makeDefaultRuntimeHostApi()
{
    return std::make_unique<DefaultRuntimeHostApi>();
}

} // namespace tavi
