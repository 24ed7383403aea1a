#pragma once

// Between the shared JSON reader's values and the framework's: the grid's
// document readers and writers speak juce::var, the documents around them
// are read and written as Json.

#include "JsonDocument.h"

#include <juce_core/juce_core.h>

#include <string>

namespace kelo
{

// A grid document as the framework's JSON writer puts it on one line.
std::string gridDocumentText (const juce::var& document);

// A document the shared reader has accepted (so nested no deeper than its
// limit), as the framework's value for the grid's readers. Numbers keep
// their kind: integers stay integers.
juce::var toVar (const Json& json);

// A framework value as Json, read back through the shared reader: null when
// the value is void or the reader refuses its text.
Json toJson (const juce::var& value);

} // namespace kelo
