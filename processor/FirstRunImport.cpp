#include "FirstRunImport.h"

#include "BinaryData.h"
#include "DebugSwitch.h"
#include "EmbeddedResources.h"
#include "JsonDocument.h"
#include "SettingsDirectory.h"
#include "SettingsFile.h"

#include <cstdlib>
#include <limits>
#include <string>

namespace kelo
{
namespace
{

const char* const markerFileName = "first_run_bootstrap.json";
const char* const markerKey = "default_flute_loaded";

// The recording is synthesised at build time into the program's own bundle,
// under "/" and its file name.
const void* bundledResource (const juce::String& fileName, int& sizeOut)
{
    const auto* file = embeddedResources().find ("/" + fileName.toStdString());
    if (file == nullptr || file->data.empty()
        || file->data.size() > static_cast<size_t> (std::numeric_limits<int>::max()))
        return nullptr;

    sizeOut = static_cast<int> (file->data.size());
    return file->data.data();
}

} // namespace

bool readFirstRunMarker()
{
    const auto file = getSettingsDirectory().getChildFile (markerFileName);
    if (! file.existsAsFile())
        return false;

    // Read with the shared reader (a marker nested without end is refused, not
    // recursed into); anything but an object is as good as no marker.
    const auto parsed = readJsonDocument (file.loadFileAsString().toStdString());
    if (! parsed.ok() || ! parsed.value.is_object())
    {
        juce::Logger::writeToLog ("[KELO] First-run bootstrap marker invalid JSON; will retry import.");
        return false;
    }

    const auto loaded = jsonBool (jsonMember (parsed.value, markerKey));
    if (! loaded.has_value())
    {
        juce::Logger::writeToLog ("[KELO] First-run bootstrap marker missing/invalid default_flute_loaded; will retry import.");
        return false;
    }
    return *loaded;
}

bool writeFirstRunMarker (bool importDone)
{
    const auto file = getSettingsDirectory().getChildFile (markerFileName);
    file.getParentDirectory().createDirectory();

    juce::DynamicObject::Ptr object = new juce::DynamicObject();
    if (object == nullptr)
    {
        juce::Logger::writeToLog ("[KELO] First-run bootstrap marker write failed: root object allocation.");
        return false;
    }

    object->setProperty (markerKey, importDone);
    const auto text = juce::JSON::toString (juce::var (object.get()), false, 15);

    // The framework's multi-line text already ends its lines with CR LF.
    if (! writeSettingsFile (file, text.toStdString()))
    {
        juce::Logger::writeToLog ("[KELO] First-run bootstrap marker write failed: " + file.getFullPathName());
        return false;
    }
    return true;
}

const void* findEmbeddedResourceByFileName (const juce::String& fileName, int& sizeOut)
{
    sizeOut = 0;
    // The editor's typeface and icons: the framework's binary data table,
    // searched by original file name in table order.
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        if (fileName != BinaryData::originalFilenames[i])
            continue;
        int size = 0;
        const char* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
        if (data == nullptr || size < 1)
            return nullptr;
        sizeOut = size;
        return data;
    }
    return bundledResource (fileName, sizeOut);
}

bool debugDuplicateEnabled() noexcept
{
    static const bool enabled = isDebugSwitchOn (std::getenv ("KELO_DEBUG_DUPLICATE"));
    return enabled;
}

bool debugMonomePatternEnabled() noexcept
{
    static const bool enabled = isDebugSwitchOn (std::getenv ("KELO_DEBUG_MONOME_PATTERN"));
    return enabled;
}

bool debugOverrunsEnabled() noexcept
{
    static const bool enabled = isDebugSwitchOn (std::getenv ("KELO_DEBUG_OVERRUNS"));
    return enabled;
}

} // namespace kelo
