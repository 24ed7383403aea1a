// LoopVoice's steady runs: the frames in which only the heads, the write head
// and a recording pass's bookkeeping move, in one tight loop.

#include "LoopVoice.h"

#include <algorithm>
#include <cmath>

namespace kelo
{

// A frame is steady when processFrame would do no more in it than read and
// move the active head, write behind it, count, and keep the last written
// frame and the tail copy: playback on and not held, no tape speed glide, the
// rate, keep and new ramps at rest, no sounding notes, one head playing alone,
// the recorder idle with recording off or recording past its fade-in, and no
// catch-up frames pending. The run ends before the frame in which the reset
// timer fires, the record length runs out or the head crosses the window
// edge: those frames, and every frame that is not steady, take processFrame.
// Each steady frame does the same operations in the same order as there.
uint32_t LoopVoice::processSteadyRun (const VoiceBlock& block, uint32_t offset) noexcept
{
    if (activeNotes.size() > 0 || playbackEnabled == 0 || recorderPaused != 0 || tapeSpeed.active != 0
        || ! rateRamp.isAtRest() || ! keepRamp.isAtRest() || ! writeRamp.isAtRest() || ! heads.isSteady()
        || postRoll.catchUpPending())
        return 0;

    uint64_t frames = block.numFrames - offset;

    if (nextResetFrame != 0 && resetPeriodFrames != 0)
        frames = std::min (frames, nextResetFrame > resetCounter ? nextResetFrame - resetCounter - 1 : 0);

    // Ramps at rest give the same value in every frame of the run.
    const double speed = tapeSpeed.advance();
    const double rate = clampPlaybackRate (rateRamp.next() * speed);
    recorder.setKeepGain (keepRamp.next());
    recorder.setWriteGain (writeRamp.next());

    RecorderFrame frame;
    frames = std::min (frames, recorder.steadyFrames (frame));
    if (frames == 0)
        return 0;

    heads.setRate (rate);
    recordEnabled = recorder.isEnabled() ? 1 : 0;
    heads.setWriting (frame.state == RecorderState::Recording);

    const double* sourceLeft = block.loopInputLeft != nullptr ? block.loopInputLeft : block.liveInputLeft;
    const double* sourceRight = block.loopInputRight != nullptr ? block.loopInputRight : block.liveInputRight;
    const WriteGains gains { frame.keepGain, frame.writeGain, keepFilterHz };
    const TailMirror mirror = frame.state == RecorderState::Recording ? tailMirror() : TailMirror {};

    const uint32_t done = heads.processSteadyRun (sourceLeft + offset, sourceRight + offset, block.outputLeft + offset,
                                                  block.outputRight + offset, static_cast<uint32_t> (frames), gains,
                                                  [this, &mirror] (const WrittenFrameList& list)
                                                  {
                                                      if (! list.empty())
                                                      {
                                                          postRoll.hasLastWritten = 1;
                                                          postRoll.lastWrittenFrame = list.last();
                                                      }

                                                      if (mirror.count != 0)
                                                          mirrorFrames (mirror, list);
                                                  });

    resetCounter += done;
    recorder.skipSteadyFrames (done);
    return done;
}

} // namespace kelo
