#pragma once

// Lua sources compiled into the program (see tavi/lua/). Each is a
// NUL-terminated text; Size excludes the NUL.

#include <cstddef>

namespace tavi
{

// Creates the global `clock` and `metro` tables over the `tavi` primitives.
extern const char clockMetroPreludeSource[];
extern const std::size_t clockMetroPreludeSourceSize;

} // namespace tavi
