#pragma once

// The three JSON texts of a decoded host state chunk, read with the shared
// JSON reader before anything of the running state is touched. A text that
// cannot be read is left out on its own: the loops' audio and the other
// documents are restored all the same, as if that text had been empty.

#include "JsonDocument.h"
#include "StateChunk.h"

#include <string>
#include <vector>

namespace kelo
{

struct StateDocuments
{
    Json globalState;     // null when the chunk's text is empty or was ignored
    Json gridPatterns;    // likewise
    Json tileAssignments; // likewise (always empty in version-2 and -3 chunks)
};

// Reads the three texts; an empty text gives null. A text the reader refuses
// (not JSON, nested too deep, too large) or whose value is not an object
// gives null as well, and ignored, when given, receives its name
// ("global_state", "grid_patterns" or "tile_assignments") and the reason.
void readStateDocuments (const DecodedState& decoded, StateDocuments& documents,
                         std::vector<std::string>* ignored = nullptr) noexcept;

} // namespace kelo
