#pragma once

// Running C++ code inside a Lua C function. Lua here is built as C, so a Lua
// error longjmps over C++ frames and a C++ exception must never unwind
// through Lua's: work that may throw runs here, and an exception becomes a
// Lua error only after its object is gone.

#include <lua.hpp>

#include <cstdint>
#include <new>
#include <utility>

namespace tavi
{

// Runs work and turns any exception into a short text; null when it
// returned normally. Raises nothing, so C++ objects may be alive around it.
template <typename Work>
const char* runCatching (Work&& work) noexcept
{
    try
    {
        work();
        return nullptr;
    }
    catch (const std::bad_alloc&)
    {
        return "not enough memory";
    }
    catch (...)
    {
        return "internal error";
    }
}

// Runs work and raises its failure as a Lua error once the exception is gone.
// The caller must hold no C++ object with a destructor.
template <typename Work>
void runGuarded (lua_State* L, Work&& work)
{
    if (const char* failure = runCatching (std::forward<Work> (work)))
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
