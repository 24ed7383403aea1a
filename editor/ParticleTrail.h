#pragma once

// A moving point that sheds particles: a tracker estimates its velocity, an
// emitter sprays particles backwards from its path, more of them the faster
// it moves, and the particles fly and fade in a bounded list. Message thread.

#include "ParticleList.h"

#include <juce_graphics/juce_graphics.h>

#include <functional>

namespace kelo
{

// The velocity of a point sampled once a tick, smoothed over recent ticks.
struct MotionTracker
{
    float x = 0.0f, y = 0.0f;
    float vx = 0.0f, vy = 0.0f;
    bool valid = false;

    void update (juce::Point<float> p, float dt) noexcept;
    void reset() noexcept { *this = {}; }
};

struct TrailEmitter
{
    float minSpeed = 10.0f; // px/s; slower points shed nothing
    float rate = 0.08f;     // particles per px/s above minSpeed, per second
    float spread = 0.55f;   // radians either side of straight back
    float speedMin = 20.0f, speedMax = 70.0f;
    float inherit = 0.06f; // share of the point's velocity a particle keeps
    float accumulator = 0.0f;
    juce::Point<float> last;
    bool hasLast = false;

    // Adds the particles due for a point at p moving at velocity v over dt.
    // random gives uniform floats in [0, 1).
    void emit (ParticleList& particles, juce::Point<float> p, juce::Point<float> v, float dt,
               const std::function<float()>& random);
    void reset() noexcept;
};

class ParticleTrail
{
public:
    static constexpr uint32_t maxParticles = 1024;

    ParticleTrail() : particles (maxParticles) {}

    void update (juce::Point<float> p, float dt, const std::function<float()>& random);
    void draw (juce::Graphics& g, juce::Colour colour, juce::Point<float> origin) const
    {
        particles.draw (g, colour, origin);
    }
    void reset() noexcept;

    const ParticleList& getParticles() const noexcept { return particles; }
    const MotionTracker& getTracker() const noexcept { return tracker; }

private:
    MotionTracker tracker;
    TrailEmitter emitter;
    ParticleList particles;
};

} // namespace kelo
