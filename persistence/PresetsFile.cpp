#include "PresetsFile.h"

#include "SettingsFile.h"

namespace kelo
{

juce::File presetsFileIn (const juce::File& settingsFolder)
{
    return settingsFolder.getChildFile ("presets.json");
}

std::vector<PresetSlot> loadPresetsFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (! file.existsAsFile())
    {
        juce::Logger::writeToLog ("[presets][debug] presets file not found, using defaults: " + path);
        return readPresetsText ({}).slots;
    }

    // An unreadable file reads as no text: the invalid-root line reports it.
    const auto text = readSettingsFile (file);
    auto read = readPresetsText (text.value_or (std::string()));
    if (! read.arrayRoot)
    {
        juce::Logger::writeToLog ("[presets] invalid JSON root, expected array: " + path);

        // The next save rewrites the file from the defaults; the user's text
        // (fifteen good presets and one typo, a number beyond a double) is
        // kept beside it instead of being lost.
        if (text.has_value() && ! text->empty())
        {
            const auto kept = file.getSiblingFile (file.getFileName() + ".unreadable");
            if (file.copyFileTo (kept))
                juce::Logger::writeToLog ("[presets] kept the unreadable file as " + kept.getFullPathName());
        }
        return std::move (read.slots);
    }

    juce::Logger::writeToLog ("[presets][debug] loaded presets file: " + path + " entries=" + juce::String (read.entries));
    for (const auto index : read.malformed)
        juce::Logger::writeToLog ("[presets] skipped malformed preset[" + juce::String (index) + "]");
    if (read.extraEntries)
        juce::Logger::writeToLog ("[presets] ignoring extra entries beyond " + juce::String (presetSlotCount));
    return std::move (read.slots);
}

bool savePresetsFile (const juce::File& file, const std::vector<PresetSlot>& slots, std::string* reason)
{
    bool written = false;
    try
    {
        written = writeSettingsFile (file, writePresetsText (slots), reason);
    }
    catch (...) // memory ran out building the text
    {
        if (reason != nullptr)
            *reason = "out of memory";
    }

    if (! written)
        juce::Logger::writeToLog ("[presets] failed writing " + file.getFullPathName());
    return written;
}

} // namespace kelo
