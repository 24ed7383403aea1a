// The `o` table: loops, the engine's mix and reverb values and the tempo,
// forwarded to the host interface. A failure the host reports comes back to
// the script as nil and the host's text, never as a Lua error; only unreadable
// integer and number arguments raise.
//
// Lua errors longjmp over C++ frames, so every table is read and judged into
// plain records first, and the host's answer (which owns strings) is pushed
// in a protected call and dropped before any error is raised.

#include "LuaBindings.h"

#include "LuaGuard.h"
#include "LuaRuntime.h"

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

namespace tavi
{
namespace
{

using OptionalNumber = std::optional<double>;
using OptionalBool = std::optional<bool>;

// Tables are read into these while a Lua error may still longjmp past them.
static_assert (std::is_trivially_destructible_v<LoopPropertyUpdate>);
static_assert (std::is_trivially_destructible_v<LoopCreateOptions>);
static_assert (std::is_trivially_destructible_v<EnginePropertyUpdate>);

// ---- Field readers: each reads one key of the table at index and leaves the
// stack as it found it.

// nil is absent; a number or a numeric string is its number; anything else is
// a present NaN, which callers (like a NaN the script passed) take as not
// numeric.
OptionalNumber readOptionalNumberField (lua_State* L, int table, const char* key)
{
    lua_getfield (L, table, key);
    OptionalNumber value;
    if (! lua_isnil (L, -1))
    {
        int isNumber = 0;
        const auto number = lua_tonumberx (L, -1, &isNumber);
        value = isNumber ? number : std::numeric_limits<double>::quiet_NaN();
    }
    lua_pop (L, 1);
    return value;
}

bool isNumeric (const OptionalNumber& value) noexcept
{
    return ! value || ! std::isnan (*value);
}

// The key wins over the alias; a non-numeric value in either fails.
bool readOptionalNumberFieldWithAlias (lua_State* L, int table, const char* key, const char* alias, OptionalNumber& out)
{
    const auto fromKey = readOptionalNumberField (L, table, key);
    const auto fromAlias = alias != nullptr ? readOptionalNumberField (L, table, alias) : OptionalNumber();
    if (! isNumeric (fromKey) || ! isNumeric (fromAlias))
        return false;
    out = fromKey ? fromKey : fromAlias;
    return true;
}

// nil is absent, a boolean its value; anything else fails.
bool readOptionalBoolField (lua_State* L, int table, const char* key, OptionalBool& out)
{
    lua_getfield (L, table, key);
    const int type = lua_type (L, -1);
    bool ok = true;
    if (type == LUA_TBOOLEAN)
        out = lua_toboolean (L, -1) != 0;
    else if (type != LUA_TNIL)
        ok = false;
    lua_pop (L, 1);
    return ok;
}

bool readOptionalBoolFieldWithAlias (lua_State* L, int table, const char* key, const char* alias, OptionalBool& out)
{
    OptionalBool fromKey;
    OptionalBool fromAlias;
    if (! readOptionalBoolField (L, table, key, fromKey))
        return false;
    if (alias != nullptr && ! readOptionalBoolField (L, table, alias, fromAlias))
        return false;
    out = fromKey ? fromKey : fromAlias;
    return true;
}

// ---- The keys of a loop, in the order scripts list them.

struct LoopNumberKey
{
    const char* key;
    const char* alias;
    OptionalNumber LoopPropertyUpdate::*field;
};

struct LoopBoolKey
{
    const char* key;
    const char* alias;
    OptionalBool LoopPropertyUpdate::*field;
    const char* notBoolean;
};

#define TAVI_NUMBER_KEY(name) { #name, nullptr, &LoopPropertyUpdate::name }
#define TAVI_BOOL_KEY(name) { #name, nullptr, &LoopPropertyUpdate::name, #name " must be boolean" }

// seconds to rv_send; the first eleven are what o.create judges last.
constexpr std::size_t plainLoopNumberCount = 11;
// "rate" and the rate LFO come after the four other LFO groups; the rate
// LFO keys have their short aliases.
constexpr LoopNumberKey loopNumberKeys[] = {
    TAVI_NUMBER_KEY (seconds),
    TAVI_NUMBER_KEY (fade),
    TAVI_NUMBER_KEY (pre),
    TAVI_NUMBER_KEY (pre_slew),
    TAVI_NUMBER_KEY (rec),
    TAVI_NUMBER_KEY (rec_slew),
    TAVI_NUMBER_KEY (db),
    TAVI_NUMBER_KEY (db_slew),
    TAVI_NUMBER_KEY (pan),
    TAVI_NUMBER_KEY (pan_slew),
    TAVI_NUMBER_KEY (rv_send),
    TAVI_NUMBER_KEY (pan_lfo_period),
    TAVI_NUMBER_KEY (pan_lfo_min),
    TAVI_NUMBER_KEY (pan_lfo_max),
    TAVI_NUMBER_KEY (db_lfo_period),
    TAVI_NUMBER_KEY (db_lfo_min),
    TAVI_NUMBER_KEY (db_lfo_max),
    TAVI_NUMBER_KEY (length_lfo_period),
    TAVI_NUMBER_KEY (length_lfo_min),
    TAVI_NUMBER_KEY (length_lfo_max),
    TAVI_NUMBER_KEY (start_lfo_period),
    TAVI_NUMBER_KEY (start_lfo_min),
    TAVI_NUMBER_KEY (start_lfo_max),
    TAVI_NUMBER_KEY (rate),
    { "rate_lfo_period", "lfo_period", &LoopPropertyUpdate::rate_lfo_period },
    { "rate_lfo_min", "lfo_min", &LoopPropertyUpdate::rate_lfo_min },
    { "rate_lfo_max", "lfo_max", &LoopPropertyUpdate::rate_lfo_max },
};
constexpr std::size_t rateKeyIndex = 23;
static_assert (std::size (loopNumberKeys) == 27, "every number of a loop but its length in beats");

constexpr LoopBoolKey loopBoolKeys[] = {
    TAVI_BOOL_KEY (pan_lfo_active),
    TAVI_BOOL_KEY (db_lfo_active),
    TAVI_BOOL_KEY (length_lfo_active),
    TAVI_BOOL_KEY (start_lfo_active),
    { "rate_lfo_active", "lfo_active", &LoopPropertyUpdate::rate_lfo_active, "rate_lfo_active must be boolean" },
};

#undef TAVI_NUMBER_KEY
#undef TAVI_BOOL_KEY

bool readLoopNumber (lua_State* L, int table, const LoopNumberKey& key, LoopPropertyUpdate& update)
{
    return readOptionalNumberFieldWithAlias (L, table, key.key, key.alias, update.*key.field);
}

// The five LFO switches; null when all read, else the failure text.
const char* readLoopBools (lua_State* L, int table, LoopPropertyUpdate& update)
{
    for (const auto& key : loopBoolKeys)
        if (! readOptionalBoolFieldWithAlias (L, table, key.key, key.alias, update.*key.field))
            return key.notBoolean;
    return nullptr;
}

struct EngineKey
{
    const char* key;
    OptionalNumber EnginePropertyUpdate::*field;
};

#define TAVI_ENGINE_KEY(name) { #name, &EnginePropertyUpdate::name },
const EngineKey engineKeys[] = { TAVI_ENGINE_FIELDS (TAVI_ENGINE_KEY) };
#undef TAVI_ENGINE_KEY

// ---- Answers.

int answerFailure (lua_State* L, const char* text)
{
    lua_pushnil (L);
    lua_pushstring (L, text);
    return 2;
}

template <typename Result>
int answerHostFailure (lua_State* L, const Result& result)
{
    lua_pushnil (L);
    lua_pushlstring (L, result.error.data(), result.error.size());
    return 2;
}

template <typename Result>
using Pusher = int (*) (lua_State*, const Result&);

template <typename Result>
struct PushRequest
{
    const Result* result;
    Pusher<Result> push;
};

template <typename Result>
int pushEntry (lua_State* L)
{
    const auto& request = *static_cast<const PushRequest<Result>*> (lua_touserdata (L, 1));
    return request.push (L, *request.result);
}

// Runs a host operation and answers what it returned. The result owns
// strings, so it is pushed in a protected call and destroyed before any Lua
// error (out of memory, an exception from the host) is raised.
template <typename Result, typename Operation>
int answerHost (lua_State* L, Operation&& operation, Pusher<Result> push)
{
    luaL_checkstack (L, 3, nullptr);
    const int base = lua_gettop (L);
    const char* failure = nullptr;
    int status = LUA_OK;
    {
        Result result {};
        failure = runCatching ([&] { result = operation(); });
        if (failure == nullptr)
        {
            const PushRequest<Result> request { &result, push };
            lua_pushcfunction (L, pushEntry<Result>);
            lua_pushlightuserdata (L, const_cast<PushRequest<Result>*> (&request));
            status = lua_pcall (L, 1, LUA_MULTRET, 0);
        }
    }
    if (failure != nullptr)
        return luaL_error (L, "%s", failure);
    if (status != LUA_OK)
        return lua_error (L);
    return lua_gettop (L) - base;
}

int pushDone (lua_State* L, const HostResult& result)
{
    if (! result.ok)
        return answerHostFailure (L, result);
    lua_pushboolean (L, 1);
    return 1;
}

int pushLoopId (lua_State* L, const HostIdResult& result)
{
    if (! result.ok)
        return answerHostFailure (L, result);
    lua_pushinteger (L, result.loopId);
    return 1;
}

int pushNumber (lua_State* L, const HostNumberResult& result)
{
    if (! result.ok)
        return answerHostFailure (L, result);
    lua_pushnumber (L, result.value);
    return 1;
}

int pushLoopList (lua_State* L, const HostLoopListResult& result)
{
    if (! result.ok)
        return answerHostFailure (L, result);
    const auto count = result.loopIds.size();
    lua_createtable (L, count < static_cast<std::size_t> (std::numeric_limits<int>::max()) ? static_cast<int> (count) : 0, 0);
    lua_Integer index = 0;
    for (const auto id : result.loopIds)
    {
        lua_pushinteger (L, id);
        lua_rawseti (L, -2, ++index);
    }
    return 1;
}

void setField (lua_State* L, const char* key, double value)
{
    lua_pushnumber (L, value);
    lua_setfield (L, -2, key);
}

void setField (lua_State* L, const char* key, bool value)
{
    lua_pushboolean (L, value ? 1 : 0);
    lua_setfield (L, -2, key);
}

int pushLoopState (lua_State* L, const HostLoopStateResult& result)
{
    if (! result.ok)
        return answerHostFailure (L, result);
    const auto& state = result.state;
    lua_createtable (L, 0, 38);
    lua_pushinteger (L, state.loop_id);
    lua_setfield (L, -2, "loop_id");
    setField (L, "playing", state.playing);
    setField (L, "recording", state.recording);
    setField (L, "pos", state.pos);
    setField (L, "pos_norm", state.pos_norm);
    setField (L, "seconds", state.seconds);
    setField (L, "alloc_seconds", state.alloc_seconds);
#define TAVI_SET_LOOP_FIELD(type, name, initial) setField (L, #name, state.name);
    TAVI_LOOP_VALUE_FIELDS (TAVI_SET_LOOP_FIELD)
#undef TAVI_SET_LOOP_FIELD
    return 1;
}

int pushEngineState (lua_State* L, const HostEngineStateResult& result)
{
    if (! result.ok)
        return answerHostFailure (L, result);
    const auto& state = result.state;
    lua_createtable (L, 0, 23);
#define TAVI_SET_ENGINE_FIELD(name) setField (L, #name, state.name);
    TAVI_ENGINE_FIELDS (TAVI_SET_ENGINE_FIELD)
#undef TAVI_SET_ENGINE_FIELD
    setField (L, "bpm", state.bpm);
    return 1;
}

// Scripts' loop ids in o.set and o.get: converted as lua_tointegerx does (a
// number without an exact integer value gives 0), kept as 32 bits.
std::int32_t looseLoopId (lua_State* L, int index)
{
    const auto id = lua_tointegerx (L, index, nullptr);
    return static_cast<std::int32_t> (static_cast<std::uint32_t> (id));
}

// The length of a loop given in beats at the host's tempo, in seconds.
struct BeatLength
{
    bool ok = true;
    double seconds = 0.0;
    std::string error;
};

BeatLength beatsToSeconds (RuntimeHostApi& host, double beats)
{
    const auto tempo = host.getTempo();
    if (! tempo.ok)
        return { false, 0.0, tempo.error };
    return { true, beats * 60.0 / tempo.value, {} };
}

// ---- The functions.

int oCreate (lua_State* L)
{
    static constexpr char notNumeric[] = "o.create options must be numeric";
    auto& runtime = bindingRuntime (L);
    if (lua_gettop (L) >= 1 && ! lua_istable (L, 1))
        return answerFailure (L, "o.create expects table options");

    LoopPropertyUpdate given;
    OptionalNumber beats;
    if (lua_istable (L, 1))
    {
        // The plain values are read first and judged after the LFO keys.
        beats = readOptionalNumberField (L, 1, "beats");
        for (std::size_t i = 0; i < plainLoopNumberCount; ++i)
            given.*loopNumberKeys[i].field = readOptionalNumberField (L, 1, loopNumberKeys[i].key);

        if (! readLoopNumber (L, 1, loopNumberKeys[rateKeyIndex], given))
            return answerFailure (L, notNumeric);
        for (std::size_t i = plainLoopNumberCount; i < std::size (loopNumberKeys); ++i)
            if (i != rateKeyIndex && ! readLoopNumber (L, 1, loopNumberKeys[i], given))
                return answerFailure (L, notNumeric);
        if (const char* failure = readLoopBools (L, 1, given))
            return answerFailure (L, failure);

        if (! isNumeric (beats))
            return answerFailure (L, notNumeric);
        for (std::size_t i = 0; i < plainLoopNumberCount; ++i)
            if (! isNumeric (given.*loopNumberKeys[i].field))
                return answerFailure (L, notNumeric);
    }

    LoopCreateOptions options;
#define TAVI_TAKE_GIVEN(type, name, initial) \
    if (given.name)                          \
        options.name = *given.name;
    TAVI_LOOP_FIELDS (TAVI_TAKE_GIVEN)
#undef TAVI_TAKE_GIVEN

    auto& host = runtime.hostApi();
    return answerHost<HostIdResult> (
        L,
        [&host, options, beats]() mutable {
            if (beats && *beats > 0.0)
            {
                const auto length = beatsToSeconds (host, *beats);
                if (! length.ok)
                    return HostIdResult { false, 0, length.error };
                options.seconds = length.seconds;
            }
            if (! (options.seconds > 0.0))
                options.seconds = 10.0;
            return host.createLoop (options);
        },
        pushLoopId);
}

// The operations that take a loop id alone.
template <typename Result>
int answerLoopOperation (lua_State* L, Result (RuntimeHostApi::*operation) (std::int32_t), Pusher<Result> push)
{
    auto& host = bindingRuntime (L).hostApi();
    const auto id = checkInt32 (L, 1);
    return answerHost<Result> (L, [&] { return (host.*operation) (id); }, push);
}

int oDuplicate (lua_State* L)
{
    return answerLoopOperation<HostIdResult> (L, &RuntimeHostApi::duplicateLoop, pushLoopId);
}

int oDelete (lua_State* L)
{
    return answerLoopOperation<HostResult> (L, &RuntimeHostApi::deleteLoop, pushDone);
}

int oClear (lua_State* L)
{
    return answerLoopOperation<HostResult> (L, &RuntimeHostApi::clearLoop, pushDone);
}

int oList (lua_State* L)
{
    auto& host = bindingRuntime (L).hostApi();
    return answerHost<HostLoopListResult> (L, [&] { return host.listLoops(); }, pushLoopList);
}

int setEngine (lua_State* L, RuntimeHostApi& host)
{
    EnginePropertyUpdate update;
    for (const auto& key : engineKeys)
    {
        update.*key.field = readOptionalNumberField (L, 1, key.key);
        if (! isNumeric (update.*key.field))
            return answerFailure (L, "engine property values must be numeric");
    }
    return answerHost<HostResult> (L, [&] { return host.setEngineProperties (update); }, pushDone);
}

int setLoop (lua_State* L, RuntimeHostApi& host)
{
    const auto id = looseLoopId (L, 1);
    LoopPropertyUpdate update;
    for (const auto& key : loopNumberKeys)
        if (! readLoopNumber (L, 2, key, update))
            return answerFailure (L, "loop property values must be numeric");
    if (const char* failure = readLoopBools (L, 2, update))
        return answerFailure (L, failure);
    const auto beats = readOptionalNumberField (L, 2, "beats");
    if (! isNumeric (beats))
        return answerFailure (L, "beats must be numeric");

    // seconds goes to the host as given: no default, no length rule.
    return answerHost<HostResult> (
        L,
        [&] {
            if (beats && *beats > 0.0)
            {
                const auto length = beatsToSeconds (host, *beats);
                if (! length.ok)
                    return HostResult { false, length.error };
                update.seconds = length.seconds;
            }
            return host.setLoopProperties (id, update);
        },
        pushDone);
}

int oSet (lua_State* L)
{
    auto& host = bindingRuntime (L).hostApi();
    const int count = lua_gettop (L);
    if (count == 1 && lua_istable (L, 1))
        return setEngine (L, host);
    if (count == 2 && lua_isnumber (L, 1) && lua_istable (L, 2))
        return setLoop (L, host);
    return answerFailure (L, "o.set expects o.set(props) or o.set(loop_id, props)");
}

int oGet (lua_State* L)
{
    auto& host = bindingRuntime (L).hostApi();
    const int count = lua_gettop (L);
    if (count == 0)
        return answerHost<HostEngineStateResult> (L, [&] { return host.getEngineState(); }, pushEngineState);
    if (count == 1 && lua_isnumber (L, 1))
    {
        const auto id = looseLoopId (L, 1);
        return answerHost<HostLoopStateResult> (L, [&] { return host.getLoop (id); }, pushLoopState);
    }
    return answerFailure (L, "o.get expects no args or loop_id");
}

// The operations that take a loop id and a switch; a missing switch is
// false, so o.play (id) stops the loop.
int answerLoopSwitch (lua_State* L, HostResult (RuntimeHostApi::*operation) (std::int32_t, bool))
{
    auto& host = bindingRuntime (L).hostApi();
    const auto id = checkInt32 (L, 1);
    const bool enable = lua_toboolean (L, 2) != 0;
    return answerHost<HostResult> (L, [&] { return (host.*operation) (id, enable); }, pushDone);
}

// The operations that take a loop id and a position.
int answerLoopJump (lua_State* L, HostResult (RuntimeHostApi::*operation) (std::int32_t, double))
{
    auto& host = bindingRuntime (L).hostApi();
    const auto id = checkInt32 (L, 1);
    const auto position = luaL_checknumber (L, 2);
    return answerHost<HostResult> (L, [&] { return (host.*operation) (id, position); }, pushDone);
}

int oRecord (lua_State* L)
{
    return answerLoopSwitch (L, &RuntimeHostApi::recordLoop);
}

int oPlay (lua_State* L)
{
    return answerLoopSwitch (L, &RuntimeHostApi::playLoop);
}

int oJump (lua_State* L)
{
    return answerLoopJump (L, &RuntimeHostApi::jumpLoop);
}

int oJumpN (lua_State* L)
{
    return answerLoopJump (L, &RuntimeHostApi::jumpLoopN);
}

// Setting the tempo here moves the clock's tempo too; clock.internal.set_tempo
// moves only the clock's.
int oBpm (lua_State* L)
{
    auto& runtime = bindingRuntime (L);
    auto& host = runtime.hostApi();
    if (lua_gettop (L) == 0)
        return answerHost<HostNumberResult> (L, [&] { return host.getTempo(); }, pushNumber);

    const auto bpm = luaL_checknumber (L, 1);
    return answerHost<HostNumberResult> (
        L,
        [&] {
            auto result = host.setTempo (bpm);
            if (result.ok)
                runtime.clockScheduler().setTempo (result.value);
            return result;
        },
        pushNumber);
}

} // namespace

const luaL_Reg loopBindingFunctions[] = {
    { "create", oCreate },
    { "duplicate", oDuplicate },
    { "delete", oDelete },
    { "clear", oClear },
    { "list", oList },
    { "set", oSet },
    { "get", oGet },
    { "record", oRecord },
    { "play", oPlay },
    { "jump", oJump },
    { "jumpn", oJumpN },
    { "bpm", oBpm },
    { nullptr, nullptr },
};

} // namespace tavi
