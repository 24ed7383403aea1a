#pragma once

// A real Lua 5.4 state with the embedded core modules behind `require`, for
// tests that run Lua snippets and compare what they return as text.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

struct lua_State;

namespace kelo::test
{

class CoreLua
{
public:
    // Opens the standard libraries, puts every embedded module into
    // package.preload with the runtime's own loader and installs the stubs that the runtime's preludes
    // provide (`params`, `_norns`) plus the test helpers `show` and the
    // deterministic `clock` stand-in.
    CoreLua();
    ~CoreLua();

    CoreLua (const CoreLua&) = delete;
    CoreLua& operator= (const CoreLua&) = delete;

    // Runs a chunk and returns its results shown as text (see `show` in
    // CoreLua.cpp), joined by ", "; a raised error gives "error: " and the
    // error value.
    std::string run (const std::string& code);

    lua_State* state() const noexcept { return L; }

private:
    lua_State* L = nullptr;
};

struct LuaCase
{
    const char* code;
    const char* expected;
};

// A fixture whose state is first prepared by a snippet that returns true.
class CoreLuaTest : public ::testing::Test
{
protected:
    explicit CoreLuaTest (std::string setupCode)
        : setup (std::move (setupCode))
    {
    }

    void SetUp() override { ASSERT_EQ (lua.run (setup), "true"); }

    CoreLua lua;

private:
    std::string setup;
};

// Runs each case in the same state, in order, and checks its shown result.
void expectCases (CoreLua& lua, std::initializer_list<LuaCase> cases);

} // namespace kelo::test
