#pragma once

// The editor's line icons as paths normalised to the unit square: from the
// embedded SVG files, or built from path data in a 24 x 24 box and stroked.
// A failure is logged ("[theme] ...") and gives an empty path.

#include <juce_graphics/juce_graphics.h>

namespace kelo
{

// The path moved to the origin and scaled into 0 .. 1 on both axes; empty
// when the path is empty or has no width or no height.
juce::Path normaliseIcon (const juce::Path& path);

// The path stroked 2 wide (curved joints, rounded caps), then normalised.
juce::Path strokeIcon (const juce::Path& path);

// The outline of an embedded SVG file (its strokes included), normalised.
juce::Path loadSvgIcon (const juce::String& fileName);

enum class PathIcon
{
    sun,
    moon,
    maximize,
    minimize,
    terminal,
    grid,
};

// SVG path data in a 24 x 24 box, parsed, stroked and normalised.
juce::Path buildPathIcon (PathIcon icon);
juce::Path parsePathIcon (const char* name, const char* pathData);

} // namespace kelo
