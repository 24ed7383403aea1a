/*
 * Builds, on first use, a table of the core Lua modules present in the embedded bundle, then
 * serves it as an array with a count, as a lookup by name, and as a package.preload loader that
 * compiles a row's text under its chunk name and runs it. Every accessor goes through moduleTable,
 * so the bundle is searched only once.
 */
#include "EmbeddedCoreModules.h"

#include <lua.hpp>

#include <array>

namespace tavi
{
namespace
{

struct ModuleTable
{
    // Sized for the four known modules; only the first count rows are filled.
    std::array<EmbeddedCoreModule, 4> rows {};
    std::size_t count = 0;
};

// Built over the embedded bundle once; a module missing from the bundle has
// no row.
ModuleTable buildTable() noexcept
{
    struct Known
    {
        std::string_view name;
        std::string_view chunkName;
        std::string_view path;
    };
    // The chunk names are string literals, which keeps the NUL byte that luaL_loadbufferx reads
    // after chunkName.
    static constexpr Known known[] = {
        { "lattice", "@core/lattice.lua", "/lattice.lua" },
        { "musicutil", "@core/musicutil.lua", "/musicutil.lua" },
        { "sequins", "@core/sequins.lua", "/sequins.lua" },
        { "util", "@core/util.lua", "/util.lua" },
    };

    ModuleTable table;
    for (const auto& module : known)
        if (const auto* file = embeddedCoreLua().find (module.path))
            table.rows[table.count++] = { module.name, module.chunkName, file->data };
    return table;
}

const ModuleTable& moduleTable() noexcept
{
    // A function-local static, so buildTable runs once, even with concurrent first calls.
    static const ModuleTable table = buildTable();
    return table;
}

} // namespace

const EmbeddedCoreModule* getEmbeddedCoreModules() noexcept
{
    return moduleTable().rows.data();
}

std::size_t getEmbeddedCoreModuleCount() noexcept
{
    return moduleTable().count;
}

const EmbeddedCoreModule* findEmbeddedCoreModule (std::string_view name) noexcept
{
    const auto& table = moduleTable();
    for (std::size_t i = 0; i < table.count; ++i)
        if (table.rows[i].name == name)
            return &table.rows[i];
    return nullptr;
}

int loadEmbeddedCoreModule (lua_State* L)
{
    std::size_t length = 0;
    const char* name = luaL_checklstring (L, 1, &length);
    if (length == 0)
        return luaL_error (L, "embedded core module name is empty");

    const auto* module = findEmbeddedCoreModule (std::string_view (name, length));
    if (module == nullptr)
    {
        lua_pushliteral (L, "embedded core module not found: ");
        lua_pushvalue (L, 1);
        lua_concat (L, 2);
        return lua_error (L);
    }

    // Mode "t" refuses precompiled chunks; on failure the message is on the stack for lua_error.
    if (luaL_loadbufferx (L, module->source.data(), module->source.size(), module->chunkName.data(), "t") != LUA_OK)
        return lua_error (L);
    // Exactly one result is kept: a module that returns nothing yields nil.
    lua_call (L, 0, 1);
    return 1;
}

} // namespace tavi
