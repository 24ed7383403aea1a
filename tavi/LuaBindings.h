#pragma once

// What the binding files share: the runtime a binding function belongs to and
// the tables of functions that registerBindings installs.

#include <lua.hpp>

namespace tavi
{

class LuaRuntime;

// The runtime named by the calling C function's upvalue; raises a Lua error
// unless that is the state's own runtime (a script can replace upvalues).
LuaRuntime& bindingRuntime (lua_State* L);

// The `o` functions: loops, engine values and tempo through the host
// interface. Terminated by a null entry; each takes the runtime as upvalue 1.
extern const luaL_Reg loopBindingFunctions[];

} // namespace tavi
