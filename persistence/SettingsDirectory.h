#pragma once

#include <juce_core/juce_core.h>

namespace kelo
{

// The folder that holds presets.json, ui-settings.json and
// first_run_bootstrap.json. Worked out afresh at every call from
// KELO_SETTINGS_DIR (taken verbatim; a relative value is resolved against the
// working directory) or else the "KELO" folder in the user's configuration
// folder ($XDG_CONFIG_HOME when set and absolute, else ~/.config), falling
// back to "KELO" in the working directory when that cannot be created.
// Never fails, never throws and logs nothing; may return a folder it could
// not create. Not for the audio thread.
juce::File getSettingsDirectory();

// The user's configuration folder as described above.
juce::File getApplicationDataDirectory();

} // namespace kelo
