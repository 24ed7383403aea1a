#pragma once

// The loop field's geometry: a loop's place stands for its mix, pan across
// (left edge -1, right edge +1) and volume down (top +12 dB, middle 0 dB,
// bottom silence). Pure functions, shared by the loop manager and its tests.

#include <juce_graphics/juce_graphics.h>

namespace kelo
{

constexpr float backgroundDragThreshold = 8.0f; // px before a press is a drag
constexpr int maxLoopViewSide = 512;
constexpr int newLoopViewStagger = 22; // px along the diagonal per view held

// The vertical place of a volume as a fraction of the field's height: NaN is
// 0 dB (0.5), -160 dB and below (and -inf) the bottom edge.
double volumeDbToY (double volumeDb) noexcept;

// The centre for a pan and volume in a field.
juce::Point<float> centreForPanVolume (juce::Rectangle<int> field, double pan, double volumeDb) noexcept;

struct PanVolume
{
    double pan = 0.0;
    double volumeDb = 0.0;
};

// The pan and volume a view centred at centre stands for: the inverse of
// centreForPanVolume, the volume limited to -160 .. 12 dB.
PanVolume panVolumeForCentre (juce::Rectangle<int> field, juce::Point<float> centre) noexcept;

// The side of every view: the field's smaller side, at most 512; 1 for an
// empty field.
int loopViewSide (juce::Rectangle<int> field) noexcept;

// The bounds of a view of the given size moved to be centred at centre,
// which is first clamped into the field.
juce::Rectangle<int> placeLoopViewAt (juce::Rectangle<int> field, juce::Rectangle<int> view,
                                      juce::Point<float> centre) noexcept;

// A view resized to side that keeps its top-left corner, moved inward where
// the square would leave the field.
juce::Rectangle<int> constrainLoopView (juce::Rectangle<int> field, juce::Rectangle<int> view, int side) noexcept;

// Where the view made while viewsHeld views exist is centred: new loops fan
// out from the field's centre along the diagonal.
juce::Point<float> newLoopViewCentre (juce::Rectangle<int> field, size_t viewsHeld) noexcept;

bool isBackgroundDrag (juce::Point<float> pressedAt, juce::Point<float> pointer) noexcept;

// The pointer's height in the field, 0 at the top and 1 at the bottom.
double backgroundDragFraction (juce::Rectangle<int> field, float pointerY) noexcept;

} // namespace kelo
