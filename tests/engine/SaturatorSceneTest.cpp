// A busy scene rendered through the whole engine with the tape chain's own
// saturator and again with the C library's tanh: the two stay within
// -100 dBFS of each other.

#include "EngineRig.h"
#include "Saturator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kelo
{
namespace
{

struct ExactCurve
{
    ExactCurve() { saturation::useExactCurve (true); }
    ~ExactCurve() { saturation::useExactCurve (false); }
};

struct Output
{
    std::vector<double> left, right;
};

// Several loops playing at rates 0.5, 1 and -1.5, two of them overdubbing the
// input, one playing notes, with driven and biased tape, bass boost, every
// post filter, the keep filter, reverb and shimmer; four seconds in blocks of
// 256 frames. The input is a chord with a little noise.
Output renderScene()
{
    test::EngineRig rig;
    const uint32_t frames = 72000;
    const double rates[] = { 1.0, 0.5, -1.5, 1.0, 0.5 };

    std::vector<VoiceHandle> loops;
    for (int k = 0; k < 5; ++k)
    {
        const VoiceHandle loop = rig.createSineLoop (frames, 97.0 + 31.0 * k, 0.4);
        loops.push_back (loop);
        auto& e = *rig.engine;
        e.setPlaybackRate (loop, rates[k]);
        e.setTapePregain (loop, 1.0 + 1.5 * k);
        e.setTapeBias (loop, 0.4 * (k - 2));
        e.setTapeBassBoostDb (loop, 3.0 * k);
        e.setPostHighpassHz (loop, 40.0 + 20.0 * k);
        e.setPostLowpassHz (loop, 12000.0 - 1500.0 * k);
        e.setPostLowpassQ (loop, 0.9);
        e.setReverbSend (loop, 0.3 + 0.1 * k);
        e.setPan (loop, -0.6 + 0.3 * k, 0.0);
        e.setPlaybackEnabled (loop, true);
    }

    for (int k : { 1, 2 })
    {
        rig.engine->setLiveInputLevels (loops[k], 1.0, 1.0);
        rig.engine->setBufferKeepGain (loops[k], 0.8);
        rig.engine->setBufferKeepFilterCutoffHz (loops[k], 3000.0);
        rig.engine->recordCommand (loops[k], static_cast<uint8_t> (RecordCommandKind::playAndRecord));
    }
    for (uint8_t note : { 48, 60, 67 })
        rig.engine->noteOn (loops[3], note, 100);
    rig.engine->setReverbShimmerPercent (80.0);

    std::vector<double> input (256);
    uint32_t seed = 7;
    for (int block = 0; block < 750; ++block)
    {
        for (size_t i = 0; i < input.size(); ++i)
        {
            const double t = static_cast<double> (block * 256 + i);
            seed = seed * 1664525u + 1013904223u;
            input[i] = 0.3 * std::sin (0.031 * t) + 0.2 * std::sin (0.047 * t)
                       + 0.05 * (static_cast<double> (seed >> 8) / 8388608.0 - 1.0);
        }
        EXPECT_EQ (rig.render (256, input), EngineStatus::ok);
        if (block == 400)
            rig.engine->noteOff (loops[3], 60);
    }

    return { rig.outLeft, rig.outRight };
}

TEST (SaturatorSceneTest, BusySceneStaysWithin100DbOfTheExactCurve)
{
    const Output fast = renderScene();
    Output exact;
    {
        ExactCurve guard;
        exact = renderScene();
    }

    ASSERT_EQ (fast.left.size(), exact.left.size());
    double peak = 0.0, worst = 0.0;
    for (size_t i = 0; i < fast.left.size(); ++i)
    {
        peak = std::max ({ peak, std::abs (exact.left[i]), std::abs (exact.right[i]) });
        worst = std::max ({ worst, std::abs (fast.left[i] - exact.left[i]), std::abs (fast.right[i] - exact.right[i]) });
    }

    EXPECT_GT (peak, 0.5); // the scene is loud: the tape saturates
    EXPECT_LE (worst, 1e-5) << "difference " << 20.0 * std::log10 (worst) << " dBFS";
}

} // namespace
} // namespace kelo
