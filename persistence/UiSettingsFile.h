#pragma once

// ui-settings.json in the settings directory: the editor's last preset
// index, whether the help overlay opens at start-up, and the colour theme.
// Every load reads the file afresh; every save is a read-modify-write of the
// whole file that keeps keys this code does not know, in their order, and
// replaces the file atomically. Logs to the framework's logger. Message
// thread.

#include "UiSettingsDocument.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace kelo
{

class UiSettingsFile
{
public:
    // The settings directory as it is at each call (getSettingsDirectory).
    UiSettingsFile() = default;
    // A fixed folder (tests, and callers that already resolved it).
    explicit UiSettingsFile (juce::File settingsFolder);

    juce::File getFile() const;

    // The file's object; an empty object when the file is missing (silently)
    // or is not a JSON object (logged).
    Json load() const;
    // False when the file could not be written (logged); it is then as before.
    bool write (const Json& settings) const;

    int32_t loadLastPresetIndex() const;          // -1 when nothing usable is stored
    void saveLastPresetIndex (int32_t index) const;

    bool loadShowHelpOnStartup() const;           // true unless false is stored
    void saveShowHelpOnStartup (bool show) const;

    uint32_t loadTheme() const;                   // smile unless a known theme is stored
    void saveTheme (uint32_t theme) const;

private:
    void saveValue (const char* key, Json value) const;

    std::optional<juce::File> folder;
};

} // namespace kelo
