// The loop field's geometry: where a loop's mix puts its view, what a drag
// means for its mix, the views' size and how they stay inside the field.

#include "LoopFieldGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelo
{
namespace
{

using R = juce::Rectangle<int>;
using P = juce::Point<float>;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST (LoopFieldGeometry, VolumeToHeight)
{
    struct Case
    {
        double volumeDb, y;
    };
    const Case cases[] = {
        { 12.0, 0.0 },     { 20.0, 0.0 },   { 6.0, 0.25 },     { 0.0, 0.5 },
        { nan, 0.5 },      { -6.0206, 0.75 }, // half the gain is halfway down the lower half
        { -20.0, 0.95 },   { -159.0, 1.0 - 0.5 * std::pow (10.0, -159.0 / 20.0) },
        { -159.999999999, 1.0 }, { -160.0, 1.0 }, { -inf, 1.0 }, { -1000.0, 1.0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (volumeDbToY (c.volumeDb), c.y, 1.0e-5) << c.volumeDb;
}

TEST (LoopFieldGeometry, PlacementAndDragAreInverse)
{
    const R field (0, 0, 800, 600);
    struct Case
    {
        double pan, volumeDb;
        P centre;
    };
    const Case cases[] = {
        { -1.0, 12.0, { 0.0f, 0.0f } },     { 0.0, 0.0, { 400.0f, 300.0f } },  { 1.0, 6.0, { 800.0f, 150.0f } },
        { 0.5, -6.0206, { 600.0f, 450.0f } }, { -0.25, -160.0, { 300.0f, 600.0f } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.pan);
        const auto centre = centreForPanVolume (field, c.pan, c.volumeDb);
        EXPECT_NEAR (centre.x, c.centre.x, 0.01f);
        EXPECT_NEAR (centre.y, c.centre.y, 0.01f);
        const auto mix = panVolumeForCentre (field, c.centre);
        EXPECT_NEAR (mix.pan, c.pan, 1.0e-6);
        EXPECT_NEAR (mix.volumeDb, c.volumeDb, 1.0e-3);
    }

    // Out of range: pan clamped, NaN pan in the middle, volume on the edges.
    EXPECT_EQ (centreForPanVolume (field, 3.0, 40.0), P (800.0f, 0.0f));
    EXPECT_EQ (centreForPanVolume (field, nan, -inf), P (400.0f, 600.0f));
    // A drag beyond the field: the volume stops at the edges, the pan is
    // what the view's centre says.
    EXPECT_DOUBLE_EQ (panVolumeForCentre (field, { 400.0f, -50.0f }).volumeDb, 12.0);
    EXPECT_DOUBLE_EQ (panVolumeForCentre (field, { 400.0f, 650.0f }).volumeDb, -160.0);
    // A field that does not start at the origin.
    EXPECT_EQ (centreForPanVolume (R (100, 50, 200, 100), 0.0, 0.0), P (200.0f, 100.0f));
    EXPECT_DOUBLE_EQ (panVolumeForCentre (R (100, 50, 200, 100), { 100.0f, 50.0f }).pan, -1.0);
}

TEST (LoopFieldGeometry, ViewSide)
{
    struct Case
    {
        R field;
        int side;
    };
    const Case cases[] = {
        { { 0, 0, 2000, 900 }, 512 }, { { 0, 0, 840, 760 }, 512 }, { { 0, 0, 400, 300 }, 300 },
        { { 0, 0, 0, 300 }, 1 },      { { 0, 0, 300, 0 }, 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (loopViewSide (c.field), c.side) << c.field.toString();
}

TEST (LoopFieldGeometry, PlacingKeepsTheSizeAndTheCentreInTheField)
{
    const R field (0, 0, 800, 600);
    struct Case
    {
        R view;
        P centre;
        R placed;
    };
    const Case cases[] = {
        { { 0, 0, 100, 100 }, { 400.0f, 300.0f }, { 350, 250, 100, 100 } },
        // A fractional centre: the view keeps its size (it never creeps wider).
        { { 0, 0, 101, 101 }, { 400.3f, 300.7f }, { 349, 250, 101, 101 } },
        // The centre is clamped to the field; the square may reach past it.
        { { 0, 0, 100, 100 }, { -50.0f, 900.0f }, { -50, 550, 100, 100 } },
        { { 10, 10, 512, 512 }, { 800.0f, 0.0f }, { 544, -256, 512, 512 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (placeLoopViewAt (field, c.view, c.centre), c.placed) << c.centre.toString();

    // Placed again and again at a fractional centre, a view stays the same.
    R view (0, 0, 101, 101);
    for (int i = 0; i < 5; ++i)
        view = placeLoopViewAt (field, view, { 123.4f, 234.5f });
    EXPECT_EQ (view, R (72, 184, 101, 101));
}

TEST (LoopFieldGeometry, ConstrainingResizesAndMovesInward)
{
    struct Case
    {
        R field, view;
        int side;
        R constrained;
    };
    const Case cases[] = {
        // Inside: keeps its corner, takes the new side.
        { { 0, 0, 800, 600 }, { 100, 100, 50, 50 }, 200, { 100, 100, 200, 200 } },
        // Its centre would leave the field on the right and bottom.
        { { 0, 0, 800, 600 }, { 700, 550, 50, 50 }, 200, { 600, 400, 200, 200 } },
        // ... and on the left and top.
        { { 0, 0, 800, 600 }, { -300, -300, 512, 512 }, 512, { 0, 0, 512, 512 } },
        // The side never exceeds the field's smaller side.
        { { 0, 0, 300, 100 }, { 0, 0, 10, 10 }, 512, { 0, 0, 100, 100 } },
        // An empty field: the side given, the corner kept.
        { { 0, 0, 0, 100 }, { 5, 6, 10, 10 }, 1, { 5, 6, 1, 1 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (constrainLoopView (c.field, c.view, c.side), c.constrained) << c.view.toString();
}

TEST (LoopFieldGeometry, NewViewsFanOutAlongTheDiagonal)
{
    const R field (0, 0, 800, 600);
    EXPECT_EQ (newLoopViewCentre (field, 0), P (400.0f, 300.0f));
    EXPECT_EQ (newLoopViewCentre (field, 1), P (422.0f, 322.0f));
    EXPECT_EQ (newLoopViewCentre (field, 3), P (466.0f, 366.0f));
}

TEST (LoopFieldGeometry, BackgroundDragStartsAtEightPixels)
{
    const P down (100.0f, 100.0f);
    EXPECT_FALSE (isBackgroundDrag (down, { 107.9f, 100.0f }));
    EXPECT_TRUE (isBackgroundDrag (down, { 108.0f, 100.0f }));
    EXPECT_FALSE (isBackgroundDrag (down, { 105.0f, 106.0f })); // 7.81 px on the diagonal
    EXPECT_TRUE (isBackgroundDrag (down, { 100.0f, 92.0f }));

    const R field (0, 20, 100, 200);
    EXPECT_DOUBLE_EQ (backgroundDragFraction (field, 20.0f), 0.0);
    EXPECT_DOUBLE_EQ (backgroundDragFraction (field, 120.0f), 0.5);
    EXPECT_DOUBLE_EQ (backgroundDragFraction (field, 500.0f), 1.0);
    EXPECT_DOUBLE_EQ (backgroundDragFraction (field, -5.0f), 0.0);
}

} // namespace
} // namespace kelo
