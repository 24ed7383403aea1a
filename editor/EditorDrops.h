#pragma once

// What a drop onto the editor carries, read before anything is imported: the
// file a dropped text names (a local path or a file:// URL), the checks a
// dropped file must pass, and the texts the drop's log lines and messages
// use. Pure functions over paths; the editor imports and reports.

#include <juce_core/juce_core.h>

#include <optional>

namespace kelo
{

// Trimmed; when it is at least 2 characters and starts and ends with the same
// quote (double or single), without them and trimmed again.
juce::String stripMatchingQuotes (const juce::String& text);

// The local file a "file://" URL names (any letter case in the scheme): none
// unless the text is such a URL whose host is empty or "localhost" (any
// other host is somebody else's disk) and whose path is not empty.
std::optional<juce::String> parseFileUrl (const juce::String& text);

// Trimmed, line breaks and tabs as spaces, at most 180 characters followed
// by "..." when longer.
juce::String trimForLog (const juce::String& text);

// The first line of a dropped text that names an existing file; failing
// that, the error text and the first path-like line (empty when none).
struct DroppedTextResult
{
    std::optional<juce::File> file;
    juce::String error;
    juce::String firstCandidate;
};
DroppedTextResult parseDroppedText (const juce::String& text);

// Why a dropped file is refused before the import, with what the user is
// told and for how long, and the reason word of the log line.
struct DropRejection
{
    juce::String message;
    double seconds = 0.0;
    const char* reason = "";
    bool logPath = true; // the log line names the file
};

// In this order: no loop selected, a Live Clip (.alc), a missing file, an
// extension that is not one of the accepted audio types.
std::optional<DropRejection> checkDroppedFile (const juce::File& file, bool loopSelected);

// The twelve accepted extensions, lower case with their dot.
bool isAcceptedAudioExtension (const juce::String& lowerCaseExtension) noexcept;

} // namespace kelo
