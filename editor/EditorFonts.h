#pragma once

// The editor's typeface, embedded with its licence; its file name lives in
// this one constant.

#include <juce_graphics/juce_graphics.h>

namespace kelo
{

constexpr const char* editorTypefaceFileName = "Manrope-Regular.ttf";

// The embedded font as a typeface; null when the resource is missing or empty.
juce::Typeface::Ptr loadEmbeddedTypeface (const juce::String& fileName);

// The typeface at that height, or the framework's default font at that
// height when the typeface is null.
juce::Font makeFont (const juce::Typeface::Ptr& typeface, float height);
inline juce::Font makeOverlayFont (const juce::Typeface::Ptr& typeface, float height)
{
    return makeFont (typeface, height);
}

} // namespace kelo
