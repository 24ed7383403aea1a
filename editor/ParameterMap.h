#pragma once

// The parameter map: a 6 x 6 grid of the footer page's parameters, shown over
// the loop field while Ctrl is held; hovering a cell picks that parameter.
// The cell lists, the geometry and the hit test are pure; the editor owns
// the map's state and draws it.

#include "FooterParameters.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <optional>

namespace kelo
{

constexpr int parameterMapCellCount = 36;

struct ParameterMapCell
{
    ParameterId parameterId = 0;
    bool valid = false;
};

using ParameterMapCells = std::array<ParameterMapCell, parameterMapCellCount>;

// The loop page's parameters without its input slots, or the global page's,
// in page order; the rest of the 36 cells are invalid.
const ParameterMapCells& parameterMapCells (bool loopPage);

// The inverse of loopSlotToParameterId: none for ids outside 0..46.
std::optional<uint32_t> parameterIdToLoopSlotCode (ParameterId id) noexcept;

// Quantize BPM, which cannot be picked while lengths are not quantized.
constexpr ParameterId quantizeBpmParameterId = 51;

struct ParameterMapLayout
{
    juce::Rectangle<float> bounds; // the box behind the cells
    std::array<juce::Rectangle<float>, parameterMapCellCount> cells; // row by row
};

// Centred in the editor's bounds less a 28 px margin; all empty when the
// bounds are 1 px or less in either direction.
ParameterMapLayout layoutParameterMap (juce::Rectangle<float> localBounds) noexcept;

// The first cell containing p (left and top edges in, right and bottom
// out), or -1.
int parameterMapCellAt (const ParameterMapLayout& layout, juce::Point<float> p) noexcept;

} // namespace kelo
