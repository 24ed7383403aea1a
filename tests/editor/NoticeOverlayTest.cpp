// The notice overlay: ring geometry, hold timing, toast and particle
// lifetimes, on a fixed random source.

#include "NoticeOverlay.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelo
{
namespace
{

// Tests the notice overlay with a random source that always returns 0.25, which fixes every
// particle's speed and angle. The tests cover ring diameter and ring path geometry, hold outcomes
// at given clock times, how a toast and a hold affect each other, toast and particle lifetimes
// under fixed ticks, the particle cap, scale clamping, and drawing in an idle or empty box. Each
// case builds a fresh overlay, so no state carries over between cases. Time comes only from
// explicit clock values passed to updateHold or from tick deltas, never from a real clock.
constexpr float twoPi = juce::MathConstants<float>::twoPi;

// With a constant 0.25 every burst is identical, e.g. each particle's speed is 28 + 82 x 0.25 =
// 48.5 px/s, as checked further down.
NoticeOverlay makeOverlay()
{
    return NoticeOverlay ([] { return 0.25f; });
}

// Only subpath starts and line ends are counted, not close elements, so 281 for a full ring means
// one start point plus 280 line segments.
int pointCount (const juce::Path& path)
{
    int points = 0;
    for (juce::Path::Iterator it (path); it.next();)
        if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
            ++points;
    return points;
}

// An arc built open contains no closePath element, so this separates a full ring from a partial
// arc.
bool isClosed (const juce::Path& path)
{
    for (juce::Path::Iterator it (path); it.next();)
        if (it.elementType == juce::Path::Iterator::closePath)
            return true;
    return false;
}

TEST (NoticeOverlay, RingGeometry)
{
    struct Case
    {
        juce::Rectangle<float> box;
        float diameter;
    };
    // Every case fits a diameter of 0.52 x the box's shorter side with a floor of 26, e.g. 72 x
    // 0.52 = 37.44, 40 x 0.52 = 20.8 which is raised to 26, and 100 x 0.52 = 52.
    const Case cases[] = {
        { { 752, 600, 74, 72 }, 37.44f },
        { { 0, 0, 20, 20 }, 26.0f }, // never below 26
        { { 0, 0, 200, 40 }, 26.0f },
        { { 0, 0, 200, 100 }, 52.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (NoticeOverlay::ringDiameterFor (c.box), c.diameter, 1e-4) << c.box.toString();

    auto overlay = makeOverlay();
    juce::Path ring;
    const juce::Point<float> centre { 789.0f, 636.0f };
    // 37.44 / 2 = 18.72, less 1.4, gives the 17.32 used here.
    const float radius = 37.44f / 2.0f - 1.4f; // 17.32
    overlay.buildRingPath (ring, 0.0f, twoPi, centre, radius);
    EXPECT_EQ (pointCount (ring), 281);
    EXPECT_TRUE (isClosed (ring));
    // The wobble stays within 2 % of the radius around the centre.
    for (juce::Path::Iterator it (ring); it.next();)
    {
        if (it.elementType == juce::Path::Iterator::closePath)
            continue;
        const float distance = centre.getDistanceFrom ({ it.x1, it.y1 });
        EXPECT_LE (std::abs (distance - radius), radius * 0.02f + 1e-3f);
    }

    // A quarter arc from twelve o'clock: proportionally fewer points, open,
    // starting straight above the centre and ending to its right.
    overlay.buildRingPath (ring, -twoPi / 4.0f, 0.0f, centre, radius);
    // A quarter turn gives 70 segments, a quarter of the full ring's 280, plus the start point.
    EXPECT_EQ (pointCount (ring), 71);
    EXPECT_FALSE (isClosed (ring));
    juce::Path::Iterator first (ring);
    ASSERT_TRUE (first.next());
    EXPECT_NEAR (first.x1, centre.x, 0.01f);
    // At -pi/2 the start lies above the centre, because screen y grows downward.
    EXPECT_LT (first.y1, centre.y - radius * 0.97f);

    // A tiny arc still has two segments; degenerate requests draw nothing.
    overlay.buildRingPath (ring, 0.0f, 0.001f, centre, radius);
    // Two segments plus the start point make 3, even though the arc spans only 0.001 rad.
    EXPECT_EQ (pointCount (ring), 3);
    // An arc with equal start and end angles, and a zero radius on the next call, both leave the
    // path empty.
    overlay.buildRingPath (ring, 1.0f, 1.0f, centre, radius);
    EXPECT_TRUE (ring.isEmpty());
    overlay.buildRingPath (ring, 0.0f, twoPi, centre, 0.0f);
    EXPECT_TRUE (ring.isEmpty());
}

TEST (NoticeOverlay, HoldTiming)
{
    struct Case
    {
        const char* what;
        double duration;
        double after;
        bool held;
        HoldOutcome outcome;
        float progress;
        bool stillActive;
    };
    const Case cases[] = {
        { "zero duration counts as 0.01 s: done at 0.01", 0.0, 0.01, true, HoldOutcome::completed, 1.0f, false },
        { "zero duration: 0.0099 s is 0.99", 0.0, 0.0099, true, HoldOutcome::none, 0.99f, true },
        { "one second, half way", 1.0, 0.5, true, HoldOutcome::none, 0.5f, true },
        { "one second, done", 1.0, 1.0, true, HoldOutcome::completed, 1.0f, false },
        { "one second, long after", 1.0, 7.0, true, HoldOutcome::completed, 1.0f, false },
        { "a clock behind the start counts as 0", 1.0, -0.5, true, HoldOutcome::none, 0.0f, true },
        { "released early", 1.0, 0.5, false, HoldOutcome::cancelled, 0.0f, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto overlay = makeOverlay();
        // The hold starts at clock 100 so that a negative offset such as -0.5 still gives a valid
        // clock value, here 99.5.
        overlay.startHold ("saving", "presets", c.duration, 100.0);
        EXPECT_EQ (overlay.updateHold (c.held, 100.0 + c.after), c.outcome);
        EXPECT_NEAR (overlay.getHoldProgress(), c.progress, 1e-4);
        EXPECT_EQ (overlay.isHoldActive(), c.stillActive);
    }

    // Before any startHold, updateHold reports none whether the key is held or released.
    auto idle = makeOverlay();
    EXPECT_EQ (idle.updateHold (true, 1.0), HoldOutcome::none);
    EXPECT_EQ (idle.updateHold (false, 1.0), HoldOutcome::none);
}

TEST (NoticeOverlay, HoldEndsAToastAndAToastLeavesAHold)
{
    auto overlay = makeOverlay();
    // Starting a hold ends a toast already showing, but a toast shown during a hold leaves the
    // hold running.
    overlay.showToast ("saved", "", 0, 0.45, false);
    overlay.startHold ("saving", "session", 1.0, 0.0);
    EXPECT_FALSE (overlay.isToastActive());

    overlay.showToast ("done", "", 0, 0.45, false);
    EXPECT_TRUE (overlay.isHoldActive());
    EXPECT_TRUE (overlay.isToastActive());
}

TEST (NoticeOverlay, ToastAndParticleLifetimes)
{
    struct Case
    {
        uint32_t kind;
        double duration;
        size_t particles;
        float effectiveDuration;
    };
    // Kind 0 bursts 64 particles and kinds 1 and 5 burst 56; a zero duration becomes 0.05 s.
    const Case cases[] = { { 0, 0.45, 64, 0.45f }, { 1, 0.45, 56, 0.45f }, { 5, 0.45, 56, 0.45f }, { 0, 0.0, 64, 0.05f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "kind " << c.kind << " duration " << c.duration);
        auto overlay = makeOverlay();
        overlay.setBounds ({ 752, 600, 74, 72 });
        overlay.showToast ("saving", "presets", c.kind, c.duration, true);
        EXPECT_EQ (overlay.getParticles().size(), c.particles);
        EXPECT_FLOAT_EQ (overlay.getToastDurationSeconds(), c.effectiveDuration);
        // Every particle starts at the box's centre and flies 28 + 82 x 0.25
        // px/s at an angle of a quarter turn (straight down on screen).
        for (const auto& p : overlay.getParticles().items())
        {
            EXPECT_FLOAT_EQ (p.x, 789.0f);
            EXPECT_FLOAT_EQ (p.y, 636.0f);
            EXPECT_NEAR (p.vx, 0.0f, 1e-4);
            // A quarter turn makes vx about cos(pi/2) x 48.5, which is near 0, and vy 48.5.
            EXPECT_NEAR (p.vy, 48.5f, 1e-4);
        }

        // tick (0) changes nothing and reports that something still moves.
        EXPECT_TRUE (overlay.tick (0.0f));
        EXPECT_FLOAT_EQ (overlay.getToastElapsedSeconds(), 0.0f);

        // Ticks of 1/64 s (exact in binary): the toast ends with the tick that
        // brings its elapsed time to its duration.
        constexpr float dt = 1.0f / 64.0f;
        int ticks = 0;
        while (overlay.isToastActive() && ticks < 1000)
        {
            overlay.tick (dt);
            ++ticks;
        }
        // 0.45 x 64 = 28.8 rounds up to 29 ticks, and 0.05 x 64 = 3.2 rounds up to 4.
        EXPECT_EQ (ticks, static_cast<int> (std::ceil (c.effectiveDuration * 64.0f)));

        // The particles live 1.25 s from the burst (80 ticks, give or take
        // the rounding of their life).
        while (! overlay.getParticles().empty() && ticks < 1000)
        {
            const bool moving = overlay.tick (dt);
            EXPECT_EQ (moving, ! overlay.getParticles().empty());
            ++ticks;
        }
        // The count keeps going from the toast's ticks, so it spans the particles' 1.25 s from the
        // burst, which is 1.25 x 64 = 80 ticks.
        EXPECT_NEAR (ticks, 80, 1);
        EXPECT_FALSE (overlay.tick (dt)) << "nothing left to animate";
    }
}

TEST (NoticeOverlay, BurstsKeepAtMost768Particles)
{
    auto overlay = makeOverlay();
    overlay.setBounds ({ 0, 0, 74, 72 });
    for (int i = 0; i < 13; ++i) // 13 x 64 = 832
        overlay.showToast ("t", "", 0, 0.45, true);
    // 768 is 12 full bursts, so the 13th burst's particles go beyond the cap.
    EXPECT_EQ (overlay.getParticles().size(), 768u);
}

TEST (NoticeOverlay, ScaleIsClamped)
{
    auto overlay = makeOverlay();
    // Each pair fits a clamp of the scale to 0.5 .. 1.0: values inside that range are kept as
    // given.
    const std::pair<float, float> cases[] = { { 0.3f, 0.5f }, { 0.7f, 0.7f }, { 0.932f, 0.932f }, { 1.4f, 1.0f } };
    for (const auto& [given, kept] : cases)
    {
        overlay.setScale (given);
        EXPECT_FLOAT_EQ (overlay.getScale(), kept);
    }
}

TEST (NoticeOverlay, DrawsNothingInAnEmptyBoxOrWhenIdle)
{
    // The image starts fully transparent, and painted() reports any pixel whose alpha is not zero.
    juce::Image image (juce::Image::ARGB, 100, 100, true);
    auto overlay = makeOverlay();
    const auto painted = [&image] {
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() != 0)
                    return true;
        return false;
    };
    const auto draw = [&] {
        image.clear (image.getBounds());
        juce::Graphics g (image);
        overlay.draw (g, juce::Colours::white, juce::Colours::grey, juce::Colours::red, nullptr);
    };

    overlay.setBounds ({ 10, 10, 74, 72 });
    draw();
    EXPECT_FALSE (painted()) << "idle";

    overlay.showToast ("", "", 0, 0.45, true);
    // With a zero width nothing is drawn, even though the burst's particles are still alive.
    overlay.setBounds ({ 10, 10, 0, 72 });
    draw();
    EXPECT_FALSE (painted()) << "zero width, particles left";

    overlay.setBounds ({ 10, 10, 74, 72 });
    draw();
    EXPECT_TRUE (painted());
}

} // namespace
} // namespace kelo
