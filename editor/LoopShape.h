#pragma once

// The geometry of one loop's picture: its wobbling outline (the blob), its
// size from the loop's length, where a phase lies on it, which clicks land on
// it, and the smoothing that turns 60 Hz snapshots into 120 Hz motion. Pure
// functions of their arguments, so the views and the tests share them.

#include "EngineTypes.h"
#include "ThemeColours.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <optional>

namespace kelo
{

// Clicks this far (px) off the outline still land on it.
constexpr float outlineClickTolerance = 12.0f;

// A per-loop number in [0, 1) from the handle alone, so a loop keeps its
// shape whatever order loops were made in.
float loopIdentitySeed (VoiceHandle key) noexcept;

// Smooth value noise in -1 .. 1, one random value per whole number of x.
float loopValueNoise (float x, float noiseSeed) noexcept;

// The outline's mean radius in a view of the given size for a loop window of
// lengthSeconds: 7 px at 0.01 s or less, growing with the square of the
// logarithmic length up to the view's size (at most 250 px) at 600 s.
float loopBaseRadius (float viewWidth, float viewHeight, double lengthSeconds) noexcept;

struct BlobParameters
{
    float radiusScale = 1.0f;
    float seedOffset = 0.0f;
    float timeScale = 1.0f;
    float timeOffset = 0.0f;
};

struct BlobShape
{
    float seed = 0.0f;          // loopIdentitySeed
    float animationTime = 0.0f; // seconds
    float noiseSeed = 11.0f;
};

// The outline's radius at angle theta (radians from +x, clockwise on screen).
float blobRadius (const BlobShape& shape, float baseRadius, float theta, const BlobParameters& parameters = {}) noexcept;

// Replaces path's content with the closed 121-vertex outline. Reuses the
// path's storage, so painting builds no new path each frame.
void buildBlobPath (juce::Path& path, const BlobShape& shape, juce::Point<float> centre, float baseRadius,
                    const BlobParameters& parameters = {});

// The largest change of the outline's radius (px) from one moment and size
// of a blob to another, sampled at every third of the path's vertices (the
// wobble's finest ripple, seven per turn, spans more than five samples).
float blobOutlineShift (const BlobShape& from, float fromBaseRadius, const BlobShape& to, float toBaseRadius,
                        const BlobParameters& parameters = {}) noexcept;

struct BlobPoint
{
    juce::Point<float> position;
    float theta = 0.0f;
};

// Where a window phase (0 at twelve o'clock, growing clockwise) lies on the
// outline.
BlobPoint blobPointAtPhase (const BlobShape& shape, juce::Point<float> centre, float baseRadius, double phase) noexcept;

// A press this close to the centre counts as a press on the loop.
bool isNearBlobCentre (juce::Point<float> centre, juce::Point<float> point, float baseRadius) noexcept;

// The window fraction a click on the outline stands for, when it lies within
// outlineClickTolerance of the outline; none otherwise.
std::optional<double> outlineClickFraction (const BlobShape& shape, juce::Point<float> centre, float baseRadius,
                                            juce::Point<float> click) noexcept;

// The filled arrow drawn for a moving head: its tip ahead of p along the
// outline, clockwise for direction +1 and counter-clockwise for -1.
std::array<juce::Point<float>, 3> headArrowCorners (BlobPoint at, float size, float direction) noexcept;

// Moves from its value to a new target in a fixed number of equal steps, one
// per tick.
class StepSmoother
{
public:
    explicit StepSmoother (int stepCount, double initial = 0.0) noexcept
        : current (initial), target (initial), steps (stepCount)
    {
    }

    void setTarget (double newTarget) noexcept;
    void jumpTo (double value) noexcept;
    double tick() noexcept; // advances one step; the value after it
    double getValue() const noexcept { return remaining > 0 ? current : target; }
    double getTarget() const noexcept { return target; }

private:
    double current, target;
    double step = 0.0;
    int remaining = 0;
    int steps;
};

// The new target for a smoother that holds an unwrapped phase near current:
// the wrapped phase moved by whole turns to lie within half a turn of it, so
// the head always takes the short way, across twelve o'clock when needed.
double unwrapPhaseTarget (double current, double phase) noexcept;

// The smile theme's pastel colour of the loop in a slot.
juce::Colour loopPaletteColour (uint32_t slotIndex) noexcept;

struct LoopViewColours
{
    juce::Colour background, outlineHighlighted, outline;
};
LoopViewColours loopViewColours (EditorTheme theme) noexcept;

} // namespace kelo
