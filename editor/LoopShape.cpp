/*
 * Turns a loop's handle, its window length and a phase into screen geometry for the loop views.
 * The outline radius at any angle comes from `blobRadius`, which sums value noise and sines; path
 * building, outline-shift sampling, phase lookup and click testing all call it with the same
 * `BlobShape`, so they agree on where the outline lies. `StepSmoother` and `unwrapPhaseTarget`
 * work together to glide a displayed phase or length toward each new snapshot value.
 */
#include "LoopShape.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelo
{
namespace
{

constexpr float twoPi = 6.2831854820251465f; // 2π as a float
constexpr float halfPi = 1.5707963705062866f;

// Each xor-shift and each multiply by an odd constant can be undone on 32 bits, so distinct inputs
// stay distinct.
uint32_t mixBits (uint32_t x) noexcept
{
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// For negative x this still gives a value in [0, 1): -0.25 gives 0.75.
float fract (float x) noexcept
{
    return x - std::floor (x);
}

// Non-finite values are compared exactly, so a NaN never equals anything. Finite values match
// within one epsilon of the larger magnitude, or when they differ by less than the smallest normal
// double.
bool nearlyEqual (double a, double b) noexcept
{
    if (! std::isfinite (a) || ! std::isfinite (b))
        return a == b;
    const double difference = std::abs (a - b);
    return difference <= std::numeric_limits<double>::min()
           || difference <= std::max (std::abs (a), std::abs (b)) * std::numeric_limits<double>::epsilon();
}

} // namespace

// Both the index and the generation feed the hash, so a reused index with a new generation gets a
// different seed. Two mixing rounds, then a scale by 2^-32.
float loopIdentitySeed (VoiceHandle key) noexcept
{
    const uint32_t a = (key.index + 0x3b581719u) ^ 0x9e3779b9u;
    const uint32_t b = ((a << 6) + (a >> 2) + (key.generation + 0xc2b2ae35u)) ^ a;
    const uint32_t h = mixBits (mixBits (b) ^ 0x63d83595u);
    return static_cast<float> (h) * (1.0f / 4294967296.0f);
}

// Hashes each whole number of x to -1 .. 1 and blends neighbours with f²(3 − 2f), so the slope is
// zero at whole numbers. At f = 0.5 the weight is 0.5, the plain average.
float loopValueNoise (float x, float noiseSeed) noexcept
{
    const float k = noiseSeed * 31.37f;
    const float i = std::floor (x);
    const float f = x - i;
    const auto hash = [k] (float n) { return 2.0f * fract (std::sin ((k + n) * 127.1f) * 43758.547f) - 1.0f; };
    const float h0 = hash (i);
    const float h1 = hash (i + 1.0f);
    return h0 + (h1 - h0) * f * f * (3.0f - 2.0f * f);
}

// Example: a 200 × 200 view gives maxRadius 94. For 10 s, t = (1 + 2) / 4.778 ≈ 0.628 and t² ≈
// 0.394, so the radius is 7 + 87 × 0.394 ≈ 41.3. A NaN length is treated as 0.01 s, which gives 7.
float loopBaseRadius (float viewWidth, float viewHeight, double lengthSeconds) noexcept
{
    const float side = std::min (viewWidth, viewHeight);
    const float maxRadius = std::max (7.0f, std::min (250.0f, std::max (1.0f, side * 0.5f - 6.0f)));
    const double low = std::log10 (0.01);
    const double high = std::log10 (600.0);
    const double length = std::isnan (lengthSeconds) ? 0.01 : std::max (lengthSeconds, 0.01);
    const double t = std::clamp ((std::log10 (length) - low) / (high - low), 0.0, 1.0);
    const float grown = 7.0f + (maxRadius - 7.0f) * static_cast<float> (std::clamp (t * t, 0.0, 1.0));
    return std::clamp (grown, 7.0f, maxRadius);
}

// The slow part is scaled to 7.5 % of a and the fast part, with ripples of 5 and 7 per turn, to
// 2.2 %. The result never drops below 1 px.
float blobRadius (const BlobShape& shape, float baseRadius, float theta, const BlobParameters& parameters) noexcept
{
    const float a = baseRadius * parameters.radiusScale;
    const float sigma = shape.seed * 29.0f + parameters.seedOffset;
    const float tau = parameters.timeScale * shape.animationTime + parameters.timeOffset;
    const float c = std::cos (theta);
    const float n = std::sin (theta);
    const auto noise = [&shape] (float x) { return loopValueNoise (x, shape.noiseSeed); };

    const float w1 = noise (1.2f * c + sigma + 0.2f * tau);
    const float w2 = noise (1.1f * n + 1.43f * sigma - 0.17f * tau);
    const float w3 = noise (1.45f * n * c + 0.67f * sigma + 0.11f * tau);
    const float w4 = noise (0.91f * sigma + 2.4f * c + 2.4f * n + 0.48f * tau);
    const float h1 = std::sin (2.0f * theta + 0.31f * sigma + 0.42f * tau);
    const float h2 = std::sin (3.0f * theta - 0.17f * sigma - 0.27f * tau);
    const float h3 = std::sin (7.0f * theta + 0.95f * tau - 0.29f * sigma);
    const float h4 = std::sin (5.0f * theta - 1.3f * tau + 0.41f * sigma);

    const float slow = (0.45f * w1 + 0.3f * w2 + 0.15f * w3 + 0.26f * h1 + 0.1f * h2) * 0.075f * a;
    const float fast = (0.2f * w4 + 0.12f * h3 + 0.3f * h4) * 0.022f * a;
    return std::max (1.0f, a + slow + fast);
}

void buildBlobPath (juce::Path& path, const BlobShape& shape, juce::Point<float> centre, float baseRadius,
                    const BlobParameters& parameters)
{
    constexpr int segments = 120;
    path.clear(); // keeps the storage
    // The loop includes i = segments, so the last vertex at 2π repeats the first one.
    for (int i = 0; i <= segments; ++i)
    {
        const float theta = static_cast<float> (i) / static_cast<float> (segments) * twoPi;
        const float r = blobRadius (shape, baseRadius, theta, parameters);
        const juce::Point<float> p (centre.x + r * std::cos (theta), centre.y + r * std::sin (theta));
        if (i == 0)
            path.startNewSubPath (p);
        else
            path.lineTo (p);
    }
    path.closeSubPath();
}

float blobOutlineShift (const BlobShape& from, float fromBaseRadius, const BlobShape& to, float toBaseRadius,
                        const BlobParameters& parameters) noexcept
{
    // 40 samples against the path's 120 segments: every third vertex.
    constexpr int samples = 40;
    float largest = 0.0f;
    for (int i = 0; i < samples; ++i)
    {
        const float theta = static_cast<float> (i) / static_cast<float> (samples) * twoPi;
        largest = std::max (largest, std::abs (blobRadius (to, toBaseRadius, theta, parameters)
                                               - blobRadius (from, fromBaseRadius, theta, parameters)));
    }
    return largest;
}

BlobPoint blobPointAtPhase (const BlobShape& shape, juce::Point<float> centre, float baseRadius, double phase) noexcept
{
    const double clamped = std::isnan (phase) ? 0.0 : std::clamp (phase, 0.0, 1.0);
    // Subtracting a quarter turn puts phase 0 at the top of the screen, since y grows downward.
    // Phase 0.25 gives theta 0, three o'clock.
    const float theta = static_cast<float> (clamped) * twoPi - halfPi;
    const float r = blobRadius (shape, baseRadius, theta);
    return { { centre.x + r * std::cos (theta), centre.y + r * std::sin (theta) }, theta };
}

bool isNearBlobCentre (juce::Point<float> centre, juce::Point<float> point, float baseRadius) noexcept
{
    return centre.getDistanceFrom (point) <= baseRadius * 1.25f + 10.0f;
}

std::optional<double> outlineClickFraction (const BlobShape& shape, juce::Point<float> centre, float baseRadius,
                                            juce::Point<float> click) noexcept
{
    const float dx = click.x - centre.x;
    const float dy = click.y - centre.y;
    const float distance = std::sqrt (dx * dx + dy * dy);
    const float phi = std::atan2 (dy, dx);
    // Only the radial gap to the outline at the click's own angle is tested.
    if (std::abs (distance - blobRadius (shape, baseRadius, phi)) > outlineClickTolerance)
        return std::nullopt;

    // The clockwise angle from twelve o'clock.
    double angle = std::atan2 (static_cast<double> (dx), -static_cast<double> (dy));
    // Example: a click straight left of the centre gives atan2(-1, 0) = -π/2, which becomes 3π/2,
    // fraction 0.75.
    if (angle < 0.0)
        angle += 2.0 * juce::MathConstants<double>::pi;
    return angle / static_cast<double> (twoPi);
}

std::array<juce::Point<float>, 3> headArrowCorners (BlobPoint at, float size, float direction) noexcept
{
    // (-sin, cos) is the derivative of (cos, sin), the clockwise tangent on screen; direction
    // flips it. The tip lies `size` ahead; the two base corners lie 0.75 × size behind and 0.65 ×
    // size to each side.
    const juce::Point<float> t (-std::sin (at.theta) * direction, std::cos (at.theta) * direction);
    const juce::Point<float> n (-t.y, t.x);
    const auto p = at.position;
    return { p + t * size, p - t * (0.75f * size) + n * (0.65f * size), p - t * (0.75f * size) - n * (0.65f * size) };
}

void StepSmoother::setTarget (double newTarget) noexcept
{
    // A repeated target leaves a glide that is already running untouched, rather than restarting
    // it.
    if (nearlyEqual (newTarget, target))
        return;
    if (steps <= 0)
    {
        jumpTo (newTarget);
        return;
    }
    // A retarget mid-glide starts from the value shown now.
    current = getValue();
    target = newTarget;
    step = (target - current) / steps;
    remaining = steps;
}

void StepSmoother::jumpTo (double value) noexcept
{
    current = target = value;
    remaining = 0;
    step = 0.0;
}

double StepSmoother::tick() noexcept
{
    if (remaining > 0)
    {
        --remaining;
        // The last step lands exactly on target, so rounding in `step` does not build up. With
        // steps 2 from 0 to 1: 0.5, then 1.
        current = remaining < 1 ? target : current + step;
    }
    return getValue();
}

double unwrapPhaseTarget (double current, double phase) noexcept
{
    // The whole turns of current, taken to the nearest (halves away from
    // zero), plus the new phase.
    double target = std::round (current - phase) + phase;
    // Example: current 2.9, phase 0.1 gives round(2.8) + 0.1 = 3.1, forward across twelve o'clock.
    // Current 0.2, phase 0.9 gives -1 + 0.9 = -0.1.
    if (target - current > 0.5)
        target -= 1.0;
    else if (target - current < -0.5)
        target += 1.0;
    return target;
}

juce::Colour loopPaletteColour (uint32_t slotIndex) noexcept
{
    static constexpr uint32_t palette[] = { 0xffffcfd2, 0xfff1c0e8, 0xffcfbaf0, 0xffa3c4f3, 0xff90dbf4,
                                            0xff8eecf5, 0xffffd6a5, 0xfffdffb6, 0xffcaffbf, 0xfffffffc };
    // Ten colours repeat: slot 12 takes the third.
    return juce::Colour (palette[slotIndex % 10]);
}

LoopViewColours loopViewColours (EditorTheme theme) noexcept
{
    switch (theme)
    {
        case themeLight:
            return { juce::Colour (0xffffffff), juce::Colour (0xff000000), juce::Colour (0xff5f5f5f) };
        case themeSmile:
            return { juce::Colour (0xfffbf8cc), juce::Colour (0xff000000), juce::Colour (0xff000000).withAlpha (0.62f) };
        // Any theme other than light and smile falls through to these colours.
        default:
            return { juce::Colour (0xff000000), juce::Colour (0xffffffff), juce::Colour (0xff8f8f8f) };
    }
}

} // namespace kelo
