/*
 * Reads a settings file whole and replaces it through AtomicFileWriter, so a failed write leaves
 * the old file.
 */
#include "SettingsFile.h"

#include "AtomicFileWriter.h"

#include <cstring>

namespace kelo
{

std::optional<std::string> readSettingsFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return std::nullopt;

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return std::nullopt;
    // Bytes are kept exactly, zero bytes included; an empty file gives an empty string, not
    // nothing.
    return std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
}

bool writeSettingsFile (const juce::File& file, const std::string& text, std::string* reason)
{
    // The folder's creation may fail for a reason the write reports anyway.
    file.getParentDirectory().createDirectory();

    AtomicFileWriter writer (file.getFullPathName().toStdString());
    bool written = writer.open();
    if (written)
    {
        writer.write (text.data(), text.size());
        // The write succeeds only when the writer opened and its commit reports ok.
        written = writer.commit() == EngineStatus::ok;
    }
    if (! written && reason != nullptr)
        *reason = writer.errorNumber() != 0 ? std::strerror (writer.errorNumber()) : "write failed";
    return written;
}

} // namespace kelo
