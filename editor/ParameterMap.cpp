/*
 * Answers the parameter map's pure questions: which parameter each of the 36 cells holds on either
 * page, which loop-slot code an id comes from, where the cells sit and which cell a point hits.
 * The cell lists are built once, on the first call, and handed out by reference.
 * layoutParameterMap's result is what parameterMapCellAt searches.
 */
#include "ParameterMap.h"

#include <algorithm>

namespace kelo
{
namespace
{

ParameterMapCells buildLoopPageCells()
{
    ParameterMapCells cells {};
    size_t next = 0;
    for (const auto code : loopParameterOrder())
    {
        const auto id = loopSlotToParameterId (code);
        // Skipped ids take no cell, so the parameters after them move up.
        if (inputSlotIndex (id))
            continue; // the input slots are picked on the footer itself
        // Parameters past the 36th are dropped, and cells never reached keep the default invalid
        // entry.
        if (next < cells.size())
            cells[next++] = { id, true };
    }
    return cells;
}

ParameterMapCells buildGlobalPageCells()
{
    ParameterMapCells cells {};
    size_t next = 0;
    for (const auto index : globalParameterOrder())
        if (next < cells.size())
            cells[next++] = { globalParameterIdAt (static_cast<int> (index)), true };
    return cells;
}

} // namespace

const ParameterMapCells& parameterMapCells (bool loopPage)
{
    static const ParameterMapCells loop = buildLoopPageCells();
    static const ParameterMapCells global = buildGlobalPageCells();
    return loopPage ? loop : global;
}

std::optional<uint32_t> parameterIdToLoopSlotCode (ParameterId id) noexcept
{
    // Ids 0 to 7 go through this fixed table, and ids 8 to 46 are their own code.
    static constexpr uint32_t firstEight[] = { 1, 0, 7, 6, 4, 3, 2, 5 };
    if (id < 8)
        return firstEight[id];
    if (id <= 46)
        return id;
    return std::nullopt;
}

ParameterMapLayout layoutParameterMap (juce::Rectangle<float> b) noexcept
{
    ParameterMapLayout layout;
    if (b.getWidth() <= 1.0f || b.getHeight() <= 1.0f)
        return layout;

    const float availW = std::max (b.getWidth() - 56.0f, 0.0f);
    const float availH = std::max (b.getHeight() - 56.0f, 0.0f);
    // Example: an 840 x 760 box gives side 704, gap 10 (11.26 clamped), cell 109 and total 704.
    // The grid then starts at (68, 28), and its box is 744 px square at (48, 8).
    const float side = std::max (std::min (availW, availH), 1.0f);
    const float gap = std::clamp (side * 0.016f, 3.0f, 10.0f);
    const float cell = std::max ((side - 5.0f * gap) / 6.0f, 1.0f);
    const float pitch = cell + gap;
    const float total = 6.0f * cell + 5.0f * gap;
    const float x0 = b.getX() + 28.0f + availW / 2.0f - total / 2.0f;
    const float y0 = b.getY() + 28.0f + availH / 2.0f - total / 2.0f;

    layout.bounds = { x0 - 20.0f, y0 - 20.0f, total + 40.0f, total + 40.0f };
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c)
            layout.cells[static_cast<size_t> (r * 6 + c)] = { x0 + static_cast<float> (c) * pitch,
                                                              y0 + static_cast<float> (r) * pitch, cell, cell };
    return layout;
}

int parameterMapCellAt (const ParameterMapLayout& layout, juce::Point<float> p) noexcept
{
    for (size_t i = 0; i < layout.cells.size(); ++i)
    {
        const auto& r = layout.cells[i];
        if (p.x >= r.getX() && p.y >= r.getY() && p.x < r.getRight() && p.y < r.getBottom())
            return static_cast<int> (i);
    }
    return -1;
}

} // namespace kelo
