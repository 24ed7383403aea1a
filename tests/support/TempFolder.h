#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

namespace kelo::test
{

// An empty folder of this test's own under the temporary directory, removed
// with everything in it at the end of the scope. It is made atomically
// (mkdtemp), so test processes running side by side never share one: a shared
// folder would be removed by whichever test ends first, under the others.
struct TempFolder
{
    explicit TempFolder (const char* prefix)
    {
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile (juce::String (prefix) + "-XXXXXX")
                           .getFullPathName()
                           .toStdString();

        if (::mkdtemp (pattern.data()) != nullptr)
            folder = juce::File (pattern);
    }

    ~TempFolder()
    {
        if (folder != juce::File())
            folder.deleteRecursively();
    }

    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    juce::File folder;
};

} // namespace kelo::test
