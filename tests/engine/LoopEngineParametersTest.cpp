// LoopEngine parameters: what each setter stores (the receiving object
// clamps), their statuses, patches and the master reverb setters.

#include "EngineRig.h"
#include "TestNumbers.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace kelo
{
namespace
{
using test::EngineRig;

using test::nan;
using test::inf;

// Each test builds its own rig, so a clamp that one case leaves behind can never reach another
// case.
struct ParameterRig : EngineRig
{
    ParameterRig() : EngineRig (2, 256) {}

    // The loop is made in a member initializer, which runs after the EngineRig base constructor.
    // Every ParameterRig therefore starts with exactly one loop in an engine that is already
    // prepared.
    VoiceHandle loop = create (48000, 0.5).handle;

    // After a block, the voice has taken everything handed to it.
    const LoopVoice& voice()
    {
        // A reader that skips this block sees the voice as it was before the setter ran. The pan
        // and reverb-send readers call voice() only for this block and ignore what it returns.
        render (64);
        return *engine->getVoice (loop.index);
    }
};

// Each case pairs a setter with an input outside its range, or NaN, and a reader for where that
// value ends up. For example, +20 dB and a plain gain of 10 both arrive as 3.981..., which is
// 10^(12/20), so the volume stops at +12 dB. A keep-filter cutoff of 5 Hz is raised to 20, but NaN
// stores 0.
TEST (LoopEngineParameters, EachSetterReachesItsTargetClamped)
{
    using Set = std::function<EngineStatus (LoopEngine&, VoiceHandle)>;
    using Read = std::function<double (ParameterRig&)>;
    // The lambdas sit behind std::function so that every row shares one field type.
    const struct
    {
        const char* name;
        // It must return ok even when the value gets clamped: out-of-range input is bounded here,
        // not refused.
        Set set;
        // Reads after a render, because values reach the voice only with a block.
        Read read;
        // It is compared with EXPECT_EQ, so the stored double must match to the last bit.
        double expected;
    } cases[] = {
        { "volume +20 dB", [] (LoopEngine& e, VoiceHandle h) { return e.setVolumeDb (h, 20.0, 0.0); },
          [] (ParameterRig& r) { return r.voice().volumeTarget(); }, 3.9810717055349722 },
        { "volume -inf dB", [] (LoopEngine& e, VoiceHandle h) { return e.setVolumeDb (h, -inf, 0.0); },
          [] (ParameterRig& r) { return r.voice().volumeCurrent(); }, 0.0 },
        { "volume gain 10", [] (LoopEngine& e, VoiceHandle h) { return e.setVolumeGain (h, 10.0); },
          [] (ParameterRig& r) { return r.voice().volumeTarget(); }, 3.9810717055349722 },
        { "pan -3", [] (LoopEngine& e, VoiceHandle h) { return e.setPan (h, -3.0, 0.0); },
          [] (ParameterRig& r) { r.voice(); return r.engine->getLoopStatus (r.loop).panCurrent; }, -1.0 },
        { "rate 6", [] (LoopEngine& e, VoiceHandle h) { return e.setPlaybackRate (h, 6.0); },
          [] (ParameterRig& r) { return r.voice().playbackRate(); }, 4.0 },
        { "high-pass 5 Hz", [] (LoopEngine& e, VoiceHandle h) { return e.setPostHighpassHz (h, 5.0); },
          [] (ParameterRig& r) { return r.voice().getPostFilters().getHighpassHz(); }, 10.0 },
        { "high-pass Q NaN", [] (LoopEngine& e, VoiceHandle h) { return e.setPostHighpassQ (h, nan); },
          [] (ParameterRig& r) { return r.voice().getPostFilters().getHighpassQ(); }, 0.7071067811865476 },
        { "low-pass 30 kHz", [] (LoopEngine& e, VoiceHandle h) { return e.setPostLowpassHz (h, 30000.0); },
          [] (ParameterRig& r) { return r.voice().getPostFilters().getLowpassHz(); }, 18000.0 },
        { "low-pass Q 20", [] (LoopEngine& e, VoiceHandle h) { return e.setPostLowpassQ (h, 20.0); },
          [] (ParameterRig& r) { return r.voice().getPostFilters().getLowpassQ(); }, 10.0 },
        { "fade 12 s", [] (LoopEngine& e, VoiceHandle h) { return e.setFadeTimeSeconds (h, 12.0); },
          [] (ParameterRig& r) { return r.voice().getFadeTimeSeconds(); }, 10.0 },
        { "keep filter 5 Hz", [] (LoopEngine& e, VoiceHandle h) { return e.setBufferKeepFilterCutoffHz (h, 5.0); },
          [] (ParameterRig& r) { return r.voice().getKeepFilterHz(); }, 20.0 },
        { "keep filter NaN", [] (LoopEngine& e, VoiceHandle h) { return e.setBufferKeepFilterCutoffHz (h, nan); },
          [] (ParameterRig& r) { return r.voice().getKeepFilterHz(); }, 0.0 },
        { "live levels 2, -1", [] (LoopEngine& e, VoiceHandle h) { return e.setLiveInputLevels (h, 2.0, -1.0); },
          [] (ParameterRig& r) { return r.engine->getRouting()->getLiveInputLevels (r.loop.index).left; }, 1.0 },
        { "reverb send 1.5", [] (LoopEngine& e, VoiceHandle h) { return e.setReverbSend (h, 1.5); },
          [] (ParameterRig& r) { r.voice(); return r.engine->getMasterBus().getSends().ramp (0, r.loop.index).target; }, 1.0 },
        { "bass boost 30 dB", [] (LoopEngine& e, VoiceHandle h) { return e.setTapeBassBoostDb (h, 30.0); },
          [] (ParameterRig& r) { return const_cast<LoopVoice&> (r.voice()).tapeChain().getBassBoostDb(); }, 24.0 },
        { "bass frequency 10 Hz", [] (LoopEngine& e, VoiceHandle h) { return e.setTapeBassFrequencyHz (h, 10.0); },
          [] (ParameterRig& r) { return const_cast<LoopVoice&> (r.voice()).tapeChain().getBassFrequencyHz(); }, 32.70319566257483 },
        { "bass Q 0.1", [] (LoopEngine& e, VoiceHandle h) { return e.setTapeBassQ (h, 0.1); },
          [] (ParameterRig& r) { return const_cast<LoopVoice&> (r.voice()).tapeChain().getBassQ(); }, 0.25 },
        { "bias -3", [] (LoopEngine& e, VoiceHandle h) { return e.setTapeBias (h, -3.0); },
          [] (ParameterRig& r) { return const_cast<LoopVoice&> (r.voice()).tapeChain().getBias(); }, -2.0 },
        { "pregain 20", [] (LoopEngine& e, VoiceHandle h) { return e.setTapePregain (h, 20.0); },
          [] (ParameterRig& r) { return const_cast<LoopVoice&> (r.voice()).tapeChain().getPregain(); }, 16.0 },
    };

    for (const auto& c : cases)
    {
        ParameterRig rig;
        EXPECT_EQ (c.set (*rig.engine, rig.loop), EngineStatus::ok) << c.name;
        // The name goes into the failure message because all the cases run inside one test.
        EXPECT_EQ (c.read (rig), c.expected) << c.name;

        // Every setter tests the handle, and the state before it.
        EXPECT_EQ (c.set (*rig.engine, { rig.loop.index, rig.loop.generation + 1 }), EngineStatus::invalidVoiceId) << c.name;
        // Neither the stale generation on the line above nor the invalid handle may reach the
        // voice, and both report invalidVoiceId.
        EXPECT_EQ (c.set (*rig.engine, VoiceHandle::invalid()), EngineStatus::invalidVoiceId) << c.name;
        LoopEngine unprepared;
        // rig.loop names no loop in this never-prepared engine, yet the result is invalidState,
        // not invalidVoiceId. The state is therefore checked first.
        EXPECT_EQ (c.set (unprepared, rig.loop), EngineStatus::invalidState) << c.name;
    }
}

TEST (LoopEngineParameters, LowpassCutoffFollowsTheEngineRate)
{
    LoopEngine engine;
    // Prepared at 32 kHz. The default rig runs at 48 kHz, where the same 30 kHz request stops at
    // 18000 Hz.
    ASSERT_EQ (engine.prepare ({ 32000.0, 4, 256 }), EngineStatus::ok);
    // 32000 frames, one second at this rate. The test keeps the buffers; the loop only points at
    // them.
    std::vector<double> left (32000), right (32000);
    NewLoopDescriptor d;
    d.left = left.data();
    d.right = right.data();
    d.capacityFrames = 32000;
    d.loopLengthSeconds = 0.5;
    const auto loop = engine.createLoop (d).handle;
    ASSERT_EQ (engine.setPostLowpassHz (loop, 30000.0), EngineStatus::ok);

    std::vector<double> in (256), out (256);
    // One block passes the queued cutoff to the voice. Both inputs and both outputs share one
    // buffer each.
    engine.process ({ in.data(), in.data(), out.data(), out.data(), 256 });
    // 14400 is 0.45 × 32000, lower than the 18000 cap that holds at 48 kHz.
    EXPECT_EQ (engine.getVoice (loop.index)->getPostFilters().getLowpassHz(), 14400.0);
}

TEST (LoopEngineParameters, RateOfHalfRateAudioRampsToHalfTheRequest)
{
    ParameterRig rig;
    std::vector<double> audio (24000, 0.1);
    // Audio at 24 kHz in a 48 kHz engine: the loop's frames play at a ratio of 0.5.
    ASSERT_EQ (rig.engine->loadLoopAudio (rig.loop, { audio.data(), audio.data(), 24000, 24000.0 }), EngineStatus::ok);
    ASSERT_EQ (rig.engine->setPlaybackRate (rig.loop, 6.0), EngineStatus::ok);
    const auto& voice = rig.voice();
    // The requested rate is clamped to 4 regardless of the audio's rate.
    EXPECT_EQ (voice.playbackRate(), 4.0);
    // The ramp target is scaled by the source ratio: 4.0 × 24000 / 48000 = 2.0.
    EXPECT_EQ (voice.getRateRamp().target, 2.0);
}

TEST (LoopEngineParameters, LoopToLoopChecksDestinationThenSourceAndRefusesItself)
{
    ParameterRig rig;
    const auto other = rig.create (48000, 0.5).handle;
    // No loop in this rig carries this index and generation.
    const VoiceHandle stale { 9, 4 };

    // A loop routed into itself is refused as an argument, even though both handles are valid.
    EXPECT_EQ (rig.engine->setLoopToLoopInput (rig.loop, rig.loop, 1.0, 1.0), EngineStatus::invalidArgument);
    EXPECT_EQ (rig.engine->setLoopToLoopInput (stale, rig.loop, 1.0, 1.0), EngineStatus::invalidVoiceId);
    EXPECT_EQ (rig.engine->setLoopToLoopInput (rig.loop, stale, 1.0, 1.0), EngineStatus::invalidVoiceId);
    // Levels of 0.5 and 2.0 are accepted: the level values are not what gets refused.
    EXPECT_EQ (rig.engine->setLoopToLoopInput (rig.loop, other, 0.5, 2.0), EngineStatus::ok);
}

TEST (LoopEngineParameters, RecordLengthZeroIsRefused)
{
    ParameterRig rig;
    // Zero is refused as an argument when the handle is valid.
    EXPECT_EQ (rig.engine->setRecordLengthFrames (rig.loop, 0), EngineStatus::invalidArgument);
    // With a bad handle and a zero length, the handle error wins, so the handle is checked before
    // the length.
    EXPECT_EQ (rig.engine->setRecordLengthFrames ({ 9, 9 }, 0), EngineStatus::invalidVoiceId);
}

TEST (LoopEnginePatch, PresentFieldsOnlyAndTheHandleTestedPerField)
{
    ParameterRig rig;
    // Both levels are set first so the patch can be seen leaving the right one untouched.
    ASSERT_EQ (rig.engine->setLiveInputLevels (rig.loop, 0.2, 0.7), EngineStatus::ok);

    LoopVoicePatch leftOnly;
    leftOnly.liveInputLevelLeft = 0.9;
    ASSERT_EQ (rig.engine->applyLoopPatch (rig.loop, leftOnly), EngineStatus::ok);
    // The routing answers straight away, without a block.
    const auto live = rig.engine->getRouting()->getLiveInputLevels (rig.loop.index);
    EXPECT_EQ (live.left, 0.9);
    EXPECT_EQ (live.right, 0.7);

    LoopVoicePatch full;
    full.inputWriteGain = 0.5;
    // The full patch also carries an input gain, pan, volume and tape stop mode, though not all of
    // them are asserted after it.
    full.pan = PanSetting { 0.25, 0.0 };
    full.volumeDb = VolumeSetting { -6.0, 0.0 };
    NoteSettings notes;
    notes.noteFollowsHead = 7;
    // Both note fields are out of range: 7 ends up as 0 and 30 s is cut to 20 s.
    notes.attackSeconds = 30.0;
    full.noteSettings = notes;
    full.tapeStopMode = 9;
    // Out-of-range fields are bounded rather than refused, so the whole patch still returns ok.
    ASSERT_EQ (rig.engine->applyLoopPatch (rig.loop, full), EngineStatus::ok);
    const auto& voice = rig.voice();
    EXPECT_EQ (voice.panTarget(), 0.25);
    EXPECT_EQ (voice.volumeTarget(), dbToGain (-6.0));
    EXPECT_EQ (voice.getNoteSettings().noteFollowsHead, 0);
    EXPECT_EQ (voice.getNoteSettings().attackSeconds, 20.0);

    const VoiceHandle stale { rig.loop.index, rig.loop.generation + 1 };
    // An empty patch touches no field, so the stale handle is never tested and the result is ok.
    EXPECT_EQ (rig.engine->applyLoopPatch (stale, {}), EngineStatus::ok);
    EXPECT_EQ (rig.engine->applyLoopPatch (stale, leftOnly), EngineStatus::invalidVoiceId);
    LoopVoicePatch tapeOnly;
    tapeOnly.tapeStopMode = 1;
    // The tape field tests the handle on its own, just as the live-level field does.
    EXPECT_EQ (rig.engine->applyLoopPatch (stale, tapeOnly), EngineStatus::invalidVoiceId);
    LoopEngine unprepared;
    // The same per-field rule applies to state: an empty patch passes on an unprepared engine,
    // while a tape field reports invalidState.
    EXPECT_EQ (unprepared.applyLoopPatch (rig.loop, {}), EngineStatus::ok);
    EXPECT_EQ (unprepared.applyLoopPatch (rig.loop, tapeOnly), EngineStatus::invalidState);
}

// Unlike the per-loop setters, these refuse NaN outright, though they still clamp finite values.
TEST (LoopEngineReverb, SettersClampRefuseNaNAndRampOverATenthOfASecond)
{
    using Setter = EngineStatus (LoopEngine::*) (double) noexcept;
    const struct
    {
        // Member-function pointers let each row name its value setter and ramp setter, which are
        // called through engine.*set.
        Setter set;
        Setter setRamp;
        MasterBus::Parameter parameter;
        // in lies outside the accepted range; stored is the bound it is clamped to.
        double in, stored;
    } cases[] = {
        { &LoopEngine::setReverbShimmerPercent, &LoopEngine::setReverbShimmerRampSeconds, MasterBus::Parameter::shimmerPercent, 250.0, 200.0 },
        { &LoopEngine::setReverbDampingHz, &LoopEngine::setReverbDampingRampSeconds, MasterBus::Parameter::dampingHz, 5.0, 10.0 },
        { &LoopEngine::setReverbModFrequencyHz, &LoopEngine::setReverbModFrequencyRampSeconds, MasterBus::Parameter::modFrequencyHz, 0.0, 0.01 },
        { &LoopEngine::setReverbPredelayMs, &LoopEngine::setReverbPredelayRampSeconds, MasterBus::Parameter::predelayMs, 400.0, 300.0 },
        { &LoopEngine::setReverbInputAmountPercent, &LoopEngine::setReverbInputAmountRampSeconds, MasterBus::Parameter::inputAmountPercent, -5.0, 0.0 },
        { &LoopEngine::setReverbInputLowpassHz, &LoopEngine::setReverbInputLowpassRampSeconds, MasterBus::Parameter::inputLowpassHz, 30000.0, 20000.0 },
        { &LoopEngine::setReverbInputHighpassHz, &LoopEngine::setReverbInputHighpassRampSeconds, MasterBus::Parameter::inputHighpassHz, 0.5, 1.0 },
        { &LoopEngine::setReverbModDepthMs, &LoopEngine::setReverbModDepthRampSeconds, MasterBus::Parameter::modDepthMs, 11.0, 10.0 },
    };

    for (const auto& c : cases)
    {
        EngineRig rig;
        LoopEngine& engine = *rig.engine;
        EXPECT_EQ ((engine.*c.set) (nan), EngineStatus::invalidArgument);
        EXPECT_EQ ((engine.*c.setRamp) (nan), EngineStatus::invalidArgument);
        // A ramp time has to be finite and not negative.
        EXPECT_EQ ((engine.*c.setRamp) (-1.0), EngineStatus::invalidArgument);
        EXPECT_EQ ((engine.*c.setRamp) (inf), EngineStatus::invalidArgument);
        // Here the value setter's own ramp time is never set, so the rig's default applies.
        ASSERT_EQ ((engine.*c.set) (c.in), EngineStatus::ok);

        ASSERT_EQ (rig.render (64), EngineStatus::ok);
        // A reference, so it shows the ramp's live values across the later renders.
        const auto& ramp = engine.getMasterBus().getParameter (c.parameter);
        EXPECT_EQ (ramp.target, c.stored);
        // 4800 frames is 0.1 s at the rig's 48 kHz.
        EXPECT_EQ (ramp.rampFrames, 4800u);
        // After 64 of the 4800 frames the ramp is still under way.
        EXPECT_NE (ramp.current, c.stored);
        // 64 + 4736 = 4800 frames, the exact ramp length, after which current equals the target.
        ASSERT_EQ (rig.renderFrames (4800 - 64), EngineStatus::ok);
        EXPECT_EQ (ramp.current, c.stored);

        LoopEngine unprepared;
        // Both the value and the ramp setters check state: an unprepared engine reports
        // invalidState.
        EXPECT_EQ ((unprepared.*c.set) (c.in), EngineStatus::invalidState);
        EXPECT_EQ ((unprepared.*c.setRamp) (0.2), EngineStatus::invalidState);
    }
}

} // namespace
} // namespace kelo
