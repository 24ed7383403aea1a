/*
 * Unit tests for the reverb return path. IdleGate fades the return in and out according to send
 * activity, BusSends holds ramped send levels per send and slot and mixes them onto a send bus,
 * and MasterBus combines both with the reverb and the shimmer. The helpers gateBlock and runBlock
 * drive the call order each block needs: beginBlock, then per-frame next() or one addLoopSend per
 * slot, then endBlock() or process(). The tests check rate-derived frame counts, clamping and
 * refusals reported through EngineStatus, ramp timing traced frame by frame, skipping once the
 * return has faded out, and that processing allocates nothing.
 */
#include "BusSends.h"
#include "IdleGate.h"
#include "MasterBus.h"

#include "AllocationCounter.h"
#include "TestSignals.h"
#include "TestNumbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <utility>
#include <vector>

namespace kelo
{
namespace
{
using test::nan;
using test::inf;

// ---------------------------------------------------------------- idle gate

TEST (IdleGate, TimeoutAndFadeFollowTheRate)
{
    // Each row gives a rate and its expected timeout (one second of frames) and fade (50 ms of
    // frames). Rates of 0, NaN and inf fall back to the 48 kHz values. At 10 Hz the fade is 0.5
    // frame, which is expected as 1.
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
        // A fresh gate for each row, so no state carries over from the row before; a gate is
        // asleep right after prepare.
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
    // The per-block order: beginBlock with the activity flag, exactly `frames` calls to next(),
    // then endBlock. endBlock's result is dropped here; the test further down shows it returns
    // true on the block where the fade-out reaches 0.
    gate.beginBlock (busActive, frames);
    std::vector<double> gains (frames);
    for (auto& g : gains)
        g = gate.next();
    gate.endBlock();
    return gains;
}

// Frame i of the fade-in has gain (i + 1) / 2400, so frame 1199 gives 1200 / 2400 = 0.5 and frame
// 2399 gives exactly 1. The 12 blocks cover 3072 frames, so the last 672 frames stay at 1.
TEST (IdleGate, FadesInOverFiftyMillisecondsWhileSendsKeepComing)
{
    IdleGate gate;
    gate.prepare (48000.0);

    // Blocks of 256 with a send in each: the fade is linear over 2400 frames
    // and is not restarted by every block's send.
    std::vector<double> gains;
    // If each block's send restarted the fade, the gain would fall back at every 256-frame
    // boundary and the samples checked below would not line up.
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
    // 100 + 2400 frames of sends: the 2400-frame fade has completed, and the idle count stays at 0
    // while sends arrive.
    gateBlock (gate, true, 100);
    gateBlock (gate, true, 2400); // fully open

    // 479 silent blocks of 100 frames: 47900 idle frames, still open.
    for (int b = 0; b < 479; ++b)
        EXPECT_EQ (gateBlock (gate, false, 100).back(), 1.0) << "block " << b;
    // 479 × 100 = 47900 idle frames, 100 short of the 48000-frame timeout.
    EXPECT_EQ (gate.getIdleFrames(), 47900u);
    EXPECT_EQ (gate.targetGain(), 1.0);

    // The block that reaches 48000 idle frames starts the fade-out.
    auto block = gateBlock (gate, false, 100);
    // This block takes the idle count to 48000. The target turns to 0 before the block's frames
    // run, so its first frame already steps down to 1 − 1/2400.
    EXPECT_EQ (gate.targetGain(), 0.0);
    EXPECT_NEAR (block[0], 2399.0 / 2400.0, 1e-12);
    EXPECT_TRUE (gate.isRunning());

    // 2400 frames in all bring it to 0 and stop the return.
    for (int b = 0; b < 22; ++b)
    {
        // 100 frames of fade so far, plus 22 × 100 = 2300 after this loop, leaving 100 frames
        // until the gain reaches 0.
        gateBlock (gate, false, 100);
        EXPECT_FALSE (gate.isAsleep()) << "block " << b;
    }
    gate.beginBlock (false, 100);
    for (int i = 0; i < 99; ++i)
        EXPECT_GT (gate.next(), 0.0);
    // Frame 2400 of the fade-out lands exactly on 0; the 99 frames before it are still above 0.
    EXPECT_EQ (gate.next(), 0.0);
    // endBlock reports that the fade-out finished, and the gate stops running.
    EXPECT_TRUE (gate.endBlock());
    EXPECT_FALSE (gate.isRunning());

    gate.beginBlock (false, 100);
    // With no send, the next block finds the gate asleep.
    EXPECT_TRUE (gate.isAsleep());
}

TEST (IdleGate, ASendDuringTheFadeOutTurnsItAround)
{
    IdleGate gate;
    gate.prepare (48000.0);
    gateBlock (gate, true, 2400);
    // 47900 idle frames bring the gate to 100 frames short of the timeout.
    gateBlock (gate, false, 47900);
    // This block reaches 48000 idle frames, so all 100 of its frames fade: the gain ends at 2300 /
    // 2400.
    gateBlock (gate, false, 100); // times out: 100 frames of fade-out
    // 1100 more frames give 1200 frames of fade-out: 1 − 1200/2400 = 0.5.
    gateBlock (gate, false, 1100); // halfway out
    EXPECT_NEAR (gate.gain(), 0.5, 1e-12);

    // A send resets the idle count and turns the target back to 1.
    const auto block = gateBlock (gate, true, 1200);
    EXPECT_EQ (gate.getIdleFrames(), 0u);
    EXPECT_EQ (gate.targetGain(), 1.0);
    // From the present gain toward 1 over a full fade length.
    EXPECT_NEAR (block[0], 0.5 + 0.5 / 2400.0, 1e-12);
    // The step is (1 − 0.5) / 2400 per frame, so 1200 frames add 0.25: 0.5 + 0.25 = 0.75.
    EXPECT_NEAR (block.back(), 0.75, 1e-12);
}

TEST (IdleGate, ResetClosesAtOnce)
{
    IdleGate gate;
    gate.prepare (48000.0);
    gateBlock (gate, true, 3000);
    // 3000 frames of sends had opened the gate fully; reset drops it to 0 with no fade.
    gate.reset();
    EXPECT_EQ (gate.gain(), 0.0);
    EXPECT_FALSE (gate.isRunning());
    EXPECT_TRUE (gate.isAsleep());
}

// ---------------------------------------------------------------- send levels

TEST (BusSends, LevelsAreLimitedAndBadArgumentsRefused)
{
    BusSends sends;
    // Four slots, so slot 4 is out of range. Send 3 is refused while send 2 is accepted, so only
    // sends 0 to 2 are valid.
    sends.prepare (4);

    // Rows run in order on the same object. Levels are clamped to [0, 1]: 1.7 gives 1, −0.3 gives
    // 0, and ±inf give 1 and 0. NaN is refused and leaves the 0.5 set two rows earlier. With no
    // ramp time set, current takes the target at once.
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
        // The stored value is checked only for rows whose indices are valid.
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
    // Send 0 of slot 1 is set to 0.5, and the first argument of mixReverbSend is the slot.
    ASSERT_EQ (sends.setLevel (0, 1, 0.5), EngineStatus::ok);

    const std::vector<double> ones (64, 1.0);
    std::vector<double> busLeft (64, 0.0), busRight (64, 0.0);
    // The call returns true because the slot's level is non-zero. It adds onto the bus buffers: 0
    // + 1 × 0.5 = 0.5 on both channels.
    EXPECT_TRUE (sends.mixReverbSend (1, ones.data(), ones.data(), busLeft.data(), busRight.data(), 64));
    EXPECT_EQ (busLeft, std::vector<double> (64, 0.5));
    EXPECT_EQ (busRight, std::vector<double> (64, 0.5));

    // Level 0 adds nothing and does not count as a send; a non-zero level
    // on digital silence does.
    const std::vector<double> silence (64, 0.0);
    // Slot 0 is still at level 0, so it reports no send and the bus keeps 0.5.
    EXPECT_FALSE (sends.mixReverbSend (0, ones.data(), ones.data(), busLeft.data(), busRight.data(), 64));
    // A non-zero level on silence counts as a send but adds 0, so the bus still holds 0.5.
    EXPECT_TRUE (sends.mixReverbSend (1, silence.data(), silence.data(), busLeft.data(), busRight.data(), 64));
    EXPECT_EQ (busLeft, std::vector<double> (64, 0.5));
}

TEST (BusSends, RampsPerFrameWhenMixedAndPerBlockOtherwise)
{
    BusSends sends;
    sends.prepare (2);
    // 0.01 s × 48000 = 480 ramp frames.
    ASSERT_EQ (sends.setRampSeconds (0.01, 48000.0), EngineStatus::ok);
    EXPECT_EQ (sends.getRampFrames(), 480u);
    // With a ramp time set, the level moves from 0 toward 1 by 1/480 per frame.
    ASSERT_EQ (sends.setLevel (0, 0, 1.0), EngineStatus::ok);
    ASSERT_EQ (sends.setLevel (1, 0, 1.0), EngineStatus::ok);

    const std::vector<double> ones (256, 1.0);
    std::vector<double> busLeft (256, 0.0), busRight (256, 0.0);
    // The ramp is advanced before each frame is mixed, so frame 0 already gets 1/480 and frame 255
    // gets 256/480.
    sends.mixReverbSend (0, ones.data(), ones.data(), busLeft.data(), busRight.data(), 256);
    EXPECT_NEAR (busLeft[0], 1.0 / 480.0, 1e-12);
    EXPECT_NEAR (busLeft[255], 256.0 / 480.0, 1e-12);

    // advanceRamp moves send 1 by a whole block in one call and reaches the same 256/480 as 256
    // per-frame steps.
    advanceRamp (sends.ramp (1, 0), 256);
    EXPECT_NEAR (sends.ramp (1, 0).current, 256.0 / 480.0, 1e-12);
    // The next block passes the ramp's end: the level lands on its target.
    advanceRamp (sends.ramp (1, 0), 256);
    EXPECT_EQ (sends.ramp (1, 0).current, 1.0);
    // The second block would take 512 frames of progress; it stops at 480, the ramp's length.
    EXPECT_EQ (sends.ramp (1, 0).progress, 480u);

    std::fill (busLeft.begin(), busLeft.end(), 0.0);
    sends.mixReverbSend (0, ones.data(), ones.data(), busLeft.data(), busRight.data(), 256);
    // Send 0 has 256 frames done. Frame 222 of this block is step 256 + 223 = 479, giving 479/480,
    // and frame 223 is step 480, exactly 1.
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
    // With no ramp time yet, the level drops back to 0 at once as well.
    ASSERT_EQ (sends.setLevel (0, 0, 0.0), EngineStatus::ok);

    // A new ramp time restarts a pending change from the present level.
    ASSERT_EQ (sends.setRampSeconds (0.001, 48000.0), EngineStatus::ok);
    ASSERT_EQ (sends.setLevel (2, 0, 0.8), EngineStatus::ok);
    EXPECT_EQ (sends.ramp (2, 0).current, 0.0);
    // From 0 toward 0.8 over 48 frames gives a step of 0.8 / 48.
    EXPECT_NEAR (sends.ramp (2, 0).step, 0.8 / 48.0, 1e-15);

    for (const double bad : { nan, inf, -inf })
    {
        // Non-finite times are refused and the 48-frame ramp stays in place.
        EXPECT_EQ (sends.setRampSeconds (bad, 48000.0), EngineStatus::invalidArgument) << bad;
        EXPECT_EQ (sends.getRampFrames(), 48u) << bad;
    }

    // Negative counts as 0: changes apply at once, the pending one too.
    ASSERT_EQ (sends.setRampSeconds (-1.0, 48000.0), EngineStatus::ok);
    EXPECT_EQ (sends.getRampSeconds(), 0.0);
    // A zero ramp time still counts as 1 frame, so a change lands in a single step.
    EXPECT_EQ (sends.getRampFrames(), 1u);
    EXPECT_EQ (sends.ramp (2, 0).current, 0.8);
}

// ---------------------------------------------------------------- master bus

using Parameter = MasterBus::Parameter;

// A stereo block of n frames, each channel filled with `value`.
struct Block
{
    std::vector<double> left, right;
    explicit Block (uint32_t n, double value = 0.0) : left (n, value), right (n, value) {}
};

// A deterministic noise block, different for every call.
Block noise (uint32_t n, uint32_t& seed)
{
    Block b (n);
    test::fillNoise (b.left, b.right, seed);
    return b;
}

// One engine block: every listed slot sends `input`, then the return is
// added onto `out`.
EngineStatus runBlock (MasterBus& masterBus, const Block& input, Block& out, std::initializer_list<uint32_t> slots)
{
    // The frame count comes from `out`, and beginBlock must come before any send of the block.
    const auto n = static_cast<uint32_t> (out.left.size());
    masterBus.beginBlock (n);
    for (const uint32_t slot : slots)
        if (const auto status = masterBus.addLoopSend (slot, input.left.data(), input.right.data(), n); ! isOk (status))
            return status;
    return masterBus.process (out.left.data(), out.right.data(), n);
}

// Every test of this fixture gets a bus prepared at 48 kHz for blocks of up to 1024 frames and 4
// loops. `seed` is shared by the test's noise calls.
struct MasterBusTest : ::testing::Test
{
    static constexpr uint32_t blockSize = 256;

