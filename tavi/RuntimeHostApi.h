#pragma once

// The contract between scripts and the loops: fifteen operations through
// which the scripting runtime creates, changes and queries loops, the engine's
// mix and reverb values and a tempo. Implementations never throw for a failed
// operation; they answer with a result record whose short lower-case error
// text the bindings hand to the script unchanged.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavi
{

// Error texts every implementation shares.
inline constexpr char invalidLoopIdError[] = "invalid loop_id";
inline constexpr char bpmMustBePositiveError[] = "bpm must be > 0";

// The values of one loop after its length, in the order scripts see them:
// X (type, name, default). Field names are the script's key names. Units:
// seconds for lengths, positions, fades, LFO periods and every _slew (a ramp
// time); pre and rec 0..1; db in decibels; pan -1..1; rv_send 0..1; rate 1 =
// normal speed. Each LFO group moves one value between min and max.
#define TAVI_LOOP_VALUE_FIELDS(X)        \
    X (double, fade, 0.0)                \
    X (double, pre, 1.0)                 \
    X (double, pre_slew, 0.0)            \
    X (double, rec, 1.0)                 \
    X (double, rec_slew, 0.0)            \
    X (double, db, 0.0)                  \
    X (double, db_slew, 0.0)             \
    X (double, pan, 0.0)                 \
    X (double, pan_slew, 0.0)            \
    X (double, rv_send, 0.0)             \
    X (double, pan_lfo_period, 2.0)      \
    X (double, pan_lfo_min, 0.0)         \
    X (double, pan_lfo_max, 0.0)         \
    X (bool, pan_lfo_active, false)      \
    X (double, db_lfo_period, 2.0)       \
    X (double, db_lfo_min, 0.0)          \
    X (double, db_lfo_max, 0.0)          \
    X (bool, db_lfo_active, false)       \
    X (double, length_lfo_period, 2.0)   \
    X (double, length_lfo_min, 0.0)      \
    X (double, length_lfo_max, 0.0)      \
    X (bool, length_lfo_active, false)   \
    X (double, start_lfo_period, 2.0)    \
    X (double, start_lfo_min, 0.0)       \
    X (double, start_lfo_max, 0.0)       \
    X (bool, start_lfo_active, false)    \
    X (double, rate, 1.0)                \
    X (double, rate_lfo_period, 2.0)     \
    X (double, rate_lfo_min, 1.0)        \
    X (double, rate_lfo_max, 1.0)        \
    X (bool, rate_lfo_active, false)

// Every value of a new loop: its (window) length in seconds, then the rest.
#define TAVI_LOOP_FIELDS(X)      \
    X (double, seconds, 0.0)     \
    TAVI_LOOP_VALUE_FIELDS (X)

// The engine's global values: X (name). Levels in decibels, rv_predelay in
// milliseconds, rv_in and rv_shimmer in percent, rv_lpf, rv_hpf, rv_damp and
// rv_mod_freq in Hz, rv_mod_depth in milliseconds, every _slew in seconds.
#define TAVI_ENGINE_FIELDS(X) \
    X (in_db)                 \
    X (dry_db)                \
    X (wet_db)                \
    X (in_db_slew)            \
    X (dry_db_slew)           \
    X (wet_db_slew)           \
    X (rv_predelay)           \
    X (rv_predelay_slew)      \
    X (rv_in)                 \
    X (rv_in_slew)            \
    X (rv_lpf)                \
    X (rv_lpf_slew)           \
    X (rv_hpf)                \
    X (rv_hpf_slew)           \
    X (rv_damp)               \
    X (rv_damp_slew)          \
    X (rv_mod_freq)           \
    X (rv_mod_freq_slew)      \
    X (rv_mod_depth)          \
    X (rv_mod_depth_slew)     \
    X (rv_shimmer)            \
    X (rv_shimmer_slew)

#define TAVI_DECLARE_VALUE(type, name, initial) type name = initial;
#define TAVI_DECLARE_OPTIONAL(type, name, initial) std::optional<type> name;
#define TAVI_DECLARE_ENGINE_VALUE(name) double name = 0.0;
#define TAVI_DECLARE_ENGINE_OPTIONAL(name) std::optional<double> name;

// The plain values of a new loop, every field present. Callers pass seconds
// greater than 0.
struct LoopCreateOptions
{
    TAVI_LOOP_FIELDS (TAVI_DECLARE_VALUE)
};

// A change of some of a loop's values: absent fields leave the loop alone.
struct LoopPropertyUpdate
{
    TAVI_LOOP_FIELDS (TAVI_DECLARE_OPTIONAL)
};

struct EnginePropertyUpdate
{
    TAVI_ENGINE_FIELDS (TAVI_DECLARE_ENGINE_OPTIONAL)
};

// What a host reports about one loop. pos is the play position in seconds
// from the window's start, pos_norm the same as a fraction of the window;
// alloc_seconds is the length of the loop's audio buffer.
struct LoopState
{
    std::int32_t loop_id = 0;
    bool playing = false;
    bool recording = false;
    double pos = 0.0;
    double pos_norm = 0.0;
    double seconds = 0.0;
    double alloc_seconds = 0.0;
    TAVI_LOOP_VALUE_FIELDS (TAVI_DECLARE_VALUE)
};

// The host's own tempo, then the engine's global values.
struct EngineState
{
    double bpm = 120.0;
    TAVI_ENGINE_FIELDS (TAVI_DECLARE_ENGINE_VALUE)
};

#undef TAVI_DECLARE_VALUE
#undef TAVI_DECLARE_OPTIONAL
#undef TAVI_DECLARE_ENGINE_VALUE
#undef TAVI_DECLARE_ENGINE_OPTIONAL

// Result records: ok first, the error text last and empty on success. On
// failure the value fields keep their initial values.
struct HostResult
{
    bool ok = true;
    std::string error;
};

struct HostIdResult
{
    bool ok = false;
    std::int32_t loopId = 0;
    std::string error;
};

struct HostNumberResult
{
    bool ok = false;
    double value = 0.0;
    std::string error;
};

struct HostLoopListResult
{
    bool ok = false;
    std::vector<std::int32_t> loopIds;
    std::string error;
};

struct HostLoopStateResult
{
    bool ok = false;
    LoopState state;
    std::string error;
};

struct HostEngineStateResult
{
    bool ok = false;
    EngineState state;
    std::string error;
};

// Scripts name loops by ids that each implementation object hands out itself:
// from 1 upward, never twice, invalid once the loop is deleted. Id 0 and
// negative ids never name a loop. The only caller is the scripting runtime's
// worker thread, one call at a time; an implementation may block it while the
// operation runs elsewhere.
class RuntimeHostApi
{
public:
    virtual ~RuntimeHostApi() = default;

    virtual HostIdResult createLoop (const LoopCreateOptions& options) = 0;
    // A copy of the source loop under the next id; the source stays.
    virtual HostIdResult duplicateLoop (std::int32_t loopId) = 0;
    virtual HostResult deleteLoop (std::int32_t loopId) = 0;
    // Empties the loop's recorded audio.
    virtual HostResult clearLoop (std::int32_t loopId) = 0;
    // Every valid id, ascending.
    virtual HostLoopListResult listLoops() = 0;
    virtual HostResult setLoopProperties (std::int32_t loopId, const LoopPropertyUpdate& update) = 0;
    virtual HostLoopStateResult getLoop (std::int32_t loopId) = 0;
    virtual HostResult recordLoop (std::int32_t loopId, bool enable) = 0;
    virtual HostResult playLoop (std::int32_t loopId, bool enable) = 0;
    // Moves the play position to a time in seconds, taken modulo the length.
    virtual HostResult jumpLoop (std::int32_t loopId, double seconds) = 0;
    // Moves the play position to a fraction of the loop.
    virtual HostResult jumpLoopN (std::int32_t loopId, double normalized) = 0;
    // Stores a tempo greater than 0; a new object's tempo is 120.
    virtual HostNumberResult setTempo (double bpm) = 0;
    virtual HostNumberResult getTempo() = 0;
    virtual HostResult setEngineProperties (const EnginePropertyUpdate& update) = 0;
    // The engine's values with the tempo as bpm.
    virtual HostEngineStateResult getEngineState() = 0;
};

} // namespace tavi
