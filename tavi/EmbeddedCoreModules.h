#pragma once

// The Lua modules that the program carries inside itself (tavi/core/), one
// row each, and the loader that package.preload holds for every one of them
// so that `require` finds them before anything on disk.

#include "EmbeddedFile.h"

#include <cstddef>
#include <string_view>

struct lua_State;

namespace tavi
{

// The modules' texts as built into the program: rows "/<name>.lua".
const kelo::EmbeddedBundle& embeddedCoreLua();

struct EmbeddedCoreModule
{
    std::string_view name;      // as scripts require it: "lattice"
    std::string_view chunkName; // "@core/lattice.lua"; followed by a NUL byte
    std::string_view source;    // the Lua text
};

// The rows in name order: lattice, musicutil, sequins, util.
const EmbeddedCoreModule* getEmbeddedCoreModules() noexcept;
std::size_t getEmbeddedCoreModuleCount() noexcept;

// The row with exactly this name (case-sensitive), or null.
const EmbeddedCoreModule* findEmbeddedCoreModule (std::string_view name) noexcept;

// A package.preload loader without upvalues: runs the module named by its
// first argument under the row's chunk name and returns its one result. The
// errors "embedded core module name is empty" and "embedded core module not
// found: <name>" are raised as Lua errors; the module's own errors pass
// through unchanged.
int loadEmbeddedCoreModule (lua_State* L);

} // namespace tavi
