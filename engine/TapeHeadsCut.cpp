// The moving half of TapeHeads: cuts, wraps at the window edge and the
// per-frame read.

#include "TapeHeads.h"

#include "EngineTypes.h"

#include <cstdio>

namespace kelo
{

void TapeHeads::cutTo (double targetFrame, double rate) noexcept
{
    cut (targetFrame, clampPlaybackRate (rate));
}

void TapeHeads::cut (double target, double rate) noexcept
{
    auto& a = heads[activeIndex];
    auto& b = heads[inactiveIndex];
    const PlaybackHead oldActive = a;
    const HeadState oldInactiveState = b.state();

    if (audible != 0 && requested != 0)
    {
        fadeOutForCut (a, b);

        b.setState (HeadState::FadeIn);
        b.setPhase (wrapToBuffer (target));
        b.setRate (rate);
        b.setGain (0.0);
        swapRoles();
        updateGainSteps();
        traceCut ("explicit", target, oldActive, oldInactiveState);
        return;
    }

    if (audible != 0)
    {
        // A stop fade is running: the fading heads finish where they are and
        // the jump moves the position that playback will resume from.
        stopPosition = wrapToBuffer (target);
        a.setRate (rate);
        b.setRate (rate);
        updateGainSteps();
    }
    else
    {
        placeHead (a, wrapToBuffer (target), rate);
        placeHead (b, a.phase(), a.rate());
    }

    if (traceEnabled)
        std::fprintf (stderr,
                      "[HEADDBG_CUT kind=explicit audible=%d target=%.2f oldActive{phase=%.2f rate=%.4f state=%s} "
                      "newActive{phase=%.2f rate=%.4f state=%s} inactiveState=%s]\n",
                      audible != 0 ? 1 : 0, target, oldActive.phase(), oldActive.rate(), headStateName (oldActive.state()),
                      a.phase(), a.rate(), headStateName (a.state()), headStateName (b.state()));
}

// The outgoing head fades out from full level when the head taken for the
// new position was still sounding: a cut within a crossfade drops that head
// and keeps the power. With a silent partner there is nothing to make up
// for, and a jump to full level would click.
void TapeHeads::fadeOutForCut (PlaybackHead& outgoing, const PlaybackHead& taken) noexcept
{
    if (outgoing.isStopped())
        return;

    outgoing.setState (HeadState::FadeOut);

    if (! taken.isStopped())
        outgoing.setGain (1.0);
}

void TapeHeads::cutOnWrap() noexcept
{
    auto& a = heads[activeIndex];
    auto& b = heads[inactiveIndex];
    const PlaybackHead oldActive = a;
    const HeadState oldInactiveState = b.state();
    const double target = a.rate() >= 0.0 ? static_cast<double> (windowStart) : static_cast<double> (windowEnd);

    fadeOutForCut (a, b);

    b.setState (HeadState::FadeIn);
    b.setPhase (target);
    b.setRate (a.rate());
    b.setGain (0.0);
    swapRoles();
    updateGainSteps();
    traceCut ("wrap", target, oldActive, oldInactiveState);
}

StereoFrame TapeHeads::readAndAdvance() noexcept
{
    StereoFrame out;

    if (audible == 0 || left == nullptr || right == nullptr || capacityFrames == 0)
        return out;

    for (const auto& head : heads)
    {
        if (head.isStopped())
            continue;

        const double level = head.level();
        double l = 0.0, r = 0.0;
        head.readStereo (left, right, capacityFrames, l, r);
        out.left += l * level;
        out.right += r * level;
    }

    const uint32_t activeAtStart = activeIndex;
    bool wrapped[2] = { false, false };

    for (uint32_t i = 0; i < 2; ++i)
    {
        if (heads[i].isStopped())
            continue;

        heads[i].advance (windowStart, windowEnd, &wrapped[i]);
        heads[i].stepGain();
    }

    // A head that crosses the edge while fading out, or while playback stops,
    // runs on into the buffer beyond the window.
    if (wrapped[activeAtStart] && requested != 0 && wrapEnabled != 0)
        cutOnWrap();

    if (heads[activeIndex].isStopped() && ! heads[inactiveIndex].isStopped())
        swapRoles();

    if (heads[inactiveIndex].isStopped())
        heads[inactiveIndex].setGain (0.0);

    if (requested == 0 && heads[0].isStopped() && heads[1].isStopped())
    {
        audible = 0;
        finishFullStop();
    }

    return out;
}

void TapeHeads::traceCut (const char* kind, double target, const PlaybackHead& oldActive, HeadState oldInactiveState) const noexcept
{
    if (! traceEnabled)
        return;

    const auto& a = heads[activeIndex];
    const auto& b = heads[inactiveIndex];
    std::fprintf (stderr,
                  "[HEADDBG_CUT kind=%s audible=%d target=%.2f oldActive{phase=%.2f rate=%.4f state=%s} oldInactiveState=%s "
                  "newActive{phase=%.2f rate=%.4f state=%s} newInactive{phase=%.2f rate=%.4f state=%s}]\n",
                  kind, audible != 0 ? 1 : 0, target, oldActive.phase(), oldActive.rate(), headStateName (oldActive.state()),
                  headStateName (oldInactiveState), a.phase(), a.rate(), headStateName (a.state()),
                  b.phase(), b.rate(), headStateName (b.state()));
}

} // namespace kelo
