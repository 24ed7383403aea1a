#pragma once

// The settings table's fields written as the framework's JSON values, for
// the documents that the framework's JSON writer still writes (the host
// state's global state document, whose stored text must stay as it is, and
// the session documents): the same keys, order and types as the table's own
// writer.

#include "LoopSettingsKeys.h"

#include <juce_core/juce_core.h>

namespace kelo
{

void writeLoopSettingsScalars (juce::DynamicObject& object, const LoopSettings& settings, LoopSettingsDocument document);
void writeLoopInputPercents (juce::DynamicObject& object, const LoopSettings& settings, LoopSettingsDocument document);
void writeLoopSettings (juce::DynamicObject& object, const LoopSettings& settings, LoopSettingsDocument document);

} // namespace kelo
