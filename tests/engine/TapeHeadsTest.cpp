#include "TapeHeads.h"
#include "TestNumbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kelo
{
namespace
{

using test::rate48k;

// Heads over a 4000-frame buffer whose samples equal their frame numbers,
// looping in [1000, 2000).
struct HeadsRig
{
    std::vector<double> left, right;
    TapeHeads heads;

    explicit HeadsRig (double fadeSeconds = 0.01, uint32_t start = 1000, uint32_t end = 2000)
        : left (4000), right (4000)
    {
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = right[i] = static_cast<double> (i);
        heads.configure (rate48k, left.data(), right.data(), 4000, start, end, fadeSeconds);
    }

    // Frames until the active index changes (a wrap or cut happened).
    int runUntilSwap (int limit = 100000)
    {
        const auto active = heads.getActiveIndex();
        for (int n = 1; n <= limit; ++n)
        {
            heads.readAndAdvance();
            if (heads.getActiveIndex() != active)
                return n;
        }
        return -1;
    }

    // Frames until the inactive head has stopped.
    int runUntilInactiveStopped (int limit = 100000)
    {
        for (int n = 1; n <= limit; ++n)
        {
            heads.readAndAdvance();
            if (heads.inactiveState() == HeadState::Stopped)
                return n;
        }
        return -1;
    }

    int runUntilSilent (int limit = 100000)
    {
        for (int n = 1; n <= limit; ++n)
        {
            heads.readAndAdvance();
            if (! heads.isAudible())
                return n;
        }
        return -1;
    }
};

TEST (PlaybackHeadTest, LevelCurveIsEqualPowerWithFlatEnds)
{
    EXPECT_DOUBLE_EQ (crossfadeLevel (0.0), 0.0);
    EXPECT_DOUBLE_EQ (crossfadeLevel (1.0), 1.0);
    EXPECT_NEAR (crossfadeLevel (0.5), 0.7071067811865476, 1e-15);

    for (double g = 0.0; g <= 1.0; g += 1.0 / 480.0)
        EXPECT_NEAR (crossfadeLevel (g) * crossfadeLevel (g) + crossfadeLevel (1.0 - g) * crossfadeLevel (1.0 - g), 1.0, 1e-12);

    // Zero slope at both ends: the first step changes the level far less
    // than a linear fade would.
    EXPECT_LT (crossfadeLevel (1.0 / 480.0), 0.1 / 480.0);
}

TEST (PlaybackHeadTest, CatmullRomReadsWrapModuloTheCapacity)
{
    std::vector<double> buffer { 10.0, 20.0, 30.0, 40.0 };
    PlaybackHead head;

    head.setPhase (1.0);
    EXPECT_DOUBLE_EQ (head.read (buffer.data(), 4), 20.0);
    head.setPhase (1.5);
    EXPECT_DOUBLE_EQ (head.read (buffer.data(), 4), 25.0); // linear data stays linear
    head.setPhase (3.0);
    EXPECT_DOUBLE_EQ (head.read (buffer.data(), 4), 40.0);
    head.setPhase (3.5); // between the last frame and frame 0
    EXPECT_DOUBLE_EQ (head.read (buffer.data(), 4), catmullRom (30.0, 40.0, 10.0, 20.0, 0.5));
    head.setPhase (-0.5);
    EXPECT_DOUBLE_EQ (head.read (buffer.data(), 4), catmullRom (30.0, 40.0, 10.0, 20.0, 0.5));
    EXPECT_EQ (head.read (nullptr, 4), 0.0);
    EXPECT_EQ (head.read (buffer.data(), 0), 0.0);

    EXPECT_STREQ (headStateName (HeadState::FadeOut), "FadeOut");
    EXPECT_STREQ (headStateName (uint8_t { 9 }), "Unknown");
}

struct FadeCase
{
    double rate;
    double fadeSeconds;
    int crossfadeFrames;
    int stopFadeFrames;
};

class FadeLengthTest : public ::testing::TestWithParam<FadeCase> {};

TEST_P (FadeLengthTest, CrossfadesCoverTheSameTapeAndStopsLastTheFadeTime)
{
    const auto c = GetParam();
    HeadsRig rig (c.fadeSeconds);
    rig.heads.setActiveRate (c.rate);

    ASSERT_GT (rig.runUntilSwap(), 0);
    EXPECT_EQ (rig.runUntilInactiveStopped(), c.crossfadeFrames);

    rig.runUntilSwap(); // next wrap, then stop once it has faded through
    rig.runUntilInactiveStopped();
    rig.heads.setRequested (false);
    EXPECT_EQ (rig.runUntilSilent(), c.stopFadeFrames);
}

INSTANTIATE_TEST_SUITE_P (Rates, FadeLengthTest,
                          ::testing::Values (FadeCase { 1.0, 0.01, 480, 480 }, FadeCase { 2.0, 0.01, 240, 480 },
                                             FadeCase { -1.0, 0.01, 480, 480 }, FadeCase { 0.5, 0.01, 960, 480 },
                                             FadeCase { 2.37, 0.01, 203, 480 }, FadeCase { 1.0, 0.0, 1, 1 },
                                             FadeCase { 3.0, 0.0, 1, 1 }));

TEST (TapeHeadsTest, WrapStartsTheNewHeadAtTheWindowStartWhileTheOldReadsOn)
{
    HeadsRig rig;
    rig.runUntilSwap();

    EXPECT_EQ (rig.heads.activePhase(), 1000.0);
    EXPECT_EQ (rig.heads.inactivePhase(), 2000.0);
    EXPECT_EQ (rig.heads.activeState(), HeadState::FadeIn);
    EXPECT_EQ (rig.heads.inactiveState(), HeadState::FadeOut);

    const auto first = rig.heads.readAndAdvance(); // old head still at full level
    EXPECT_DOUBLE_EQ (first.left, 2000.0);
    EXPECT_EQ (rig.heads.inactivePhase(), 2001.0);

    // Mid-crossfade both heads sit at 0.7071.
    for (int i = 0; i < 239; ++i)
        rig.heads.readAndAdvance();
    EXPECT_NEAR (rig.heads.activeHead().gain(), 0.5, 1e-9);
    EXPECT_NEAR (rig.heads.activeHead().level(), 0.7071067811865476, 1e-9);
    EXPECT_NEAR (rig.heads.inactiveHead().level(), 0.7071067811865476, 1e-9);
    const auto mid = rig.heads.readAndAdvance();
    EXPECT_NEAR (mid.left, 0.7071067811865476 * (1240.0 + 2240.0), 1e-6);
}

TEST (TapeHeadsTest, BackwardsWrapTargetsTheWindowEnd)
{
    HeadsRig rig;
    rig.heads.setActiveRate (-1.0);
    rig.heads.readAndAdvance(); // 1000 -> 999: past the start

    EXPECT_EQ (rig.heads.activePhase(), 2000.0);
    const auto out = rig.heads.readAndAdvance();
    EXPECT_DOUBLE_EQ (out.left, 999.0); // the old head at full level, the new one silent at 2000
    EXPECT_EQ (rig.heads.activePhase(), 1999.0);
}

TEST (TapeHeadsTest, SecondCutWithinAFadeSwapsTheFadingHeads)
{
    HeadsRig rig;
    rig.heads.cutTo (1500.0, 1.0);
    for (int i = 0; i < 100; ++i)
        rig.heads.readAndAdvance();

    const auto wasFadingIn = rig.heads.getActiveIndex();
    rig.heads.cutTo (1200.0, 1.0);

    EXPECT_EQ (rig.heads.getInactiveIndex(), wasFadingIn);
    EXPECT_EQ (rig.heads.inactiveState(), HeadState::FadeOut);
    EXPECT_EQ (rig.heads.inactiveHead().gain(), 1.0);
    EXPECT_EQ (rig.heads.activeState(), HeadState::FadeIn);
    EXPECT_EQ (rig.heads.activeHead().gain(), 0.0);
    EXPECT_EQ (rig.heads.activePhase(), 1200.0);
}

TEST (TapeHeadsTest, StopThenPlayResumesAtTheStopPosition)
{
    HeadsRig rig;
    for (int i = 0; i < 234; ++i)
        rig.heads.readAndAdvance();

    rig.heads.setRequested (false);
    EXPECT_EQ (rig.heads.status().positionFrames, 1234.0);
    EXPECT_EQ (rig.runUntilSilent(), 480);
    EXPECT_EQ (rig.heads.activePhase(), 1234.0);
    EXPECT_EQ (rig.heads.inactivePhase(), 1234.0);
    EXPECT_TRUE (rig.heads.status().fullyStopped);

    rig.heads.setRequested (true);
    EXPECT_EQ (rig.heads.activeState(), HeadState::FadeIn);
    const auto first = rig.heads.readAndAdvance();
    EXPECT_EQ (first.left, 0.0); // fades in from silence
    const auto second = rig.heads.readAndAdvance();
    EXPECT_NEAR (second.left / crossfadeLevel (1.0 / 480.0), 1235.0, 1e-6);
}

TEST (TapeHeadsTest, JumpWhileStoppedMovesBothHeadsSilently)
{
    HeadsRig rig;
    rig.heads.stopNow();
    rig.heads.cutTo (1700.0, 1.0);

    EXPECT_EQ (rig.heads.activePhase(), 1700.0);
    EXPECT_EQ (rig.heads.inactivePhase(), 1700.0);
    EXPECT_EQ (rig.heads.readAndAdvance().left, 0.0);
    EXPECT_EQ (rig.heads.activePhase(), 1700.0);

    rig.heads.setRequested (true);
    rig.heads.readAndAdvance();
    EXPECT_EQ (rig.heads.activePhase(), 1701.0);
}

TEST (TapeHeadsTest, PlayDuringAStopFadeTurnsTheFadeAround)
{
    HeadsRig rig;
    rig.heads.setRequested (false);
    for (int i = 0; i < 100; ++i)
        rig.heads.readAndAdvance();

    const double phase = rig.heads.activePhase();
    const double gain = rig.heads.activeHead().gain();
    rig.heads.setRequested (true);

    EXPECT_EQ (rig.heads.activeState(), HeadState::FadeIn);
    EXPECT_EQ (rig.heads.activeHead().gain(), gain);
    rig.heads.readAndAdvance();
    EXPECT_EQ (rig.heads.activePhase(), phase + 1.0);
}

// A stop that catches a crossfade fades both heads from where they are; a
// restart revives only the active head, never the one left past the edge.
TEST (TapeHeadsTest, StopAndRestartDuringACrossfadeKeepTheLevelsSmooth)
{
    HeadsRig rig;
    rig.runUntilSwap();
    for (int i = 0; i < 100; ++i)
        rig.heads.readAndAdvance();

    const double fadingInGain = rig.heads.activeHead().gain();
    rig.heads.setRequested (false);
    EXPECT_EQ (rig.heads.activeState(), HeadState::FadeOut);
    EXPECT_EQ (rig.heads.activeHead().gain(), fadingInGain);

    for (int i = 0; i < 50; ++i)
        rig.heads.readAndAdvance();
    rig.heads.setRequested (true);
    EXPECT_EQ (rig.heads.activeState(), HeadState::FadeIn);
    EXPECT_EQ (rig.heads.inactiveState(), HeadState::FadeOut);

    double previousGain = rig.heads.inactiveHead().gain();
    for (int i = 0; i < 480 && rig.heads.inactiveState() != HeadState::Stopped; ++i)
    {
        rig.heads.readAndAdvance();
        EXPECT_LE (rig.heads.inactiveHead().gain(), previousGain);
        previousGain = rig.heads.inactiveHead().gain();
    }
    EXPECT_EQ (rig.heads.inactiveState(), HeadState::Stopped);
    EXPECT_EQ (rig.heads.inactivePhase(), 2480.0); // one fade past the edge, no further
}

// Stopped early in a crossfade, the incoming head falls silent first and the
// roles swap: the head still sounding is the one past the edge. A restart
// must carry on inside the window, not from beyond it.
TEST (TapeHeadsTest, RestartAfterTheIncomingHeadFellSilentContinuesInsideTheWindow)
{
    HeadsRig rig;
    rig.runUntilSwap();
    for (int i = 0; i < 50; ++i)
        rig.heads.readAndAdvance();
    rig.heads.setRequested (false);
    for (int i = 0; i < 100; ++i)
        rig.heads.readAndAdvance();

    ASSERT_GE (rig.heads.activePhase(), 2000.0); // the old head, past the edge
    ASSERT_EQ (rig.heads.inactiveState(), HeadState::Stopped);
    const double pastEdge = rig.heads.activePhase();

    rig.heads.setRequested (true);
    EXPECT_EQ (rig.heads.activeState(), HeadState::FadeIn);
    EXPECT_EQ (rig.heads.activePhase(), pastEdge - 1000.0);
    EXPECT_EQ (rig.heads.activeHead().gain(), 0.0);
    EXPECT_EQ (rig.heads.inactiveState(), HeadState::FadeOut);
    EXPECT_EQ (rig.heads.inactivePhase(), pastEdge);
}

// A jump while the loop fades in from silence has no sounding partner to
// make up for: the outgoing head fades out from where it is.
TEST (TapeHeadsTest, CutDuringAFadeInFromSilenceKeepsTheOutgoingLevel)
{
    HeadsRig rig;
    rig.heads.stopNow();
    rig.heads.setRequested (true);
    for (int i = 0; i < 100; ++i)
        rig.heads.readAndAdvance();
    const double gain = rig.heads.activeHead().gain();

    rig.heads.cutTo (1500.0, 1.0);
    EXPECT_EQ (rig.heads.inactiveState(), HeadState::FadeOut);
    EXPECT_EQ (rig.heads.inactiveHead().gain(), gain);
}

// A jump during a stop fade must not restart playback: it moves the position
// the loop resumes from.
TEST (TapeHeadsTest, JumpDuringAStopFadeMovesTheResumePosition)
{
    HeadsRig rig;
    rig.heads.setRequested (false);
    for (int i = 0; i < 100; ++i)
        rig.heads.readAndAdvance();

    rig.heads.cutTo (1600.0, 1.0);
    EXPECT_EQ (rig.heads.status().positionFrames, 1600.0);
    EXPECT_EQ (rig.runUntilSilent(), 380);
    EXPECT_EQ (rig.heads.activePhase(), 1600.0);
    EXPECT_TRUE (rig.heads.status().fullyStopped);
}

TEST (TapeHeadsTest, WindowsAreClampedIntoTheBuffer)
{
    HeadsRig rig;
    const struct { uint32_t start, end, expectedStart, expectedEnd; } cases[] = {
        { 100, 50, 100, 101 }, { 5000, 6000, 3999, 4000 }, { 3000, 9000, 3000, 4000 }, { 0, 4000, 0, 4000 },
    };

    for (const auto& c : cases)
    {
        rig.heads.setWindow (c.start, c.end);
        EXPECT_EQ (rig.heads.getWindowStart(), c.expectedStart) << c.start << ".." << c.end;
        EXPECT_EQ (rig.heads.getWindowEnd(), c.expectedEnd) << c.start << ".." << c.end;
    }

    TapeHeads heads;
    heads.configurePlayback (4000, 2500, 2500, 0.5, 0.01);
    EXPECT_EQ (heads.getWindowEnd(), 2501u);
    heads.configurePlayback (4000, 2500, 7000, 0.5, 0.01);
    EXPECT_EQ (heads.getWindowEnd(), 4000u);
}

} // namespace
} // namespace kelo
