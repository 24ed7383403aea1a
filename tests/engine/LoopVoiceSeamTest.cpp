// Click-free seams: a loop whose content does not match across its window
// edges, played through many wraps, stops, restarts and jumps at several
// rates, must never step further from one sample to the next near a seam
// than the equal-power crossfade of two clean readings allows.

#include "VoiceRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace kelo
{
namespace
{

constexpr double pi = 3.141592653589793;
constexpr uint32_t loopLength = 6007;
constexpr double sinePeriod = 23.7; // does not divide the window: every edge is a mismatch
constexpr double fadeSeconds = 0.01;

double maxStep (const std::vector<double>& y, size_t from, size_t to)
{
    double m = 0.0;
    for (size_t i = std::max<size_t> (from, 1); i < std::min (to, y.size()); ++i)
        m = std::max (m, std::abs (y[i] - y[i - 1]));
    return m;
}

double maxAbs (const std::vector<double>& y, size_t from, size_t to)
{
    double m = 0.0;
    for (size_t i = from; i < std::min (to, y.size()); ++i)
        m = std::max (m, std::abs (y[i]));
    return m;
}

// The largest step a seam may take. Two heads at levels a = cos t and b =
// sin t, each reading content whose steps are at most s, step by at most
// (a + b) s <= sqrt(2) s: coherent content adds in amplitude, not in power,
// so the equal-power crossfade swells by up to sqrt(2) midway. The moving
// levels add their own slope: sin(pi/2 x smoothstep(g)) climbs at most
// 3 pi / 4 per unit of gain, so each head's level moves at most
// (3 pi / 4) x gainStep per frame, times the content's peak. 2 % covers the
// interpolation and the tape chain's gentle curve.
double seamBound (double bodyStep, double bodyPeak, double gainStep)
{
    return 1.02 * (std::sqrt (2.0) * bodyStep + 2.0 * 0.75 * pi * gainStep * bodyPeak);
}

struct SeamRig : test::VoiceRig
{
    double rate;
    uint64_t lastWrap = 0;
    int wraps = 0;

    explicit SeamRig (double r)
        : VoiceRig (3 * loopLength, loopLength, 2 * loopLength, fadeSeconds), rate (r)
    {
        fillSine (sinePeriod, 0.25);
        voice.setPlaybackRate (rate);
        voice.jumpToWindowFraction (0.5); // silent: the loop is stopped
        voice.setPlaybackEnabled (true);
    }

    // Crossfade length in frames at this rate.
    uint64_t fadeFrames() const { return static_cast<uint64_t> (std::ceil (fadeSeconds * sampleRate / std::abs (rate))); }

    void step (uint32_t frames = 32)
    {
        renderBlock (frames);
        for (const auto& e : events())
            if (e.kind == EngineEventKind::loopWrapped)
            {
                lastWrap = e.frameTime;
                ++wraps;
            }
    }

    // Steps and peak of plain playback: after the start fade, before the
    // first wrap.
    void measureBody (double& step, double& peak)
    {
        while (wraps == 0)
            this->step();
        const size_t from = fadeFrames() + 16, to = lastWrap - 16;
        ASSERT_GT (to, from + 500);
        step = maxStep (outLeft, from, to);
        peak = maxAbs (outLeft, from, to);
    }
};

class SeamTest : public ::testing::TestWithParam<double> {};

TEST_P (SeamTest, WrapsAreClickFree)
{
    SeamRig rig (GetParam());
    double bodyStep = 0.0, bodyPeak = 0.0;
    rig.measureBody (bodyStep, bodyPeak);
    const size_t seamsFrom = rig.outLeft.size() - 64;

    while (rig.wraps < 10)
        rig.step (256);

    const double gainStep = std::abs (rig.rate) / (fadeSeconds * test::VoiceRig::sampleRate);
    EXPECT_LE (maxStep (rig.outLeft, seamsFrom, rig.outLeft.size()), seamBound (bodyStep, bodyPeak, gainStep));
    EXPECT_GT (bodyStep, 0.0);
}

TEST_P (SeamTest, StopsAndRestartsAreClickFree)
{
    SeamRig rig (GetParam());
    double bodyStep = 0.0, bodyPeak = 0.0;
    rig.measureBody (bodyStep, bodyPeak);
    const size_t seamsFrom = rig.outLeft.size() - 64;
    const uint64_t fade = rig.fadeFrames();
    const uint64_t stopFade = static_cast<uint64_t> (fadeSeconds * test::VoiceRig::sampleRate);

    for (int round = 0; round < 4; ++round)
    {
        // Stop inside a wrap crossfade, restart inside the stop fade.
        const int wrapsBefore = rig.wraps;
        while (rig.wraps == wrapsBefore)
            rig.step();
        while (rig.clock < rig.lastWrap + fade / 4)
            rig.step();
        rig.voice.setPlaybackEnabled (false);
        for (uint64_t n = 0; n < stopFade / 2; n += 32)
            rig.step();
        rig.voice.setPlaybackEnabled (true);

        // Stop in plain playback, let it fall silent, start again.
        for (uint64_t n = 0; n < 3 * fade; n += 32)
            rig.step();
        rig.voice.setPlaybackEnabled (false);
        for (uint64_t n = 0; n < 2 * stopFade; n += 32)
            rig.step();
        ASSERT_FALSE (rig.voice.getHeads().isAudible());
        rig.voice.setPlaybackEnabled (true);
    }
    rig.step (4096);

    // Stop fades take the fade time at any rate.
    const double gainStep = std::max (std::abs (rig.rate), 1.0) / (fadeSeconds * test::VoiceRig::sampleRate);
    EXPECT_LE (maxStep (rig.outLeft, seamsFrom, rig.outLeft.size()), seamBound (bodyStep, bodyPeak, gainStep));
}

TEST_P (SeamTest, JumpsAreClickFree)
{
    SeamRig rig (GetParam());
    double bodyStep = 0.0, bodyPeak = 0.0;
    rig.measureBody (bodyStep, bodyPeak);
    const size_t seamsFrom = rig.outLeft.size() - 64;
    const uint64_t fade = rig.fadeFrames();

    // Targets at least a crossfade's stretch of tape from either edge; each
    // jump waits until no other crossfade runs (two heads cannot blend three
    // readings).
    const double targets[] = { 0.3, 0.75, 0.21, 0.5, 0.64, 0.35, 0.8, 0.27, 0.55, 0.42 };
    uint64_t lastJump = rig.clock;
    int jumps = 0;

    while (jumps < 10)
    {
        rig.step();
        const uint64_t quiet = std::max (lastJump, rig.lastWrap) + fade + 64;
        if (rig.clock < quiet)
            continue;
        ASSERT_EQ (rig.voice.jumpToWindowFraction (targets[jumps++]), EngineStatus::ok);
        lastJump = rig.clock;
        for (uint64_t n = 0; n < fade; n += 32)
            rig.step();
    }
    rig.step (4096);

    const double gainStep = std::abs (rig.rate) / (fadeSeconds * test::VoiceRig::sampleRate);
    EXPECT_LE (maxStep (rig.outLeft, seamsFrom, rig.outLeft.size()), seamBound (bodyStep, bodyPeak, gainStep));
}

INSTANTIATE_TEST_SUITE_P (Rates, SeamTest, ::testing::Values (1.0, 0.5, -1.0, 2.37, 0.125));

} // namespace
} // namespace kelo
