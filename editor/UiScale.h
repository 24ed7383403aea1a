#pragma once

// The editor's size from the display it opens on ("classfit-v3"): pure
// functions over plain display facts, so every case is testable without one.

#include <optional>

namespace kelo
{

constexpr int editorBaseWidth = 840;
constexpr int editorBaseHeight = 760;

// What the editor asks of the primary display.
struct DisplayFacts
{
    double scale = 1.0;
    double dpi = 96.0;
    int userWidth = 0;  // the display without task bars
    int userHeight = 0;
};

double displayDerivedScale (double scale) noexcept;
double effectiveDisplayScale (double scale, double dpi) noexcept;
double areaFitScale (const std::optional<DisplayFacts>& display) noexcept;
float textScaleFor (float uiScale) noexcept;

// base x uiScale rounded to the nearest integer, halves to even.
int scaledEditorSide (int base, float uiScale) noexcept;

struct EditorScale
{
    float uiScale = 1.0f;
    float textScale = 1.0f;
    int width = editorBaseWidth;
    int height = editorBaseHeight;
    // Only for the diagnostic line.
    double displayScale = 1.0;
    double effectiveScale = 1.0;
    double displayDerivedScale = 1.0;
    double areaFit = 1.0;
};

// primaryOrGlobalScale: the primary display's scale factor, or the desktop's
// global one when there is no primary display; forced: KELO_UI_SCALE.
EditorScale computeEditorScale (double primaryOrGlobalScale, const std::optional<DisplayFacts>& primary,
                                const std::optional<float>& forced) noexcept;

struct WindowLimits
{
    int minWidth, minHeight, maxWidth, maxHeight;
};

// A standalone window never shrinks below its opening size and may grow to
// at least 4096 on each side.
WindowLimits standaloneWindowLimits (int width, int height) noexcept;

} // namespace kelo
