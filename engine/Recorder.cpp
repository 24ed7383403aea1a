/*
 * Advances one record pass a frame at a time through Idle, Recording and Stopping, and yields the
 * keep and write gains for each frame. step first takes any start or stop and reports the state.
 * It then derives the gains from the phase, and only afterwards advances the fade, post-roll and
 * frame counters, so a pass's first frame uses fade position 0. The gains at the start and at the
 * stop are latched for the fades, while setter changes reach a finished fade-in at once.
 */
#include "Recorder.h"

#include <cmath>

namespace kelo
{

EngineStatus Recorder::prepare (double rate) noexcept
{
    if (! (rate > 0.0) || ! std::isfinite (rate))
        return EngineStatus::invalidArgument;

    sampleRate = rate;
    // 10 ms of frames: 480 at 48000, 441 at 44100, never less than 1.
    const auto frames = std::llround (rate * 0.01);
    fadeFrames = frames < 1 ? 1 : static_cast<uint64_t> (frames);
    return EngineStatus::ok;
}

EngineStatus Recorder::setRecordLengthFrames (uint64_t frames) noexcept
{
    if (frames == 0)
        return EngineStatus::invalidArgument;
    recordLengthFrames = frames;
    return EngineStatus::ok;
}

uint64_t Recorder::framesForSeconds (double seconds, double rate, uint64_t maxFrames) noexcept
{
    if (! (seconds > 0.0) || ! (rate > 0.0))
        return 1;

    const double frames = std::round (seconds * rate);
    // Catches products at or above the cap, an infinite one included, before the conversion to an
    // integer.
    if (! (frames < static_cast<double> (maxFrames)))
        return maxFrames;
    return frames < 1.0 ? 1 : static_cast<uint64_t> (frames);
}

double Recorder::fadeAngle (uint64_t count) const noexcept
{
    constexpr double halfPi = 1.5707963267948966;

    if (fadeFrames <= 1)
        return halfPi;

    const uint64_t last = fadeFrames - 1;
    // Count 0 gives 0 and count fadeFrames - 1 gives pi/2, so the last fade frame reaches full
    // gain; larger counts stay there.
    return static_cast<double> (count < last ? count : last) / static_cast<double> (last) * halfPi;
}

void Recorder::step (RecorderFrame& out, double rate) noexcept
{
    out = RecorderFrame {};

    if (recorderState == RecorderState::Idle && enabled != 0)
    {
        startFrame = frameCounter;
        keepAtStart = keepGain;
        writeAtStart = writeGain;
        recorderState = RecorderState::Recording;
        fadeInDone = 0;
        fadeInCount = 0;
    }

    if (recorderState == RecorderState::Recording)
    {
        // Counted from the start frame, so the fade-in frames are part of the record length;
        // continuous mode never stops by itself.
        const bool autoStop = continuous == 0 && frameCounter - startFrame >= recordLengthFrames;

        if (enabled == 0 || autoStop)
        {
            // Clearing the request keeps the next Idle frame from starting a fresh pass at once.
            if (autoStop)
                enabled = 0;

            recorderState = RecorderState::Stopping;
            postRollCount = 0;
            reverse = rate < 0.0 ? 1 : 0;
            // A post-roll of 0 seconds still lasts 1 frame, since framesForSeconds never returns
            // 0.
            postRollFrames = framesForSeconds (postRollSeconds, sampleRate, UINT64_MAX);
            fadingOut = 0;
            fadeOutCount = 0;
            keepAtStop = keepGain;
            writeAtStop = writeGain;
            out.stoppingStarted = 1;
            out.reverse = reverse;
        }
    }

    out.state = recorderState;

    switch (recorderState)
    {
        case RecorderState::Idle:
            break;

        case RecorderState::Recording:
            if (fadeInDone == 0)
            {
                const double angle = fadeAngle (fadeInCount);
                const double s = std::sin (angle), c = std::cos (angle);
                out.writeGain = s * writeAtStart;
                // Old audio fades from 1 to keepAtStart as the input rises. With keepAtStart 0.5
                // and writeAtStart 1, angle pi/4 gives write 0.707 and keep 0.707 + 0.354 = 1.061.
                out.keepGain = c + s * keepAtStart;
            }
            else
            {
                out.writeGain = writeGain;
                out.keepGain = keepGain;
            }
            break;

        case RecorderState::Stopping:
            if (fadingOut == 0)
            {
                out.writeGain = writeAtStop;
                out.keepGain = keepAtStop;
            }
            else
            {
                const double angle = fadeAngle (fadeOutCount);
                const double s = std::sin (angle), c = std::cos (angle);
                // The mirror of the fade-in: writing falls to 0 and keeping rises to 1.
                out.writeGain = c * writeAtStop;
                out.keepGain = s + c * keepAtStop;
            }
            break;
    }

    if (recorderState == RecorderState::Recording && fadeInDone == 0)
    {
        if (++fadeInCount >= fadeFrames)
            fadeInDone = 1;
    }
    else if (recorderState == RecorderState::Stopping)
    {
        if (fadingOut == 0)
        {
            // Stopping lasts postRollFrames plus fadeFrames frames, e.g. 1 + 480 with no post-roll
            // at 48000.
            if (++postRollCount >= postRollFrames)
            {
                fadingOut = 1;
                fadeOutCount = 0;
            }
        }
        else if (++fadeOutCount >= fadeFrames)
        {
            recorderState = RecorderState::Idle;
        }
    }

    ++frameCounter;
}

void Recorder::resumeAfterPause() noexcept
{
    if (recorderState != RecorderState::Recording)
        return;

    fadeInDone = 0;
    fadeInCount = 0;
    keepAtStart = keepGain;
    writeAtStart = writeGain;
}

void Recorder::onLoopWrap() noexcept
{
    if (recorderState == RecorderState::Recording && fadeInDone == 0)
    {
        fadeInCount = fadeFrames;
        fadeInDone = 1;
    }
}

} // namespace kelo
