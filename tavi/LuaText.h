#pragma once

// How the runtime turns Lua values into text. Scripts are written against
// Lua 5.5, whose number formatting differs from the 5.4 library linked here:
// floats print with 15 significant digits, or 17 when 15 do not read back as
// the same number. Error values that are neither strings nor numbers still
// give a readable text.

#include <cstddef>

struct lua_State;

namespace tavi
{

// Writes a float the way Lua 5.5 prints it ("440.0", "0.5",
// "0.30000000000000004"); returns the length. buffer holds at least 64 bytes.
int formatLuaFloat (double value, char* buffer, std::size_t size) noexcept;

// Pushes the text of the value at index as print shows it: luaL_tolstring's
// rules (__tostring, __name), with floats in the 5.5 form. Can raise.
void pushDisplayText (lua_State* L, int index);

// Pushes the text of an error value: strings as they are, numbers as print
// shows them, nil as "<no error object>", other values through __tostring or
// as "(error object is a <type> value)". Can raise (from __tostring).
void pushErrorText (lua_State* L, int index);

// A message handler that replaces the error value with pushErrorText's text.
int errorTextHandler (lua_State* L);

} // namespace tavi
