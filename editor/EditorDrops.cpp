#include "EditorDrops.h"

namespace kelo
{

// Only a pair of the same quote character is removed: a string quoted with double quotes at both
// ends comes back as its contents, trimmed, while mixed quotes are kept as they are.
juce::String stripMatchingQuotes (const juce::String& text)
{
    auto t = text.trim();
    if (t.length() >= 2)
    {
        const auto first = t[0];
        if ((first == '"' || first == '\'') && t[t.length() - 1] == first)
            t = t.substring (1, t.length() - 1).trim();
    }
    return t;
}

std::optional<juce::String> parseFileUrl (const juce::String& text)
{
    const auto t = text.trim();
    if (! t.startsWithIgnoreCase ("file://"))
        return std::nullopt;

    // The host sits between "file://" and the path's first slash.
    const auto rest = t.substring (7);
    const int slash = rest.indexOfChar ('/');
    if (slash < 0)
        return std::nullopt;
    const auto host = rest.substring (0, slash);
    if (host.isNotEmpty() && ! host.equalsIgnoreCase ("localhost"))
        return std::nullopt;

    const juce::URL url ("file://" + rest.substring (slash));
    if (! url.getScheme().equalsIgnoreCase ("file") || ! url.isLocalFile())
        return std::nullopt;
    const auto path = url.getLocalFile().getFullPathName();
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

juce::String trimForLog (const juce::String& text)
{
    // Line breaks and tabs become spaces so the text stays on one log line; anything over 180
    // characters is cut to 180 and "..." is added.
    auto t = text.trim().replaceCharacters ("\r\n\t", "   ");
    if (t.length() > 180)
        t = t.substring (0, 180) + "...";
    return t;
}

DroppedTextResult parseDroppedText (const juce::String& text)
{
    auto lines = juce::StringArray::fromLines (text);
    // When no lines come back, the whole text is tried as a single candidate.
    if (lines.isEmpty())
        lines.add (text);

    DroppedTextResult result;
    bool remembered = false;
    for (const auto& line : lines)
    {
        const auto candidate = stripMatchingQuotes (line);
        if (candidate.isEmpty())
            continue;

        std::optional<juce::String> path;
        if (candidate.startsWithIgnoreCase ("file://"))
            path = parseFileUrl (candidate);
        else if (juce::File::isAbsolutePath (candidate))
            path = candidate;
        if (! path)
            continue;

        // Only the first path that parses is kept for the error message, even when later paths are
        // missing too.
        if (! remembered)
        {
            result.firstCandidate = *path;
            remembered = true;
        }
        const juce::File file (*path);
        if (file.existsAsFile())
        {
            result.file = file;
            return result;
        }
    }

    result.error = remembered ? "Dropped path does not exist: " + result.firstCandidate
                              : juce::String ("Unsupported drop payload. Drop a local audio file path or file:// URL.");
    return result;
}

bool isAcceptedAudioExtension (const juce::String& extension) noexcept
{
    // Matching is exact, so the extension must be lower case and include its dot; checkDroppedFile
    // lowers it before calling.
    static const char* const accepted[] = { ".wav", ".aif", ".aiff", ".flac", ".mp3", ".ogg",
                                            ".m4a", ".caf", ".au",   ".snd",  ".w64", ".rf64" };
    for (const auto* e : accepted)
        if (extension == e)
            return true;
    return false;
}

std::optional<DropRejection> checkDroppedFile (const juce::File& file, bool loopSelected)
{
    if (! loopSelected)
        return DropRejection { "No loop selected. Select a loop, then drop audio.", 2.8, "no-selected-loop", false };

    const auto extension = file.getFileExtension().toLowerCase();
    // .alc is checked before the file's existence, so such a drop gets its own message even when
    // the file is missing.
    if (extension == ".alc")
        return DropRejection { "Live Clip (.alc) is not raw audio. Drag source audio or consolidate/export first.", 4.2,
                               "alc-container", true };
    if (! file.existsAsFile())
        return DropRejection { "Dropped file does not exist: " + file.getFullPathName(), 3.2, "missing-file", true };
    if (! isAcceptedAudioExtension (extension))
        return DropRejection { "Unsupported file type (" + extension + "). Use WAV/AIFF/FLAC/MP3/OGG/M4A/CAF.", 3.2,
                               "unsupported-extension", true };
    return std::nullopt;
}

} // namespace kelo
