#pragma once

// The animated picture of one loop: a softly wobbling outline whose size
// grows with the loop's length, a playhead running round it clockwise from
// twelve o'clock, marks for the fading head and the note voices, and trails
// of particles behind every moving mark. The loop manager feeds it a snapshot
// sixty times a second; it animates itself at 120 Hz in between. It takes no
// mouse input itself: the manager asks it what a press hit.
// Message thread only; the engine is called only for an outline click.

#include "LoopShape.h"
#include "LoopViewSnapshot.h"
#include "ParticleTrail.h"
#include "ThemeColours.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace kelo
{

class LoopEngine;

class Loop : public juce::Component, public juce::Timer
{
public:
    static constexpr int animationHz = 120;

    Loop (LoopEngine& engine, VoiceHandle key);
    ~Loop() override;

    void applySnapshot (const LoopViewSnapshot& snapshot) noexcept;
    void setSelected (bool isSelected);
    void setSelectionEmpty (bool noLoopSelected);
    void setTheme (EditorTheme newTheme);
    VoiceHandle getKey() const noexcept { return key; }

    // Points in the view's own coordinates.
    bool isNearBlob (juce::Point<float> point) const noexcept;
    // On the selected loop, a click within reach of the outline moves the
    // playhead there; true when it did.
    bool handleOutlineClick (juce::Point<float> point);

    float getBaseRadius() const noexcept;
    juce::Point<float> getCentre() const noexcept { return getLocalBounds().toFloat().getCentre(); }
    BlobPoint getBlobPoint (double phase) const noexcept;

    // One animation step of 1/120 s (the timer's work).
    void advanceAnimation();
    // While its window cannot be seen the view rests: no ticks at all, and
    // the whole picture is painted again when it animates once more.
    void setAnimating (bool shouldAnimate);

    void paint (juce::Graphics& g) override;
    void timerCallback() override { advanceAnimation(); }

    // What the tests look at.
    bool isSelected() const noexcept { return selected; }
    double getDisplayedPhase() const noexcept { return displayedPhase; }
    double getDisplayedLengthSeconds() const noexcept { return displayedLengthSeconds; }
    const ParticleTrail& getActiveTrail() const noexcept { return activeTrail; }
    const ParticleTrail& getInactiveTrail() const noexcept { return inactiveTrail; }
    const ParticleTrail& getNoteTrail (uint8_t note) const noexcept { return noteTrails[note & 127]; }

    // Below this (px) a change of the picture is not worth a repaint.
    static constexpr float visibleShift = 0.25f;

private:
    bool isHighlighted() const noexcept { return selected || selectionEmpty; }
    BlobShape shape() const noexcept { return { seed, animationTime, noiseSeed }; }
    juce::Point<float> originInParent() const noexcept { return getPosition().toFloat(); }
    void repaintMovedArea();
    void repaintWhole();
    void drawTrails (juce::Graphics& g, juce::Colour colour, juce::Point<float> origin);
    bool hasParticles() const noexcept;
    juce::Rectangle<int> wholeArea (juce::Point<float> centre, float radius) const noexcept;
    bool outlineMovedSincePainted (juce::Point<float> centre, float radius, bool lookAtWobble) const noexcept;
    bool marksMovedSinceAsked() const noexcept;
    // The squares the marks take: the playhead's, then each fading head's
    // and note voice's. Returns how many.
    size_t markSquares (std::array<juce::Rectangle<int>, LoopViewSnapshot::maxHeads + 1>& squares) const noexcept;
    juce::Rectangle<int> particleArea() const noexcept;
    juce::Point<float> colourBlobCentre (juce::Point<float> centre, float radius) const noexcept;
    void notePainted (juce::Point<float> centre, float radius);
    void fillCircle (juce::Graphics& g, juce::Point<float> centre, float diameter);
    void fillArrow (juce::Graphics& g, BlobPoint at, float direction);

    LoopEngine& engine;
    const VoiceHandle key;
    const float seed;
    bool selected = false;
    bool selectionEmpty = true;
    EditorTheme theme = themeDark;

    bool isRecording = false;
    bool thresholdArmed = false;
    double windowLengthSeconds = 1.0;
    double displayedLengthSeconds = 1.0;
    double windowPhase = 0.0;
    double displayedPhase = 0.0;
    double activeHeadRate = 1.0;
    std::array<LoopViewHead, LoopViewSnapshot::maxHeads> heads {};
    uint64_t headCount = 0;
    bool lengthInitialised = false;
    bool phaseInitialised = false;
    StepSmoother lengthSmoother { 102, 1.0 };
    StepSmoother phaseSmoother { 9, 0.0 };
    float animationTime = 0.0f;
    float noiseSeed = 11.0f;

    ParticleTrail activeTrail, inactiveTrail;
    std::array<ParticleTrail, 128> noteTrails;
    std::array<bool, 128> noteSeen {};

    // Paths rebuilt in place, so painting makes no new ones. They keep the
    // outline of the last paint of the whole picture (pathsShowPainted)
    // for the paints of parts of it that follow.
    juce::Path outlinePath, colourPath, strokePath, markPath, ringPath;
    bool pathsShowPainted = false;

    // The outline and its fills as those paths draw them, rendered once at
    // the window's pixel scale: a paint copies it instead of filling the
    // paths again (with a few loops playing, their marks and particles ask
    // for parts of each other's pictures 60 times a second, while an
    // outline moves a visible step a few times a second).
    juce::Image blobImageStore, blobImage; // blobImage: the part of the store in use
    juce::Rectangle<float> blobImageArea; // where it is drawn, in the view
    float blobImageScale = 0.0f; // 0: none made yet
    // Renders the image again when the paths were just rebuilt.
    void drawBlob (juce::Graphics& g, juce::Colour outline, bool highlighted, bool pathsRebuilt);
    void renderBlob (juce::Graphics& g, juce::Colour outline, bool highlighted);

    // What the last paint of the whole picture showed: the outline is
    // repainted once its wobble moved it a visible fraction of a pixel from
    // there (a large loop's outline moves about a pixel a second).
    struct Painted
    {
        bool valid = false;
        float animationTime = 0.0f;
        float radius = 0.0f;
        juce::Point<float> centre, colourCentre;
        bool highlighted = false;
        EditorTheme theme = themeDark;
    };
    Painted painted;
    bool wholeAsked = true; // the whole picture was asked for since its last paint
    int ticksSinceWobbleLook = 0;
    juce::Rectangle<int> lastWholeArea;

    // The marks as last asked to be repainted, and the squares they took.
    struct Marks
    {
        bool valid = false;
        juce::Point<float> playhead;
        bool recording = false, armed = false, forward = true;
        std::array<LoopViewHead, LoopViewSnapshot::maxHeads> heads {};
        uint64_t headCount = 0;
    };
    Marks askedMarks;
    std::array<juce::Rectangle<int>, LoopViewSnapshot::maxHeads + 1> askedMarkSquares {};
    size_t askedMarkCount = 0;
    juce::Rectangle<int> askedParticleArea;
    bool particlesAskedFor = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Loop)
};

} // namespace kelo
