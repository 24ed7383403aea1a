#pragma once

// Lua sources compiled into the program (see tavi/lua/). Each text is
// followed by a NUL byte that is not part of it, so it can also serve as a
// chunk name.

#include "EmbeddedFile.h"

#include <string_view>

namespace tavi
{

const kelo::EmbeddedBundle& embeddedPreludes();

// Creates the global `clock` and `metro` tables over the `tavi` primitives.
inline std::string_view clockMetroPreludeSource()
{
    const auto* file = embeddedPreludes().find ("/clock_metro_prelude.lua");
    return file != nullptr ? file->data : std::string_view();
}

} // namespace tavi
