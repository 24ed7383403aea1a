#pragma once

// Reading and writing the small settings files of the settings directory
// (presets.json, ui-settings.json). A write goes to a temporary file beside
// the target, is flushed and checked, and only then renamed over the target
// (the engine's AtomicFileWriter, which loop export uses too): a write that
// fails at any step leaves the old file exactly as it was. Message thread.

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

namespace kelo
{

// The whole file as bytes; empty when it is not a file or cannot be read.
std::optional<std::string> readSettingsFile (const juce::File& file);

// Creates the file's folder when it is missing, then replaces the file with
// the text. False when anything failed; the old file is then untouched and
// reason (when given) says why, in the system's words.
bool writeSettingsFile (const juce::File& file, const std::string& text, std::string* reason = nullptr);

} // namespace kelo
