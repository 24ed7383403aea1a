/*
 * Removes leftover temporary settings files and staging folders whose writing process no longer
 * exists, reading that process id from each name; returns how many were removed.
 */
#include "StaleFiles.h"

#include <cerrno>
#include <string>

#include <signal.h>
#include <unistd.h>

namespace kelo
{
namespace
{

// The process id a leftover's name carries after marker, up to the next
// '-' (or the end); 0 when there is none.
pid_t writerOf (const juce::String& name, const juce::String& marker)
{
    // The last marker counts, so a name holding the marker earlier still parses.
    const int at = name.lastIndexOf (marker);
    if (at < 0)
        return 0;
    const auto digits = name.substring (at + marker.length()).upToFirstOccurrenceOf ("-", false, false);
    // At most 9 digits, so the value fits an int: "presets.json.tmp-4321-x" gives 4321.
    if (digits.isEmpty() || ! digits.containsOnly ("0123456789") || digits.length() > 9)
        return 0;
    return static_cast<pid_t> (digits.getIntValue());
}

bool isGone (pid_t pid)
{
    // Signal 0 only probes; only ESRCH counts as gone, so a process owned by another user keeps
    // its files. Our own id and 0 never count.
    return pid > 0 && pid != ::getpid() && ::kill (pid, 0) != 0 && errno == ESRCH;
}

} // namespace

int removeStaleTemporaryFiles (const juce::File& settingsFolder, const juce::File& tempFolder)
{
    int removed = 0;
    for (const auto& file : settingsFolder.findChildFiles (juce::File::findFiles, false, "*.tmp-*-*"))
        if (isGone (writerOf (file.getFileName(), ".tmp-")) && file.deleteFile())
            ++removed;

    // The staging ending is cut off before parsing so the digits run to the end of the name.
    for (const auto& folder : tempFolder.findChildFiles (juce::File::findDirectories, false,
                                                         juce::String ("kelo-*") + stagingFolderEnding))
        if (isGone (writerOf (folder.getFileName().upToLastOccurrenceOf (stagingFolderEnding, false, false), "kelo-"))
            && folder.deleteRecursively())
            ++removed;
    return removed;
}

} // namespace kelo
