// The writing half of TapeHeads: one read of the heads, then the record
// source written behind the active head.

#include "TapeHeads.h"

namespace kelo
{

void TapeHeads::processFrames (const WriteRequest& request) noexcept
{
    // The list is cleared so that it holds only the frames written during this call.
    writer.writtenFrames().clear();

    WriteGains gains;
    gains.keepGain = request.keepGain;
    gains.writeGain = request.writeGain;
    gains.keepFilterHz = request.keepFilterHz;

    for (uint32_t i = 0; i < request.frames; ++i)
    {
        // The phase and rate are taken before readAndAdvance moves the head and may cut or swap
        // the heads. This way the writer follows the place this frame was actually played from.
        const double playPhase = heads[activeIndex].phase();
        const double playRate = heads[activeIndex].rate();

        const StereoFrame mix = readAndAdvance();

        if (request.outputLeft != nullptr)
            request.outputLeft[i] = mix.left;
        if (request.outputRight != nullptr)
            request.outputRight[i] = mix.right;

        // The output is filled even when nothing is written, that is, while a stop is requested or
        // the writer is off.
        if (requested == 0 || ! writer.isWriting())
            continue;

        // A missing input channel is blended in as 0, so only the kept old audio is stored there.
        writer.write (writeTarget (playPhase, playRate),
                      request.inputLeft != nullptr ? request.inputLeft[i] : 0.0,
                      request.inputRight != nullptr ? request.inputRight[i] : 0.0,
                      gains);
    }
}

StereoFrame TapeHeads::blendFrame (double oldLeft, double oldRight, double inLeft, double inRight,
                                   double keepGain, double writeGain, double keepFilterHz) noexcept
{
    return writer.blend (oldLeft, oldRight, inLeft, inRight, WriteGains { keepGain, writeGain, keepFilterHz });
}

} // namespace kelo
