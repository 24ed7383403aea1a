#pragma once

// A bounded list of short-lived particles: each moves at its own velocity and
// fades out over 1.25 s. Adding at the limit drops the oldest. Message thread.

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

namespace kelo
{

struct Particle
{
    float x = 0.0f, y = 0.0f;   // position
    float vx = 0.0f, vy = 0.0f; // velocity, px/s
    float life = 1.0f;          // 1 at birth, gone at 0
};

class ParticleList
{
public:
    // The storage for maxParticles is made here, never while animating.
    explicit ParticleList (uint32_t maxParticles);

    void add (const Particle& particle);
    void update (float dt) noexcept; // moves them; life -= 0.8 dt; drops the dead
    void draw (juce::Graphics& g, juce::Colour colour, juce::Point<float> origin) const;
    void clear() noexcept { particles.clear(); }

    size_t size() const noexcept { return particles.size(); }
    bool empty() const noexcept { return particles.empty(); }
    uint32_t limit() const noexcept { return maxParticles; }
    const std::vector<Particle>& items() const noexcept { return particles; }

private:
    uint32_t maxParticles;
    std::vector<Particle> particles;
};

} // namespace kelo
