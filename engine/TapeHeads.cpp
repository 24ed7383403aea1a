/*
 * Sets up, starts and stops the two read heads and the write head, and sets each head's fade
 * speed. configure binds the buffers and resets the writer. configurePlayback then puts head 0
 * playing at full gain at the window start, with playback requested and audible. setRequested
 * turns fades on or off. A stop records stopPosition, and finishFullStop parks both heads there
 * once both have stopped. Any change to state, rate, fade time or the sample rates must be
 * followed by updateGainSteps, because the per-frame gain steps are cached on each head.
 */
#include "TapeHeads.h"

#include "DebugSwitch.h"
#include "EngineTypes.h"
#include "WindowMath.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kelo
{

TapeHeads::TapeHeads() noexcept : traceEnabled (debugHeadsEnabled()) {}

void TapeHeads::configure (double rate, double* leftBuffer, double* rightBuffer, uint32_t capacity,
                           uint32_t start, uint32_t end, double fade) noexcept
{
    left = leftBuffer;
    right = rightBuffer;
    writer.reset (rate);
    configurePlayback (capacity, start, end, rate, fade);
    setActiveRate (1.0);
}

void TapeHeads::configurePlayback (uint32_t capacity, uint32_t start, uint32_t end, double rate, double fade) noexcept
{
    capacityFrames = capacity;
    windowStart = start;
    windowEnd = std::min (capacity, end);

    // An empty or inverted window becomes one frame long. For example, capacity 1000, start 500
    // and end 200 give windowEnd 501. The start is not clamped here.
    if (windowEnd <= start)
        windowEnd = std::min (std::max (capacity, 1u), start + 1);

    sampleRate = rate > 1.0 ? rate : 48000.0;
    tapeRate = sampleRate;
    fadeSeconds = clampFadeSeconds (fade);

    heads[0].reset();
    heads[1].reset();
    activeIndex = 0;
    inactiveIndex = 1;

    heads[0].setState (HeadState::Playing);
    heads[0].setPhase (start);
    heads[0].setGain (1.0);
    heads[1].setPhase (start);

    audible = 1;
    requested = 1;
    fullStopPending = 0;
    stopPosition = 0.0;
    wrapEnabled = 1;
    updateGainSteps();
}

void TapeHeads::setWindow (uint32_t start, uint32_t end) noexcept
{
    // With no buffer, the window falls back to [0, 1).
    if (capacityFrames == 0)
    {
        windowStart = 0;
        windowEnd = 1;
        return;
    }

    // For example, capacity 1000, start 1200 and end 1500 give the window [999, 1000).
    windowStart = std::min (capacityFrames - 1, start);
    windowEnd = std::min (capacityFrames, end);

    if (windowEnd <= windowStart)
        windowEnd = std::min (capacityFrames, windowStart + 1);
}

void TapeHeads::rebind (double* leftBuffer, double* rightBuffer, uint32_t capacity, uint32_t start, uint32_t end,
                        double scale) noexcept
{
    left = leftBuffer;
    right = rightBuffer;
    capacityFrames = capacity;
    setWindow (start, end);

    // For example, phase 100.4 at scale 2 rounds to 201.
    for (auto& head : heads)
        head.setPhase (std::round (head.phase() * scale));
    stopPosition = std::round (stopPosition * scale);
    writer.forgetPosition();
}

void TapeHeads::setRequested (bool on) noexcept
{
    auto& active = heads[activeIndex];
    auto& inactive = heads[inactiveIndex];

    if (on)
    {
        fullStopPending = 0;
        requested = 1;

        // The loop is still sounding while being stopped, so the restart reuses the heads rather
        // than placing new ones.
        if (audible != 0)
        {
            // A stop fade is running: the loop carries on from a head inside
            // the window. A head that ran past the window edge while fading
            // fades on there; reviving it would play audio from beyond the
            // window at full level.
            stopPosition = 0.0;

            // The inactive head takes over only if it is still sounding and is inside the window.
            if (isPastEdge (active) && ! inactive.isStopped() && ! isPastEdge (inactive))
                swapRoles();

            auto& carrier = heads[activeIndex];
            auto& other = heads[inactiveIndex];

            if (! isPastEdge (carrier))
            {
                if (carrier.state() == HeadState::FadeOut)
                    carrier.setState (HeadState::FadeIn);
            }
            else
            {
                // The carrier is beyond the edge, so the other head fades in from zero at the
                // carrier's position wrapped into the window. It becomes active while the old head
                // keeps fading out.
                other.setState (HeadState::FadeIn);
                other.setPhase (wrapIntoWindowOf (carrier.phase(), windowStart, windowEnd));
                other.setRate (carrier.rate());
                other.setGain (0.0);
                swapRoles();
            }
        }
        else
        {
            // Nothing is sounding, so the active head fades in where it stands, and the inactive
            // head is parked silent at the same place.
            active.setState (HeadState::FadeIn);
            placeHead (inactive, active.phase(), active.rate());
            audible = 1;
        }

        updateGainSteps();
        return;
    }

    // Only the first stop after a request records the position, so a repeated stop keeps the
    // original one.
    if (requested != 0)
    {
        fullStopPending = 1;
        stopPosition = active.phase();
    }

    requested = 0;

    // Heads fade out from where they are: a head caught fading in by the
    // stop must not jump to full level first.
    for (auto& head : heads)
        if (head.state() == HeadState::Playing || head.state() == HeadState::FadeIn)
            head.setState (HeadState::FadeOut);

    updateGainSteps();

    // If both heads are already silent, the stop completes at once, with no fade to wait for.
    if (active.isStopped() && inactive.isStopped())
    {
        audible = 0;
        finishFullStop();
    }
}

void TapeHeads::stopNow() noexcept
{
    audible = 0;
    requested = 0;
    fullStopPending = 1;
    stopPosition = heads[activeIndex].phase();
    finishFullStop();
}

void TapeHeads::finishFullStop() noexcept
{
    // Both heads go to the stop position wrapped into the buffer rather than the window, stopped
    // and at zero gain.
    if (fullStopPending == 0)
        return;

    auto& active = heads[activeIndex];
    placeHead (active, wrapToBuffer (stopPosition), active.rate());
    placeHead (heads[inactiveIndex], active.phase(), active.rate());
    fullStopPending = 0;
}

void TapeHeads::wrapStopPositionIntoWindow() noexcept
{
    if (fullStopPending != 0)
        stopPosition = wrapIntoWindowOf (stopPosition, windowStart, windowEnd);
}

void TapeHeads::setActiveRate (double rate) noexcept
{
    heads[activeIndex].setRate (clampPlaybackRate (rate));
    updateGainSteps();
}

void TapeHeads::setFadeSeconds (double seconds) noexcept
{
    fadeSeconds = clampFadeSeconds (seconds);
    updateGainSteps();
}

void TapeHeads::changeSampleRate (double rate) noexcept
{
    sampleRate = rate > 1.0 ? rate : 48000.0;
    writer.changeSampleRate (sampleRate);
    updateGainSteps();
}

void TapeHeads::setTapeRate (double framesPerSecond) noexcept
{
    tapeRate = framesPerSecond > 1.0 && std::isfinite (framesPerSecond) ? framesPerSecond : sampleRate;
    updateGainSteps();
}

void TapeHeads::placeHead (PlaybackHead& head, double phase, double rate) noexcept
{
    head.setPhase (phase);
    head.setRate (rate);
    head.setState (HeadState::Stopped);
    head.setGain (0.0);
    updateGainStep (head);
}

void TapeHeads::updateGainStep (PlaybackHead& head) noexcept
{
    // A stop fade lasts the fade time at any speed; crossfades in motion
    // cover the same stretch of tape at any speed: the fade time of the
    // loop's audio, which at speed 1 passes in the fade time whatever the
    // engine's rate.
    if (head.state() == HeadState::FadeOut && requested == 0)
        head.setGainStep (1.0 / std::max (sampleRate * fadeSeconds, 1.0));
    else
        head.setGainStep (std::max (std::abs (head.rate()), 1e-6) / std::max (tapeRate * fadeSeconds, 1.0));
}

void TapeHeads::updateGainSteps() noexcept
{
    updateGainStep (heads[0]);
    updateGainStep (heads[1]);
}

void TapeHeads::swapRoles() noexcept
{
    std::swap (activeIndex, inactiveIndex);
}

bool TapeHeads::isPastEdge (const PlaybackHead& head) const noexcept
{
    // A head at rate 0 counts as forward. windowEnd is exclusive.
    return head.rate() >= 0.0 ? head.phase() >= windowEnd : head.phase() < windowStart;
}

double TapeHeads::wrapToBuffer (double frame) const noexcept
{
    if (capacityFrames == 0)
        return 0.0;

    const double c = static_cast<double> (capacityFrames);
    double wrapped = std::fmod (frame, c);
    // For example, with capacity 1000, -0.5 becomes 999.5. A tiny negative value plus c can round
    // up to c itself, which the next line maps to 0.
    if (wrapped < 0.0)
        wrapped += c;
    return wrapped >= c ? 0.0 : wrapped;
}

HeadsStatus TapeHeads::status() const noexcept
{
    HeadsStatus s;
    s.requested = requested;
    s.audible = audible;
    // The tape counts as fully stopped only when no playback is requested and both heads are
    // silent.
    s.fullyStopped = (requested == 0 && heads[0].isStopped() && heads[1].isStopped()) ? 1 : 0;
    s.positionFrames = fullStopPending != 0 ? stopPosition : heads[activeIndex].phase();
    return s;
}

} // namespace kelo
