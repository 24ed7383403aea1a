/*
 * Computes the editor's scale and size from display facts. The area fit sets the UI scale unless
 * one is forced, and the text scale and pixel size follow from it. The display-scale values are
 * only recorded alongside.
 */
#include "UiScale.h"

#include <algorithm>
#include <cmath>

namespace kelo
{

double displayDerivedScale (double scale) noexcept
{
    // Example: a scale of 1.5 gives 0.75, and any scale of 2 or more gives 1.
    return std::clamp (scale * 0.5, 0.5, 1.0);
}

double effectiveDisplayScale (double scale, double dpi) noexcept
{
    // A doubled scale on a low-density screen is a desktop setting, not a
    // dense display: it does not shrink the editor further.
    return (scale >= 1.9 && dpi > 0.0 && dpi < 170.0) ? 1.0 : scale;
}

double areaFitScale (const std::optional<DisplayFacts>& display) noexcept
{
    if (! display)
        return 1.0;

    const double w = display->userWidth;
    const double h = display->userHeight;
    // Short screens skip the fit and take a fixed 0.68.
    if (h < 741.0)
        return 0.68;

    // Example: a 1920 x 1040 area gives min(1.23, 2.06, 0.863, 1.0) = 0.863. That makes an editor
    // of 725 x 656 with a text scale of about 0.93.
    const double fit = std::min ({ h * 0.9 / editorBaseHeight, w * 0.9 / editorBaseWidth, h / 1205.0, w / 1920.0 });
    return std::clamp (fit, 0.5, 1.0);
}

float textScaleFor (float uiScale) noexcept
{
    return std::clamp (uiScale * 0.5f + 0.5f, 0.7f, 1.0f);
}

int scaledEditorSide (int base, float uiScale) noexcept
{
    return static_cast<int> (std::nearbyint (static_cast<double> (base) * static_cast<double> (uiScale)));
}

EditorScale computeEditorScale (double primaryOrGlobalScale, const std::optional<DisplayFacts>& primary,
                                const std::optional<float>& forced) noexcept
{
    EditorScale result;
    result.displayScale = std::max (primaryOrGlobalScale, 1.0);
    result.effectiveScale = effectiveDisplayScale (result.displayScale, primary ? primary->dpi : -1.0);
    result.displayDerivedScale = displayDerivedScale (result.effectiveScale);
    result.areaFit = areaFitScale (primary);

    // A forced scale is taken as given, without the 0.5 to 1 clamp.
    result.uiScale = forced ? *forced : static_cast<float> (result.areaFit);
    result.textScale = textScaleFor (result.uiScale);
    result.width = scaledEditorSide (editorBaseWidth, result.uiScale);
    result.height = scaledEditorSide (editorBaseHeight, result.uiScale);
    return result;
}

WindowLimits standaloneWindowLimits (int width, int height) noexcept
{
    return { width, height, std::max (width, 4096), std::max (height, 4096) };
}

} // namespace kelo
