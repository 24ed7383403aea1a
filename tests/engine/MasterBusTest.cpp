#include "BusSends.h"
#include "IdleGate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kelo
{
namespace
{
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------- idle gate

TEST (IdleGate, TimeoutAndFadeFollowTheRate)
{
    const struct
    {
        double rate;
        uint64_t timeout;
        uint32_t fade;
    } cases[] = {
        { 48000.0, 48000, 2400 },
        { 44100.0, 44100, 2205 },
        { 10.0, 10, 1 }, // half a frame of fade: the gate jumps
        { 0.0, 48000, 2400 },
        { nan, 48000, 2400 },
        { inf, 48000, 2400 },
    };

    for (const auto& c : cases)
    {
        IdleGate gate;
        gate.prepare (c.rate);
        EXPECT_EQ (gate.getIdleTimeoutFrames(), c.timeout) << c.rate;
        EXPECT_EQ (gate.getFadeFrames(), c.fade) << c.rate;
        EXPECT_TRUE (gate.isAsleep()) << c.rate;
    }
}

// Runs one block through the gate and returns the gain of each frame.
std::vector<double> gateBlock (IdleGate& gate, bool busActive, uint32_t frames)
{
    gate.beginBlock (busActive, frames);
    std::vector<double> gains (frames);
    for (auto& g : gains)
        g = gate.next();
    gate.endBlock();
    return gains;
}

TEST (IdleGate, FadesInOverFiftyMillisecondsWhileSendsKeepComing)
{
    IdleGate gate;
    gate.prepare (48000.0);

    // Blocks of 256 with a send in each: the fade is linear over 2400 frames
    // and is not restarted by every block's send.
    std::vector<double> gains;
    for (int b = 0; b < 12; ++b)
    {
        const auto block = gateBlock (gate, true, 256);
        gains.insert (gains.end(), block.begin(), block.end());
    }

    EXPECT_TRUE (gate.isRunning());
    EXPECT_NEAR (gains[0], 1.0 / 2400.0, 1e-12);
    EXPECT_NEAR (gains[1199], 0.5, 1e-12);
    EXPECT_NEAR (gains[2398], 2399.0 / 2400.0, 1e-12);
    EXPECT_EQ (gains[2399], 1.0);
    EXPECT_EQ (gains.back(), 1.0);
}

TEST (IdleGate, ClosesOneSecondAfterTheLastSendThenSleeps)
{
    IdleGate gate;
    gate.prepare (48000.0);
    gateBlock (gate, true, 100);
    gateBlock (gate, true, 2400); // fully open

    // 479 silent blocks of 100 frames: 47900 idle frames, still open.
    for (int b = 0; b < 479; ++b)
        EXPECT_EQ (gateBlock (gate, false, 100).back(), 1.0) << "block " << b;
    EXPECT_EQ (gate.getIdleFrames(), 47900u);
    EXPECT_EQ (gate.targetGain(), 1.0);

    // The block that reaches 48000 idle frames starts the fade-out.
    auto block = gateBlock (gate, false, 100);
    EXPECT_EQ (gate.targetGain(), 0.0);
    EXPECT_NEAR (block[0], 2399.0 / 2400.0, 1e-12);
    EXPECT_TRUE (gate.isRunning());

    // 2400 frames in all bring it to 0 and stop the return.
    for (int b = 0; b < 22; ++b)
    {
        gateBlock (gate, false, 100);
        EXPECT_FALSE (gate.isAsleep()) << "block " << b;
    }
    gate.beginBlock (false, 100);
    for (int i = 0; i < 99; ++i)
        EXPECT_GT (gate.next(), 0.0);
    EXPECT_EQ (gate.next(), 0.0);
    EXPECT_TRUE (gate.endBlock());
    EXPECT_FALSE (gate.isRunning());

    gate.beginBlock (false, 100);
    EXPECT_TRUE (gate.isAsleep());
}

TEST (IdleGate, ASendDuringTheFadeOutTurnsItAround)
{
    IdleGate gate;
    gate.prepare (48000.0);
    gateBlock (gate, true, 2400);
    gateBlock (gate, false, 47900);
    gateBlock (gate, false, 100); // times out: 100 frames of fade-out
    gateBlock (gate, false, 1100); // halfway out
    EXPECT_NEAR (gate.gain(), 0.5, 1e-12);

    const auto block = gateBlock (gate, true, 1200);
    EXPECT_EQ (gate.getIdleFrames(), 0u);
    EXPECT_EQ (gate.targetGain(), 1.0);
    // From the present gain toward 1 over a full fade length.
    EXPECT_NEAR (block[0], 0.5 + 0.5 / 2400.0, 1e-12);
    EXPECT_NEAR (block.back(), 0.75, 1e-12);
}

TEST (IdleGate, ResetClosesAtOnce)
{
    IdleGate gate;
    gate.prepare (48000.0);
    gateBlock (gate, true, 3000);
    gate.reset();
    EXPECT_EQ (gate.gain(), 0.0);
    EXPECT_FALSE (gate.isRunning());
    EXPECT_TRUE (gate.isAsleep());
}

// ---------------------------------------------------------------- send levels

TEST (BusSends, LevelsAreLimitedAndBadArgumentsRefused)
{
    BusSends sends;
    sends.prepare (4);

    const struct
    {
        int send;
        uint32_t slot;
        double level;
        EngineStatus status;
        double stored;
    } cases[] = {
        { 0, 0, 0.5, EngineStatus::ok, 0.5 },
        { 0, 1, 1.7, EngineStatus::ok, 1.0 },
        { 1, 2, -0.3, EngineStatus::ok, 0.0 },
        { 2, 3, inf, EngineStatus::ok, 1.0 },
        { 2, 3, -inf, EngineStatus::ok, 0.0 },
        { 0, 0, nan, EngineStatus::invalidArgument, 0.5 },
        { 0, 4, 0.5, EngineStatus::invalidVoiceId, 0.0 },
        { 3, 0, 0.5, EngineStatus::invalidArgument, 0.0 },
        { -1, 0, 0.5, EngineStatus::invalidArgument, 0.0 },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (sends.setLevel (c.send, c.slot, c.level), c.status) << c.send << "/" << c.slot << " " << c.level;
        if (c.send >= 0 && c.send < BusSends::numSends && c.slot < 4)
        {
            EXPECT_EQ (sends.ramp (c.send, c.slot).current, c.stored) << c.send << "/" << c.slot << " " << c.level;
        }
    }
}

TEST (BusSends, HalfSendOfConstantOneGivesHalfOnBothChannels)
{
    BusSends sends;
    sends.prepare (2);
    ASSERT_EQ (sends.setLevel (0, 1, 0.5), EngineStatus::ok);

    const std::vector<double> ones (64, 1.0);
    std::vector<double> busLeft (64, 0.0), busRight (64, 0.0);
    EXPECT_TRUE (sends.mixReverbSend (1, ones.data(), ones.data(), busLeft.data(), busRight.data(), 64));
    EXPECT_EQ (busLeft, std::vector<double> (64, 0.5));
    EXPECT_EQ (busRight, std::vector<double> (64, 0.5));

    // Level 0 adds nothing and does not count as a send; a non-zero level
    // on digital silence does.
    const std::vector<double> silence (64, 0.0);
    EXPECT_FALSE (sends.mixReverbSend (0, ones.data(), ones.data(), busLeft.data(), busRight.data(), 64));
    EXPECT_TRUE (sends.mixReverbSend (1, silence.data(), silence.data(), busLeft.data(), busRight.data(), 64));
    EXPECT_EQ (busLeft, std::vector<double> (64, 0.5));
}

TEST (BusSends, RampsPerFrameWhenMixedAndPerBlockOtherwise)
{
    BusSends sends;
    sends.prepare (2);
    ASSERT_EQ (sends.setRampSeconds (0.01, 48000.0), EngineStatus::ok);
    EXPECT_EQ (sends.getRampFrames(), 480u);
    ASSERT_EQ (sends.setLevel (0, 0, 1.0), EngineStatus::ok);
    ASSERT_EQ (sends.setLevel (1, 0, 1.0), EngineStatus::ok);

    const std::vector<double> ones (256, 1.0);
    std::vector<double> busLeft (256, 0.0), busRight (256, 0.0);
    sends.mixReverbSend (0, ones.data(), ones.data(), busLeft.data(), busRight.data(), 256);
    EXPECT_NEAR (busLeft[0], 1.0 / 480.0, 1e-12);
    EXPECT_NEAR (busLeft[255], 256.0 / 480.0, 1e-12);

    advanceRamp (sends.ramp (1, 0), 256);
    EXPECT_NEAR (sends.ramp (1, 0).current, 256.0 / 480.0, 1e-12);
    // The next block passes the ramp's end: the level lands on its target.
    advanceRamp (sends.ramp (1, 0), 256);
    EXPECT_EQ (sends.ramp (1, 0).current, 1.0);
    EXPECT_EQ (sends.ramp (1, 0).progress, 480u);

    std::fill (busLeft.begin(), busLeft.end(), 0.0);
    sends.mixReverbSend (0, ones.data(), ones.data(), busLeft.data(), busRight.data(), 256);
    EXPECT_NEAR (busLeft[222], 479.0 / 480.0, 1e-12);
    EXPECT_EQ (busLeft[223], 1.0);
    EXPECT_EQ (busLeft[255], 1.0);
}

TEST (BusSends, RampTimesAndTheirRestart)
{
    BusSends sends;
    sends.prepare (1);
    ASSERT_EQ (sends.setLevel (0, 0, 1.0), EngineStatus::ok);
    EXPECT_EQ (sends.ramp (0, 0).current, 1.0); // no ramp time yet: immediate
    ASSERT_EQ (sends.setLevel (0, 0, 0.0), EngineStatus::ok);

    // A new ramp time restarts a pending change from the present level.
    ASSERT_EQ (sends.setRampSeconds (0.001, 48000.0), EngineStatus::ok);
    ASSERT_EQ (sends.setLevel (2, 0, 0.8), EngineStatus::ok);
    EXPECT_EQ (sends.ramp (2, 0).current, 0.0);
    EXPECT_NEAR (sends.ramp (2, 0).step, 0.8 / 48.0, 1e-15);

    for (const double bad : { nan, inf, -inf })
    {
        EXPECT_EQ (sends.setRampSeconds (bad, 48000.0), EngineStatus::invalidArgument) << bad;
        EXPECT_EQ (sends.getRampFrames(), 48u) << bad;
    }

    // Negative counts as 0: changes apply at once, the pending one too.
    ASSERT_EQ (sends.setRampSeconds (-1.0, 48000.0), EngineStatus::ok);
    EXPECT_EQ (sends.getRampSeconds(), 0.0);
    EXPECT_EQ (sends.getRampFrames(), 1u);
    EXPECT_EQ (sends.ramp (2, 0).current, 0.8);
}
} // namespace
} // namespace kelo
