#pragma once

// Running C++ code inside a Lua C function. Lua here is built as C, so a Lua
// error longjmps over C++ frames and a C++ exception must never unwind
// through Lua's: work that may throw runs here, and an exception becomes a
// Lua error only after its object is gone.

#include <lua.hpp>

#include <cstdint>
#include <new>

namespace tavi
{

template <typename Work>
void runGuarded (lua_State* L, Work&& work)
{
    const char* failure = nullptr;
    try
    {
        work();
    }
    catch (const std::bad_alloc&)
    {
        failure = "not enough memory";
    }
    catch (...)
    {
        failure = "internal error";
    }
    if (failure != nullptr)
        luaL_error (L, "%s", failure);
}

// Restores the Lua stack height when a scope ends, also on an exception.
struct StackRestorer
{
    lua_State* L;
    int top;
    ~StackRestorer() { lua_settop (L, top); }
};

// An integer argument read as luaL_checkinteger does, kept as its low 32 bits.
inline std::int32_t checkInt32 (lua_State* L, int argument)
{
    return static_cast<std::int32_t> (static_cast<std::uint32_t> (luaL_checkinteger (L, argument)));
}

} // namespace tavi
