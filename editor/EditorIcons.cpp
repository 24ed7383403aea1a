/*
 * Builds the editor's icons as paths scaled into the unit square, either from embedded SVG
 * resources or from built-in path data. Built-in lines are stroked into outlines before scaling;
 * SVG outlines are scaled as they are. Every failure step logs a "[theme]" line and returns an
 * empty path, so callers only check for emptiness.
 */
#include "EditorIcons.h"

#include "FirstRunImport.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kelo
{
namespace
{

void logTheme (const juce::String& message)
{
    juce::Logger::writeToLog ("[theme] " + message);
}

struct PathIconData
{
    const char* name;
    const char* data;
};

// Our own line drawings in a 24 x 24 box.
PathIconData pathIconData (PathIcon icon) noexcept
{
    switch (icon)
    {
        case PathIcon::sun:
            // A disc of diameter 10 and eight rays.
            return { "sun", "M7 12a5 5 0 1 0 10 0a5 5 0 1 0 -10 0z"
                            "M12 1.5v2.5M12 20v2.5M1.5 12h2.5M20 12h2.5"
                            "M4.58 4.58l1.76 1.76M17.66 17.66l1.76 1.76"
                            "M4.58 19.42l1.76 -1.76M17.66 6.34l1.76 -1.76" };
        case PathIcon::moon:
            // Two arcs meeting at the horns of a crescent.
            return { "moon", "M20.5 13.8A8.8 8.8 0 1 1 10.2 3.5A6.8 6.8 0 0 0 20.5 13.8z" };
        case PathIcon::maximize:
            return { "maximize", "M3 9V3h6M15 3h6v6M21 15v6h-6M9 21H3v-6" };
        case PathIcon::minimize:
            return { "minimize", "M9 3v6H3M21 9h-6V3M15 21v-6h6M3 15h6v6" };
        case PathIcon::terminal:
            return { "terminal", "M4 17l6 -6l-6 -6M12 19h8" };
        case PathIcon::grid:
            return { "grid", "M3 3h7v7H3zM14 3h7v7h-7zM3 14h7v7H3zM14 14h7v7h-7z" };
    }
    // An enum value outside the listed cases gets the name "unknown" and empty path data.
    return { "unknown", "" };
}

} // namespace

juce::Path normaliseIcon (const juce::Path& path)
{
    if (path.isEmpty())
        return {};
    const auto bounds = path.getBounds();
    // A path with no width or no height, such as one straight horizontal line, would make the
    // scale below divide by zero.
    if (bounds.getWidth() <= 0.0f || bounds.getHeight() <= 0.0f)
        return {};

    auto normalised = path;
    // The path is translated first, then scaled. For example, with bounds x from 2 to 22 (width
    // 20), a point at 12 moves to 10 and then to 0.5.
    normalised.applyTransform (juce::AffineTransform::translation (-bounds.getX(), -bounds.getY())
                                   .scaled (1.0f / bounds.getWidth(), 1.0f / bounds.getHeight()));
    return normalised;
}

juce::Path strokeIcon (const juce::Path& path)
{
    juce::Path stroked;
    // Stroking turns the open line drawings into fillable outlines. Scaling afterwards puts the
    // strokes' outer edges at 0 and 1.
    juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createStrokedPath (stroked, path);
    return normaliseIcon (stroked);
}

juce::Path loadSvgIcon (const juce::String& fileName)
{
    int size = 0;
    const void* data = findEmbeddedResourceByFileName (fileName, size);
    if (data == nullptr || size < 1)
    {
        logTheme ("missing svg resource " + fileName);
        return {};
    }

    // The text is built from exactly size bytes, without relying on a terminator in the resource.
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (data), size);
    const auto xml = juce::parseXML (text);
    if (xml == nullptr)
    {
        logTheme ("failed to parse svg xml for " + fileName);
        return {};
    }

    const auto drawable = juce::Drawable::createFromSVG (*xml);
    if (drawable == nullptr)
    {
        logTheme ("failed to create svg drawable for " + fileName);
        return {};
    }

    const auto outline = drawable->getOutlineAsPath();
    if (outline.isEmpty())
    {
        logTheme ("empty svg outline for " + fileName);
        return {};
    }
    return normaliseIcon (outline);
}

juce::Path parsePathIcon (const char* name, const char* pathData)
{
    const auto parsed = juce::Drawable::parseSVGPath (pathData);
    if (parsed.isEmpty())
    {
        logTheme (juce::String ("failed to parse icon ") + name);
        return {};
    }
    // Parsed data is stroked like the built-in icons, unlike loadSvgIcon, which only scales.
    return strokeIcon (parsed);
}

juce::Path buildPathIcon (PathIcon icon)
{
    const auto data = pathIconData (icon);
    return parsePathIcon (data.name, data.data);
}

} // namespace kelo
