/*
 * Builds the Lua state that the core-module tests run in, and the runner they call. The
 * constructor opens the standard libraries and maps each embedded module name in package.preload
 * to tavi::loadEmbeddedCoreModule. It then runs a prelude that adds stubs, a print collector, the
 * text helpers show and run_case, and a coroutine clock stepped by hand. run hands each snippet,
 * compiled as a chunk, to the prelude's run_case and copies back the string it returns.
 * expectCases feeds its cases to one state in order, so globals set by one case are seen by later
 * ones.
 */
#include "CoreLua.h"

#include "EmbeddedCoreModules.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <stdexcept>
#include <string_view>

namespace kelo::test
{
namespace
{

// What the runtime's preludes give every state, reduced to what the modules
// touch (params.set also keeps its arguments, where the runtime's does
// nothing, so tests can see them), plus the helpers that the tests read
// results with.
constexpr const char* testPrelude = R"lua(
params = { set = function(self, ...) self.last_set = table.pack(...) end }
_norns = {
    get_time = function()
        local t = os.clock()
        return math.floor(t), math.floor((t - math.floor(t)) * 1000000)
    end,
    screen_text_extents = function(text) return #tostring(text) end,
}

-- Prints are collected so tests can check the notices that modules print.
printed = {}
print = function(...)
    local parts = {}
    for i = 1, select("#", ...) do parts[i] = tostring((select(i, ...))) end
    printed[#printed + 1] = table.concat(parts, "\t")
end

-- Shortest text that reads back as the same number; floats keep a ".0".
local function show_number(x)
    if math.type(x) == "integer" then return tostring(x) end
    if x ~= x then return "nan" end
    if x == math.huge then return "inf" end
    if x == -math.huge then return "-inf" end
    local s
    for digits = 14, 17 do
        s = string.format("%." .. digits .. "g", x)
        if tonumber(s) == x then break end
    end
    if not string.find(s, "[%.e]") then s = s .. ".0" end
    return s
end

-- Sequences as {a,b}, other tables as {key=value,...} with sorted keys;
-- strings bare; sequins by their own tostring.
function show(v)
    local kind = type(v)
    if kind == "number" then return show_number(v) end
    if kind ~= "table" or getmetatable(v) ~= nil then return tostring(v) end
    local parts, n = {}, #v
    for i = 1, n do parts[#parts + 1] = show(v[i]) end
    local keys = {}
    for k in pairs(v) do
        if not (math.type(k) == "integer" and k >= 1 and k <= n) then keys[#keys + 1] = k end
    end
    table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
    for _, k in ipairs(keys) do parts[#parts + 1] = tostring(k) .. "=" .. show(v[k]) end
    return "{" .. table.concat(parts, ",") .. "}"
end

function run_case(chunk)
    local results = table.pack(pcall(chunk))
    if not results[1] then return "error: " .. tostring(results[2]) end
    local parts = {}
    for i = 2, results.n do parts[#parts + 1] = show(results[i]) end
    return table.concat(parts, ", ")
end

-- A stand-in for the runtime's clock: coroutines run at once as the real one
-- does, and every coroutine waiting on a sleep or sync is resumed once per
-- clock.advance() round, in id order, so tests step time exactly.
clock = { threads = {}, waiting = {}, next_id = 1 }

function clock.run(f, ...)
    local id = clock.next_id
    clock.next_id = id + 1
    clock.threads[id] = coroutine.create(f)
    clock.resume(id, ...)
    return id
end

function clock.sleep(...) return coroutine.yield(0, ...) end
function clock.sync(...) return coroutine.yield(1, ...) end

function clock.resume(id, ...)
    local co = clock.threads[id]
    if co == nil then return end
    local result = table.pack(coroutine.resume(co, ...))
    if not result[1] then error(result[2]) end
    if coroutine.status(co) == "dead" then
        clock.cancel(id)
    elseif result[2] ~= nil then
        clock.waiting[id] = table.pack(table.unpack(result, 2, result.n))
    end
end

function clock.cancel(id)
    clock.threads[id] = nil
    clock.waiting[id] = nil
end

function clock.advance(rounds)
    for _ = 1, rounds or 1 do
        local ids = {}
        for id in pairs(clock.waiting) do ids[#ids + 1] = id end
        table.sort(ids)
        for _, id in ipairs(ids) do
            if clock.waiting[id] ~= nil then
                clock.waiting[id] = nil
                clock.resume(id)
            end
        end
    end
end
)lua";

} // namespace

CoreLua::CoreLua()
    : L (luaL_newstate())
{
    // luaL_newstate returns null when it cannot allocate a state, so nothing below runs on a null
    // L.
    if (L == nullptr)
        throw std::runtime_error ("failed to create Lua state");
    luaL_openlibs (L);

    // Leaves package and then package.preload on the stack; the loop writes into preload at index
    // -3 under each pushed key and value, and the pop below removes both tables.
    lua_getglobal (L, "package");
    lua_getfield (L, -1, "preload");
    const auto* modules = tavi::getEmbeddedCoreModules();
    for (std::size_t i = 0; i < tavi::getEmbeddedCoreModuleCount(); ++i)
    {
        lua_pushlstring (L, modules[i].name.data(), modules[i].name.size());
        // require passes the requested name to a preload loader as its first argument; the same C
        // function is stored under every name.
        lua_pushcfunction (L, tavi::loadEmbeddedCoreModule);
        // lua_rawset pops the key and value and bypasses any metamethods on preload.
        lua_rawset (L, -3);
    }
    lua_pop (L, 2);

    // Mode "t" accepts only source text, and the leading '=' makes test_prelude appear as-is in
    // messages. A failure to load or to run leaves one error value on top.
    if (luaL_loadbufferx (L, testPrelude, std::char_traits<char>::length (testPrelude), "=test_prelude", "t") != LUA_OK
        || lua_pcall (L, 0, 0, 0) != LUA_OK)
    {
        // lua_tostring gives null when the error value is neither a string nor a number, hence the
        // fallback text.
        const char* text = lua_tostring (L, -1);
        const std::string message = text != nullptr ? text : "(no message)";
        // The state is closed here because a constructor that throws never reaches the destructor.
        lua_close (L);
        throw std::runtime_error ("test prelude failed: " + message);
    }
}

CoreLua::~CoreLua()
{
    // Copying is deleted, so this object is the only one that closes L.
    lua_close (L);
}

std::string CoreLua::run (const std::string& code)
{
    // Every return path below restores this top, so repeated runs leave the stack as they found
    // it.
    const int top = lua_gettop (L);
    // run_case goes first so the loaded chunk lands above it, and lua_pcall(L, 1, 1, 0) then calls
    // run_case with the chunk as its single argument.
    lua_getglobal (L, "run_case");
    // The chunk name "=case" is why raised errors read "case:1: ..." in the tests' expected text.
    if (luaL_loadbufferx (L, code.data(), code.size(), "=case", "t") != LUA_OK)
    {
        // Only compile errors end here, as "syntax: ..."; errors raised while the chunk runs are
        // caught by run_case's own pcall and come back as an ordinary "error: ..." result.
        const char* text = lua_tostring (L, -1);
        std::string message = "syntax: ";
        message += text != nullptr ? text : "(no message)";
        lua_settop (L, top);
        return message;
    }
    if (lua_pcall (L, 1, 1, 0) != LUA_OK)
    {
        // A failure here comes from outside the chunk's own pcall, for example a global run_case
        // that a case has replaced with something not callable.
        const char* text = lua_tostring (L, -1);
        std::string message = "runner: ";
        message += text != nullptr ? text : "(no message)";
        lua_settop (L, top);
        return message;
    }
    std::size_t length = 0;
    // run_case returns a string built by concatenation; taking its length keeps any embedded zero
    // bytes.
    const char* text = lua_tolstring (L, -1, &length);
    std::string result (text, length);
    // The copy is made before this because the text belongs to the Lua string that resetting the
    // top pops.
    lua_settop (L, top);
    return result;
}

void expectCases (CoreLua& lua, std::initializer_list<LuaCase> cases)
{
    // The streamed code names the failing snippet in the test output.
    for (const auto& c : cases)
        EXPECT_EQ (lua.run (c.code), c.expected) << c.code;
}

} // namespace kelo::test
