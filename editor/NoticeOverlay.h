#pragma once

// The small animated ring in the footer's top-right corner: a progress ring
// while a key is held for a press-and-hold action, and a short toast with a
// burst of particles when an action finishes. A value object the editor
// owns, advances on its timer and draws in its paint pass. Message thread.

#include "ParticleList.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <functional>

namespace kelo
{

enum class HoldOutcome : uint32_t
{
    none = 0,      // no hold, or still running
    cancelled = 1, // released early
    completed = 2,
};

class NoticeOverlay
{
public:
    static constexpr uint32_t maxParticles = 768;
    static constexpr int ringSegmentsPerTurn = 280;

    // random: uniform floats in [0, 1) for the bursts (tests fix it).
    explicit NoticeOverlay (std::function<float()> random);

    void setBounds (juce::Rectangle<float> box) noexcept { bounds = box; }
    juce::Rectangle<float> getBounds() const noexcept { return bounds; }
    void setScale (float s) noexcept;
    float getScale() const noexcept { return scale; }

    void startHold (const juce::String& title, const juce::String& subtitle, double durationSeconds,
                    double nowSeconds);
    HoldOutcome updateHold (bool held, double nowSeconds) noexcept;
    void showToast (const juce::String& title, const juce::String& subtitle, uint32_t kind, double durationSeconds,
                    bool burst);
    bool tick (float dt) noexcept; // true while anything still moves

    void draw (juce::Graphics& g, juce::Colour foreground, juce::Colour muted, juce::Colour accent,
               juce::Typeface::Ptr typeface);

    // The wobbling ring from startAngle to endAngle (radians, 0 to the right,
    // growing clockwise on screen) into out; closed for a full turn.
    void buildRingPath (juce::Path& out, float startAngle, float endAngle, juce::Point<float> centre,
                        float radius) const;

    // The ring's square (diameter d) for a box: max(min(w, h) x 0.52, 26).
    static float ringDiameterFor (juce::Rectangle<float> box) noexcept;

    bool isHoldActive() const noexcept { return holdActive; }
    float getHoldProgress() const noexcept { return holdProgress; }
    double getHoldDurationSeconds() const noexcept { return holdDurationSeconds; }
    bool isToastActive() const noexcept { return toastActive; }
    float getToastDurationSeconds() const noexcept { return toastDurationSeconds; }
    float getToastElapsedSeconds() const noexcept { return toastElapsedSeconds; }
    uint32_t getToastKind() const noexcept { return toastKind; }
    const ParticleList& getParticles() const noexcept { return particles; }
    bool isVisible() const noexcept { return holdActive || toastActive || ! particles.empty(); }

private:
    void strokeRing (juce::Graphics& g, float start, float end, juce::Point<float> centre, float radius,
                     float thickness, juce::Colour colour);

    bool holdActive = false;
    juce::String holdTitle, holdSubtitle;
    double holdStartSeconds = 0.0;
    double holdDurationSeconds = 1.0;
    float holdProgress = 0.0f;
    bool toastActive = false;
    juce::String toastTitle, toastSubtitle;
    uint32_t toastKind = 0;
    float toastDurationSeconds = 0.45f;
    float toastElapsedSeconds = 0.0f;
    juce::Rectangle<float> bounds;
    ParticleList particles { maxParticles };
    float noiseTime = 0.0f;
    float noiseSeed = 23.0f;
    float scale = 1.0f;

    std::function<float()> random;
    juce::Path ringScratch; // reused by every paint
};

} // namespace kelo
