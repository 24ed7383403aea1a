// LoopEngine parameters: per-loop setters, patches and the master reverb.
// The engine tests its state and the handle; the receiving object clamps.

#include "LoopEngine.h"

#include <cmath>

namespace kelo
{

// Gives LoopEngine its parameter setters. Per-loop values go either to the routing object, keyed
// by the voice's index, or to a LoopVoice through withVoice. A patch applies many per-loop values
// in one call. Master reverb values and ramp times are handed off to numbered slots.
// applyLoopPatch sets live input levels first, then each present voice field in a fixed order, and
// stops at the first failing status, so fields applied before the failure stay applied. Reverb
// setters need only isPrepared(); they need no handle, and each computes its slot from the
// parameter's enum value.
EngineStatus LoopEngine::setLiveInputLevels (VoiceHandle handle, double left, double right) noexcept
{
    // A failed handle check returns before routing is touched, so routing only ever sees indices
    // that passed check.
    if (const EngineStatus status = check (handle); ! isOk (status))
        return status;
    // Left and right are forwarded as given; this method does no range test of its own.
    return routing->setLiveInputLevels (handle.index, left, right);
}

EngineStatus LoopEngine::setLoopToLoopInput (VoiceHandle source, VoiceHandle destination, double left, double right) noexcept
{
    // The destination is checked before the source, so when both handles are bad the caller gets
    // the destination's status.
    if (const EngineStatus status = check (destination); ! isOk (status))
        return status;
    if (const EngineStatus status = check (source); ! isOk (status))
        return status;
    // Routing takes the destination index first, which is the reverse of this method's parameter
    // order.
    return routing->setLoopToLoopLevels (destination.index, source.index, left, right);
}

// Each one-line setter wraps a single LoopVoice or tapeChain() call in withVoice and returns its
// status unchanged.
EngineStatus LoopEngine::setInputWriteGain (VoiceHandle h, double gain) noexcept { return withVoice (h, [&] (LoopVoice& v) { v.setInputWriteGain (gain); }); }
EngineStatus LoopEngine::setInputWriteGainRampSeconds (VoiceHandle h, double s) noexcept { return withVoice (h, [&] (LoopVoice& v) { v.setInputWriteGainRampSeconds (s); }); }
EngineStatus LoopEngine::setBufferKeepGain (VoiceHandle h, double gain) noexcept { return withVoice (h, [&] (LoopVoice& v) { v.setBufferKeepGain (gain); }); }
EngineStatus LoopEngine::setBufferKeepGainRampSeconds (VoiceHandle h, double s) noexcept { return withVoice (h, [&] (LoopVoice& v) { v.setBufferKeepGainRampSeconds (s); }); }
EngineStatus LoopEngine::setBufferKeepFilterCutoffHz (VoiceHandle h, double hz) noexcept { return withVoice (h, [&] (LoopVoice& v) { v.setBufferKeepFilterCutoffHz (hz); }); }
EngineStatus LoopEngine::setFadeTimeSeconds (VoiceHandle h, double s) noexcept { return withVoice (h, [&] (LoopVoice& v) { v.setFadeTimeSeconds (s); }); }
EngineStatus LoopEngine::setPlaybackRate (VoiceHandle h, double rate) noexcept { return withVoice (h, [&] (LoopVoice& v) { v.setPlaybackRate (rate); }); }
EngineStatus LoopEngine::setVolumeGain (VoiceHandle h, double gain) noexcept { return withVoice (h, [&] (LoopVoice& v) { v.setVolumeGain (gain); }); }
EngineStatus LoopEngine::setPostHighpassHz (VoiceHandle h, double hz) noexcept { return withVoice (h, [&] (LoopVoice& v) { v.setPostHighpassHz (hz); }); }
EngineStatus LoopEngine::setPostHighpassQ (VoiceHandle h, double q) noexcept { return withVoice (h, [&] (LoopVoice& v) { v.setPostHighpassQ (q); }); }
EngineStatus LoopEngine::setPostLowpassHz (VoiceHandle h, double hz) noexcept { return withVoice (h, [&] (LoopVoice& v) { v.setPostLowpassHz (hz); }); }
EngineStatus LoopEngine::setPostLowpassQ (VoiceHandle h, double q) noexcept { return withVoice (h, [&] (LoopVoice& v) { v.setPostLowpassQ (q); }); }
// The tape setters go through tapeChain() rather than calling LoopVoice directly, but they follow
// the same withVoice path.
EngineStatus LoopEngine::setTapeBassBoostDb (VoiceHandle h, double db) noexcept { return withVoice (h, [&] (LoopVoice& v) { v.tapeChain().setBassBoostDb (db); }); }
EngineStatus LoopEngine::setTapeBassFrequencyHz (VoiceHandle h, double hz) noexcept { return withVoice (h, [&] (LoopVoice& v) { v.tapeChain().setBassFrequencyHz (hz); }); }
EngineStatus LoopEngine::setTapeBassQ (VoiceHandle h, double q) noexcept { return withVoice (h, [&] (LoopVoice& v) { v.tapeChain().setBassQ (q); }); }
EngineStatus LoopEngine::setTapeBias (VoiceHandle h, double bias) noexcept { return withVoice (h, [&] (LoopVoice& v) { v.tapeChain().setBias (bias); }); }
EngineStatus LoopEngine::setTapePregain (VoiceHandle h, double gain) noexcept { return withVoice (h, [&] (LoopVoice& v) { v.tapeChain().setPregain (gain); }); }

EngineStatus LoopEngine::setPan (VoiceHandle h, double pan, double rampSeconds) noexcept
{
    return withVoice (h, [&] (LoopVoice& v)
    {
        // The ramp time is set before the target, so the new ramp is already in place when the pan
        // value changes.
        v.setPanRampSeconds (rampSeconds);
        v.setPan (pan);
    });
}

EngineStatus LoopEngine::setVolumeDb (VoiceHandle h, double db, double rampSeconds) noexcept
{
    return withVoice (h, [&] (LoopVoice& v)
    {
        // As with pan, the ramp comes first; the level in decibels is converted by dbToGain before
        // it reaches the voice's linear gain setter.
        v.setVolumeRampSeconds (rampSeconds);
        v.setVolumeGain (dbToGain (db));
    });
}

EngineStatus LoopEngine::setPostRollSeconds (VoiceHandle h, double s) noexcept { return withVoice (h, [&] (LoopVoice& v) { v.setPostRollSeconds (s); }); }
EngineStatus LoopEngine::setContinuousRecording (VoiceHandle h, bool on) noexcept { return withVoice (h, [&] (LoopVoice& v) { v.setContinuousRecording (on); }); }

EngineStatus LoopEngine::setRecordLengthFrames (VoiceHandle h, uint64_t frames) noexcept
{
    // Unlike the setters above, this lambda returns the result of LoopVoice::setRecordLengthFrames
    // instead of discarding it.
    return withVoice (h, [&] (LoopVoice& v) { return v.setRecordLengthFrames (frames); });
}

EngineStatus LoopEngine::setReverbSend (VoiceHandle h, double level) noexcept
{
    if (const EngineStatus status = check (h); ! isOk (status))
        return status;

    // The voice receives the level before the NaN test, so the voice's own setter is called even
    // when this method then returns invalidArgument.
    voiceOf (h).setReverbSend (level);
    // The master bus refuses NaN; it limits anything else to 0..1.
    if (std::isnan (level))
        return EngineStatus::invalidArgument;
    // Only non-NaN levels reach handOffSendLevel.
    handOffSendLevel (h.index, 0, level);
    return EngineStatus::ok;
}

//==============================================================================
EngineStatus LoopEngine::applyLoopPatch (VoiceHandle h, const LoopVoicePatch& patch) noexcept
{
    // Live input levels are handled outside withVoice because they belong to routing, not to
    // LoopVoice, and they run before every voice field.
    if (patch.liveInputLevelLeft || patch.liveInputLevelRight)
    {
        if (const EngineStatus status = check (h); ! isOk (status))
            return status;
        // A read-modify-write lets a patch change one side only. For example, with left 0.5 set,
        // right absent and a current right of 0.8, the call becomes setLiveInputLevels(index, 0.5,
        // 0.8).
        const LevelPairResult current = routing->getLiveInputLevels (h.index);
        if (! isOk (current.status))
            return current.status;
        const EngineStatus status = routing->setLiveInputLevels (h.index, patch.liveInputLevelLeft.value_or (current.left),
                                                                 patch.liveInputLevelRight.value_or (current.right));
        // A failure here returns before any voice field is applied.
        if (! isOk (status))
            return status;
    }

    // Each present field tests the state and the handle again.
    EngineStatus status = EngineStatus::ok;
    // Once status is not ok, every later field is skipped. The order of the apply calls below is
    // therefore the order in which fields take effect.
    const auto apply = [&] (bool present, auto&& body)
    {
        if (present && isOk (status))
            status = withVoice (h, body);
    };

    apply (patch.inputWriteGain.has_value(), [&] (LoopVoice& v) { v.setInputWriteGain (*patch.inputWriteGain); });
    apply (patch.bufferKeepGain.has_value(), [&] (LoopVoice& v) { v.setBufferKeepGain (*patch.bufferKeepGain); });
    apply (patch.bufferKeepFilterCutoffHz.has_value(),
           [&] (LoopVoice& v) { v.setBufferKeepFilterCutoffHz (*patch.bufferKeepFilterCutoffHz); });
    // The pan ramp is set before the pan value, matching setPan above.
    apply (patch.pan.has_value(), [&] (LoopVoice& v)
    {
        v.setPanRampSeconds (patch.pan->panRampSeconds);
        v.setPan (patch.pan->pan);
    });
    // Volume follows setVolumeDb: the ramp is set first, then decibels are converted to gain.
    apply (patch.volumeDb.has_value(), [&] (LoopVoice& v)
    {
        v.setVolumeRampSeconds (patch.volumeDb->volumeRampSeconds);
        v.setVolumeGain (dbToGain (patch.volumeDb->db));
    });
    apply (patch.noteSettings.has_value(), [&] (LoopVoice& v)
    {
        NoteSettings notes = *patch.noteSettings;
        // Any value other than exactly 1 is normalised to 0. For example, 2 becomes 0, while 1
        // stays 1.
        notes.noteFollowsHead = notes.noteFollowsHead == 1 ? 1 : 0;
        v.setNoteSettings (notes);
    });
    apply (patch.tapeStopMode.has_value(),
           [&] (LoopVoice& v) { v.setTapeStopMode (*patch.tapeStopMode <= 3 ? *patch.tapeStopMode : 0); });
    return status;
}

//==============================================================================
EngineStatus LoopEngine::setReverbParameter (MasterBus::Parameter parameter, double value) noexcept
{
    // Reverb values need a prepared engine but no voice handle.
    if (! isPrepared())
        return EngineStatus::invalidState;
    // Only NaN is rejected here; infinities and out-of-range numbers are handed off for the master
    // bus to limit.
    if (std::isnan (value))
        return EngineStatus::invalidArgument;
    // The slot is busValueSlot0 plus the parameter's underlying value. This only lines up while
    // the MasterBus::Parameter enumerators match the slot layout one to one.
    handOff (busValueSlot0 + static_cast<uint32_t> (parameter), value);
    return EngineStatus::ok;
}

EngineStatus LoopEngine::setReverbRampSeconds (MasterBus::Parameter parameter, double seconds) noexcept
{
    if (! isPrepared())
        return EngineStatus::invalidState;
    // Zero is accepted, while negatives and non-finite values are refused. For example, -0.1
    // returns invalidArgument and 0.0 returns ok.
    if (! std::isfinite (seconds) || seconds < 0.0)
        return EngineStatus::invalidArgument;
    // Ramp slots use the same enum offset as value slots, counted from busRampSlot0 instead.
    handOff (busRampSlot0 + static_cast<uint32_t> (parameter), seconds);
    return EngineStatus::ok;
}

using P = MasterBus::Parameter;
// Each value setter and its ramp counterpart below name the same enumerator, so a parameter's
// value slot and ramp slot share one offset.
EngineStatus LoopEngine::setReverbPredelayMs (double v) noexcept { return setReverbParameter (P::predelayMs, v); }
EngineStatus LoopEngine::setReverbInputAmountPercent (double v) noexcept { return setReverbParameter (P::inputAmountPercent, v); }
EngineStatus LoopEngine::setReverbInputLowpassHz (double v) noexcept { return setReverbParameter (P::inputLowpassHz, v); }
EngineStatus LoopEngine::setReverbInputHighpassHz (double v) noexcept { return setReverbParameter (P::inputHighpassHz, v); }
EngineStatus LoopEngine::setReverbDampingHz (double v) noexcept { return setReverbParameter (P::dampingHz, v); }
EngineStatus LoopEngine::setReverbModFrequencyHz (double v) noexcept { return setReverbParameter (P::modFrequencyHz, v); }
EngineStatus LoopEngine::setReverbModDepthMs (double v) noexcept { return setReverbParameter (P::modDepthMs, v); }
EngineStatus LoopEngine::setReverbShimmerPercent (double v) noexcept { return setReverbParameter (P::shimmerPercent, v); }
// The ramp wrappers pass seconds straight to setReverbRampSeconds, which alone does the finite and
// non-negative test.
EngineStatus LoopEngine::setReverbPredelayRampSeconds (double s) noexcept { return setReverbRampSeconds (P::predelayMs, s); }
EngineStatus LoopEngine::setReverbInputAmountRampSeconds (double s) noexcept { return setReverbRampSeconds (P::inputAmountPercent, s); }
EngineStatus LoopEngine::setReverbInputLowpassRampSeconds (double s) noexcept { return setReverbRampSeconds (P::inputLowpassHz, s); }
EngineStatus LoopEngine::setReverbInputHighpassRampSeconds (double s) noexcept { return setReverbRampSeconds (P::inputHighpassHz, s); }
EngineStatus LoopEngine::setReverbDampingRampSeconds (double s) noexcept { return setReverbRampSeconds (P::dampingHz, s); }
EngineStatus LoopEngine::setReverbModFrequencyRampSeconds (double s) noexcept { return setReverbRampSeconds (P::modFrequencyHz, s); }
EngineStatus LoopEngine::setReverbModDepthRampSeconds (double s) noexcept { return setReverbRampSeconds (P::modDepthMs, s); }
EngineStatus LoopEngine::setReverbShimmerRampSeconds (double s) noexcept { return setReverbRampSeconds (P::shimmerPercent, s); }

} // namespace kelo
