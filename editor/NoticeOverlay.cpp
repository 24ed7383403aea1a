/*
 * Draws a centred notice: a softly wobbling ring with a title above it and a subtitle below. The
 * ring shows either a hold's progress, as an arc filling clockwise from the top, or a toast that
 * fades and shrinks over its duration, optionally with a burst of particles. startHold begins a
 * hold and drops any toast, and updateHold is then fed the held state to learn when it is
 * cancelled or completed. tick advances the wobble's time, the particles and the toast's clock,
 * and draw paints from that shared state, preferring the hold over a toast.
 */
#include "NoticeOverlay.h"

#include "EditorFonts.h"
#include "EditorLayout.h"

#include <algorithm>
#include <cmath>

namespace kelo
{
namespace
{

constexpr float ringTwoPi = juce::MathConstants<float>::twoPi;
constexpr float ringHalfPi = juce::MathConstants<float>::halfPi;

// Always in 0 .. 1, also for negatives: -1.25 gives 0.75.
float ringFract (float x) noexcept
{
    return x - std::floor (x);
}

// Smoothed value noise in -1 .. 1 over a one-dimensional lattice.
float latticeNoise (float u, float k) noexcept
{
    // Blends the heights of the lattice points either side of u with the weight 3w² − 2w³, so the
    // noise passes through each height with zero slope; w = 0.5 gives their midpoint. k shifts the
    // lattice, so another seed gives other noise.
    const float f = std::floor (u);
    const float w = u - f;
    const float h0 = 2.0f * ringFract (std::sin ((k + f) * 127.1f) * 43758.547f) - 1.0f;
    const float h1 = 2.0f * ringFract (std::sin ((k + f + 1.0f) * 127.1f) * 43758.547f) - 1.0f;
    return h0 + (3.0f - 2.0f * w) * w * w * (h1 - h0);
}

} // namespace

NoticeOverlay::NoticeOverlay (std::function<float()> randomSource) : random (std::move (randomSource))
{
    // Reserves a full ring's points once, because buildRingPath clears and refills this path on
    // every stroke while painting.
    ringScratch.preallocateSpace (3 * (ringSegmentsPerTurn + 2) + 8);
}

void NoticeOverlay::setScale (float s) noexcept
{
    // Keeps the text rows between half and full size.
    scale = std::clamp (s, 0.5f, 1.0f);
}

void NoticeOverlay::startHold (const juce::String& title, const juce::String& subtitle, double durationSeconds,
                               double nowSeconds)
{
    holdActive = true;
    holdTitle = title;
    holdSubtitle = subtitle;
    holdStartSeconds = nowSeconds;
    holdProgress = 0.0f;
    // The floor keeps the division in updateHold away from zero.
    holdDurationSeconds = std::max (durationSeconds, 0.01);
    toastActive = false;
}

HoldOutcome NoticeOverlay::updateHold (bool held, double nowSeconds) noexcept
{
    // Letting go cancels at once and clears the progress.
    if (! holdActive)
        return HoldOutcome::none;

    if (! held)
    {
        holdActive = false;
        holdProgress = 0.0f;
        return HoldOutcome::cancelled;
    }

    // Started at 10.0 with 2 s to run, at 11.5 this gives 0.75; a clock reading before the start
    // counts as no time passed.
    const double p = std::clamp (std::max (nowSeconds - holdStartSeconds, 0.0) / holdDurationSeconds, 0.0, 1.0);
    holdProgress = static_cast<float> (p);
    // Completion is reported only once: holdActive is cleared, so later calls return none.
    if (p >= 0.9999)
    {
        holdActive = false;
        holdProgress = 1.0f;
        return HoldOutcome::completed;
    }
    return HoldOutcome::none;
}

void NoticeOverlay::showToast (const juce::String& title, const juce::String& subtitle, uint32_t kind,
                               double durationSeconds, bool burst)
{
    toastActive = true;
    toastTitle = title;
    toastSubtitle = subtitle;
    toastKind = kind;
    toastElapsedSeconds = 0.0f;
    toastDurationSeconds = static_cast<float> (std::max (durationSeconds, 0.05));

    if (! burst)
        return;

    const auto centre = bounds.getCentre();
    // Burst particles join any still in flight; with random() in 0 .. 1, speeds run from 28 to
    // 110.
    const int count = kind == 0 ? 64 : 56;
    for (int i = 0; i < count; ++i)
    {
        const float angle = ringTwoPi * random();
        const float speed = 28.0f + 82.0f * random();
        particles.add ({ centre.x, centre.y, std::cos (angle) * speed, std::sin (angle) * speed, 1.0f });
    }
}

bool NoticeOverlay::tick (float dt) noexcept
{
    // A zero or negative step changes nothing, but visibility is still reported.
    if (dt > 0.0f)
    {
        noiseTime += dt;
        particles.update (dt);
        if (toastActive)
        {
            toastElapsedSeconds += dt;
            if (toastElapsedSeconds >= toastDurationSeconds)
                toastActive = false;
        }
    }
    return isVisible();
}

float NoticeOverlay::ringDiameterFor (juce::Rectangle<float> box) noexcept
{
    // 52% of the shorter side, at least 26: a 200 × 100 box gives 52, a 40 × 40 box gives 26.
    return std::max (std::min (box.getWidth(), box.getHeight()) * 0.52f, 26.0f);
}

void NoticeOverlay::buildRingPath (juce::Path& out, float startAngle, float endAngle, juce::Point<float> centre,
                                   float radius) const
{
    out.clear();
    if (radius <= 0.0f || startAngle >= endAngle)
        return;

    const float span = endAngle - startAngle;
    // Segments follow the span, never fewer than 2, so a half turn gets half of
    // ringSegmentsPerTurn.
    const int n = std::max (2, static_cast<int> (std::ceil (span / ringTwoPi * static_cast<float> (ringSegmentsPerTurn))));
    // The wobble is 2% of the radius: ±1 px at radius 50.
    const float amplitude = radius * 0.02f;
    const float t = noiseTime * 0.85f;
    const float k = noiseSeed * 31.37f;

    for (int i = 0; i <= n; ++i)
    {
        const float a = startAngle + (static_cast<float> (i) / static_cast<float> (n)) * span;
        // Sampling by the angle's cosine and sine makes the noise at a and a + 2π equal, so a full
        // ring has no seam; t moves the pattern over time.
        const float u = (5.0f * std::cos (a) + t) * 0.8f + (5.0f * std::sin (a) + 0.73f * t) * 0.5f;
        const float rr = radius + amplitude * latticeNoise (u, k);
        const float x = centre.x + rr * std::cos (a);
        const float y = centre.y + rr * std::sin (a);
        if (i == 0)
            out.startNewSubPath (x, y);
        else
            out.lineTo (x, y);
    }
    // Only a full turn is closed; progress arcs stay open so their rounded caps show.
    if (span >= 6.2821856f)
        out.closeSubPath();
}

void NoticeOverlay::strokeRing (juce::Graphics& g, float start, float end, juce::Point<float> centre, float radius,
                                float thickness, juce::Colour colour)
{
    buildRingPath (ringScratch, start, end, centre, radius);
    g.setColour (colour);
    g.strokePath (ringScratch,
                  juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void NoticeOverlay::draw (juce::Graphics& g, juce::Colour foreground, juce::Colour muted, juce::Colour accent,
                          juce::Typeface::Ptr typeface)
{
    if (! isVisible() || bounds.getWidth() <= 0.0f || bounds.getHeight() <= 0.0f)
        return;

    const float d = ringDiameterFor (bounds);
    const auto centre = bounds.getCentre();
    // A diameter of 52 gives a radius of 24.6.
    const float radius = d / 2.0f - 1.4f;

    strokeRing (g, 0.0f, ringTwoPi, centre, radius, 1.8f, muted.withAlpha (0.33f));

    const juce::String* title = nullptr;
    const juce::String* subtitle = nullptr;
    if (holdActive)
    {
        title = &holdTitle;
        subtitle = &holdSubtitle;
        if (holdProgress > 0.0001f)
        {
            const float progress = std::min (holdProgress, 1.0f);
            // Starting at −π/2 puts the arc's start at twelve o'clock in y-down coordinates;
            // progress 0.25 ends it at three o'clock.
            strokeRing (g, -ringHalfPi, -ringHalfPi + ringTwoPi * progress, centre, radius, 2.8f, foreground.withAlpha (0.95f));
        }
    }
    else if (toastActive)
    {
        title = &toastTitle;
        subtitle = &toastSubtitle;
        const float a = std::clamp (toastElapsedSeconds / std::max (toastDurationSeconds, 0.05f), 0.0f, 1.0f);
        const auto colour = (toastKind != 0 ? accent : foreground).withAlpha (0.95f - 0.45f * a);
        // Over the toast the ring narrows from 2.8 px outside the radius onto it, thins from 3.8
        // to 2.3 and fades from 0.95 to 0.5 alpha; at half time it sits 2.1 px out, 3.05 thick, at
        // 0.725.
        strokeRing (g, 0.0f, ringTwoPi, centre, radius + 2.8f * (1.0f - a * a), (1.0f - a) * 1.5f + 2.3f, colour);
    }

    // subtitle is set whenever title is.
    if (title != nullptr && (title->isNotEmpty() || subtitle->isNotEmpty()))
    {
        g.setFont (makeOverlayFont (typeface, noticeFontHeight (scale)));
        g.setColour (foreground.withAlpha (0.78f));
        const int rowHeight = juce::roundToInt (24.0f * scale);
        const int x = juce::roundToInt (bounds.getX());
        const int w = juce::roundToInt (bounds.getWidth());
        // At scale 1, centre y 100 and diameter 52, the title row starts at 48 and the subtitle
        // row at 128.
        const int titleY = juce::roundToInt (centre.y - d / 2.0f - 24.0f * scale - 2.0f * scale);
        const int subtitleY = juce::roundToInt (centre.y + d / 2.0f + 2.0f * scale);
        g.drawFittedText (*title, x, titleY, w, rowHeight, juce::Justification::centred, 1);
        g.drawFittedText (*subtitle, x, subtitleY, w, rowHeight, juce::Justification::centred, 1);
    }

    // Particles take the accent only while a toast of non-zero kind shows.
    particles.draw (g, (toastActive && toastKind != 0) ? accent : foreground, {});
}

} // namespace kelo
