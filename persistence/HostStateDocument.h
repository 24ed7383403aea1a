#pragma once

// The global state document: the JSON text the host state chunk carries
// first, with everything of the control state that is not audio - the
// selected loop, the global settings with their LFOs, and every loop's
// settings with its LFOs. Schema version 5 is written; 1 to 5 are read.
//
// The document is built on the thread of the host's save while audio runs,
// from the published control state and the loops the save captured; the
// restore applies it with audio processing suspended.

#include "JsonDocument.h"
#include "PublishedLoopState.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace kelo
{

class KELOProcessor;

constexpr int globalStateSchemaVersion = 5;

// The document for the processor's published control state and the given
// loops in list order, multi-line; the empty text when nothing has been
// published yet. Without loops: the processor's loop list.
juce::String buildGlobalStateJson (const KELOProcessor& processor, const std::vector<PublishedLoopEntry>& loops);
juce::String buildGlobalStateJson (const KELOProcessor& processor);

// Turns a document into one whole replacement of the control state and
// queues it; the next application of pending control edits makes it live.
// A document that is not a JSON object changes nothing. Loops are found by
// their numbers, so the loops must exist already.
void applyGlobalStateDocument (KELOProcessor& processor, const Json& document);

// The same for a text, read with the shared JSON reader: an empty text, or
// one the reader refuses, changes nothing.
void applyGlobalStateJson (KELOProcessor& processor, const juce::String& text);

// A global LFO slot of a document of the given schema version as today's
// slot: older documents numbered the global parameters' slots directly after
// fewer loop parameters (28, 43, 45, 46 in versions 1 to 4).
int remapGlobalLfoSlot (int slot, int schemaVersion) noexcept;

} // namespace kelo
