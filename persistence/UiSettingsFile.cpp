/*
 * Stores the editor's three settings in ui-settings.json using the document helpers. Each loader
 * calls load, which locates the file, reads it and parses it; the loader then passes the object to
 * the matching From function and logs any problem it reports. Each saver goes through saveValue,
 * which loads the current object, replaces one key and writes the whole text back with
 * writeSettingsFile.
 */
#include "UiSettingsFile.h"

#include "SettingsDirectory.h"
#include "SettingsFile.h"

namespace kelo
{

UiSettingsFile::UiSettingsFile (juce::File settingsFolder) : folder (std::move (settingsFolder)) {}

juce::File UiSettingsFile::getFile() const
{
    // With no fixed folder, getSettingsDirectory is asked on every call, so the next load or save
    // picks up a changed directory.
    return folder.value_or (getSettingsDirectory()).getChildFile ("ui-settings.json");
}

Json UiSettingsFile::load() const
{
    const auto file = getFile();
    if (! file.existsAsFile())
        return Json::object();

    bool invalid = false;
    // A file that exists but cannot be read is parsed as empty text.
    auto settings = readUiSettingsText (readSettingsFile (file).value_or (std::string()), invalid);
    if (invalid)
        juce::Logger::writeToLog ("[ui-settings] invalid JSON, using defaults.");
    return settings;
}

bool UiSettingsFile::write (const Json& settings) const
{
    const auto file = getFile();
    bool written = false;
    try
    {
        // Building the text allocates and can throw; the write then counts as failed.
        written = writeSettingsFile (file, writeUiSettingsText (settings));
    }
    catch (...) // memory ran out building the text
    {
    }

    if (! written)
        juce::Logger::writeToLog ("[ui-settings] failed writing " + file.getFullPathName());
    return written;
}

void UiSettingsFile::saveValue (const char* key, Json value) const
{
    // A failed write has been logged; the caller keeps its new value anyway.
    auto settings = load();
    // If the file held no valid object, load returned an empty object, so the file written back
    // holds only this key.
    settings[key] = std::move (value);
    write (settings);
}

int32_t UiSettingsFile::loadLastPresetIndex() const
{
    return lastPresetIndexFrom (load());
}

void UiSettingsFile::saveLastPresetIndex (int32_t index) const
{
    saveValue ("last_preset_index", index);
}

bool UiSettingsFile::loadShowHelpOnStartup() const
{
    bool invalid = false;
    const bool show = showHelpOnStartupFrom (load(), invalid);
    if (invalid)
        juce::Logger::writeToLog ("[ui-settings] invalid show_help_on_startup value, defaulting to true.");
    return show;
}

void UiSettingsFile::saveShowHelpOnStartup (bool show) const
{
    saveValue ("show_help_on_startup", show);
}

uint32_t UiSettingsFile::loadTheme() const
{
    const auto stored = themeFrom (load());
    if (stored.unknown)
        juce::Logger::writeToLog ("[theme] unknown theme '" + juce::String::fromUTF8 (stored.text.data(), static_cast<int> (stored.text.size()))
                                  + "', defaulting to smile mode.");
    return stored.theme;
}

void UiSettingsFile::saveTheme (uint32_t theme) const
{
    // Stores the theme's name, not its number; an out-of-range number is stored as "dark".
    saveValue ("theme", uiThemeText (theme));
}

} // namespace kelo
