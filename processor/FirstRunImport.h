#pragma once

// What the first-run import of a standalone application uses: the marker file
// that remembers the import was done, the lookup of an embedded resource by
// its file name, and the debug switches read once per process.

#include <juce_core/juce_core.h>

namespace kelo
{

// True when first_run_bootstrap.json in the settings directory says the
// import was done. Invalid content is logged and counts as not done.
bool readFirstRunMarker();

// Writes {"default_flute_loaded": importDone}; false (logged) when that
// fails.
bool writeFirstRunMarker (bool importDone = true);

// The bytes of the embedded resource whose source file name is exactly
// fileName, or null with sizeOut 0.
const void* findEmbeddedResourceByFileName (const juce::String& fileName, int& sizeOut);

bool debugDuplicateEnabled() noexcept;
bool debugMonomePatternEnabled() noexcept;
bool debugOverrunsEnabled() noexcept;

} // namespace kelo
