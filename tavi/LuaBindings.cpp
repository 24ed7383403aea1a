// The functions a fresh Lua state gets before its preludes run: the `tavi`
// table of clock and metro primitives that the clock/metro prelude is built
// on, the `o` table (LoopBindings.cpp) and the global print that sends
// console text to the runtime.

#include "LuaBindings.h"

#include "LuaGuard.h"
#include "LuaRuntime.h"
#include "LuaText.h"

#include <lua.hpp>

#include <cstdint>

namespace tavi
{

// A script can replace a C function's upvalue (debug.setupvalue), so it must
// be the state's owner.
LuaRuntime& bindingRuntime (lua_State* L)
{
    auto* owner = LuaRuntime::fromState (L);
    if (owner == nullptr || lua_touserdata (L, lua_upvalueindex (1)) != owner)
        luaL_error (L, "tavi function called without its runtime");
    return *owner;
}

namespace
{

// Scripts count metro indices from 1; index 0 also names the first metro.
std::int32_t metroIndexArgument (lua_State* L, int argument)
{
    const auto index = static_cast<std::int64_t> (checkInt32 (L, argument)) - 1;
    return static_cast<std::int32_t> (index < 0 ? 0 : index);
}

int clockScheduleSleep (lua_State* L)
{
    auto& runtime = bindingRuntime (L);
    const auto id = checkInt32 (L, 1);
    const auto seconds = luaL_checknumber (L, 2);
    runGuarded (L, [&] { runtime.clockScheduler().scheduleSleep (id, seconds); });
    return 0;
}

int clockScheduleSync (lua_State* L)
{
    auto& runtime = bindingRuntime (L);
    const auto id = checkInt32 (L, 1);
    const auto beats = luaL_checknumber (L, 2);
    const auto offset = luaL_optnumber (L, 3, 0.0);
    runGuarded (L, [&] { runtime.clockScheduler().scheduleSync (id, beats, offset); });
    return 0;
}

int clockCancel (lua_State* L)
{
    auto& runtime = bindingRuntime (L);
    const auto id = checkInt32 (L, 1);
    runGuarded (L, [&] { runtime.clockScheduler().cancel (id); });
    return 0;
}

int clockSetSource (lua_State* L)
{
    static constexpr char midiNotice[] = "clock source 'midi' is unsupported in first pass";

    auto& runtime = bindingRuntime (L);
    const auto source = checkInt32 (L, 1);
    if (source == 0)
    {
        runGuarded (L, [&] { runtime.clockScheduler().setSourceInternal(); });
    }
    else if (source == 1)
    {
        runGuarded (L, [&] { runtime.clockScheduler().setSourceMidi(); });
        runtime.emitPrint ("info", midiNotice, sizeof (midiNotice) - 1);
    }
    else
    {
        luaL_error (L, "invalid clock source");
    }
    return 0;
}

int clockGetTimeBeats (lua_State* L)
{
    auto& runtime = bindingRuntime (L);
    double beats = 0.0;
    runGuarded (L, [&] { beats = runtime.clockScheduler().currentBeats(); });
    lua_pushnumber (L, beats);
    return 1;
}

int clockGetTempo (lua_State* L)
{
    auto& runtime = bindingRuntime (L);
    double tempo = 0.0;
    runGuarded (L, [&] { tempo = runtime.clockScheduler().tempo(); });
    lua_pushnumber (L, tempo);
    return 1;
}

int clockInternalSetTempo (lua_State* L)
{
    auto& runtime = bindingRuntime (L);
    const auto bpm = luaL_checknumber (L, 1);
    runGuarded (L, [&] { runtime.clockScheduler().setTempo (bpm); });
    return 0;
}

// A failing transport handler shows up as an error message only, never as an
// error in the script that started or stopped the clock.
int clockInternalStart (lua_State* L)
{
    auto& runtime = bindingRuntime (L);
    runGuarded (L, [&] { runtime.clockScheduler().start(); });
    runtime.callClockTransport (L, "start");
    return 0;
}

int clockInternalStop (lua_State* L)
{
    auto& runtime = bindingRuntime (L);
    runGuarded (L, [&] { runtime.clockScheduler().stop(); });
    runtime.callClockTransport (L, "stop");
    return 0;
}

int metroStart (lua_State* L)
{
    auto& runtime = bindingRuntime (L);
    const auto index = metroIndexArgument (L, 1);
    const auto period = luaL_checknumber (L, 2);
    const auto count = checkInt32 (L, 3);
    const auto stage = checkInt32 (L, 4);
    runGuarded (L, [&] { runtime.metroScheduler().start (index, period, count, stage); });
    return 0;
}

int metroStop (lua_State* L)
{
    auto& runtime = bindingRuntime (L);
    const auto index = metroIndexArgument (L, 1);
    runGuarded (L, [&] { runtime.metroScheduler().stop (index); });
    return 0;
}

int metroClear (lua_State* L)
{
    auto& runtime = bindingRuntime (L);
    runGuarded (L, [&] { runtime.metroScheduler().clear(); });
    return 0;
}

// Joins every argument's text with tabs and hands it to the console as one
// line. Only a __tavi_host that is this state's own runtime is trusted: a
// script can store any userdata there (debug.upvalueid makes light ones).
int print (lua_State* L)
{
    const int count = lua_gettop (L);
    lua_getglobal (L, "__tavi_host");
    const void* claimed = lua_isuserdata (L, -1) ? lua_touserdata (L, -1) : nullptr;
    lua_pop (L, 1);
    auto* owner = LuaRuntime::fromState (L);
    auto* runtime = claimed != nullptr && claimed == owner ? owner : nullptr;

    luaL_Buffer buffer;
    luaL_buffinit (L, &buffer);
    for (int i = 1; i <= count; ++i)
    {
        if (i > 1)
            luaL_addchar (&buffer, '\t');
        pushDisplayText (L, i);
        luaL_addvalue (&buffer);
    }
    luaL_pushresult (&buffer);

    if (runtime != nullptr)
    {
        std::size_t length = 0;
        const char* text = lua_tolstring (L, -1, &length);
        runtime->emitPrint ("stdout", text, length);
    }
    return 0;
}

} // namespace

void LuaRuntime::registerBindings (lua_State* L)
{
    static const luaL_Reg taviFunctions[] = {
        { "clock_schedule_sleep", clockScheduleSleep },
        { "clock_schedule_sync", clockScheduleSync },
        { "clock_cancel", clockCancel },
        { "clock_set_source", clockSetSource },
        { "clock_get_time_beats", clockGetTimeBeats },
        { "clock_get_tempo", clockGetTempo },
        { "clock_internal_set_tempo", clockInternalSetTempo },
        { "clock_internal_start", clockInternalStart },
        { "clock_internal_stop", clockInternalStop },
        { "metro_start", metroStart },
        { "metro_stop", metroStop },
        { "metro_clear", metroClear },
        { nullptr, nullptr },
    };

    lua_createtable (L, 0, static_cast<int> (sizeof (taviFunctions) / sizeof (taviFunctions[0])) - 1);
    lua_pushlightuserdata (L, this);
    luaL_setfuncs (L, taviFunctions, 1);
    lua_setglobal (L, "tavi");

    lua_createtable (L, 0, 12);
    lua_pushlightuserdata (L, this);
    luaL_setfuncs (L, loopBindingFunctions, 1);
    lua_setglobal (L, "o");

    lua_pushcfunction (L, print);
    lua_setglobal (L, "print");
}

} // namespace tavi