    MasterBusTest() { masterBus.prepare (48000.0, 1024, 4); }

    MasterBus masterBus;
    uint32_t seed = 1;
};

// Invalid rates (0, −1, NaN, inf) fall back to 48000 Hz. Every parameter starts at its spec's
// initial value, both current and target, with a 4800-frame (0.1 s) ramp. The send ramp is 1
// frame, and the shimmer buffer is 32768 at each rate.
TEST (MasterBusPrepare, ValuesAfterPrepare)
{
    for (const double rate : { 48000.0, 0.0, -1.0, nan, inf })
    {
        MasterBus masterBus;
        masterBus.prepare (rate, 512, 16);
        EXPECT_EQ (masterBus.getSampleRate(), 48000.0) << rate;
        EXPECT_EQ (masterBus.getMaxLoops(), 16u) << rate;
        EXPECT_EQ (masterBus.getGate().getIdleTimeoutFrames(), 48000u) << rate;
        EXPECT_EQ (masterBus.getGate().getFadeFrames(), 2400u) << rate;
        EXPECT_EQ (masterBus.getSends().getRampFrames(), 1u) << rate;
        EXPECT_FALSE (masterBus.isReverbActive()) << rate;
        EXPECT_EQ (masterBus.getShimmerPercentNow(), 0.0) << rate;
        EXPECT_EQ (masterBus.getShimmer().getBufferSize(), 32768u) << rate;

        for (size_t p = 0; p < MasterBus::numParameters; ++p)
        {
            const auto& ramp = masterBus.getParameter (static_cast<Parameter> (p));
            EXPECT_EQ (ramp.current, MasterBus::parameterSpecs[p].initial) << "parameter " << p;
            EXPECT_EQ (ramp.target, MasterBus::parameterSpecs[p].initial) << "parameter " << p;
            EXPECT_EQ (ramp.rampFrames, 4800u) << "parameter " << p;
        }
    }

    MasterBus at44k;
    at44k.prepare (44100.0, 512, 2);
    EXPECT_EQ (at44k.getGate().getIdleTimeoutFrames(), 44100u);
    EXPECT_EQ (at44k.getGate().getFadeFrames(), 2205u);
    // At 44.1 kHz, 0.1 s of parameter ramp is 4410 frames.
    EXPECT_EQ (at44k.getParameter (Parameter::dampingHz).rampFrames, 4410u);
}

TEST_F (MasterBusTest, ParameterSettersClampAndRefuseNaN)
{
    // Rows share one bus and run in order. Each value is clamped to its parameter's range, and a
    // NaN is refused, keeping the earlier target: shimmer stays at 200 and predelay at 0 from the
    // −5 row.
    const struct
    {
        Parameter parameter;
        // A pointer to a noexcept member setter, so each row names its own setter.
        EngineStatus (MasterBus::*setter) (double) noexcept;
        double value;
        EngineStatus status;
        double stored;
    } cases[] = {
        { Parameter::predelayMs, &MasterBus::setPredelayMs, 400.0, EngineStatus::ok, 300.0 },
        { Parameter::predelayMs, &MasterBus::setPredelayMs, -5.0, EngineStatus::ok, 0.0 },
        { Parameter::inputAmountPercent, &MasterBus::setInputAmountPercent, 150.0, EngineStatus::ok, 100.0 },
        { Parameter::inputAmountPercent, &MasterBus::setInputAmountPercent, 42.0, EngineStatus::ok, 42.0 },
        { Parameter::inputLowpassHz, &MasterBus::setInputLowpassHz, 0.0, EngineStatus::ok, 1.0 },
        { Parameter::inputLowpassHz, &MasterBus::setInputLowpassHz, inf, EngineStatus::ok, 20000.0 },
        { Parameter::inputHighpassHz, &MasterBus::setInputHighpassHz, 2000.0, EngineStatus::ok, 1000.0 },
        { Parameter::inputHighpassHz, &MasterBus::setInputHighpassHz, -inf, EngineStatus::ok, 1.0 },
        { Parameter::dampingHz, &MasterBus::setDampingHz, 5.0, EngineStatus::ok, 10.0 },
        { Parameter::dampingHz, &MasterBus::setDampingHz, 30000.0, EngineStatus::ok, 20000.0 },
        { Parameter::modFrequencyHz, &MasterBus::setModFrequencyHz, 0.0, EngineStatus::ok, 0.01 },
        { Parameter::modFrequencyHz, &MasterBus::setModFrequencyHz, 9.0, EngineStatus::ok, 4.0 },
        { Parameter::modDepthMs, &MasterBus::setModDepthMs, 20.0, EngineStatus::ok, 10.0 },
        { Parameter::modDepthMs, &MasterBus::setModDepthMs, -1.0, EngineStatus::ok, 0.0 },
        { Parameter::shimmerPercent, &MasterBus::setShimmerPercent, 250.0, EngineStatus::ok, 200.0 },
        { Parameter::shimmerPercent, &MasterBus::setShimmerPercent, nan, EngineStatus::invalidArgument, 200.0 },
        { Parameter::predelayMs, &MasterBus::setPredelayMs, nan, EngineStatus::invalidArgument, 0.0 },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ ((masterBus.*c.setter) (c.value), c.status) << "parameter " << int (c.parameter) << " value " << c.value;
        EXPECT_EQ (masterBus.getParameter (c.parameter).target, c.stored) << "parameter " << int (c.parameter) << " value " << c.value;
    }
}

TEST_F (MasterBusTest, ParameterRampTimes)
{
    // Unlike the send ramp, where a negative time counts as 0, these setters refuse negatives as
    // well as NaN and ±inf, and the 4800 frames stay in place.
    for (const double bad : { nan, inf, -inf, -0.5 })
    {
        EXPECT_EQ (masterBus.setModDepthRampSeconds (bad), EngineStatus::invalidArgument) << bad;
        EXPECT_EQ (masterBus.getParameter (Parameter::modDepthMs).rampFrames, 4800u) << bad;
    }

    ASSERT_EQ (masterBus.setDampingRampSeconds (0.01), EngineStatus::ok);
    // 0.01 s × 48000 = 480 frames.
    EXPECT_EQ (masterBus.getParameter (Parameter::dampingHz).rampFrames, 480u);

    // With no ramp time the value lands in the next block at once.
    ASSERT_EQ (masterBus.setShimmerRampSeconds (0.0), EngineStatus::ok);
    ASSERT_EQ (masterBus.setShimmerPercent (80.0), EngineStatus::ok);
    Block out (blockSize);
    // With no slots, no send is made, yet the block still moves the shimmer amount to its target.
    ASSERT_EQ (runBlock (masterBus, Block (blockSize), out, {}), EngineStatus::ok);
    EXPECT_EQ (masterBus.getShimmerPercentNow(), 80.0);
}

TEST_F (MasterBusTest, HalfSendOfConstantOnePutsHalfOnTheBus)
{
    ASSERT_EQ (masterBus.setSendLevel (2, 0.5), EngineStatus::ok);
    // setSendLevel sets send 0 of the given slot; 3.0 is clamped to 1, as the target checked below
    // shows.
    ASSERT_EQ (masterBus.setSendLevel (1, 3.0), EngineStatus::ok);
    EXPECT_EQ (masterBus.getSends().ramp (0, 1).target, 1.0);

    const Block ones (blockSize, 1.0);
    masterBus.beginBlock (blockSize);
    // addLoopSend writes onto the send bus. It is read before process, so each frame holds exactly
    // 1 × 0.5.
    ASSERT_EQ (masterBus.addLoopSend (2, ones.left.data(), ones.right.data(), blockSize), EngineStatus::ok);
    for (uint32_t i = 0; i < blockSize; ++i)
    {
        ASSERT_EQ (masterBus.getSendBusLeft()[i], 0.5) << i;
        ASSERT_EQ (masterBus.getSendBusRight()[i], 0.5) << i;
    }
}

TEST_F (MasterBusTest, BadArgumentsAddNothing)
{
    ASSERT_EQ (masterBus.setSendLevel (0, 1.0), EngineStatus::ok);
    // Slot 4 is outside the 4 prepared loops, for the send-2 setter as well.
    EXPECT_EQ (masterBus.setSendLevel (4, 1.0), EngineStatus::invalidVoiceId);
    EXPECT_EQ (masterBus.setSend2Level (4, 1.0), EngineStatus::invalidVoiceId);
    EXPECT_EQ (masterBus.setSend3Level (0, nan), EngineStatus::invalidArgument);

    const auto in = noise (blockSize, seed);
    Block out (blockSize, 0.25);
    const Block untouched = out;

    masterBus.beginBlock (blockSize);
    // A wrong slot, a null channel, or a frame count that differs from beginBlock's is refused,
    // and the bus stays at 0.
    EXPECT_EQ (masterBus.addLoopSend (4, in.left.data(), in.right.data(), blockSize), EngineStatus::invalidVoiceId);
    EXPECT_EQ (masterBus.addLoopSend (0, nullptr, in.right.data(), blockSize), EngineStatus::nullPointer);
    EXPECT_EQ (masterBus.addLoopSend (0, in.left.data(), in.right.data(), blockSize - 1), EngineStatus::invalidArgument);
    EXPECT_EQ (masterBus.getSendBusLeft()[0], 0.0);

    ASSERT_EQ (masterBus.addLoopSend (0, in.left.data(), in.right.data(), blockSize), EngineStatus::ok);
    // process refuses a null output or any frame count other than the block's, without touching
    // `out` or starting the reverb.
    EXPECT_EQ (masterBus.process (nullptr, out.right.data(), blockSize), EngineStatus::nullPointer);
    EXPECT_EQ (masterBus.process (out.left.data(), out.right.data(), blockSize + 1), EngineStatus::invalidArgument);
    EXPECT_EQ (masterBus.process (out.left.data(), out.right.data(), blockSize / 2), EngineStatus::invalidArgument);
    EXPECT_EQ (out.left, untouched.left);
    EXPECT_EQ (out.right, untouched.right);
    EXPECT_FALSE (masterBus.isReverbActive());

    // The right frame count still works after the refusals.
    EXPECT_EQ (masterBus.process (out.left.data(), out.right.data(), blockSize), EngineStatus::ok);
    EXPECT_TRUE (masterBus.isReverbActive());
}

TEST_F (MasterBusTest, WithoutSendsTheOutputIsUnchanged)
{
    const auto in = noise (blockSize, seed);
    for (int b = 0; b < 20; ++b)
    {
        Block out = noise (blockSize, seed);
        const Block expected = out;
        // Loops that call in with a send level of 0 send nothing either.
        ASSERT_EQ (runBlock (masterBus, in, out, { 0, 3 }), EngineStatus::ok);
        // The output must match the input bit for bit, so the unused return adds nothing at all.
        ASSERT_EQ (out.left, expected.left) << "block " << b;
        ASSERT_EQ (out.right, expected.right) << "block " << b;
    }
    EXPECT_FALSE (masterBus.isReverbActive());
}

TEST_F (MasterBusTest, ReturnFadesOutASecondAfterTheLastSendThenIsSkipped)
{
    ASSERT_EQ (masterBus.setSendLevel (1, 0.8), EngineStatus::ok);
    // 40 blocks of 256 frames with a 0.8 send open the gate fully.
    for (int b = 0; b < 40; ++b)
    {
        Block out (blockSize);
        ASSERT_EQ (runBlock (masterBus, noise (blockSize, seed), out, { 1 }), EngineStatus::ok);
    }
    ASSERT_TRUE (masterBus.isReverbActive());

    // Blocks of 100 frames without any send: the tail rings on for 48000
    // frames, then fades out within 2400 frames.
    constexpr uint32_t n = 100;
    bool heardTail = false;
    // 479 × 100 = 47900 idle frames: the gate holds gain 1 and the tail can be heard.
    for (int b = 0; b < 479; ++b)
    {
        Block out (n);
        ASSERT_EQ (runBlock (masterBus, Block (n), out, {}), EngineStatus::ok);
        EXPECT_EQ (masterBus.getGate().gain(), 1.0) << "block " << b;
        for (const double v : out.left)
            heardTail = heardTail || v != 0.0;
    }
    EXPECT_TRUE (heardTail);

    for (int b = 0; b < 24; ++b)
    {
        Block out (n);
        ASSERT_EQ (runBlock (masterBus, Block (n), out, {}), EngineStatus::ok);
        // Block 0 reaches the timeout and the 2400-frame fade takes 24 blocks of 100, so the
        // reverb reports active through block 22 and stops in block 23.
        EXPECT_EQ (masterBus.isReverbActive(), b < 23) << "block " << b;
    }
    EXPECT_EQ (masterBus.getGate().gain(), 0.0);

    // Skipped from now on: the output is exactly what came in, and the
    // reverb is not computed, so even a changed parameter does not move its
    // smoothers.
    ASSERT_EQ (masterBus.setModDepthRampSeconds (0.0), EngineStatus::ok);
    ASSERT_EQ (masterBus.setModDepthMs (8.0), EngineStatus::ok);
    const float smoothedDepth = masterBus.getReverb().getDsp()->getSmoothed().modDepthSeconds;
    for (int b = 0; b < 10; ++b)
    {
        Block out = noise (n, seed);
        const Block expected = out;
        ASSERT_EQ (runBlock (masterBus, Block (n), out, {}), EngineStatus::ok);
        ASSERT_EQ (out.left, expected.left);
        ASSERT_EQ (out.right, expected.right);
    }
    // The smoothed depth has not moved, so the DSP was not run.
    EXPECT_EQ (masterBus.getReverb().getDsp()->getSmoothed().modDepthSeconds, smoothedDepth);
    // The raw setting is still passed on to the DSP while the reverb is skipped.
    EXPECT_EQ (masterBus.getReverb().getDsp()->mod_depth, 8.0f);
}

TEST_F (MasterBusTest, SilentNonZeroSendKeepsTheReverbRunning)
{
    ASSERT_EQ (masterBus.setSendLevel (0, 0.5), EngineStatus::ok);
    const Block silence (blockSize);
    // 2 × 48000 / 256 = 375 blocks, twice the idle timeout, yet the non-zero level keeps the idle
    // count at 0.
    for (int b = 0; b < 2 * 48000 / static_cast<int> (blockSize); ++b)
    {
        Block out (blockSize);
        ASSERT_EQ (runBlock (masterBus, silence, out, { 0 }), EngineStatus::ok);
    }
    EXPECT_TRUE (masterBus.isReverbActive());
    EXPECT_EQ (masterBus.getGate().gain(), 1.0);
    EXPECT_EQ (masterBus.getGate().getIdleFrames(), 0u);
}

TEST_F (MasterBusTest, ShimmerRunsOnlyWhileItsAmountOrTargetIsAboveZero)
{
    ASSERT_EQ (masterBus.setSendLevel (0, 1.0), EngineStatus::ok);
    // The grain offset serves as a probe of the shimmer's state.
    const auto initialOffset = masterBus.getShimmer().getGrainNewOffset();

    // The reverb runs, the shimmer at 0 is not computed: its state is frozen.
    for (int b = 0; b < 10; ++b)
    {
        Block out (blockSize);
        ASSERT_EQ (runBlock (masterBus, noise (blockSize, seed), out, { 0 }), EngineStatus::ok);
    }
    EXPECT_TRUE (masterBus.isReverbActive());
    EXPECT_EQ (masterBus.getShimmer().getGrainNewOffset(), initialOffset);

    // From 0 to 100: the tank starts in the next block while the amount
    // rises over 0.1 s.
    ASSERT_EQ (masterBus.setShimmerPercent (100.0), EngineStatus::ok);
    Block out (blockSize);
    ASSERT_EQ (runBlock (masterBus, noise (blockSize, seed), out, { 0 }), EngineStatus::ok);
    // One block of the 4800-frame ramp: 100 × 256 / 4800 ≈ 5.33.
    EXPECT_NEAR (masterBus.getShimmerPercentNow(), 100.0 * blockSize / 4800.0, 1e-9);
    // The shimmer ran for this block, so its offset moved by exactly blockSize.
    EXPECT_EQ (masterBus.getShimmer().getGrainNewOffset(), initialOffset - static_cast<int32_t> (blockSize));

    // 18 more blocks bring the total to 19 × 256 = 4864 frames, past the 4800-frame ramp. Before
    // the last one only 4608 frames have passed, so the amount is still below 100.
    for (uint32_t frames = blockSize; frames < 4800; frames += blockSize)
    {
        EXPECT_LT (masterBus.getShimmerPercentNow(), 100.0);
        ASSERT_EQ (runBlock (masterBus, noise (blockSize, seed), out, { 0 }), EngineStatus::ok);
    }
    EXPECT_EQ (masterBus.getShimmerPercentNow(), 100.0);
}

TEST (MasterBusShimmer, ASkippedShimmerAddsNothingOfItsLastOutput)
{
    // Two buses get the same sends; one has the shimmer up for a while and
    // then back at 0. Once its shimmer is skipped, both return the same.
    MasterBus withShimmer, without;
    for (auto* b : { &withShimmer, &without })
    {
        // Blocks of up to 512 frames and a single loop, on both buses.
        b->prepare (48000.0, 512, 1);
        ASSERT_EQ (b->setSendLevel (0, 1.0), EngineStatus::ok);
    }
    ASSERT_EQ (withShimmer.setShimmerPercent (100.0), EngineStatus::ok);

    uint32_t seed = 7;
    constexpr uint32_t n = 512;
    const auto runBoth = [&]
    {
        const auto in = noise (n, seed);
        Block a (n), b (n);
        EXPECT_EQ (runBlock (withShimmer, in, a, { 0 }), EngineStatus::ok);
        EXPECT_EQ (runBlock (without, in, b, { 0 }), EngineStatus::ok);
        return std::pair { a, b };
    };

    // 30 blocks × 512 = 15360 frames with the shimmer up, so the outputs differ.
    for (int b = 0; b < 30; ++b)
        runBoth();
    {
        const auto [a, b] = runBoth();
        EXPECT_NE (a.left, b.left);
    }

    ASSERT_EQ (withShimmer.setShimmerPercent (0.0), EngineStatus::ok);
    for (int b = 0; b < 10; ++b) // 5120 frames: past the 4800-frame ramp
        runBoth();
    EXPECT_EQ (withShimmer.getShimmerPercentNow(), 0.0);

    for (int b = 0; b < 5; ++b)
    {
        // The outputs must be bit-equal, so once skipped the shimmer path adds nothing to the
        // return.
        const auto [a, b2] = runBoth();
        ASSERT_EQ (a.left, b2.left) << "block " << b;
        ASSERT_EQ (a.right, b2.right) << "block " << b;
    }
}

TEST_F (MasterBusTest, ResetClosesTheReturnAndKeepsTheSettings)
{
    ASSERT_EQ (masterBus.setSendLevel (0, 0.7), EngineStatus::ok);
    ASSERT_EQ (masterBus.setShimmerPercent (50.0), EngineStatus::ok);
    for (int b = 0; b < 30; ++b)
    {
        Block out (blockSize);
        ASSERT_EQ (runBlock (masterBus, noise (blockSize, seed), out, { 0 }), EngineStatus::ok);
    }

    // reset clears the runtime state (the gate, the reverb's activity and the shimmer's grain
    // offset) but keeps the send targets and parameter targets.
    masterBus.reset();
    EXPECT_FALSE (masterBus.isReverbActive());
    EXPECT_EQ (masterBus.getGate().gain(), 0.0);
    EXPECT_EQ (masterBus.getShimmer().getGrainNewOffset(), 8000);
    EXPECT_EQ (masterBus.getSends().ramp (0, 0).target, 0.7);
    EXPECT_EQ (masterBus.getParameter (Parameter::shimmerPercent).target, 50.0);

    // Without sends nothing rings after a reset.
    Block out (blockSize);
    // With no sends after the reset, the returned block is all zero.
    ASSERT_EQ (runBlock (masterBus, Block (blockSize), out, {}), EngineStatus::ok);
    EXPECT_EQ (out.left, std::vector<double> (blockSize, 0.0));
}

TEST (MasterBusBlocks, ABlockLongerThanPreparedStillWorks)
{
    MasterBus masterBus;
    // Prepared for 64-frame blocks but run with 512-frame ones.
    masterBus.prepare (48000.0, 64, 1);
    ASSERT_EQ (masterBus.setSendLevel (0, 1.0), EngineStatus::ok);

    // Past the 150 ms predelay, the tail comes back.
    uint32_t seed = 3;
    Block out (512);
    // 20 × 512 = 10240 frames, past 7200 frames (150 ms at 48 kHz). The return is added onto the
    // same `out` each time.
    for (int b = 0; b < 20; ++b)
        ASSERT_EQ (runBlock (masterBus, noise (512, seed), out, { 0 }), EngineStatus::ok);
    EXPECT_TRUE (masterBus.isReverbActive());
    EXPECT_NE (out.left[511], 0.0);
}

TEST_F (MasterBusTest, ProcessAllocatesNothing)
{
    ASSERT_EQ (masterBus.setSendLevel (0, 1.0), EngineStatus::ok);
    ASSERT_EQ (masterBus.setSendLevel (2, 0.5), EngineStatus::ok);
    ASSERT_EQ (masterBus.setShimmerPercent (100.0), EngineStatus::ok);
    ASSERT_EQ (masterBus.setPredelayMs (20.0), EngineStatus::ok);
    const auto in = noise (1024, seed);
    Block out (1024);

    // The counter spans the sends, the idle blocks, the setters and reset.
    test::ScopedAllocationCounter counter;
    // Sending, then idle until the return has faded out and is skipped.
    for (int b = 0; b < 20; ++b)
        ASSERT_EQ (runBlock (masterBus, in, out, { 0, 2 }), EngineStatus::ok);
    // 20 × 1024 frames of sends, then 60 × 1024 = 61440 idle frames, past 48000 + 2400, so the
    // return has faded out and is skipped.
    for (int b = 0; b < 60; ++b)
        ASSERT_EQ (runBlock (masterBus, in, out, {}), EngineStatus::ok);
    EXPECT_FALSE (masterBus.isReverbActive());
    masterBus.setSendLevel (0, 0.3);
    masterBus.setDampingHz (3000.0);
    masterBus.reset();
    EXPECT_EQ (counter.allocations(), 0u);
    // No lock waits are allowed either, alongside no allocations.
    EXPECT_EQ (counter.lockWaits(), 0u);
}
} // namespace
} // namespace kelo
