// A loop's picture as numbers: its size from its length, its outline, where
// a phase lies on it, which clicks land on it and how the playhead glides.

#include "LoopShape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace kelo
{
namespace
{

using P = juce::Point<float>;
constexpr float pi = juce::MathConstants<float>::pi;

TEST (LoopShape, RadiusGrowsWithTheLoopsLength)
{
    struct Case
    {
        float width, height;
        double lengthSeconds;
        float radius;
    };
    const Case cases[] = {
        { 512, 512, 0.01, 7.0f },     { 512, 512, 0.001, 7.0f },  { 512, 512, 0.0, 7.0f },
        { 512, 512, 600.0, 250.0f },  { 512, 512, 6000.0, 250.0f }, // the largest radius
        { 512, 512, 1.0, 49.574f },   // t = 2 / log10 (60000), radius 7 + 243 t^2
        { 300, 200, 600.0, 94.0f },   // the smaller side sets the largest radius
        { 20, 20, 600.0, 7.0f },      { 20, 20, 0.01, 7.0f }, // a tiny view: always 7 px
        { 512, 512, std::numeric_limits<double>::quiet_NaN(), 7.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (loopBaseRadius (c.width, c.height, c.lengthSeconds), c.radius, 0.01f)
            << c.width << " x " << c.height << ", " << c.lengthSeconds << " s";
}

TEST (LoopShape, IdentitySeedDependsOnTheHandleOnly)
{
    std::set<float> seeds;
    for (uint32_t slot = 0; slot < 16; ++slot)
        for (uint32_t generation = 1; generation < 4; ++generation)
        {
            const float seed = loopIdentitySeed ({ slot, generation });
            EXPECT_GE (seed, 0.0f);
            EXPECT_LT (seed, 1.0f);
            EXPECT_EQ (seed, loopIdentitySeed ({ slot, generation }));
            seeds.insert (seed);
        }
    EXPECT_EQ (seeds.size(), 48u) << "every handle its own shape";

    // The same slot shares its palette colour whatever the generation.
    EXPECT_EQ (loopPaletteColour (3), juce::Colour (0xffa3c4f3));
    EXPECT_EQ (loopPaletteColour (13), loopPaletteColour (3));
    EXPECT_EQ (loopPaletteColour (9), juce::Colour (0xfffffffc));
}

TEST (LoopShape, NoiseAndOutlineStayNearTheBaseRadius)
{
    // Value noise: within -1 .. 1 and continuous across whole numbers.
    for (float x = -5.0f; x < 5.0f; x += 0.37f)
    {
        const float n = loopValueNoise (x, 11.0f);
        EXPECT_GE (n, -1.0f);
        EXPECT_LE (n, 1.0f);
    }
    for (float x : { -2.0f, 1.0f, 3.0f })
        EXPECT_NEAR (loopValueNoise (x - 1.0e-4f, 11.0f), loopValueNoise (x, 11.0f), 1.0e-3f);

    // The outline wobbles by at most about 11 % of the radius, and moves
    // with time.
    BlobShape shape { loopIdentitySeed ({ 2, 1 }), 0.0f, 11.0f };
    bool moved = false;
    for (float theta = 0.0f; theta < 2.0f * pi; theta += 0.1f)
    {
        const float r = blobRadius (shape, 100.0f, theta);
        EXPECT_GT (r, 89.0f);
        EXPECT_LT (r, 111.0f);
        auto later = shape;
        later.animationTime = 1.0f;
        moved = moved || std::abs (blobRadius (later, 100.0f, theta) - r) > 0.1f;
    }
    EXPECT_TRUE (moved);
    EXPECT_EQ (blobRadius (shape, 0.0f, 0.3f), 1.0f) << "never below 1 px";

    // The path: 121 vertices, closed, around the centre.
    juce::Path path;
    buildBlobPath (path, shape, { 200.0f, 150.0f }, 100.0f);
    const auto bounds = path.getBounds();
    EXPECT_NEAR (bounds.getCentreX(), 200.0f, 12.0f);
    EXPECT_NEAR (bounds.getCentreY(), 150.0f, 12.0f);
    EXPECT_TRUE (path.contains (200.0f, 150.0f));
    EXPECT_FALSE (path.contains (200.0f, 150.0f - 115.0f));
    int vertices = 0;
    bool closed = false;
    for (juce::Path::Iterator it (path); it.next();)
    {
        vertices += it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo;
        closed = closed || it.elementType == juce::Path::Iterator::closePath;
    }
    EXPECT_EQ (vertices, 121);
    EXPECT_TRUE (closed);
}

TEST (LoopShape, PhasesRunClockwiseFromTwelve)
{
    const BlobShape shape { 0.3f, 2.0f, 11.0f };
    const P centre (100.0f, 100.0f);
    struct Case
    {
        double phase;
        P direction; // from the centre
    };
    const Case cases[] = { { 0.0, { 0, -1 } },  { 0.25, { 1, 0 } }, { 0.5, { 0, 1 } },
                           { 0.75, { -1, 0 } }, { 1.0, { 0, -1 } }, { 1.7, { 0, -1 } }, { -0.2, { 0, -1 } } };
    for (const auto& c : cases)
    {
        const auto point = blobPointAtPhase (shape, centre, 50.0f, c.phase);
        const auto offset = point.position - centre;
        const float r = offset.getDistanceFromOrigin();
        EXPECT_NEAR (offset.x / r, c.direction.x, 1.0e-5f) << c.phase;
        EXPECT_NEAR (offset.y / r, c.direction.y, 1.0e-5f) << c.phase;
        EXPECT_NEAR (r, blobRadius (shape, 50.0f, point.theta), 1.0e-3f);
    }

    // The playhead's arrow points along the outline: at twelve o'clock to
    // the right when playing forwards, to the left backwards.
    const auto top = blobPointAtPhase (shape, centre, 50.0f, 0.0);
    const auto forwards = headArrowCorners (top, 8.1f, 1.0f);
    EXPECT_NEAR (forwards[0].x - top.position.x, 8.1f, 1.0e-4f);
    EXPECT_NEAR (forwards[0].y, top.position.y, 1.0e-4f);
    EXPECT_NEAR (forwards[1].x - top.position.x, -0.75f * 8.1f, 1.0e-4f);
    EXPECT_NEAR (std::abs (forwards[1].y - forwards[2].y), 2.0f * 0.65f * 8.1f, 1.0e-4f);
    EXPECT_NEAR (headArrowCorners (top, 8.1f, -1.0f)[0].x - top.position.x, -8.1f, 1.0e-4f);
}

TEST (LoopShape, ClicksNearTheOutlineGiveTheirWindowFraction)
{
    const BlobShape shape { 0.61f, 3.5f, 11.0f };
    const P centre (256.0f, 256.0f);
    const float radius = 80.0f;

    struct Case
    {
        float angleFromTwelve; // clockwise, in turns
        float offOutline;      // px, outward positive
        bool lands;
    };
    const Case cases[] = {
        { 0.25f, 0.0f, true },   { 0.25f, 11.99f, true }, { 0.25f, -11.99f, true }, { 0.25f, 12.01f, false },
        { 0.25f, 13.0f, false }, { 0.25f, -13.0f, false }, { 0.5f, 5.0f, true },     { 0.75f, -5.0f, true },
        { 0.0f, 0.0f, true },    { 0.999f, 0.0f, true },  { 0.1f, 40.0f, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.angleFromTwelve) + " turns, " + juce::String (c.offOutline) + " px");
        const float theta = c.angleFromTwelve * 2.0f * pi - pi / 2.0f;
        const float r = blobRadius (shape, radius, theta) + c.offOutline;
        const P click (centre.x + r * std::cos (theta), centre.y + r * std::sin (theta));
        const auto fraction = outlineClickFraction (shape, centre, radius, click);
        ASSERT_EQ (fraction.has_value(), c.lands);
        if (fraction)
        {
            // Twelve o'clock may come out as 0 or as a hair below 1.
            const double apart = std::abs (*fraction - c.angleFromTwelve);
            EXPECT_LT (std::min (apart, 1.0 - apart), 1.0e-5) << *fraction;
            EXPECT_GE (*fraction, 0.0);
            EXPECT_LT (*fraction, 1.0);
        }
    }

    // A press counts for the loop within 1.25 radius + 10 px of its centre.
    EXPECT_TRUE (isNearBlobCentre (centre, centre + P (110.0f, 0.0f), radius));
    EXPECT_FALSE (isNearBlobCentre (centre, centre + P (0.0f, 110.1f), radius));
}

TEST (LoopShape, StepSmoother)
{
    StepSmoother smoother (9, 0.0);
    smoother.setTarget (0.9);
    EXPECT_DOUBLE_EQ (smoother.getValue(), 0.0) << "moves on ticks only";
    for (int i = 1; i <= 3; ++i)
        EXPECT_NEAR (smoother.tick(), 0.1 * i, 1.0e-12);
    // The same target (or one a rounding error away) does not restart it.
    smoother.setTarget (0.9);
    smoother.setTarget (0.9 + 1.0e-17);
    for (int i = 4; i < 9; ++i)
        smoother.tick();
    EXPECT_DOUBLE_EQ (smoother.tick(), 0.9) << "lands exactly on the ninth tick";
    EXPECT_DOUBLE_EQ (smoother.tick(), 0.9);

    // A new target mid-way starts from where the value is.
    smoother.setTarget (0.0);
    smoother.tick();
    smoother.setTarget (1.8);
    EXPECT_NEAR (smoother.tick(), 0.8 + (1.8 - 0.8) / 9.0, 1.0e-12);

    StepSmoother immediate (0, 5.0);
    immediate.setTarget (2.0);
    EXPECT_DOUBLE_EQ (immediate.getValue(), 2.0);
}

TEST (LoopShape, PhaseTakesTheShortWayRound)
{
    struct Case
    {
        double current, phase, target;
    };
    const Case cases[] = {
        { 0.98, 0.02, 1.02 },  // forward across twelve o'clock
        { 5.98, 0.02, 6.02 },  // after many turns
        { 0.02, 0.98, -0.02 }, // backward across twelve o'clock
        { 0.5, 0.6, 0.6 },     { 0.3, 0.9, -0.1 }, { -0.02, 0.01, 0.01 }, { 3.4, 0.4, 3.4 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (unwrapPhaseTarget (c.current, c.phase), c.target, 1.0e-12) << c.current << " -> " << c.phase;

    // A playhead stepping from 0.98 to 0.02 glides forward in 9 ticks.
    StepSmoother phase (9, 0.98);
    phase.setTarget (unwrapPhaseTarget (phase.getValue(), 0.02));
    double previous = phase.getValue();
    for (int i = 0; i < 9; ++i)
    {
        const double now = phase.tick();
        EXPECT_GT (now, previous);
        previous = now;
    }
    EXPECT_NEAR (previous - std::floor (previous), 0.02, 1.0e-12);
}

} // namespace
} // namespace kelo
