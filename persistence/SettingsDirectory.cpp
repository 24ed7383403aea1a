/*
 * Works out the settings folder from the environment, the user's configuration folder or the
 * working directory, in that order, creating the chosen folder when it is missing.
 */
#include "SettingsDirectory.h"

#include <cstdlib>

namespace kelo
{
namespace
{
    // Both an unset variable and one set to empty text give an empty string.
    juce::String environmentValue (const char* name)
    {
        const char* value = std::getenv (name);
        return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
    }

    // juce::File only accepts absolute paths; a relative one is taken from
    // the working directory, and an empty text names the working directory.
    juce::File fileFromPath (const juce::String& path)
    {
        if (juce::File::isAbsolutePath (path))
            return juce::File (path);
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }
} // namespace

juce::File getApplicationDataDirectory()
{
    const auto xdg = environmentValue ("XDG_CONFIG_HOME");
    // A relative $XDG_CONFIG_HOME is ignored, not resolved.
    if (xdg.isNotEmpty() && juce::File::isAbsolutePath (xdg))
        return juce::File (xdg);

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
}

juce::File getSettingsDirectory()
{
    const auto configured = environmentValue ("KELO_SETTINGS_DIR");

    // A configured folder is returned even when it could not be created.
    if (configured.isNotEmpty())
    {
        const auto folder = fileFromPath (configured);
        if (! folder.isDirectory())
            (void) folder.createDirectory();
        return folder;
    }

    const auto candidate = getApplicationDataDirectory().getChildFile ("KELO");
    if (candidate.isDirectory())
        return candidate;

    // Checked again after creation, as a successful result alone is not taken as proof of a
    // folder.
    if (candidate.createDirectory().wasOk() && candidate.isDirectory())
        return candidate;

    // The last choice, returned whether or not it could be created.
    const auto fallback = juce::File::getCurrentWorkingDirectory().getChildFile ("KELO");
    (void) fallback.createDirectory();
    return fallback;
}

} // namespace kelo
