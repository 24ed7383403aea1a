#pragma once

// Lua sources compiled into the program (see tavi/lua/). Each text is
// followed by a NUL byte that is not part of it, so it can also serve as a
// chunk name.

#include "EmbeddedFile.h"

#include <string_view>

namespace tavi
{

const kelo::EmbeddedBundle& embeddedPreludes();

inline std::string_view embeddedPrelude (std::string_view path)
{
    const auto* file = embeddedPreludes().find (path);
    return file != nullptr ? file->data : std::string_view();
}

// Creates the global `clock` and `metro` tables over the `tavi` primitives.
inline std::string_view clockMetroPreludeSource()
{
    return embeddedPrelude ("/clock_metro_prelude.lua");
}

// Sets up `params` and `_norns` stubs and loads the embedded core modules
// into their globals (util, musicutil/MusicUtil, sequins/S, lattice/Lattice).
inline std::string_view coreLibraryPreludeSource()
{
    return embeddedPrelude ("/core_prelude.lua");
}

} // namespace tavi
