/*
 * Holds live particles in a vector reserved to the limit up front. add drops the oldest when full,
 * update moves, ages and prunes them, and draw paints each as a 3 px square.
 */
#include "ParticleList.h"

#include <algorithm>

namespace kelo
{

ParticleList::ParticleList (uint32_t limitCount) : maxParticles (limitCount)
{
    particles.reserve (maxParticles);
}

void ParticleList::add (const Particle& particle)
{
    if (maxParticles == 0)
        return;
    // Erasing the front keeps the list oldest first, at the cost of shifting the rest.
    if (particles.size() >= maxParticles)
        particles.erase (particles.begin());
    particles.push_back (particle);
}

void ParticleList::update (float dt) noexcept
{
    // Also rejects NaN.
    if (! (dt > 0.0f))
        return;
    for (auto& p : particles)
    {
        p.x += p.vx * dt;
        p.y += p.vy * dt;
        p.life -= 0.8f * dt;
    }
    particles.erase (std::remove_if (particles.begin(), particles.end(), [] (const Particle& p) { return p.life <= 0.0f; }),
                     particles.end());
}

void ParticleList::draw (juce::Graphics& g, juce::Colour colour, juce::Point<float> origin) const
{
    for (const auto& p : particles)
    {
        g.setColour (colour.withAlpha (std::clamp (p.life, 0.0f, 1.0f)));
        g.fillRect (p.x - origin.x, p.y - origin.y, 3.0f, 3.0f);
    }
}

} // namespace kelo
