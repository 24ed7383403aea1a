// Trails of particles behind moving marks: how fast a point moves, how many
// particles it sheds and where they fly.

#include "ParticleTrail.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelo
{
namespace
{

using P = juce::Point<float>;

// A repeatable stand-in for the shared random generator.
std::function<float()> cyclingRandom()
{
    // Returns (i x 37 mod 100) / 100, giving 0, 0.37, 0.74, 0.11 and so on, repeating after 100
    // calls, so emission counts and directions are the same on every run.
    return [i = 0]() mutable { return static_cast<float> ((i++ * 37) % 100) / 100.0f; };
}

TEST (ParticleTrail, MotionTrackerSmoothsTheVelocity)
{
    MotionTracker tracker;
    tracker.update ({ 10.0f, 10.0f }, 0.1f);
    EXPECT_TRUE (tracker.valid);
    EXPECT_EQ (tracker.vx, 0.0f) << "the first sample has no velocity";
    tracker.update ({ 20.0f, 10.0f }, 0.1f); // 100 px/s
    // The raw velocity is 10 px / 0.1 s = 100 px/s, and the result fits a smoothing of 0.72 x old
    // + 0.28 x raw: 0.28 x 100 = 28.
    EXPECT_NEAR (tracker.vx, 28.0f, 1.0e-4f);
    tracker.update ({ 30.0f, 10.0f }, 0.1f);
    EXPECT_NEAR (tracker.vx, 0.72f * 28.0f + 28.0f, 1.0e-4f);
    EXPECT_EQ (tracker.vy, 0.0f);
    // A zero time step cannot give a velocity, so the tracker starts again with vx at 0.
    tracker.update ({ 40.0f, 10.0f }, 0.0f); // no time: starts again
    EXPECT_EQ (tracker.vx, 0.0f);
}

TEST (ParticleTrail, EmissionRateFollowsTheSpeed)
{
    struct Case
    {
        float speed;
        float seconds;
        size_t fewest, most;
    };
    const Case cases[] = {
        { 0.0f, 2.0f, 0, 0 },    { 9.9f, 2.0f, 0, 0 }, // below 10 px/s nothing
        { 110.0f, 1.0f, 7, 8 },  // (110 - 10) x 0.08 = 8 a second
        { 110.0f, 10.0f, 79, 80 }, { 60.0f, 5.0f, 19, 20 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.speed);
        TrailEmitter emitter;
        ParticleList particles (100000);
        const float dt = 1.0f / 120.0f;
        P p (100.0f, 100.0f);
        const auto random = cyclingRandom();
        // The loop runs lround(seconds / dt) ticks, e.g. 2 s at 1/120 s per tick is 240 ticks.
        for (int tick = 0; tick < static_cast<int> (std::lround (c.seconds / dt)); ++tick)
        {
            p.x += c.speed * dt;
            emitter.emit (particles, p, { c.speed, 0.0f }, dt, random);
        }
        EXPECT_GE (particles.size(), c.fewest);
        EXPECT_LE (particles.size(), c.most);
    }
}

TEST (ParticleTrail, ParticlesSprayBackwardsAlongThePath)
{
    TrailEmitter emitter;
    ParticleList particles (1000);
    const auto random = cyclingRandom();
    const P velocity (0.0f, 500.0f); // downwards
    emitter.emit (particles, { 50.0f, 0.0f }, velocity, 0.1f, random);
    ASSERT_EQ (particles.size(), 3u) << "(500 - 10) x 0.08 x 0.1 = 3.92, at the first point";
    emitter.emit (particles, { 50.0f, 50.0f }, velocity, 0.1f, random);
    ASSERT_EQ (particles.size(), 7u) << "0.92 left over + 3.92";

    for (size_t i = 0; i < particles.size(); ++i)
    {
        const auto& particle = particles.items()[i];
        EXPECT_FLOAT_EQ (particle.x, 50.0f);
        if (i < 3)
        {
            EXPECT_EQ (particle.y, 0.0f);
        }
        else
        {
            // The second batch is spread along the segment the point moved over, from y 0 to y 50.
            EXPECT_GE (particle.y, 0.0f) << "between the last point and this one";
            EXPECT_LE (particle.y, 50.0f);
        }
        EXPECT_EQ (particle.life, 1.0f);
        // Straight back (up) within 0.55 rad, at 20 .. 70 px/s, plus 6 % of
        // the point's own velocity.
        const P own (particle.vx, particle.vy - 0.06f * velocity.y);
        const float speed = own.getDistanceFromOrigin();
        EXPECT_GE (speed, 20.0f - 1.0e-3f);
        EXPECT_LE (speed, 70.0f + 1.0e-3f);
        // atan2(x, -y) is 0 for a vector pointing straight up, so this bounds the deviation from
        // straight back.
        EXPECT_LE (std::abs (std::atan2 (own.x, -own.y)), 0.55f + 1.0e-5f);
    }
    // 3.92 + 3.92 = 7.84, less the 7 particles emitted, leaves 0.84.
    EXPECT_NEAR (emitter.accumulator, 0.84f, 1.0e-4f);
}

TEST (ParticleTrail, TrailLivesBoundedAndResets)
{
    ParticleTrail trail;
    const auto random = cyclingRandom();
    // A fast point for half a second fills the trail; a particle lives 1.25 s.
    P p;
    for (int tick = 0; tick < 60; ++tick)
    {
        // At 100000 px/s the rate asks for thousands of particles in half a second, far more than
        // the trail keeps.
        p.x += 100000.0f / 120.0f;
        trail.update (p, 1.0f / 120.0f, random);
    }
    EXPECT_EQ (trail.getParticles().size(), ParticleTrail::maxParticles) << "the oldest make way";

    ParticleTrail slow;
    for (int tick = 0; tick < 30; ++tick)
    {
        // One pixel every 1/120 s is 120 px/s, fast enough to shed a few particles over 30 ticks.
        p.x += 1.0f;
        slow.update (p, 1.0f / 120.0f, random);
    }
    const auto born = slow.getParticles().size();
    ASSERT_GT (born, 0u);
    for (int tick = 0; tick < 120; ++tick)
        slow.update (p, 1.0f / 120.0f, random); // standing still: sheds nothing new
    EXPECT_GT (slow.getParticles().size(), 0u) << "a second later some are still flying";
    for (int tick = 0; tick < 60; ++tick)
        slow.update (p, 1.0f / 120.0f, random);
    // By now the point has stood still for 180 ticks, which is 1.5 s, longer than a particle's
    // 1.25 s life.
    EXPECT_EQ (slow.getParticles().size(), 0u) << "none lives past 1.25 s";

    // A reset clears the particles and also invalidates the tracker, so the next update counts as
    // a first sample with no velocity.
    trail.reset();
    EXPECT_TRUE (trail.getParticles().empty());
    EXPECT_FALSE (trail.getTracker().valid);
}

} // namespace
} // namespace kelo
