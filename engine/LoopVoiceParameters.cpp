// LoopVoice parameter setters: the calling side stores a clamped value in its
// slot; the audio side applies it to the ramps, filters and heads.

#include "LoopVoice.h"

#include <cmath>

namespace kelo
{

namespace
{
    bool finite (double v) noexcept { return std::isfinite (v); }
    double nonNegative (double seconds) noexcept { return seconds < 0.0 ? 0.0 : seconds; }

    // Converts seconds to whole frames, giving 0 when either value is not positive or is NaN; a
    // period that rounds to 0 becomes 1. For example, 0.5 s at 48000 gives 24000, while 0.00001 s
    // rounds 0.48 to 0 and gives 1.
    uint64_t resetPeriodFor (double everySeconds, double sampleRate) noexcept
    {
        if (! (sampleRate > 0.0) || ! (everySeconds > 0.0))
            return 0;
        const auto frames = static_cast<uint64_t> (std::llround (everySeconds * sampleRate));
        return frames == 0 ? 1 : frames;
    }

    // These parameters are never applied one by one: a drained post of any of them only flags the
    // group, and applyNoteSettings then reads all eight from the inbox.
    constexpr uint32_t noteSettingBits = VoiceParameterInbox::bit (VoiceParameter::noteAttackSeconds)
                                         | VoiceParameterInbox::bit (VoiceParameter::noteDecaySeconds)
                                         | VoiceParameterInbox::bit (VoiceParameter::noteSustainLevel)
                                         | VoiceParameterInbox::bit (VoiceParameter::noteReleaseSeconds)
                                         | VoiceParameterInbox::bit (VoiceParameter::noteFollowsHead)
                                         | VoiceParameterInbox::bit (VoiceParameter::noteStartPercent)
                                         | VoiceParameterInbox::bit (VoiceParameter::resetEverySeconds)
                                         | VoiceParameterInbox::bit (VoiceParameter::resetToPercent);
} // namespace

// Posts the value. Without a hand-off, the caller applies whatever is pending and publishes at
// once; otherwise the audio thread applies it at the start of the voice's next block.
void LoopVoice::postParameter (VoiceParameter p, double value) noexcept
{
    if (shared == nullptr)
        return;

    shared->parameters.post (p, value);

    if (! handedOff())
    {
        applyPendingParameters();
        publishStatus();
    }
}

void LoopVoice::setPlaybackRate (double rate) noexcept
{
    // A NaN rate must never reach a head's phase.
    if (finite (rate))
        postParameter (VoiceParameter::playbackRate, clampPlaybackRate (rate));
}

// Infinite ratios are dropped; zero, negative and NaN ratios all fail the comparison and become 1.
void LoopVoice::setSampleRateRatio (double ratio) noexcept
{
    if (std::isinf (ratio))
        return;
    postParameter (VoiceParameter::sampleRateRatio, ratio > 0.0 ? ratio : 1.0);
}

// An unusable rate falls back to the engine rate, which gives a ratio of 1; audio at 44100 on a
// 48000 engine gives 0.91875. The rate is stored before the ratio is posted.
void LoopVoice::setSourceSampleRate (double rate) noexcept
{
    if (shared == nullptr)
        return;
    const double source = rate > 0.0 && std::isfinite (rate) ? rate : sampleRate;
    shared->sourceRate.store (source, std::memory_order_release);
    setSampleRateRatio (source / sampleRate);
}

double LoopVoice::sourceSampleRate() const noexcept
{
    return shared != nullptr ? shared->sourceRate.load (std::memory_order_acquire) : sampleRate;
}

void LoopVoice::setFadeTimeSeconds (double seconds) noexcept
{
    if (finite (seconds))
        postParameter (VoiceParameter::fadeSeconds, clampFadeSeconds (seconds));
}

void LoopVoice::setBufferKeepGain (double gain) noexcept
{
    if (finite (gain))
        postParameter (VoiceParameter::keepGain, clampUnit (gain));
}

void LoopVoice::setBufferKeepGainRampSeconds (double seconds) noexcept
{
    if (finite (seconds))
        postParameter (VoiceParameter::keepRampSeconds, nonNegative (seconds));
}

void LoopVoice::setInputWriteGain (double gain) noexcept
{
    if (finite (gain))
        postParameter (VoiceParameter::writeGain, clampUnit (gain));
}

void LoopVoice::setInputWriteGainRampSeconds (double seconds) noexcept
{
    if (finite (seconds))
        postParameter (VoiceParameter::writeRampSeconds, nonNegative (seconds));
}

void LoopVoice::setBufferKeepFilterCutoffHz (double hz) noexcept
{
    // Anything that is not a usable cutoff switches the filter off.
    postParameter (VoiceParameter::keepFilterHz, sanitizeCutoffHz (hz));
}

void LoopVoice::setVolumeGain (double gain) noexcept
{
    if (finite (gain))
        postParameter (VoiceParameter::volumeGain, clampToRange (gain, { 0.0, maxVolumeGain }));
}

void LoopVoice::setVolumeRampSeconds (double seconds) noexcept
{
    if (finite (seconds))
        postParameter (VoiceParameter::volumeRampSeconds, nonNegative (seconds));
}

void LoopVoice::setPan (double pan) noexcept
{
    if (finite (pan))
        postParameter (VoiceParameter::pan, clampPan (pan));
}

void LoopVoice::setPanRampSeconds (double seconds) noexcept
{
    if (finite (seconds))
        postParameter (VoiceParameter::panRampSeconds, nonNegative (seconds));
}

void LoopVoice::setReverbSend (double level) noexcept
{
    if (finite (level))
        postParameter (VoiceParameter::reverbSend, clampUnit (level));
}

// The cutoffs are clamped against the sample rate on the audio side; a Q
// that is not finite means the default Q.
void LoopVoice::setPostHighpassHz (double hz) noexcept
{
    if (finite (hz))
        postParameter (VoiceParameter::highpassHz, hz);
}

void LoopVoice::setPostHighpassQ (double q) noexcept
{
    postParameter (VoiceParameter::highpassQ, clampPostFilterQ (q));
}

void LoopVoice::setPostLowpassHz (double hz) noexcept
{
    if (finite (hz))
        postParameter (VoiceParameter::lowpassHz, hz);
}

void LoopVoice::setPostLowpassQ (double q) noexcept
{
    postParameter (VoiceParameter::lowpassQ, clampPostFilterQ (q));
}

// Stores each finite field without a hand-off and keeps the old value for any field that is not
// finite. It then posts noteFollowsHead, so the group is applied together from the stored values.
void LoopVoice::setNoteSettings (const NoteSettings& settings) noexcept
{
    if (shared == nullptr)
        return;

    auto& inbox = shared->parameters;
    const auto put = [&inbox] (VoiceParameter p, double value, double (*clamp) (double))
    {
        if (std::isfinite (value))
            inbox.store (p, clamp (value));
    };

    put (VoiceParameter::noteAttackSeconds, settings.attackSeconds, clampSecondsTo20);
    put (VoiceParameter::noteDecaySeconds, settings.decaySeconds, clampSecondsTo20);
    put (VoiceParameter::noteSustainLevel, settings.sustainLevel, clampUnit);
    put (VoiceParameter::noteReleaseSeconds, settings.releaseSeconds, clampSecondsTo20);
    put (VoiceParameter::noteStartPercent, settings.noteStartPercent, clampPercent);
    put (VoiceParameter::resetEverySeconds, settings.resetEverySeconds, clampResetEverySeconds);
    put (VoiceParameter::resetToPercent, settings.resetToPercent, clampPercent);
    // One post marks the whole block.
    postParameter (VoiceParameter::noteFollowsHead, settings.noteFollowsHead);
}

// The mode is posted as given; applyParameter narrows it back to a byte.
void LoopVoice::setTapeStopMode (uint8_t mode) noexcept
{
    postParameter (VoiceParameter::tapeStopMode, mode);
}

//==============================================================================
void LoopVoice::applyPendingParameters() noexcept
{
    // Drains in posted order, so a ramp time posted before its target shapes that target's ramp.
    if (shared == nullptr)
        return;

    // The note settings act as one group, with the values last posted.
    bool notesChanged = false;
    // Note-setting posts only raise the flag, and their values are read back once the drain is
    // done. Several such posts between two blocks therefore apply once, with the last values.
    shared->parameters.drain ([this, &notesChanged] (VoiceParameter p, double value)
    {
        if ((VoiceParameterInbox::bit (p) & noteSettingBits) != 0)
            notesChanged = true;
        else
            applyParameter (p, value);
    });

    if (notesChanged)
        applyNoteSettings();
}

// Applies one drained value to the live state: ramps, filters, heads, the tape-stop mode or the
// recorder.
void LoopVoice::applyParameter (VoiceParameter p, double value) noexcept
{
    switch (p)
    {
        case VoiceParameter::fadeSeconds:
            fadeTimeSeconds = value;
            heads.setFadeSeconds (value);
            break;
        // Each of these two sets its own factor, and the rate ramp aims at their clamped product:
        // a user rate of 2 with a ratio of 0.91875 targets 1.8375. Only a ratio change also
        // retunes the heads' tape rate.
        case VoiceParameter::playbackRate:
        case VoiceParameter::sampleRateRatio:
            (p == VoiceParameter::playbackRate ? userRate : rateRatio) = value;
            rateRamp.setTarget (clampPlaybackRate (userRate * rateRatio));
            if (p == VoiceParameter::sampleRateRatio)
                heads.setTapeRate (tapeRate());
            break;
        // Ramp times are handed over together with the current sample rate.
        case VoiceParameter::keepRampSeconds: keepRamp.setRampSeconds (value, sampleRate); break;
        case VoiceParameter::keepGain: keepRamp.setTarget (value); break;
        case VoiceParameter::writeRampSeconds: writeRamp.setRampSeconds (value, sampleRate); break;
        case VoiceParameter::writeGain: writeRamp.setTarget (value); break;
        case VoiceParameter::keepFilterHz: keepFilterHz = value; break;
        case VoiceParameter::volumeRampSeconds: volumeRamp.setRampSeconds (value, sampleRate); break;
        case VoiceParameter::volumeGain: volumeRamp.setTarget (value); break;
        case VoiceParameter::panRampSeconds: panRamp.setRampSeconds (value, sampleRate); break;
        case VoiceParameter::pan: panRamp.setTarget (value); break;
        case VoiceParameter::reverbSend: sendRamps[0].setTarget (value); break;
        case VoiceParameter::highpassHz: postFilters.setHighpassHz (value); break;
        case VoiceParameter::highpassQ: postFilters.setHighpassQ (value); break;
        case VoiceParameter::lowpassHz: postFilters.setLowpassHz (value); break;
        case VoiceParameter::lowpassQ: postFilters.setLowpassQ (value); break;
        // Switching to None puts the tape speed back to 1 at once.
        case VoiceParameter::tapeStopMode:
            tapeStopMode = static_cast<uint8_t> (value);
            if (tapeStopMode == static_cast<uint8_t> (TapeStopMode::None))
                setTapeSpeedImmediately (1.0);
            break;
        case VoiceParameter::postRollSeconds: recorder.setPostRollSeconds (value); break;
        // Values of 0.5 and above switch continuous recording on; the record length below is
        // truncated to whole frames.
        case VoiceParameter::continuousRecording: recorder.setContinuous (value >= 0.5); break;
        case VoiceParameter::recordLengthFrames: recorder.setRecordLengthFrames (static_cast<uint64_t> (value)); break;
        default:
            break;
    }
}

// Reads the period before overwriting the settings, and reschedules only while playback is on and
// the period in frames has changed. Other edits leave the next reset where it was.
void LoopVoice::applyNoteSettings() noexcept
{
    const auto& inbox = shared->parameters;
    const uint64_t oldPeriod = resetPeriodFor (noteSettings.resetEverySeconds, sampleRate);

    noteSettings.attackSeconds = inbox.get (VoiceParameter::noteAttackSeconds);
    noteSettings.decaySeconds = inbox.get (VoiceParameter::noteDecaySeconds);
    noteSettings.sustainLevel = inbox.get (VoiceParameter::noteSustainLevel);
    noteSettings.releaseSeconds = inbox.get (VoiceParameter::noteReleaseSeconds);
    noteSettings.noteFollowsHead = static_cast<uint8_t> (inbox.get (VoiceParameter::noteFollowsHead));
    noteSettings.noteStartPercent = inbox.get (VoiceParameter::noteStartPercent);
    noteSettings.resetEverySeconds = inbox.get (VoiceParameter::resetEverySeconds);
    noteSettings.resetToPercent = inbox.get (VoiceParameter::resetToPercent);

    if (playbackEnabled != 0 && resetPeriodFor (noteSettings.resetEverySeconds, sampleRate) != oldPeriod)
        scheduleNextReset();
}

// Puts the next reset at the first multiple of the period above the counter: counter 50000 and
// period 24000 give 50000 - 2000 + 24000 = 72000. A period of 0 sets 0, which advanceResetTimer
// treats as off.
void LoopVoice::scheduleNextReset() noexcept
{
    resetPeriodFrames = resetPeriodFor (noteSettings.resetEverySeconds, sampleRate);
    nextResetFrame = resetPeriodFrames == 0 ? 0 : resetCounter - (resetCounter % resetPeriodFrames) + resetPeriodFrames;
}

// Counts one frame per call. At the scheduled frame it cuts the heads to resetToPercent of a
// non-empty window, so 25 percent of 1000..3000 lands at 1500.
void LoopVoice::advanceResetTimer (double rate) noexcept
{
    ++resetCounter;

    if (nextResetFrame == 0 || resetPeriodFrames == 0 || resetCounter < nextResetFrame)
        return;

    if (windowEnd > windowStart)
        heads.cutTo (windowStart + noteSettings.resetToPercent / 100.0 * (windowEnd - windowStart), rate);

    // Skips whole periods until the next reset lies ahead, so a late check fires once rather than
    // once per missed period.
    while (nextResetFrame <= resetCounter)
        nextResetFrame += resetPeriodFrames;
}

} // namespace kelo
