#include "SettingsFile.h"

#include "AtomicFileWriter.h"

namespace kelo
{

std::optional<std::string> readSettingsFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return std::nullopt;

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return std::nullopt;
    return std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
}

bool writeSettingsFile (const juce::File& file, const std::string& text)
{
    // The folder's creation may fail for a reason the write reports anyway.
    file.getParentDirectory().createDirectory();

    AtomicFileWriter writer (file.getFullPathName().toStdString());
    if (! writer.open())
        return false;
    writer.write (text.data(), text.size());
    return writer.commit() == EngineStatus::ok;
}

} // namespace kelo
