#pragma once

// What killed writers leave behind: the temporary files of the settings
// folder ("<file>.tmp-<pid>-<n>", written beside a settings file and renamed
// over it when complete) and the session archive's staging folders in the
// temporary folder ("kelo-<pid>-..._kelo_session_archive_tmp"). Each names
// the process that made it; once that process is gone, nothing will finish
// or remove it. Message thread.

#include <juce_core/juce_core.h>

namespace kelo
{

// The ending of a staging folder's name.
constexpr const char* stagingFolderEnding = "_kelo_session_archive_tmp";

// Removes the leftovers of processes that no longer run: temporary files in
// settingsFolder and staging folders in tempFolder. A leftover of a process
// that still runs (this one included) is left alone. Returns how many were
// removed.
int removeStaleTemporaryFiles (const juce::File& settingsFolder, const juce::File& tempFolder);

} // namespace kelo
