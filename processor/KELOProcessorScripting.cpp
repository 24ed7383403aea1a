// The processor operations that only the scripting runtime's host interface
// uses: they run on the message thread.

#include "KELOProcessor.h"
#include "ScopedSuspend.h"

namespace kelo
{

// Holds processing suspended for the whole body, then copies only the fields the patch sets into
// the loop's existing applied state; a loop with no state is left alone rather than given one.
// keepRecordInStep runs last, after the copied values are in place.
void KELOProcessor::patchAppliedLoopState (VoiceHandle loop, const LoopStatePatch& patch)
{
    ScopedSuspend suspend (*this);
    const auto it = appliedLoopStates.find (voiceHandleKey (loop));
    if (it == appliedLoopStates.end())
        return;

    auto& state = it->second;
    // An empty optional leaves the stored value as it is.
    const auto copy = [] (const std::optional<double>& from, double& to) { if (from) to = *from; };
    copy (patch.pan, state.pan);
    copy (patch.panRampSeconds, state.panRampSeconds);
    copy (patch.volumeDb, state.volumeDb);
    copy (patch.volumeRampSeconds, state.volumeRampSeconds);
    copy (patch.inputWriteGain, state.inputWriteGain);
    copy (patch.bufferKeepGain, state.bufferKeepGain);
    copy (patch.loopLengthSeconds, state.loopLengthSeconds);
    copy (patch.playbackRate, state.playbackRate);
    copy (patch.fadeTimeSeconds, state.fadeTimeSeconds);
    copy (patch.sendBus1, state.sendBus1);
    keepRecordInStep (loop, patch);
}

} // namespace kelo
