#include "LoopView.h"

#include "LoopManager.h"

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
// A mark (the playhead's arrow or ring, a head's dot or arrow) lies within
// this many pixels of its point on the outline, smoothed edges included.
constexpr float markHalfSide = 12.0f;
// The wobble is looked at every this many ticks.
constexpr int wobbleLookTicks = 4;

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
    repaintWhole();
}

void Loop::setSelectionEmpty (bool noLoopSelected)
{
    if (selectionEmpty == noLoopSelected)
        return;
    selectionEmpty = noLoopSelected;
    repaintWhole();
}

void Loop::setTheme (EditorTheme newTheme)
{
    if (theme == newTheme)
        return;
    theme = newTheme;
    repaintWhole();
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
    repaintWhole();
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

juce::Rectangle<int> Loop::wholeArea (juce::Point<float> centre, float radius) const noexcept
{
    const float reach = radius * markReachFactor + markReachPixels;
    // Only what can be seen: a view near the field's edge reaches past it,
    // and a paint's clip never holds the part beyond.
    auto visible = getLocalBounds();
    if (const auto* parent = getParentComponent())
        visible = visible.getIntersection (parent->getLocalBounds() - getPosition());
    return juce::Rectangle<float> (centre.x - reach, centre.y - reach, 2.0f * reach, 2.0f * reach)
        .getSmallestIntegerContainer()
        .getIntersection (visible);
}

bool Loop::outlineMovedSincePainted (juce::Point<float> centre, float radius, bool lookAtWobble) const noexcept
{
    if (! painted.valid || centre != painted.centre || std::abs (radius - painted.radius) >= visibleShift)
        return true;
    if (! lookAtWobble)
        return false;
    const BlobShape before { seed, painted.animationTime, noiseSeed };
    if (blobOutlineShift (before, painted.radius, shape(), radius) >= visibleShift)
        return true;
    if (theme != themeSmile)
        return false;
    const float drift = colourBlobCentre (centre, radius).getDistanceFrom (painted.colourCentre);
    return drift + blobOutlineShift (before, painted.radius, shape(), radius, colourBlobParameters (seed))
           >= visibleShift;
}

bool Loop::marksMovedSinceAsked() const noexcept
{
    const auto& m = askedMarks;
    if (! m.valid || isRecording != m.recording || thresholdArmed != m.armed || (activeHeadRate >= 0.0) != m.forward
        || headCount != m.headCount)
        return true;
    for (uint64_t i = 0; i < headCount; ++i)
    {
        const auto& a = heads[i];
        const auto& b = m.heads[i];
        if (a.role != b.role || a.state != b.state || a.windowPhase != b.windowPhase || a.rate != b.rate
            || a.level != b.level || a.note != b.note || a.releasing != b.releasing)
            return true;
    }
    return getBlobPoint (displayedPhase).position.getDistanceFrom (m.playhead) >= visibleShift;
}

size_t Loop::markSquares (std::array<juce::Rectangle<int>, LoopViewSnapshot::maxHeads + 1>& squares) const noexcept
{
    size_t count = 0;
    const auto addMark = [&squares, &count] (juce::Point<float> at) {
        squares[count++] = juce::Rectangle<float> (2.0f * markHalfSide, 2.0f * markHalfSide)
                               .withCentre (at)
                               .getSmallestIntegerContainer();
    };
    addMark (getBlobPoint (displayedPhase).position);
    for (uint64_t i = 0; i < headCount && count < squares.size(); ++i)
        if (roleOf (heads[i]) == HeadRole::inactive || roleOf (heads[i]) == HeadRole::note)
            addMark (getBlobPoint (heads[i].windowPhase).position);
    return count;
}

juce::Rectangle<int> Loop::particleArea() const noexcept
{
    juce::Rectangle<float> area;
    const auto origin = originInParent();
    const auto addTrail = [&area, origin] (const ParticleTrail& trail) {
        for (const auto& p : trail.getParticles().items())
            area = area.getUnion ({ p.x - origin.x, p.y - origin.y, 3.0f, 3.0f });
    };
    addTrail (activeTrail);
    addTrail (inactiveTrail);
    for (size_t note = 0; note < noteTrails.size(); ++note)
        if (noteSeen[note])
            addTrail (noteTrails[note]);
    return area.getSmallestIntegerContainer();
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
    // What moved since it was asked for is repainted, where it was and where
    // it is: particles on every tick, each where it flies; the playhead and
    // the head marks, each in a small square; the whole picture only once
    // the outline's wobble has moved it a visible fraction of a pixel (a
    // look every few ticks is enough for a motion of about a pixel a second).
    const auto centre = getCentre();
    const float radius = getBaseRadius();
    const bool look = ++ticksSinceWobbleLook >= wobbleLookTicks;
    if (look)
        ticksSinceWobbleLook = 0;
    const bool outline = outlineMovedSincePainted (centre, radius, look);
    const bool marks = marksMovedSinceAsked();
    const bool particles = hasParticles();
    if (! outline && ! marks && ! particles && ! particlesAskedFor)
        return;

    // The whole picture when the outline moved (it holds everything else);
    // otherwise each mark where it was and where it is, and the particles'
    // bounds. A mark's square is asked for on its own: the playhead and a
    // fading head or a note voice lie far apart on the outline, and the
    // rectangle around them holds much of the picture.
    std::array<juce::Rectangle<int>, LoopViewSnapshot::maxHeads + 2> changes;
    size_t changeCount = 0;
    const auto addChange = [&changes, &changeCount] (juce::Rectangle<int> change) {
        if (changeCount < changes.size())
            changes[changeCount++] = change;
        else // many far apart marks: the last rectangle takes the rest in
            changes[changeCount - 1] = changes[changeCount - 1].getUnion (change);
    };
    juce::Rectangle<int> whole;
    if (outline)
    {
        const auto now = wholeArea (centre, radius);
        whole = now.getUnion (lastWholeArea);
        lastWholeArea = now;
    }
    if (marks)
    {
        std::array<juce::Rectangle<int>, LoopViewSnapshot::maxHeads + 1> squares;
        const size_t count = markSquares (squares);
        for (size_t i = 0; i < std::max (count, askedMarkCount); ++i)
        {
            const auto before = i < askedMarkCount ? askedMarkSquares[i] : juce::Rectangle<int>();
            const auto after = i < count ? squares[i] : juce::Rectangle<int>();
            if (before.intersects (after) || before.isEmpty() || after.isEmpty())
                addChange (before.getUnion (after));
            else
            {
                addChange (before);
                addChange (after);
            }
        }
        askedMarkSquares = squares;
        askedMarkCount = count;
        auto& m = askedMarks;
        m.valid = true;
        m.playhead = getBlobPoint (displayedPhase).position;
        m.recording = isRecording;
        m.armed = thresholdArmed;
        m.forward = activeHeadRate >= 0.0;
        m.headCount = headCount;
        std::copy_n (heads.begin(), headCount, m.heads.begin());
    }
    juce::Rectangle<int> particleChange;
    if (particles || particlesAskedFor)
    {
        particleChange = askedParticleArea;
        askedParticleArea = particleArea();
        particleChange = particleChange.getUnion (askedParticleArea);
        particlesAskedFor = particles;
    }

    // A hidden window is painted whole when it shows again.
    if (! isWindowOnScreen (*this))
        return;
    wholeAsked = wholeAsked || outline;
    auto* field = dynamic_cast<LoopManager*> (getParentComponent());
    const auto ask = [this, field] (juce::Rectangle<int> changed) {
        changed = changed.getIntersection (getLocalBounds());
        if (changed.isEmpty())
            return;
        // In the field, the views' areas are repainted together at the next
        // refresh (see LoopManager::repaintViewArea).
        if (field != nullptr)
            field->repaintViewArea (changed + getPosition());
        else
            repaint (changed);
    };
    if (! whole.isEmpty())
    {
        for (size_t i = 0; i < changeCount; ++i)
            whole = whole.getUnion (changes[i]);
        ask (whole.getUnion (particleChange));
        return;
    }
    // The particles trail the playhead: their bounds take its square in.
    for (size_t i = 0; i < changeCount; ++i)
    {
        if (particleChange.intersects (changes[i]))
        {
            particleChange = particleChange.getUnion (changes[i]);
            changes[i] = {};
        }
        ask (changes[i]);
    }
    ask (particleChange);
}

void Loop::setAnimating (bool shouldAnimate)
{
    if (shouldAnimate == isTimerRunning())
        return;
    if (shouldAnimate)
    {
        startTimerHz (animationHz);
        repaintWhole();
    }
    else
    {
        stopTimer();
    }
}

void Loop::repaintWhole()
{
    wholeAsked = true;
    repaint();
}

void Loop::notePainted (juce::Point<float> centre, float radius)
{
    painted.valid = true;
    painted.animationTime = animationTime;
    painted.radius = radius;
    painted.centre = centre;
    painted.colourCentre = colourBlobCentre (centre, radius);
    painted.highlighted = isHighlighted();
    painted.theme = theme;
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
    const auto origin = originInParent();

    // Views are larger than their pictures and overlap: a paint for another
    // view's region often misses this one's outline and marks.
    if (! g.clipRegionIntersects (wholeArea (centre, radius)))
    {
        drawTrails (g, outline, origin);
        return;
    }

    // A paint of part of the picture (a moving mark, particles, a
    // neighbour's) draws the outline as the last paint of the whole picture
    // drew it, unless that is out of date: the parts then match, and the
    // paths need not be built again.
    // (The clip's bounds may hold the picture while its region does not:
    // only a paint that follows a request for the whole picture counts.)
    const bool paintsWhole = wholeAsked && g.getClipBounds().contains (wholeArea (centre, radius));
    const bool reusePaths = ! paintsWhole && pathsShowPainted && painted.centre == centre && painted.radius == radius
                            && painted.highlighted == highlighted && painted.theme == theme
                            && ! outlineMovedSincePainted (centre, radius, false);
    if (! reusePaths)
    {
        buildBlobPath (outlinePath, blob, centre, radius);
        if (theme == themeSmile)
            buildBlobPath (colourPath, blob, colourBlobCentre (centre, radius), radius, colourBlobParameters (seed));
        juce::PathStrokeType (highlighted ? 3.5f : 3.0f).createStrokedPath (strokePath, outlinePath);
        pathsShowPainted = paintsWhole;
    }
    if (paintsWhole)
    {
        notePainted (centre, radius);
        wholeAsked = false;
    }

    // Each fill is worked out over the clip's bounds and then cut to its
    // rectangles: the clip is kept to this picture, not the rest of what
    // the field repaints.
    g.reduceClipRegion (wholeArea (centre, radius).getUnion (particleArea()));

    drawBlob (g, outline, highlighted, ! reusePaths);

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
        juce::PathStrokeType (2.0f).createStrokedPath (ringPath, markPath);
        g.fillPath (ringPath);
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

    drawTrails (g, outline, origin);
}

void Loop::renderBlob (juce::Graphics& g, juce::Colour outline, bool highlighted)
{
    if (theme == themeSmile)
    {
        const auto pastel = loopPaletteColour (key.index);
        g.setColour (pastel.withAlpha (0.95f));
        g.fillPath (colourPath);
        g.setColour (pastel.withAlpha (highlighted ? 0.32f : 0.22f));
        g.fillPath (outlinePath);
    }
    g.setColour (outline);
    g.fillPath (strokePath);
}

void Loop::drawBlob (juce::Graphics& g, juce::Colour outline, bool highlighted, bool pathsRebuilt)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (pathsRebuilt || scale != blobImageScale)
    {
        auto area = strokePath.getBounds();
        if (theme == themeSmile)
            area = area.getUnion (colourPath.getBounds());
        // Whole logical pixels, so that at a whole-number scale the image's
        // pixels fall on the window's and its edges are the paths' own.
        blobImageArea = area.expanded (1.0f).getSmallestIntegerContainer().toFloat();
        const juce::Rectangle<int> used (juce::jmax (1, static_cast<int> (std::ceil (blobImageArea.getWidth() * scale))),
                                         juce::jmax (1, static_cast<int> (std::ceil (blobImageArea.getHeight() * scale))));
        // The outline's wobble changes the size by a pixel or two: the
        // image is made again only when it is too small or far too large.
        if (blobImageStore.isNull() || blobImageStore.getWidth() < used.getWidth()
            || blobImageStore.getHeight() < used.getHeight() || blobImageStore.getWidth() > 2 * used.getWidth()
            || blobImageStore.getHeight() > 2 * used.getHeight())
            blobImageStore = juce::Image (juce::Image::ARGB, used.getWidth() + 8, used.getHeight() + 8, false,
                                          juce::SoftwareImageType());
        blobImageStore.clear (used);
        blobImage = blobImageStore.getClippedImage (used);
        juce::Graphics layer (blobImage);
        layer.addTransform (juce::AffineTransform::translation (-blobImageArea.getX(), -blobImageArea.getY())
                                .scaled (scale));
        renderBlob (layer, outline, highlighted);
        blobImageScale = scale;
    }
    // One image pixel to one window pixel: nothing is resampled.
    g.setOpacity (1.0f);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed (blobImage, juce::AffineTransform::scale (1.0f / scale)
                                           .translated (blobImageArea.getX(), blobImageArea.getY()));
    g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
}

void Loop::drawTrails (juce::Graphics& g, juce::Colour colour, juce::Point<float> origin)
{
    inactiveTrail.draw (g, colour, origin);
    for (uint64_t i = 0; i < headCount; ++i)
        if (roleOf (heads[i]) == HeadRole::note && heads[i].note < 128)
            noteTrails[heads[i].note].draw (g, colour, origin);
    activeTrail.draw (g, colour, origin);
}

} // namespace kelo
