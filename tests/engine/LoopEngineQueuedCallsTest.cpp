// Several calls between two blocks: transport calls compose in call order
// (and the flag queries answer with what they will produce), and gains and
// ramp times take effect in the order they were set.

#include "EngineRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kelo
{
namespace
{
using test::EngineRig;

enum class Call
{
    togglePlay,
    toggleRecord,
    play,
    stop,
    playAndRecord,
    stopRecording,
    playbackOn,
    playbackOff,
};

EngineStatus issue (LoopEngine& engine, VoiceHandle loop, Call call)
{
    switch (call)
    {
        case Call::playbackOn: return engine.setPlaybackEnabled (loop, true);
        case Call::playbackOff: return engine.setPlaybackEnabled (loop, false);
        default: return engine.recordCommand (loop, static_cast<uint8_t> (call));
    }
}

enum Start
{
    stopped,
    playing,
    playingAndRecording,
    recordingParked, // recording requested, playback off
    startCount
};

const char* startName (int s)
{
    static const char* names[] = { "stopped", "playing", "playing and recording", "recording, parked" };
    return names[s];
}

struct Flags
{
    bool playing, recording;
};

// The record-command table applied call after call, worked out by hand:
// the state after the calls from each starting state.
struct Sequence
{
    const char* name;
    std::vector<Call> calls;
    Flags after[startCount];
};

const std::vector<Sequence>& sequences()
{
    constexpr Flags off { false, false }, play { true, false }, both { true, true }, parked { false, true };
    static const std::vector<Sequence> table = {
        { "two togglePlay", { Call::togglePlay, Call::togglePlay }, { off, play, off, play } },
        { "three togglePlay", { Call::togglePlay, Call::togglePlay, Call::togglePlay }, { play, off, play, off } },
        { "two toggleRecord", { Call::toggleRecord, Call::toggleRecord }, { play, play, both, play } },
        { "togglePlay then stop", { Call::togglePlay, Call::stop }, { off, off, off, parked } },
        { "toggleRecord then togglePlay", { Call::toggleRecord, Call::togglePlay }, { play, play, off, play } },
        { "play then stop", { Call::play, Call::stop }, { off, off, parked, parked } },
        { "stop then togglePlay", { Call::stop, Call::togglePlay }, { play, play, both, both } },
        { "playAndRecord then toggleRecord", { Call::playAndRecord, Call::toggleRecord }, { play, play, play, play } },
        { "stopRecording then toggleRecord", { Call::stopRecording, Call::toggleRecord }, { both, both, both, both } },
        { "playback on then toggleRecord", { Call::playbackOn, Call::toggleRecord }, { both, both, play, play } },
        { "playback off then togglePlay", { Call::playbackOff, Call::togglePlay }, { play, play, both, both } },
    };
    return table;
}

VoiceHandle loopIn (EngineRig& rig, int start)
{
    const auto loop = rig.create (48000, 0.5).handle;
    if (start == playing || start == playingAndRecording)
        rig.engine->setPlaybackEnabled (loop, true);
    if (start == playingAndRecording || start == recordingParked)
        rig.engine->recordCommand (loop, static_cast<uint8_t> (RecordCommandKind::playAndRecord));
    rig.render (256);
    if (start == recordingParked)
    {
        rig.engine->setPlaybackEnabled (loop, false);
        rig.render (256);
    }
    return loop;
}

void expectFlags (LoopEngine& engine, VoiceHandle loop, Flags expected, const std::string& where)
{
    const auto s = engine.getLoopStatus (loop);
    EXPECT_EQ (s.isPlaying != 0, expected.playing) << where;
    EXPECT_EQ (s.isRecording != 0, expected.recording) << where;
    EXPECT_EQ (engine.isRecording (loop).flag != 0, expected.recording) << where;
}

// From each starting state, the calls made between two blocks (by the
// thread that runs the blocks, or by another one) leave the loop as the
// table applied in call order says: the queries say so at once, and the
// blocks after them agree.
TEST (LoopEngineQueuedCalls, TransportCallsBetweenTwoBlocksComposeInCallOrder)
{
    const struct
    {
        const char* name;
        std::function<void (const std::function<void()>&)> run;
    } callers[] = {
        { "same thread", [] (const std::function<void()>& calls) { calls(); } },
        { "second thread", [] (const std::function<void()>& calls) { std::thread (calls).join(); } },
    };

    for (const auto& caller : callers)
    {
        for (const auto& sequence : sequences())
        {
            for (int start = 0; start < startCount; ++start)
            {
                const std::string where = std::string (sequence.name) + " from " + startName (start) + ", " + caller.name;
                EngineRig rig (2, 256);
                const auto loop = loopIn (rig, start);

                caller.run ([&]
                {
                    for (const Call call : sequence.calls)
                        EXPECT_EQ (issue (*rig.engine, loop, call), EngineStatus::ok) << where;
                });

                expectFlags (*rig.engine, loop, sequence.after[start], where + ", before the block");
                ASSERT_EQ (rig.render (256), EngineStatus::ok);
                expectFlags (*rig.engine, loop, sequence.after[start], where + ", after the block");
                ASSERT_EQ (rig.render (256), EngineStatus::ok);
                expectFlags (*rig.engine, loop, sequence.after[start], where + ", a block later");

                const auto* voice = rig.engine->getVoice (loop.index);
                EXPECT_EQ (voice->getHeads().isRequested(), sequence.after[start].playing) << where;
            }
        }
    }
}

// Queued calls that other threads make at the same time are each applied
// once: an even number of toggles from two threads leaves the loop as it was.
TEST (LoopEngineQueuedCalls, TogglesFromTwoThreadsAtOnceAreEachAppliedOnce)
{
    EngineRig rig (2, 256);
    const auto loop = loopIn (rig, playing);

    for (int round = 0; round < 20; ++round)
    {
        const auto toggle = [&]
        {
            for (int k = 0; k < 10; ++k)
                EXPECT_EQ (rig.engine->recordCommand (loop, static_cast<uint8_t> (RecordCommandKind::togglePlay)), EngineStatus::ok);
        };
        std::thread a (toggle), b (toggle);
        a.join();
        b.join();
        ASSERT_EQ (rig.render (256), EngineStatus::ok);
        expectFlags (*rig.engine, loop, { true, false }, "round " + std::to_string (round));
    }
}

double firstOfLastBlock (const EngineRig& rig) { return rig.outLeft[rig.outLeft.size() - 256]; }

// A ramp time set after a value leaves that value's change as it was made;
// one set before it ramps it. The engine's gains, the master bus and a
// loop's own gains alike; every ramp starts immediate (0 s).
TEST (LoopEngineQueuedCalls, GainsAndRampTimesTakeEffectInCallOrder)
{
    using Engine = LoopEngine;
    const auto damping = [] (Engine& e) { return e.getMasterBus().getParameter (MasterBus::Parameter::dampingHz).current; };
    const auto volume = [] (Engine& e, VoiceHandle h) { return std::pow (10.0, e.getLoopStatus (h).volumeDbCurrent / 20.0); };

    const struct
    {
        const char* name;
        std::function<void (Engine&, VoiceHandle)> calls;
        std::function<bool (EngineRig&, VoiceHandle)> holds;
    } cases[] = {
        { "dry gain, then its ramp time: jumps",
          [] (Engine& e, VoiceHandle) { e.setDryDb (0.0); e.setDryRampSeconds (1.0); },
          [] (EngineRig& r, VoiceHandle) { return firstOfLastBlock (r) == 1.0; } },
        { "dry ramp time, then the gain: ramps",
          [] (Engine& e, VoiceHandle) { e.setDryRampSeconds (1.0); e.setDryDb (0.0); },
          [] (EngineRig& r, VoiceHandle) { return firstOfLastBlock (r) > 0.0 && firstOfLastBlock (r) < 0.01; } },
        { "reverb damping, then its ramp time: jumps",
          [] (Engine& e, VoiceHandle) { e.setReverbDampingHz (1000.0); e.setReverbDampingRampSeconds (1.0); },
          [damping] (EngineRig& r, VoiceHandle) { return damping (*r.engine) == 1000.0; } },
        { "reverb ramp time, then the damping: ramps",
          [] (Engine& e, VoiceHandle) { e.setReverbDampingRampSeconds (1.0); e.setReverbDampingHz (1000.0); },
          [damping] (EngineRig& r, VoiceHandle) { return damping (*r.engine) > 1000.0; } },
        { "loop volume jumps, then ramps from there",
          [] (Engine& e, VoiceHandle h) { e.setVolumeGain (h, 0.25); e.setVolumeDb (h, 0.0, 1.0); },
          [volume] (EngineRig& r, VoiceHandle h) { const double v = volume (*r.engine, h); return v > 0.25 && v < 0.26; } },
    };

    for (const auto& c : cases)
    {
        EngineRig rig (2, 256);
        const auto loop = rig.create (48000, 0.5).handle;
        rig.engine->setReverbDampingRampSeconds (0.0);
        ASSERT_EQ (rig.render (256), EngineStatus::ok);

        c.calls (*rig.engine, loop);
        ASSERT_EQ (rig.render (256, std::vector<double> (256, 1.0)), EngineStatus::ok);
        EXPECT_TRUE (c.holds (rig, loop)) << c.name;
    }
}

} // namespace
} // namespace kelo
