#pragma once

// The program's embedded resources (the first-run recording "/flute.wav"),
// looked up by "/" and the resource's file name. Link kelo_embedded_resources.

#include "EmbeddedFile.h"

namespace kelo
{

const EmbeddedBundle& embeddedResources();

} // namespace kelo
