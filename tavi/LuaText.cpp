/*
 * Turns Lua values into text for printing and for errors. formatLuaFloat writes floats in the 5.5
 * form. pushDisplayText uses it for plain floats and luaL_tolstring for everything else.
 * pushErrorText picks a text by the error value's type, and errorTextHandler exposes that as a
 * pcall message handler.
 */
#include "LuaText.h"

#include <lua.hpp>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tavi
{

int formatLuaFloat (double value, char* buffer, std::size_t size) noexcept
{
    // Tries 15 digits first and falls back to 17, which reads back exactly for any double.
    // Example: for 0.1+0.2, "0.3" parses to a different double, so the result is
    // "0.30000000000000004".
    int length = std::snprintf (buffer, size, "%.15g", value);
    if (std::strtod (buffer, nullptr) != value)
        length = std::snprintf (buffer, size, "%.17g", value);

    // Like Lua, mark a float that looks like an integer: "440" becomes "440.0".
    if (length > 0 && static_cast<std::size_t> (length) + 2 < size && buffer[std::strspn (buffer, "-0123456789")] == '\0')
    {
        buffer[length++] = lua_getlocaledecpoint();
        buffer[length++] = '0';
        buffer[length] = '\0';
    }
    return length;
}

namespace
{

bool isPlainFloat (lua_State* L, int index)
{
    // Integers are left to luaL_tolstring, whose output already matches.
    if (lua_type (L, index) != LUA_TNUMBER || lua_isinteger (L, index))
        return false;
    // A __tostring on the number type (debug.setmetatable) still wins.
    if (luaL_getmetafield (L, index, "__tostring") != LUA_TNIL)
    {
        lua_pop (L, 1);
        return false;
    }
    return true;
}

void pushFloatText (lua_State* L, double value)
{
    char buffer[64];
    const int length = formatLuaFloat (value, buffer, sizeof (buffer));
    // A negative length from a failed snprintf pushes an empty string.
    lua_pushlstring (L, buffer, static_cast<std::size_t> (length > 0 ? length : 0));
}

} // namespace

void pushDisplayText (lua_State* L, int index)
{
    // Made absolute because the pushes below shift relative indices.
    index = lua_absindex (L, index);
    if (isPlainFloat (L, index))
        pushFloatText (L, lua_tonumber (L, index));
    else
        luaL_tolstring (L, index, nullptr);
}

void pushErrorText (lua_State* L, int index)
{
    index = lua_absindex (L, index);
    switch (lua_type (L, index))
    {
        case LUA_TSTRING:
            lua_pushvalue (L, index);
            return;
        case LUA_TNUMBER:
            pushDisplayText (L, index);
            return;
        case LUA_TNIL:
            lua_pushliteral (L, "<no error object>");
            return;
        default:
            break;
    }

    // luaL_callmeta pushes the result only when the metafield exists; a non-string result is
    // popped and the type text is used instead.
    if (luaL_callmeta (L, index, "__tostring"))
    {
        if (lua_type (L, -1) == LUA_TSTRING)
            return;
        lua_pop (L, 1);
    }
    lua_pushfstring (L, "(error object is a %s value)", luaL_typename (L, index));
}

int errorTextHandler (lua_State* L)
{
    pushErrorText (L, 1);
    return 1;
}

} // namespace tavi
