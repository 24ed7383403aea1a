/*
 * Converts between a loop view's place in the field and the loop's mix, and sizes and places the
 * square views. Pan is linear across the width. Above the middle, volume is linear in dB from +12
 * at the top to 0 dB at the middle; below the middle, it is linear in gain from 1 at the middle to
 * 0 at the bottom. LoopManager places views with centreForPanVolume and reads a dragged view back
 * with panVolumeForCentre, then keeps each square inside the field.
 */
#include "LoopFieldGeometry.h"

#include <algorithm>
#include <cmath>

namespace kelo
{

double volumeDbToY (double volumeDb) noexcept
{
    if (std::isnan (volumeDb))
        return 0.5;
    // The bound sits just above -160, so -160 itself, any value rounding near it, and -inf all
    // give the bottom edge.
    if (volumeDb <= -159.999999999)
        return 1.0;
    const double d = std::clamp (volumeDb, -160.0, 12.0);
    if (d >= 0.0)
        return std::clamp ((12.0 - d) / 12.0 * 0.5, 0.0, 0.5);
    const double gain = std::pow (10.0, d / 20.0);
    if (gain <= 1.0e-8)
        return 1.0;
    // Lower half, linear in gain: -6 dB is a gain of about 0.501, which gives about 0.749.
    return std::clamp ((1.0 - gain) * 0.5 + 0.5, 0.5, 1.0);
}

juce::Point<float> centreForPanVolume (juce::Rectangle<int> field, double pan, double volumeDb) noexcept
{
    const double p = std::isnan (pan) ? 0.0 : std::clamp (pan, -1.0, 1.0);
    // In a field at x 0 and 200 wide, pan 0.5 lands at x 150.
    const double x = field.getX() + (p + 1.0) * 0.5 * field.getWidth();
    const double y = field.getY() + volumeDbToY (volumeDb) * field.getHeight();
    return { static_cast<float> (x), static_cast<float> (y) };
}

PanVolume panVolumeForCentre (juce::Rectangle<int> field, juce::Point<float> centre) noexcept
{
    // Only ny is clamped. A centre outside the field horizontally would give a pan beyond ±1, so
    // callers keep centres inside the field.
    const double nx = (centre.x - field.getX()) / static_cast<double> (field.getWidth());
    const double ny = std::clamp ((centre.y - field.getY()) / static_cast<double> (field.getHeight()), 0.0, 1.0);
    PanVolume result;
    result.pan = 2.0 * nx - 1.0;
    if (ny <= 0.5)
    {
        result.volumeDb = 12.0 - 2.0 * ny * 12.0;
    }
    else
    {
        // In a field 200 high, y 150 gives ny 0.75, a gain of 0.5, about -6.02 dB. y 50 gives 6
        // dB.
        const double gain = 1.0 - (2.0 * ny - 1.0);
        result.volumeDb = gain <= 1.0e-8 ? -160.0 : std::max (20.0 * std::log10 (gain), -160.0);
    }
    return result;
}

int loopViewSide (juce::Rectangle<int> field) noexcept
{
    if (field.getWidth() <= 0 || field.getHeight() <= 0)
        return 1;
    // An 800×300 field gives 300; a 1000×900 field gives the 512 limit.
    return std::min ({ field.getWidth(), field.getHeight(), maxLoopViewSide });
}

juce::Rectangle<int> placeLoopViewAt (juce::Rectangle<int> field, juce::Rectangle<int> view,
                                      juce::Point<float> centre) noexcept
{
    // The centre may reach the right and bottom edges, so a view can hang half outside the field
    // until it is constrained.
    const float cx = std::clamp (centre.x, static_cast<float> (field.getX()), static_cast<float> (field.getRight()));
    const float cy = std::clamp (centre.y, static_cast<float> (field.getY()), static_cast<float> (field.getBottom()));
    // The view keeps its size: the corner goes to the pixel that holds it.
    // (Taking the integer rectangle around a fractional square would widen
    // the view by a pixel at every placement.)
    const auto x = static_cast<int> (std::floor (cx - view.getWidth() * 0.5f));
    const auto y = static_cast<int> (std::floor (cy - view.getHeight() * 0.5f));
    return { x, y, view.getWidth(), view.getHeight() };
}

juce::Rectangle<int> constrainLoopView (juce::Rectangle<int> field, juce::Rectangle<int> view, int side) noexcept
{
    if (field.getWidth() <= 0 || field.getHeight() <= 0)
        return { view.getX(), view.getY(), side, side };

    // side is limited to at least 1 and at most the field's smaller side. A side below 1 becomes
    // 1.
    const int s = side < 1 ? 1 : std::min (std::max (std::min (field.getWidth(), field.getHeight()), 1), side);
    const int h = s / 2;
    // The centre is kept h from each edge. In a field spanning x 0..300 with s 100, a view at x
    // 250 gets centre 250 and x 200.
    const int cx = std::clamp (view.getX() + h, field.getX() + h, field.getRight() - h);
    const int cy = std::clamp (view.getY() + h, field.getY() + h, field.getBottom() - h);
    return { cx - h, cy - h, s, s };
}

juce::Point<float> newLoopViewCentre (juce::Rectangle<int> field, size_t viewsHeld) noexcept
{
    // Each held view adds 22 px on both axes: with two views held, the new centre is 44 px down
    // and right of the middle.
    const float offset = static_cast<float> (newLoopViewStagger) * static_cast<float> (viewsHeld);
    return { field.getX() + field.getWidth() * 0.5f + offset, field.getY() + field.getHeight() * 0.5f + offset };
}

bool isBackgroundDrag (juce::Point<float> pressedAt, juce::Point<float> pointer) noexcept
{
    return pressedAt.getDistanceFrom (pointer) >= backgroundDragThreshold;
}

double backgroundDragFraction (juce::Rectangle<int> field, float pointerY) noexcept
{
    // A pointer above or below the field reads as 0 or 1.
    return std::clamp ((pointerY - field.getY()) / static_cast<double> (field.getHeight()), 0.0, 1.0);
}

} // namespace kelo
