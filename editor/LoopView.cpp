#include "LoopView.h"

#include "WindowVisibility.h"

#include "EditorSeams.h"
#include "LoopEngine.h"

#include <algorithm>
#include <cmath>

namespace kelo
{
namespace
{

constexpr float tickSeconds = 1.0f / static_cast<float> (Loop::animationHz);

// Marks reach this far past the base radius: the outline's wobble (about
// 11 %), the smile theme's drifting colour blob (about 23 %), then the
// playhead's ring and arrows.
constexpr float markReachFactor = 1.25f;
constexpr float markReachPixels = 14.0f;

const std::function<float()>& sharedRandom()
{
    static const std::function<float()> random = [] { return editorRandomFloat(); };
    return random;
}

// The smile theme's drifting colour blob behind the outline.
BlobParameters colourBlobParameters (float seed) noexcept
{
    return { 1.03f, 0.41f * (seed * 17.0f), 0.88f, 4.0f };
}

HeadRole roleOf (const LoopViewHead& head) noexcept
{
    return static_cast<HeadRole> (head.role);
}


// Grows area to hold every particle of a trail (given in the parent's
// coordinates) as a 3 x 3 square in the view's.
void includeParticles (juce::Rectangle<float>& area, const ParticleTrail& trail, juce::Point<float> origin) noexcept
{
    for (const auto& p : trail.getParticles().items())
        area = area.getUnion ({ p.x - origin.x, p.y - origin.y, 3.0f, 3.0f });
}

} // namespace

Loop::Loop (LoopEngine& loopEngine, VoiceHandle loopKey)
    : engine (loopEngine), key (loopKey), seed (loopIdentitySeed (loopKey))
{
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (true);
    startTimerHz (animationHz);
}

Loop::~Loop() = default;

void Loop::applySnapshot (const LoopViewSnapshot& snapshot) noexcept
{
    if (snapshot.windowLengthSeconds > 0.0)
    {
        windowLengthSeconds = snapshot.windowLengthSeconds;
        if (! lengthInitialised)
        {
            displayedLengthSeconds = windowLengthSeconds;
            lengthSmoother.jumpTo (windowLengthSeconds);
            lengthInitialised = true;
        }
        else
        {
            lengthSmoother.setTarget (windowLengthSeconds);
        }
    }

    isRecording = snapshot.isRecording;
    thresholdArmed = snapshot.thresholdArmed;
    headCount = std::min<uint64_t> (snapshot.headCount, LoopViewSnapshot::maxHeads);
    std::copy_n (snapshot.heads.begin(), headCount, heads.begin());
    activeHeadRate = snapshot.activeHeadRate;

    double phase = std::isnan (snapshot.windowPhase) ? 0.0 : std::clamp (snapshot.windowPhase, 0.0, 1.0);
    for (uint64_t i = 0; i < headCount; ++i)
    {
        if (roleOf (heads[i]) == HeadRole::active)
        {
            phase = std::isnan (heads[i].windowPhase) ? 0.0 : std::clamp (heads[i].windowPhase, 0.0, 1.0);
            activeHeadRate = heads[i].rate;
            break;
        }
    }
    windowPhase = phase;

    if (! phaseInitialised)
    {
        displayedPhase = phase;
        phaseSmoother.jumpTo (phase);
        phaseInitialised = true;
    }
    else
    {
        phaseSmoother.setTarget (unwrapPhaseTarget (phaseSmoother.getValue(), phase));
    }
}

void Loop::setSelected (bool isSelected)
{
    if (selected == isSelected)
        return;
    selected = isSelected;
    repaint();
}

void Loop::setSelectionEmpty (bool noLoopSelected)
{
    if (selectionEmpty == noLoopSelected)
        return;
    selectionEmpty = noLoopSelected;
    repaint();
}

void Loop::setTheme (EditorTheme newTheme)
{
    if (theme == newTheme)
        return;
    theme = newTheme;
    repaint();
}

float Loop::getBaseRadius() const noexcept
{
    return loopBaseRadius (static_cast<float> (getWidth()), static_cast<float> (getHeight()), displayedLengthSeconds);
}

BlobPoint Loop::getBlobPoint (double phase) const noexcept
{
    return blobPointAtPhase (shape(), getCentre(), getBaseRadius(), phase);
}

bool Loop::isNearBlob (juce::Point<float> point) const noexcept
{
    return isNearBlobCentre (getCentre(), point, getBaseRadius());
}

bool Loop::handleOutlineClick (juce::Point<float> point)
{
    if (! selected)
        return false;
    const auto fraction = outlineClickFraction (shape(), getCentre(), getBaseRadius(), point);
    if (! fraction)
        return false;
    if (engine.jumpToWindowFraction (key, *fraction) != EngineStatus::ok)
        return false;
    repaint();
    return true;
}

void Loop::advanceAnimation()
{
    animationTime += tickSeconds;
    displayedLengthSeconds = lengthSmoother.tick();
    const double unwrapped = phaseSmoother.tick();
    displayedPhase = unwrapped - std::floor (unwrapped);

    const auto origin = originInParent();
    const auto& random = sharedRandom();
    bool inactiveSeen = false;
    noteSeen.fill (false);
    for (uint64_t i = 0; i < headCount; ++i)
    {
        const auto& head = heads[i];
        if (roleOf (head) == HeadRole::inactive)
        {
            inactiveTrail.update (origin + getBlobPoint (head.windowPhase).position, tickSeconds, random);
            inactiveSeen = true;
        }
        else if (roleOf (head) == HeadRole::note && head.note < 128)
        {
            noteTrails[head.note].update (origin + getBlobPoint (head.windowPhase).position, tickSeconds, random);
            noteSeen[head.note] = true;
        }
    }
    if (! inactiveSeen)
        inactiveTrail.reset();
    for (size_t note = 0; note < noteTrails.size(); ++note)
        if (! noteSeen[note])
            noteTrails[note].reset();

    activeTrail.update (origin + getBlobPoint (displayedPhase).position, tickSeconds, random);
    repaintMovedArea();
}

bool Loop::hasParticles() const noexcept
{
    if (! activeTrail.getParticles().items().empty() || ! inactiveTrail.getParticles().items().empty())
        return true;
    for (size_t note = 0; note < noteTrails.size(); ++note)
        if (noteSeen[note] && ! noteTrails[note].getParticles().items().empty())
            return true;
    return false;
}

bool Loop::movedSincePainted() const noexcept
{
    if (! painted.valid)
        return true;
    if (isRecording != painted.recording || thresholdArmed != painted.armed
        || (activeHeadRate >= 0.0) != painted.forward || headCount != painted.headCount)
        return true;
    for (uint64_t i = 0; i < headCount; ++i)
    {
        const auto& a = heads[i];
        const auto& b = painted.heads[i];
        if (a.role != b.role || a.state != b.state || a.windowPhase != b.windowPhase || a.rate != b.rate
            || a.level != b.level || a.note != b.note || a.releasing != b.releasing)
            return true;
    }

    const auto centre = getCentre();
    if (centre != painted.centre)
        return true;
    const float radius = getBaseRadius();
    if (getBlobPoint (displayedPhase).position.getDistanceFrom (painted.playhead) >= visibleShift)
        return true;
    // The head marks sit on the outline: they move with it.
    const BlobShape before { seed, painted.animationTime, noiseSeed };
    if (blobOutlineShift (before, painted.radius, shape(), radius) >= visibleShift)
        return true;
    if (theme != themeSmile)
        return false;
    const float drift = colourBlobCentre (centre, radius).getDistanceFrom (painted.colourCentre);
    return drift + blobOutlineShift (before, painted.radius, shape(), radius, colourBlobParameters (seed))
           >= visibleShift;
}

juce::Point<float> Loop::colourBlobCentre (juce::Point<float> centre, float radius) const noexcept
{
    const float u2 = seed * 17.0f;
    const float drift = 0.085f * radius;
    return { centre.x + loopValueNoise (0.24f * animationTime + u2, noiseSeed) * drift,
             centre.y + loopValueNoise (1.37f * u2 + 0.19f * animationTime + 23.0f, noiseSeed) * drift };
}

void Loop::repaintMovedArea()
{
    // Particles move on every tick; the outline and the marks only where
    // they moved far enough to change a pixel since they were painted.
    const bool particles = hasParticles();
    if (! particles && ! particlesAskedFor && ! movedSincePainted())
        return;

    // The outline wobbles on every tick, so its area always changes; the
    // rest of the (up to 512 px) square changes only where particles fly.
    const auto centre = getCentre();
    const float reach = getBaseRadius() * markReachFactor + markReachPixels;
    auto area = juce::Rectangle<float> (centre.x - reach, centre.y - reach, 2.0f * reach, 2.0f * reach);
    const auto origin = originInParent();
    includeParticles (area, activeTrail, origin);
    includeParticles (area, inactiveTrail, origin);
    for (size_t note = 0; note < noteTrails.size(); ++note)
        if (noteSeen[note])
            includeParticles (area, noteTrails[note], origin);

    const auto now = area.getSmallestIntegerContainer().getIntersection (getLocalBounds());
    // A hidden window is painted whole when it shows again.
    if (isWindowOnScreen (*this))
        repaint (now.getUnion (lastPaintedArea));
    lastPaintedArea = now;
    particlesAskedFor = particles;
}

void Loop::notePainted (const juce::Graphics& g, juce::Point<float> centre, float radius, juce::Point<float> playhead)
{
    // A paint clipped to a neighbour's area leaves the rest of the picture
    // as it was: only a paint of the whole picture sets what is shown.
    const float reach = radius * markReachFactor + markReachPixels;
    const auto whole = juce::Rectangle<float> (centre.x - reach, centre.y - reach, 2.0f * reach, 2.0f * reach)
                           .getSmallestIntegerContainer()
                           .getIntersection (getLocalBounds());
    if (! g.getClipBounds().contains (whole))
        return;
    painted.valid = true;
    painted.animationTime = animationTime;
    painted.radius = radius;
    painted.centre = centre;
    painted.colourCentre = colourBlobCentre (centre, radius);
    painted.playhead = playhead;
    painted.recording = isRecording;
    painted.armed = thresholdArmed;
    painted.forward = activeHeadRate >= 0.0;
    painted.headCount = headCount;
    std::copy_n (heads.begin(), headCount, painted.heads.begin());
}

void Loop::fillCircle (juce::Graphics& g, juce::Point<float> centre, float diameter)
{
    markPath.clear();
    markPath.addEllipse (centre.x - diameter * 0.5f, centre.y - diameter * 0.5f, diameter, diameter);
    g.fillPath (markPath);
}

void Loop::fillArrow (juce::Graphics& g, BlobPoint at, float direction)
{
    const auto corners = headArrowCorners (at, 8.1f, direction);
    markPath.clear();
    markPath.addTriangle (corners[0], corners[1], corners[2]);
    g.fillPath (markPath);
}

void Loop::paint (juce::Graphics& g)
{
    const auto centre = getCentre();
    const float radius = getBaseRadius();
    const bool highlighted = isHighlighted();
    const auto colours = loopViewColours (theme);
    const auto outline = highlighted ? colours.outlineHighlighted : colours.outline;
    const auto blob = shape();

    buildBlobPath (outlinePath, blob, centre, radius);

    if (theme == themeSmile)
    {
        const auto pastel = loopPaletteColour (key.index);
        buildBlobPath (colourPath, blob, colourBlobCentre (centre, radius), radius, colourBlobParameters (seed));
        g.setColour (pastel.withAlpha (0.95f));
        g.fillPath (colourPath);
        g.setColour (pastel.withAlpha (highlighted ? 0.32f : 0.22f));
        g.fillPath (outlinePath);
    }

    juce::PathStrokeType (highlighted ? 3.5f : 3.0f).createStrokedPath (strokePath, outlinePath);
    g.setColour (outline);
    g.fillPath (strokePath);

    // The fading head, then the note voices.
    for (uint64_t i = 0; i < headCount; ++i)
    {
        const auto& head = heads[i];
        if (roleOf (head) != HeadRole::inactive)
            continue;
        g.setColour (outline.withAlpha (0.45f));
        fillCircle (g, getBlobPoint (head.windowPhase).position, 4.4f);
    }
    for (uint64_t i = 0; i < headCount; ++i)
    {
        const auto& head = heads[i];
        if (roleOf (head) != HeadRole::note)
            continue;
        const float level = static_cast<float> (std::clamp (std::isnan (head.level) ? 0.0 : head.level, 0.1, 1.0));
        g.setColour (outline.withAlpha (level * (head.releasing != 0 ? 0.6f : 1.0f)));
        fillArrow (g, getBlobPoint (head.windowPhase), head.rate >= 0.0 ? 1.0f : -1.0f);
    }

    // The playhead.
    const auto playhead = getBlobPoint (displayedPhase);
    if (isRecording)
    {
        g.setColour (outline);
        fillCircle (g, playhead.position, 12.0f);
    }
    else if (thresholdArmed)
    {
        g.setColour (colours.background);
        fillCircle (g, playhead.position, 12.0f);
        g.setColour (outline);
        markPath.clear();
        markPath.addEllipse (playhead.position.x - 6.0f, playhead.position.y - 6.0f, 12.0f, 12.0f);
        juce::PathStrokeType (2.0f).createStrokedPath (strokePath, markPath);
        g.fillPath (strokePath);
    }
    else
    {
        for (uint64_t i = 0; i < headCount; ++i)
        {
            if (roleOf (heads[i]) != HeadRole::active)
                continue;
            if (heads[i].state == 3) // fading out
            {
                g.setColour (outline.withAlpha (0.32f));
                fillCircle (g, playhead.position, 19.116f);
            }
            break;
        }
        g.setColour (outline);
        fillArrow (g, playhead, activeHeadRate >= 0.0 ? 1.0f : -1.0f);
    }

    const auto origin = originInParent();
    inactiveTrail.draw (g, outline, origin);
    for (uint64_t i = 0; i < headCount; ++i)
        if (roleOf (heads[i]) == HeadRole::note && heads[i].note < 128)
            noteTrails[heads[i].note].draw (g, outline, origin);
    activeTrail.draw (g, outline, origin);
    notePainted (g, centre, radius, playhead.position);
}

} // namespace kelo
