#pragma once

// The three JSON texts of a decoded host state chunk, read with the shared
// JSON reader before anything of the running state is touched: a chunk whose
// documents cannot be read is refused whole, so the plug-in keeps its loops
// and settings exactly as they were.

#include "JsonDocument.h"
#include "StateChunk.h"

#include <string>

namespace kelo
{

struct StateDocuments
{
    Json globalState;     // null when the chunk's text is empty
    Json gridPatterns;    // likewise
    Json tileAssignments; // likewise (always empty in version-2 and -3 chunks)
};

// Reads the three texts; an empty text gives null. False when the reader
// refuses a text that is not empty; refusal, when given, then names the text
// ("global_state", "grid_patterns" or "tile_assignments") and the reason.
bool readStateDocuments (const DecodedState& decoded, StateDocuments& documents, std::string* refusal = nullptr) noexcept;

} // namespace kelo
