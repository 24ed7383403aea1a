/*
 * Turns a moving point into a trail each tick. The tracker smooths its velocity, the emitter turns
 * speed into whole particles spread along the segment moved since the last tick, and the list then
 * moves and fades them. update runs these in that order, so new particles already age on their
 * first tick.
 */
#include "ParticleTrail.h"

#include <cmath>

namespace kelo
{

void MotionTracker::update (juce::Point<float> p, float dt) noexcept
{
    if (valid && dt > 1.0e-6f)
    {
        // Exponential smoothing that keeps 72% of the old velocity. The first sample, or a dt of 1
        // microsecond or less, zeroes the velocity instead.
        vx = 0.72f * vx + 0.28f * (p.x - x) / dt;
        vy = 0.72f * vy + 0.28f * (p.y - y) / dt;
    }
    else
    {
        vx = vy = 0.0f;
        valid = true;
    }
    x = p.x;
    y = p.y;
}

void TrailEmitter::emit (ParticleList& particles, juce::Point<float> p, juce::Point<float> v, float dt,
                         const std::function<float()>& random)
{
    if (! (dt > 0.0f))
        return;
    if (! hasLast)
    {
        last = p;
        hasLast = true;
    }

    const float speed = std::sqrt (v.x * v.x + v.y * v.y);
    if (speed >= minSpeed)
    {
        // Fractions carry over between ticks. At 110 px/s and dt 1/60 s this adds 100 x 0.08 / 60
        // ≈ 0.133, so one particle comes about every 8 ticks.
        accumulator += (speed - minSpeed) * rate * dt;
        const float whole = std::floor (accumulator);
        if (whole > 0.0f)
        {
            accumulator -= whole;
            const int count = static_cast<int> (whole);
            const juce::Point<float> back (-v.x / speed, -v.y / speed);
            for (int j = 0; j < count; ++j)
            {
                // Particle j lands in the j-th of count equal slices of the segment, jittered
                // within it.
                const float f = (random() + static_cast<float> (j)) / whole;
                const auto position = last + (p - last) * f;
                // A uniform angle in [-spread, spread) rotates the backwards unit vector.
                const float angle = random() * 2.0f * spread - spread;
                const float particleSpeed = random() * (speedMax - speedMin) + speedMin;
                const float c = std::cos (angle);
                const float s = std::sin (angle);
                const juce::Point<float> direction (back.x * c - back.y * s, back.x * s + back.y * c);
                Particle particle;
                particle.x = position.x;
                particle.y = position.y;
                particle.vx = direction.x * particleSpeed + inherit * v.x;
                particle.vy = direction.y * particleSpeed + inherit * v.y;
                particle.life = 1.0f;
                particles.add (particle);
            }
        }
    }
    last = p;
}

void TrailEmitter::reset() noexcept
{
    accumulator = 0.0f;
    last = {};
    hasLast = false;
}

void ParticleTrail::update (juce::Point<float> p, float dt, const std::function<float()>& random)
{
    tracker.update (p, dt);
    emitter.emit (particles, p, { tracker.vx, tracker.vy }, dt, random);
    particles.update (dt);
}

void ParticleTrail::reset() noexcept
{
    tracker.reset();
    emitter.reset();
    particles.clear();
}

} // namespace kelo
