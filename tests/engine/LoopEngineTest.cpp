// LoopEngine lifecycle and block step: prepare, the block checks, the gains
// and their mix, queued commands and their failures.

#include "EngineRig.h"
#include "TestSignals.h"
#include "TestNumbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kelo
{
namespace
{
using test::EngineRig;

using test::nan;
using test::inf;

// The noise generator fills a left and right pair from the seed; only the left channel is kept.
// OutputMayBeTheInput depends on a given seed producing the same samples on each call.
std::vector<double> noise (size_t frames, uint32_t seed = 7)
{
    std::vector<double> left (frames), right (frames);
    test::fillNoise (left, right, seed, 1.0);
    return left;
}

TEST (LoopEngineLifecycle, BeforePrepareEverythingIsInvalidState)
{
    LoopEngine engine;
    // The output is prefilled with 9.0 so a process call that wrote anything would be visible.
    std::vector<double> in (64, 0.5), out (64, 9.0);
    AudioBlock block { in.data(), in.data(), out.data(), out.data(), 64 };

    EXPECT_FALSE (engine.isPrepared());
    EXPECT_EQ (engine.process (block), EngineStatus::invalidState);
    EXPECT_EQ (out[0], 9.0);
    EXPECT_EQ (engine.setDryDb (0.0), EngineStatus::invalidState);
    EXPECT_EQ (engine.getWetDb().status, EngineStatus::invalidState);
    EXPECT_EQ (engine.setInputRampSeconds (0.1), EngineStatus::invalidState);
    EXPECT_EQ (engine.setRecordChainEnabled (true), EngineStatus::invalidState);
    EXPECT_EQ (engine.setReverbShimmerPercent (50.0), EngineStatus::invalidState);
    // Even polling with no buffer and zero capacity needs a prepared engine.
    EXPECT_EQ (engine.pollEvents (nullptr, 0).status, EngineStatus::invalidState);

    NewLoopDescriptor d;
    std::vector<double> buffer (48000);
    d.left = d.right = buffer.data();
    d.capacityFrames = 48000;
    d.loopLengthSeconds = 0.5;
    EXPECT_EQ (engine.createLoop (d).status, EngineStatus::invalidState);
    EXPECT_EQ (engine.getLoopStatus ({ 0, 1 }).status, EngineStatus::invalidState);
}

// A refused prepare must leave the running configuration in place. The rig was prepared for 4
// loops and 256-frame blocks, and both still hold afterwards, as does the loop created before.
TEST (LoopEngineLifecycle, BadConfigurationsAreRefusedAndChangeNothing)
{
    EngineRig rig (4, 256);
    ASSERT_EQ (rig.prepareStatus, EngineStatus::ok);
    const auto loop = rig.create (48000, 0.5);
    ASSERT_EQ (loop.status, EngineStatus::ok);

    // The sample rate is refused when it is zero, negative, NaN or infinite, and the config is
    // refused when either of the other two fields is zero.
    const EngineConfig bad[] = {
        { 0.0, 16, 1024 }, { -48000.0, 16, 1024 }, { nan, 16, 1024 }, { inf, 16, 1024 },
        { 48000.0, 0, 1024 }, { 48000.0, 16, 0 },
    };
    for (const auto& config : bad)
        EXPECT_EQ (rig.engine->prepare (config), EngineStatus::invalidArgument) << config.sampleRate;

    EXPECT_EQ (rig.engine->getMaxLoops(), 4u);
    EXPECT_EQ (rig.engine->getMaxBlockFrames(), 256u);
    EXPECT_EQ (rig.engine->getLoopStatus (loop.handle).status, EngineStatus::ok);
}

// With no loops and the dry level at its default of −inf, noise in gives exact zeros out. The
// frame clock still advances by all four 1024-frame blocks.
TEST (LoopEngineLifecycle, AFreshEngineOutputsSilence)
{
    EngineRig rig;
    const auto input = noise (4096);
    for (int b = 0; b < 4; ++b)
        ASSERT_EQ (rig.render (1024, std::vector<double> (input.begin() + b * 1024, input.begin() + (b + 1) * 1024)),
                   EngineStatus::ok);

    for (size_t i = 0; i < rig.outLeft.size(); ++i)
    {
        ASSERT_EQ (rig.outLeft[i], 0.0) << i;
        ASSERT_EQ (rig.outRight[i], 0.0) << i;
    }
    EXPECT_EQ (rig.engine->getFrameClock(), 4096u);
    EXPECT_EQ (rig.engine->getDryDb().value, -inf);
    EXPECT_EQ (rig.engine->getInputDb().value, 0.0);
    EXPECT_EQ (rig.engine->getWetDb().value, 0.0);
}

TEST (LoopEngineBlock, RefusedBlocksLeaveCommandsQueuedAndTheClockStill)
{
    EngineRig rig;
    const auto loop = rig.create (48000, 0.5);
    ASSERT_EQ (loop.status, EngineStatus::ok);
    // Draining events here means the later empty check only sees what the refused blocks produce.
    rig.events(); // the create's own window command is still queued

    AudioBlock empty; // 0 frames, null pointers
    // A zero-frame block is accepted but renders nothing, so the clock stays at 0.
    EXPECT_EQ (rig.engine->process (empty), EngineStatus::ok);

    std::vector<double> buffer (1025, 0.0);
    AudioBlock missing { buffer.data(), nullptr, buffer.data(), buffer.data(), 64 };
    EXPECT_EQ (rig.engine->process (missing), EngineStatus::nullPointer);

    // 1025 frames is one past the rig's default block limit.
    AudioBlock tooLong { buffer.data(), buffer.data(), buffer.data(), buffer.data(), 1025 };
    EXPECT_EQ (rig.engine->process (tooLong), EngineStatus::invalidArgument);

    EXPECT_EQ (rig.engine->getFrameClock(), 0u);
    EXPECT_TRUE (rig.events().empty());

    // The next real block applies what was queued all along.
    ASSERT_EQ (rig.render (1024), EngineStatus::ok);
    const auto events = rig.events();
    EXPECT_EQ (EngineRig::count (events, EngineEventKind::windowApplied, loop.handle.index), 1u);
    EXPECT_EQ (rig.engine->getFrameClock(), 1024u);
}

TEST (LoopEngineLevels, SettersLimitToPlus24AndRefuseNaN)
{
    EngineRig rig;
    using Setter = EngineStatus (LoopEngine::*) (double) noexcept;
    using Getter = EngineResult<double> (LoopEngine::*) () const noexcept;
    const struct
    {
        Setter set;
        Getter get;
    } levels[] = {
        { &LoopEngine::setInputDb, &LoopEngine::getInputDb },
        { &LoopEngine::setDryDb, &LoopEngine::getDryDb },
        { &LoopEngine::setWetDb, &LoopEngine::getWetDb },
    };
    const struct
    {
        double in, stored;
        EngineStatus status;
    } cases[] = {
        { 30.0, 24.0, EngineStatus::ok }, { inf, 24.0, EngineStatus::ok }, { -inf, -inf, EngineStatus::ok },
        { -200.0, -200.0, EngineStatus::ok }, { 6.0, 6.0, EngineStatus::ok }, { nan, 6.0, EngineStatus::invalidArgument },
    };

    for (const auto& level : levels)
    {
        for (const auto& c : cases)
        {
            EXPECT_EQ ((rig.engine.get()->*level.set) (c.in), c.status) << c.in;
            EXPECT_EQ ((rig.engine.get()->*level.get)().value, c.stored) << c.in;
        }
    }

    // Ramp times must be finite and non-negative; zero is accepted.
    for (auto setRamp : { &LoopEngine::setInputRampSeconds, &LoopEngine::setDryRampSeconds, &LoopEngine::setWetRampSeconds })
    {
        EXPECT_EQ ((rig.engine.get()->*setRamp) (nan), EngineStatus::invalidArgument);
        EXPECT_EQ ((rig.engine.get()->*setRamp) (-0.1), EngineStatus::invalidArgument);
        EXPECT_EQ ((rig.engine.get()->*setRamp) (0.0), EngineStatus::ok);
    }
}

// Dry is the monitored input after the input gain; the wet gain scales the
// loops and the reverb together.
TEST (LoopEngineLevels, DryPathCarriesTheInputGain)
{
    const struct
    {
        // The gain is the input level plus the dry level, with dry limited to +24. For example, 0
        // + 30 dB gives 10^(24/20) ≈ 15.85, −6 dB gives about 0.501, and −inf on either stage
        // gives silence.
        double inputDb, dryDb, expectedGain;
    } cases[] = {
        { 0.0, 30.0, std::pow (10.0, 24.0 / 20.0) },
        { -6.0, 0.0, std::pow (10.0, -6.0 / 20.0) },
        { 0.0, -inf, 0.0 },
        { -inf, 12.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        EngineRig rig;
        rig.engine->setInputDb (c.inputDb);
        rig.engine->setDryDb (c.dryDb);
        const auto input = noise (256);
        ASSERT_EQ (rig.render (256, input), EngineStatus::ok);
        for (size_t i = 0; i < 256; ++i)
            ASSERT_NEAR (rig.outLeft[i], input[i] * c.expectedGain, 1e-12) << i;
    }
}

// At 48 kHz, 0.01 s is 480 frames. The dry gain climbs from its default of −inf (gain 0) toward 1
// in steps of 1/480. The first frame is already one step up at 1/480, and frame 479 reaches
// exactly 1.0. Blocks of 100 frames show the ramp carrying across block boundaries.
TEST (LoopEngineLevels, ARampOfTenMillisecondsLands480FramesLaterAcrossBlocks)
{
    EngineRig rig;
    ASSERT_EQ (rig.engine->setDryRampSeconds (0.01), EngineStatus::ok);
    ASSERT_EQ (rig.engine->setDryDb (0.0), EngineStatus::ok);

    const std::vector<double> ones (100, 1.0);
    for (int b = 0; b < 6; ++b)
        ASSERT_EQ (rig.render (100, ones), EngineStatus::ok);

    EXPECT_NEAR (rig.outLeft[0], 1.0 / 480.0, 1e-15);
    EXPECT_LT (rig.outLeft[478], 1.0);
    EXPECT_EQ (rig.outLeft[479], 1.0);
    EXPECT_EQ (rig.outLeft[599], 1.0);
}

// The same loop and noise are rendered twice, once into separate outputs and once writing over the
// inputs. If an input sample were read after its output had been written, the two results would
// differ.
TEST (LoopEngineBlock, OutputMayBeTheInput)
{
    const auto render = [] (bool inPlace)
    {
        EngineRig rig;
        const auto loop = rig.createSineLoop (4800, 97.0);
        rig.engine->setDryDb (-3.0);
        rig.engine->setReverbSend (loop, 0.5);
        rig.engine->setPlaybackEnabled (loop, true);

        std::vector<double> result;
        for (int b = 0; b < 8; ++b)
        {
            auto left = noise (512, 11 + b), right = noise (512, 23 + b);
            std::vector<double> outLeft (512), outRight (512);
            AudioBlock block { left.data(), right.data(), outLeft.data(), outRight.data(), 512 };
            if (inPlace)
                block.outputLeft = left.data(), block.outputRight = right.data();
            EXPECT_EQ (rig.engine->process (block), EngineStatus::ok);
            result.insert (result.end(), block.outputLeft, block.outputLeft + 512);
            result.insert (result.end(), block.outputRight, block.outputRight + 512);
        }
        return result;
    };

    const auto separate = render (false);
    EXPECT_EQ (render (true), separate);
    // Sample 4000 falls in the right half of the fourth block. A non-zero value there rules out
    // two runs that are equal only because both are silent.
    EXPECT_NE (separate[4000], 0.0);
}

// A command that fails when it falls due is reported and dropped; the block
// is rendered all the same.
TEST (LoopEngineCommands, AFailedCommandIsReportedAndTheBlockStillRenders)
{
    EngineRig rig;
    rig.engine->setDryDb (0.0);
    const auto a = rig.create (48000, 0.5);
    const auto b = rig.create (24000, 0.25);
    ASSERT_EQ (rig.render (64), EngineStatus::ok);
    rig.events();

    // For a loop deleted before the block, and for a window beyond the
    // other loop's buffer.
    ASSERT_EQ (rig.engine->setLoopWindow (a.handle, 0.0, 0.25), EngineStatus::ok);
    ASSERT_EQ (rig.engine->deleteLoop (a.handle), EngineStatus::ok);
    ASSERT_EQ (rig.engine->setLoopWindow (b.handle, 0.0, 0.75), EngineStatus::ok);
    ASSERT_EQ (rig.engine->setLoopWindow (b.handle, 0.0, 0.125), EngineStatus::ok);

    const std::vector<double> ones (64, 1.0);
    ASSERT_EQ (rig.render (64, ones), EngineStatus::ok);
    // Dry is 0 dB and no loop plays, so the first frame of the second block is the input's 1.0.
    // This shows the block rendered despite the dropped commands.
    EXPECT_EQ (rig.outLeft[64], 1.0);
    EXPECT_EQ (rig.engine->getFrameClock(), 128u);

    const auto events = rig.events();
    EXPECT_EQ (EngineRig::count (events, EngineEventKind::commandDropped, a.handle.index), 1u);
    EXPECT_EQ (EngineRig::count (events, EngineEventKind::commandDropped, b.handle.index), 1u);
    EXPECT_EQ (EngineRig::count (events, EngineEventKind::windowApplied, b.handle.index), 1u);
    EXPECT_EQ (rig.engine->getLoopLengthSeconds (b.handle).value, 0.125);

    // Dropped commands are not retried: the next block produces no events.
    ASSERT_EQ (rig.render (64, ones), EngineStatus::ok);
    EXPECT_TRUE (rig.events().empty());
}

// A command queued for a deleted loop never acts on a new loop that took
// its slot before the command fell due.
TEST (LoopEngineCommands, AStaleCommandNeverReachesTheSlotsNextLoop)
{
    EngineRig rig;
    const auto old = rig.create (48000, 0.5);
    ASSERT_EQ (rig.render (64), EngineStatus::ok);
    ASSERT_EQ (rig.engine->setLoopWindow (old.handle, 0.0, 0.1), EngineStatus::ok);
    ASSERT_EQ (rig.engine->deleteLoop (old.handle), EngineStatus::ok);
    // The new loop takes the freed slot with a new generation. The queued window command still
    // carries the old generation, so it is dropped rather than shortening the new loop.
    const auto next = rig.create (48000, 0.5);
    ASSERT_EQ (next.handle.index, old.handle.index);
    rig.events();

    ASSERT_EQ (rig.render (64), EngineStatus::ok);
    EXPECT_EQ (rig.engine->getLoopLengthSeconds (next.handle).value, 0.5);
    const auto events = rig.events();
    EXPECT_EQ (EngineRig::count (events, EngineEventKind::commandDropped, old.handle.index), 1u);
    // The windowApplied event comes from the new loop's own create command, which still keeps its
    // 0.5 s length.
    EXPECT_EQ (EngineRig::count (events, EngineEventKind::windowApplied, next.handle.index), 1u);
}

// The return runs while a loop sends, rings on after the send stops, and
// sleeps a second plus a 50 ms fade later.
TEST (LoopEngineBus, ReverbReturnFollowsTheSendsAndSleepsWhenIdle)
{
    EngineRig rig;
    const auto loop = rig.createSineLoop (4800, 97.0);
    // Playback alone, with a send of zero, never wakes the reverb return.
    rig.engine->setPlaybackEnabled (loop, true);
    ASSERT_EQ (rig.renderFrames (4800), EngineStatus::ok);
    EXPECT_FALSE (rig.engine->getMasterBus().isReverbActive());

    ASSERT_EQ (rig.engine->setReverbSend (loop, 1.0), EngineStatus::ok);
    ASSERT_EQ (rig.engine->setReverbShimmerPercent (100.0), EngineStatus::ok);
    ASSERT_EQ (rig.renderFrames (24000), EngineStatus::ok);
    EXPECT_TRUE (rig.engine->getMasterBus().isReverbActive());

    // The loop stops: only the reverb and shimmer tail is heard.
    ASSERT_EQ (rig.engine->setReverbSend (loop, 0.0), EngineStatus::ok);
    ASSERT_EQ (rig.engine->setPlaybackEnabled (loop, false), EngineStatus::ok);
    rig.outLeft.clear();
    ASSERT_EQ (rig.renderFrames (9600), EngineStatus::ok);
    EXPECT_GT (std::abs (rig.outLeft[9000]), 1e-6);

    // The gate closes over 2400 frames from the block in which a second
    // without sends is reached; the block that ends the fade puts the
    // return to sleep.
    ASSERT_EQ (rig.renderFrames (48000 - 9600 - 256), EngineStatus::ok);
    EXPECT_TRUE (rig.engine->getMasterBus().isReverbActive());
    EXPECT_EQ (rig.engine->getMasterBus().getGate().targetGain(), 1.0);
    ASSERT_EQ (rig.renderFrames (256), EngineStatus::ok);
    EXPECT_EQ (rig.engine->getMasterBus().getGate().targetGain(), 0.0);
    ASSERT_EQ (rig.renderFrames (2048), EngineStatus::ok); // 2304 frames of the fade
    EXPECT_TRUE (rig.engine->getMasterBus().isReverbActive());
    // This block brings the fade to 2560 frames, past its 2400, so the return goes to sleep.
    ASSERT_EQ (rig.renderFrames (256), EngineStatus::ok);
    EXPECT_FALSE (rig.engine->getMasterBus().isReverbActive());
    EXPECT_NEAR (rig.outLeft.back(), 0.0, 1e-30); // what is left of the stopped loop's filters
}

TEST (LoopEngineEvents, PollChecksItsArguments)
{
    EngineRig rig;
    // Zero capacity needs no buffer. Any non-zero capacity with a null buffer is refused.
    EXPECT_EQ (rig.engine->pollEvents (nullptr, 0).status, EngineStatus::ok);
    EXPECT_EQ (rig.engine->pollEvents (nullptr, 5).status, EngineStatus::nullPointer);
}

} // namespace
} // namespace kelo
