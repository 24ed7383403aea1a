/*
 * Tests RoutingMatrix, which builds each active loop's input for a block from the live input times
 * per-loop levels plus other loops' earlier outputs times loop-to-loop levels. RoutingRig plays
 * the engine's part: buildInputs fills the input slices, the test then writes loop outputs as
 * voices would, and endBlock hands those outputs to the matrix and advances the clock. The tests
 * check level clamping, refused indices and block arguments, a fixed delay of one maximum block
 * across blocks of any length, that only active loops take part, that clearing a loop drops its
 * routes and its audio in flight, that blocks allocate nothing, and that levels may change from
 * another thread while blocks run.
 */
#include "RoutingMatrix.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace kelo
{
namespace
{

// The engine's side of routing: per-loop input and output slices, the gained
// live input and the active list, driven block by block as the engine does
// (inputs built, voices run, block ended).
class RoutingRig
{
public:
    // Four loops and blocks of at most 1024 frames; the matrix reports that block size as its
    // latency, as the continuity test checks.
    static constexpr uint32_t loops = 4;
    static constexpr uint32_t maxFrames = 1024;

    RoutingMatrix matrix { loops, maxFrames };
    std::vector<double> liveLeft = std::vector<double> (maxFrames, 0.0);
    std::vector<double> liveRight = std::vector<double> (maxFrames, 0.0);
    // Loop indices that buildInputs treats as active this block.
    std::vector<uint32_t> active;
    // Absolute frame number of the next block's first frame, moved on by end.
    uint64_t clock = 0;

    // Gives loop k a maxFrames-long slice starting at k * 1024 in each of the four flat buffers.
    RoutingRig()
    {
        for (uint32_t k = 0; k < loops; ++k)
        {
            outL[k] = outputLeft.data() + k * maxFrames;
            outR[k] = outputRight.data() + k * maxFrames;
            inL[k] = inputLeft.data() + k * maxFrames;
            inR[k] = inputRight.data() + k * maxFrames;
        }
    }

    double* output (uint32_t loop, bool left) { return left ? outL[loop] : outR[loop]; }
    const double* input (uint32_t loop, bool left) const { return left ? inL[loop] : inR[loop]; }

    // Hands the clock, the live input, every loop's output and input slice tables and the active
    // list to the matrix for one block.
    EngineStatus build (uint32_t frames)
    {
        return matrix.buildInputs (clock, frames, liveLeft.data(), liveRight.data(), outL.data(), outR.data(),
                                   inL.data(), inR.data(), active.data(), static_cast<uint32_t> (active.size()));
    }

    // Called after the test has written this block's outputs, so the matrix takes them in before
    // the clock moves on by the block length.
    void end (uint32_t frames)
    {
        matrix.endBlock (outL.data(), outR.data(), frames);
        clock += frames;
    }

    // Public so tests can read slices directly or copy a table and null one entry.
    std::array<double*, loops> outL {}, outR {}, inL {}, inR {};

private:
    std::vector<double> outputLeft = std::vector<double> (loops * maxFrames, 0.0);
    std::vector<double> outputRight = std::vector<double> (loops * maxFrames, 0.0);
    std::vector<double> inputLeft = std::vector<double> (loops * maxFrames, 0.0);
    std::vector<double> inputRight = std::vector<double> (loops * maxFrames, 0.0);
};

// Loop 0 plays a ramp that names each of its frames: +(t + 1) on the left,
// -(t + 1) on the right at absolute frame t.
double rampSample (uint64_t t, bool left) { return left ? static_cast<double> (t + 1) : -static_cast<double> (t + 1); }

TEST (RoutingMatrixTest, LiveInputReachesEachLoopAtItsLevels)
{
    // Stored levels are clamped to 0..1, so 1.5 becomes 1 and -0.3 becomes 0.
    const struct
    {
        double left, right;
        double storedLeft, storedRight;
    } cases[] = {
        { 0.5, 0.0, 0.5, 0.0 },
        { 1.0, 0.25, 1.0, 0.25 },
        { 1.5, -0.3, 1.0, 0.0 }, // clamped to 0 .. 1
    };

    for (const auto& c : cases)
    {
        RoutingRig rig;
        // Only loop 2 is active, so only its input is built.
        rig.active = { 2 };
        ASSERT_EQ (rig.matrix.setLiveInputLevels (2, c.left, c.right), EngineStatus::ok);

        const auto stored = rig.matrix.getLiveInputLevels (2);
        EXPECT_EQ (stored.status, EngineStatus::ok);
        EXPECT_EQ (stored.left, c.storedLeft);
        EXPECT_EQ (stored.right, c.storedRight);

        for (uint32_t i = 0; i < 8; ++i)
        {
            rig.liveLeft[i] = 0.1 * (i + 1);
            rig.liveRight[i] = -0.2 * (i + 1);
        }
        // Live input reaches the loop in the same block with no delay, each side scaled by its
        // stored level.
        ASSERT_EQ (rig.build (8), EngineStatus::ok);
        for (uint32_t i = 0; i < 8; ++i)
        {
            EXPECT_DOUBLE_EQ (rig.input (2, true)[i], c.storedLeft * rig.liveLeft[i]);
            EXPECT_DOUBLE_EQ (rig.input (2, false)[i], c.storedRight * rig.liveRight[i]);
        }
    }
}

TEST (RoutingMatrixTest, BadIndicesAndSelfRoutingAreRefused)
{
    // Sixteen loops, so valid indices are 0 to 15.
    RoutingMatrix matrix (16, 64);

    for (const uint32_t bad : { 16u, 17u, 0xFFFFFFFFu })
    {
        EXPECT_EQ (matrix.setLiveInputLevels (bad, 1.0, 1.0), EngineStatus::invalidVoiceId);
        EXPECT_EQ (matrix.setLoopToLoopLevels (bad, 0, 1.0, 1.0), EngineStatus::invalidVoiceId);
        EXPECT_EQ (matrix.setLoopToLoopLevels (0, bad, 1.0, 1.0), EngineStatus::invalidVoiceId);
        EXPECT_EQ (matrix.clearLoop (bad), EngineStatus::invalidVoiceId);

        const auto levels = matrix.getLiveInputLevels (bad);
        EXPECT_EQ (levels.status, EngineStatus::invalidVoiceId);
        // A refused read returns zero levels alongside the error status.
        EXPECT_EQ (levels.left, 0.0);
        EXPECT_EQ (levels.right, 0.0);
    }

    // A loop may not feed itself, while index 15, the last valid loop, is accepted.
    EXPECT_EQ (matrix.setLoopToLoopLevels (5, 5, 1.0, 1.0), EngineStatus::invalidArgument);
    EXPECT_EQ (matrix.setLoopToLoopLevels (15, 0, 1.0, 1.0), EngineStatus::ok);
}

// Every frame of a source reaches its destination exactly once, in order and
// a fixed maxBlockFrames later, whatever lengths the blocks have.
TEST (RoutingMatrixTest, LoopFeedsAreContinuousAcrossBlocksOfAnyLength)
{
    // Each pattern repeats cyclically; full, single-frame and odd lengths put block edges at many
    // different frames.
    const std::vector<std::vector<uint32_t>> patterns = {
        { 1024 },
        { 64, 1, 1024, 37 },
        { 128, 64 },
        { 1000, 24, 512, 3, 1021, 1 },
        { 1 },
    };

    for (const auto& pattern : patterns)
    {
        RoutingRig rig;
        // Loop 0 is the only source, loops 1 and 3 listen to it, and loop 2 is inactive.
        rig.active = { 0, 1, 3 };
        ASSERT_EQ (rig.matrix.getLatencyFrames(), 1024u);
        ASSERT_EQ (rig.matrix.setLoopToLoopLevels (1, 0, 1.0, 0.5), EngineStatus::ok);
        ASSERT_EQ (rig.matrix.setLoopToLoopLevels (3, 0, 0.25, 1.0), EngineStatus::ok);

        std::vector<double> heardLeft, heardRight, heardByThird;
        // The one-frame pattern stops at 3000 frames, the others at 6000; the last block may run
        // past the total.
        const uint64_t total = pattern.size() == 1 && pattern[0] == 1 ? 3000 : 6000;
        for (size_t b = 0; rig.clock < total; ++b)
        {
            const uint32_t n = pattern[b % pattern.size()];
            ASSERT_EQ (rig.build (n), EngineStatus::ok);
            // Destinations are read before this block's outputs are written, so anything heard
            // comes from earlier blocks.
            for (uint32_t i = 0; i < n; ++i)
            {
                heardLeft.push_back (rig.input (1, true)[i]);
                heardRight.push_back (rig.input (1, false)[i]);
                heardByThird.push_back (rig.input (3, true)[i]);
                rig.output (0, true)[i] = rampSample (rig.clock + i, true);
                rig.output (0, false)[i] = rampSample (rig.clock + i, false);
                // Destination outputs are zeroed so that only loop 0 feeds anything.
                rig.output (1, true)[i] = rig.output (1, false)[i] = 0.0;
                rig.output (3, true)[i] = rig.output (3, false)[i] = 0.0;
            }
            rig.end (n);
        }

        for (uint64_t t = 0; t < heardLeft.size(); ++t)
        {
            // The first 1024 frames are silent; after that frame t hears loop 0's frame t - 1024,
            // e.g. t = 1030 hears 7 on the left and -3.5 on the right at the 0.5 right level.
            const double expectedLeft = t < 1024 ? 0.0 : rampSample (t - 1024, true);
            const double expectedRight = t < 1024 ? 0.0 : 0.5 * rampSample (t - 1024, false);
            ASSERT_EQ (heardLeft[t], expectedLeft) << "frame " << t << ", pattern starting " << pattern[0];
            ASSERT_EQ (heardRight[t], expectedRight) << "frame " << t;
            // Loop 3 takes loop 0's left side at 0.25.
            ASSERT_EQ (heardByThird[t], 0.25 * expectedLeft) << "frame " << t;
        }
    }
}

TEST (RoutingMatrixTest, LoopLevelsAreClampedAndSummedWithTheLiveInput)
{
    RoutingRig rig;
    rig.active = { 0, 1, 2 };
    rig.matrix.setLiveInputLevels (2, 1.0, 1.0);
    rig.matrix.setLoopToLoopLevels (2, 0, 1.5, -1.0); // stores 1 and 0
    rig.matrix.setLoopToLoopLevels (2, 1, 0.5, 0.5);

    // One full block of outputs, then read them back in the next block.
    ASSERT_EQ (rig.build (1024), EngineStatus::ok);
    for (uint32_t i = 0; i < 1024; ++i)
    {
        rig.output (0, true)[i] = rig.output (0, false)[i] = 2.0;
        rig.output (1, true)[i] = rig.output (1, false)[i] = 4.0;
    }
    rig.end (1024);

    std::fill (rig.liveLeft.begin(), rig.liveLeft.end(), 0.125);
    std::fill (rig.liveRight.begin(), rig.liveRight.end(), 0.125);
    // This block hears the previous block's outputs: left 0.125 + 1.0 × 2 + 0.5 × 4 = 4.125, right
    // 0.125 + 0 × 2 + 0.5 × 4 = 2.125.
    ASSERT_EQ (rig.build (16), EngineStatus::ok);
    for (uint32_t i = 0; i < 16; ++i)
    {
        EXPECT_EQ (rig.input (2, true)[i], 0.125 + 1.0 * 2.0 + 0.5 * 4.0);
        EXPECT_EQ (rig.input (2, false)[i], 0.125 + 0.0 * 2.0 + 0.5 * 4.0);
    }
}

TEST (RoutingMatrixTest, OnlyActiveLoopsAreSourcesAndDestinations)
{
    RoutingRig rig;
    rig.active = { 0, 1, 2 };
    // Arguments are destination then source: loop 1 hears loops 0 and 2, and loop 3 hears loop 0.
    rig.matrix.setLoopToLoopLevels (1, 0, 1.0, 1.0);
    rig.matrix.setLoopToLoopLevels (3, 0, 1.0, 1.0);
    rig.matrix.setLoopToLoopLevels (1, 2, 1.0, 1.0);

    ASSERT_EQ (rig.build (1024), EngineStatus::ok);
    for (uint32_t i = 0; i < 1024; ++i)
    {
        rig.output (0, true)[i] = rig.output (0, false)[i] = 1.0;
        rig.output (2, true)[i] = rig.output (2, false)[i] = 3.0;
    }
    rig.end (1024);

    // Loop 2 goes inactive, loop 3 was never active.
    rig.active = { 0, 1 };
    rig.inL[3][0] = 42.0;
    ASSERT_EQ (rig.build (4), EngineStatus::ok);
    // Loop 2's 3.0 is left out now that it is inactive, so loop 1 hears only loop 0's 1.0.
    EXPECT_EQ (rig.input (1, true)[0], 1.0);
    EXPECT_EQ (rig.input (3, true)[0], 42.0) << "an inactive destination is not written";
}

TEST (RoutingMatrixTest, ClearingADeletedLoopSilencesItAndItsSlot)
{
    RoutingRig rig;
    rig.active = { 0, 1 };
    rig.matrix.setLiveInputLevels (0, 1.0, 1.0);
    // Loops 0 and 1 are routed into each other.
    rig.matrix.setLoopToLoopLevels (1, 0, 1.0, 1.0);
    rig.matrix.setLoopToLoopLevels (0, 1, 1.0, 1.0);

    ASSERT_EQ (rig.build (1024), EngineStatus::ok);
    for (uint32_t i = 0; i < 1024; ++i)
        rig.output (0, true)[i] = rig.output (0, false)[i] = 1.0;
    rig.end (1024);

    // Clearing resets the loop's live levels and, as the next block shows, drops its routes.
    ASSERT_EQ (rig.matrix.clearLoop (0), EngineStatus::ok);
    EXPECT_EQ (rig.matrix.getLiveInputLevels (0).left, 0.0);

    // B's settings still name A, but the pair is gone.
    ASSERT_EQ (rig.build (32), EngineStatus::ok);
    EXPECT_EQ (rig.input (1, true)[0], 0.0);

    // A new loop in the same slot, routed at once, inherits none of the old
    // loop's audio still in flight.
    rig.matrix.setLoopToLoopLevels (1, 0, 1.0, 1.0);
    // Even with the route set again the input is silent, because loop 0's outputs from before the
    // clear were discarded.
    ASSERT_EQ (rig.build (32), EngineStatus::ok);
    for (uint32_t i = 0; i < 32; ++i)
        EXPECT_EQ (rig.input (1, true)[i], 0.0);
}

TEST (RoutingMatrixTest, BadBlockArgumentsWriteNothing)
{
    RoutingRig rig;
    rig.active = { 0, 1 };
    rig.matrix.setLiveInputLevels (0, 1.0, 1.0);
    std::fill (rig.liveLeft.begin(), rig.liveLeft.end(), 1.0);
    rig.inL[0][0] = 7.0;

    // Calls buildInputs at clock 0 with the chosen live pointer, input table and active list,
    // keeping every other argument valid.
    auto build = [&] (uint32_t frames, const double* live, double** inputs, std::vector<uint32_t> activeList)
    {
        return rig.matrix.buildInputs (0, frames, live, rig.liveRight.data(), rig.outL.data(), rig.outR.data(),
                                       inputs, rig.inR.data(), activeList.data(), static_cast<uint32_t> (activeList.size()));
    };

    // Zero frames returns ok before any pointer or active index is checked.
    EXPECT_EQ (build (0, nullptr, nullptr, { 99 }), EngineStatus::ok);
    EXPECT_EQ (build (8, nullptr, rig.inL.data(), { 0 }), EngineStatus::nullPointer);
    EXPECT_EQ (build (8, rig.liveLeft.data(), nullptr, { 0 }), EngineStatus::nullPointer);
    // Index 4 lies past the four loops.
    EXPECT_EQ (build (8, rig.liveLeft.data(), rig.inL.data(), { 0, 4 }), EngineStatus::invalidVoiceId);
    // 1025 exceeds the 1024-frame maximum block.
    EXPECT_EQ (build (1025, rig.liveLeft.data(), rig.inL.data(), { 0 }), EngineStatus::invalidArgument);

    auto missingSlice = rig.inL;
    // A null slice for loop 3 is refused even though only loop 0 is active, so the whole table is
    // checked.
    missingSlice[3] = nullptr;
    EXPECT_EQ (build (8, rig.liveLeft.data(), missingSlice.data(), { 0 }), EngineStatus::nullPointer);

    // No refused call wrote loop 0's input, which the live level 1.0 would otherwise have changed.
    EXPECT_EQ (rig.inL[0][0], 7.0);
}

TEST (RoutingMatrixTest, BlocksAllocateNothing)
{
    RoutingRig rig;
    rig.active = { 0, 1, 2, 3 };
    // Every ordered pair of distinct loops is routed, the most mixing work a block can have.
    for (uint32_t d = 0; d < RoutingRig::loops; ++d)
        for (uint32_t s = 0; s < RoutingRig::loops; ++s)
            if (d != s)
                rig.matrix.setLoopToLoopLevels (d, s, 0.5, 0.5);

    // Counts heap allocations and lock waits from here on; the setup above is not counted.
    test::ScopedAllocationCounter counter;
    for (const uint32_t n : { 64u, 1u, 1024u, 37u })
    {
        ASSERT_EQ (rig.build (n), EngineStatus::ok);
        rig.end (n);
    }
    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_EQ (counter.lockWaits(), 0u);
}

// The processor sets levels from other threads while the audio thread builds
// inputs; ThreadSanitizer checks this.
TEST (RoutingMatrixTest, LevelsMayChangeWhileBlocksRun)
{
    RoutingRig rig;
    rig.active = { 0, 1 };
    std::fill (rig.liveLeft.begin(), rig.liveLeft.end(), 1.0);

    std::atomic<bool> done { false };
    std::thread setter ([&]
    {
        for (int i = 0; ! done.load(); ++i)
        {
            // Loop 1's left live level cycles through 0, 0.25 .. 1.0, and its route from loop 0
            // through 0, 0.5 and 1.0, with no pause.
            rig.matrix.setLiveInputLevels (1, (i % 5) * 0.25, 0.0);
            rig.matrix.setLoopToLoopLevels (1, 0, (i % 3) * 0.5, 1.0);
        }
    });

    for (int b = 0; b < 200; ++b)
    {
        ASSERT_EQ (rig.build (256), EngineStatus::ok);
        // Outputs are never written and stay 0, so loop 1 hears only the live 1.0 times its left
        // level, which lies in 0..1 whatever value a block reads.
        const double heard = rig.input (1, true)[0];
        EXPECT_GE (heard, 0.0);
        EXPECT_LE (heard, 1.0);
        rig.end (256);
    }
    done = true;
    setter.join();
}

} // namespace
} // namespace kelo
