/*
 * Loads the embedded font resource as a typeface and builds fonts at a given height from it, using
 * the framework's default font when the typeface is null.
 */
#include "EditorFonts.h"

#include "FirstRunImport.h"

namespace kelo
{

juce::Typeface::Ptr loadEmbeddedTypeface (const juce::String& fileName)
{
    int size = 0;
    const void* data = findEmbeddedResourceByFileName (fileName, size);
    if (data == nullptr || size < 1)
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor (data, static_cast<size_t> (size));
}

juce::Font makeFont (const juce::Typeface::Ptr& typeface, float height)
{
    if (typeface == nullptr)
        return juce::Font (height);
    return juce::Font (typeface).withHeight (height);
}

} // namespace kelo
