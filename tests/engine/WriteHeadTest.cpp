#include "TapeHeads.h"

#include "EngineTypes.h"
#include "TestNumbers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace kelo
{
namespace
{

using test::rate48k;
using test::twoPi;

// Steady-state peak of the filter's answer to a sine at hz.
double antiAliasGainAt (double cutoffHz, double hz)
{
    WriteAntiAliasFilter filter;
    filter.prepare (rate48k);
    filter.setCutoff (cutoffHz);

    double peak = 0.0;
    for (int n = 0; n < 96000; ++n)
    {
        const double x = std::sin (twoPi * hz * n / rate48k);
        const auto y = filter.process (x, -x);
        if (n >= 48000)
            peak = std::max (peak, std::abs (y.left));
    }
    return peak;
}

TEST (WriteAntiAliasFilterTest, ButterworthLowPassIsDown3DbAtItsCutoff)
{
    const struct { double cutoff, hz, gain, tolerance; } cases[] = {
        { 1000.0, 1000.0, 0.7071067811865476, 1e-3 },
        { 6000.0, 6000.0, 0.7071067811865476, 1e-3 },  // rate 4 at 48 kHz
        { 12000.0, 12000.0, 0.7071067811865476, 1e-3 }, // rate 2
        { 6000.0, 60.0, 1.0, 1e-4 },                    // passband
        { 6000.0, 18000.0, 0.04, 0.04 },                // well below the stopband edge
    };
    for (const auto& c : cases)
        EXPECT_NEAR (antiAliasGainAt (c.cutoff, c.hz), c.gain, c.tolerance) << c.cutoff << " Hz at " << c.hz << " Hz";
}

TEST (WriteAntiAliasFilterTest, CutoffIsLimitedAndMovesOnlyByHalfAHertz)
{
    WriteAntiAliasFilter filter;
    filter.prepare (rate48k);
    EXPECT_EQ (filter.getCutoff(), 0.48 * rate48k);

    const struct { double set, expected; } steps[] = {
        { 5.0, 20.0 }, { 30000.0, 23040.0 }, { 1000.0, 1000.0 }, { 1000.4, 1000.0 }, { 1000.5, 1000.5 },
        { std::nan (""), 20.0 },
    };
    for (const auto& s : steps)
    {
        filter.setCutoff (s.set);
        EXPECT_EQ (filter.getCutoff(), s.expected) << s.set;
    }
}

TEST (KeepFilterTest, CoefficientFollowsTheCutoffWithAHalfHertzThreshold)
{
    KeepFilter filter;
    filter.prepare (rate48k);
    const double at1000 = 1.0 - std::exp (-twoPi * 1000.0 / rate48k);
    EXPECT_NEAR (at1000, 0.1227, 1e-4);

    const struct { double set, cutoff, coefficient; } steps[] = {
        { 1000.0, 1000.0, at1000 },
        { 1000.3, 1000.0, at1000 }, // too small a move: kept
        { 1000.5, 1000.5, 1.0 - std::exp (-twoPi * 1000.5 / rate48k) },
        { 30000.0, 20000.0, 1.0 - std::exp (-twoPi * 20000.0 / rate48k) },
        { 5.0, 20.0, 1.0 - std::exp (-twoPi * 20.0 / rate48k) },
        { 0.0, 0.0, 1.0 }, // off passes the old audio
        { -3.0, 0.0, 1.0 },
        { std::nan (""), 0.0, 1.0 },
    };
    for (const auto& s : steps)
    {
        filter.setCutoff (s.set);
        EXPECT_EQ (filter.getCutoff(), s.cutoff) << s.set;
        EXPECT_DOUBLE_EQ (filter.getCoefficient(), s.coefficient) << s.set;
    }
}

TEST (WriteResamplerTest, ProducesRateSamplesPerInputAndPassesRateOneUnchanged)
{
    const struct { double step; int inputs, outputs; } cases[] = {
        { 0.5, 1000, 500 }, { 1.0, 1000, 1000 }, { 2.0, 1000, 2000 }, { 2.5, 1000, 2500 }, { 4.0, 1000, 4000 },
        { 0.0, 10, 10 }, // a stopped tape passes its input through
    };
    for (const auto& c : cases)
    {
        WriteResampler r;
        r.setStep (c.step);
        double out[WriteResampler::maxOutputs];
        int total = 0;
        for (int n = 0; n < c.inputs; ++n)
        {
            const double x = std::sin (0.01 * n);
            const int count = r.push (x, out);
            if (c.step == 1.0)
            {
                ASSERT_EQ (out[0], x); // no interpolation at rate 1
            }
            total += count;
        }
        EXPECT_EQ (total, c.outputs) << "step " << c.step;
    }
}

// Heads over a zero buffer looping in [1000, 3000) with the writer running.
struct WriterRig
{
    std::vector<double> left, right;
    TapeHeads heads;

    explicit WriterRig (uint32_t start = 1000, uint32_t end = 3000) : left (4000, 0.0), right (4000, 0.0)
    {
        heads.configure (rate48k, left.data(), right.data(), 4000, start, end, 0.01);
        heads.setWriting (true);
    }

    // One frame with keep 0 and new 1: the written frames.
    std::vector<uint32_t> frame (double input, double keep = 0.0, double write = 1.0, double keepHz = 0.0)
    {
        WriteRequest request;
        request.inputLeft = &input;
        request.inputRight = &input;
        request.frames = 1;
        request.keepGain = keep;
        request.writeGain = write;
        request.keepFilterHz = keepHz;
        heads.processFrames (request);

        const auto& list = heads.writtenFrames();
        return std::vector<uint32_t> (list.frames, list.frames + list.count);
    }
};

TEST (WriteHeadTest, WritesRateFramesPerInputFrameBehindThePlayHead)
{
    const struct { double rate; int inputs, written; } cases[] = {
        { 0.5, 400, 200 }, { 1.0, 400, 400 }, { 2.0, 400, 800 }, { 4.0, 400, 1600 },
    };
    for (const auto& c : cases)
    {
        WriterRig rig;
        rig.heads.setRate (c.rate);
        int total = 0;
        std::set<uint32_t> distinct;

        for (int n = 0; n < c.inputs; ++n)
        {
            const double play = rig.heads.activePhase();
            const auto frames = rig.frame (0.25);
            for (auto f : frames)
            {
                // Within the resampler's reach of 8 frames behind the head,
                // measured around the 2000-frame window.
                const double lag = std::fmod (play - f + 3000.0, 2000.0) - 1000.0;
                EXPECT_GE (lag, 8.0 - c.rate - 1e-9) << "rate " << c.rate;
                EXPECT_LE (lag, 8.0 + c.rate + 1e-9) << "rate " << c.rate;
                distinct.insert (f);
            }
            total += static_cast<int> (frames.size());
        }

        EXPECT_EQ (total, c.written) << "rate " << c.rate;
        EXPECT_EQ (static_cast<int> (distinct.size()), c.written) << "every frame once, rate " << c.rate;
        if (c.rate > 1.0)
        {
            EXPECT_EQ (rig.heads.getWriter().getAntiAlias().getCutoff(), 0.5 * rate48k / c.rate);
        }
    }
}

TEST (WriteHeadTest, RateOneWritesEachFrameExactlyEightBehind)
{
    WriterRig rig;
    for (int n = 0; n < 100; ++n)
    {
        const auto play = static_cast<uint32_t> (rig.heads.activePhase());
        const double input = 0.001 * n - 0.03;
        const auto frames = rig.frame (input);
        ASSERT_EQ (frames.size(), 1u);
        // The first frames wrap to the window end.
        const uint32_t expected = play - 8 < 1000 ? play - 8 + 2000 : play - 8;
        ASSERT_EQ (frames[0], expected);
        ASSERT_EQ (rig.left[expected], input);
    }
}

TEST (WriteHeadTest, BackwardsTheWriterSitsEightAfterTheHeadAndMovesDown)
{
    WriterRig rig;
    rig.heads.cutTo (2000.0, -1.0);
    for (int n = 0; n < 600; ++n) // through the crossfade onto the new head
        rig.frame (0.0);

    for (int n = 0; n < 50; ++n)
    {
        const auto play = static_cast<uint32_t> (rig.heads.activePhase());
        const auto frames = rig.frame (1.0);
        ASSERT_EQ (frames.size(), 1u);
        EXPECT_EQ (frames[0], play + 8);
    }
}

TEST (WriteHeadTest, JumpsWithACutButAbsorbsASmallDrift)
{
    WriterRig rig;
    for (int n = 0; n < 20; ++n)
        rig.frame (1.0);
    const double before = rig.heads.getWriter().getWritePosition();

    // A drift of 2 frames keeps the writer running on.
    rig.heads.cutTo (rig.heads.activePhase() + 2.0, 1.0);
    auto frames = rig.frame (1.0);
    ASSERT_EQ (frames.size(), 1u);
    EXPECT_EQ (frames[0], static_cast<uint32_t> (before));

    // A cut further away moves it to 8 frames behind the new place.
    rig.heads.cutTo (2500.0, 1.0);
    frames = rig.frame (1.0);
    ASSERT_EQ (frames.size(), 1u);
    EXPECT_EQ (frames[0], 2492u);
}

TEST (WriteHeadTest, BlendRuleKeepsFiltersAndAdds)
{
    WriterRig rig;
    const struct { double keep, write, keepHz, old, in, expected; } cases[] = {
        { 0.0, 1.0, 0.0, 0.7, 0.25, 0.25 },      // replace
        { 1.0, 0.0, 0.0, 0.7, 0.25, 0.7 },       // keep only, exactly
        { 0.5, 0.5, 0.0, 0.7, 0.25, 0.475 },     // blend
        { 1.7, -2.0, 0.0, 0.7, 0.25, 0.7 },      // gains clamped to 0..1
        { 0.0, 1.0, 500.0, 0.7, 0.25, 0.25 },    // no keep: the filter is not used
    };
    for (const auto& c : cases)
    {
        const auto out = rig.heads.blendFrame (c.old, -c.old, c.in, -c.in, c.keep, c.write, c.keepHz);
        EXPECT_DOUBLE_EQ (out.left, c.expected);
        EXPECT_DOUBLE_EQ (out.right, -c.expected);
    }

    // With the filter on, kept audio follows the old values through the
    // one-pole low-pass along the frames visited.
    rig.heads.blendFrame (0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0); // off: the state follows 0
    const auto step = rig.heads.blendFrame (1.0, 1.0, 0.0, 0.0, 1.0, 0.0, 1000.0);
    EXPECT_DOUBLE_EQ (step.left, 1.0 - std::exp (-twoPi * 1000.0 / rate48k));
}

// Playback stopped: the writer is idle, however long the recorder runs.
TEST (WriteHeadTest, NothingIsWrittenWhilePlaybackIsNotRequested)
{
    WriterRig rig;
    rig.heads.setRequested (false);
    for (int n = 0; n < 2000; ++n)
        EXPECT_TRUE (rig.frame (0.5, 1.0, 1.0).empty());
    for (double v : rig.left)
        ASSERT_EQ (v, 0.0);

    rig.heads.setRequested (true);
    EXPECT_EQ (rig.frame (0.5, 1.0, 1.0).size(), 1u);
}

// What a head reads one pass after the writer laid it down is the input,
// sample for sample, once the wrap crossfade is over.
TEST (WriteHeadTest, RecordingPlaysBackExactlyOnePassLater)
{
    WriterRig rig;
    const auto input = [] (int n) { return 0.4 * std::sin (0.013 * n) + 0.1 * std::sin (0.71 * n); };
    std::vector<double> out;

    for (int n = 0; n < 5000; ++n)
    {
        const double x = input (n);
        double l = 0.0, r = 0.0;
        WriteRequest request;
        request.inputLeft = request.inputRight = &x;
        request.outputLeft = &l;
        request.outputRight = &r;
        request.frames = 1;
        request.keepGain = 0.0;
        request.writeGain = 1.0;
        rig.heads.processFrames (request);
        out.push_back (l);
    }

    // Written at P - 8, read again at P - 8 + 2000: 1992 frames later,
    // until the next wrap crossfades into the (unmirrored) frames beyond.
    for (int n = 2000 + 480 + 8; n < 4000; ++n)
        ASSERT_EQ (out[n], input (n - 1992)) << n;
}

} // namespace
} // namespace kelo
