#pragma once

// The master bus's per-loop send levels: three sends per loop slot, each a
// linear ramp toward its target over one shared ramp length. Send 1 feeds
// the reverb and shimmer; sends 2 and 3 are kept and ramped the same way,
// but nothing mixes them.
//
// Threads: the audio thread (or a caller with processing suspended);
// prepare allocates.

#include "EngineTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelo
{

// Block-rate stepping: moves a ramp on by a whole block at once, landing on
// its target when the block reaches the end of the ramp.
void advanceRamp (LinearRamp& ramp, uint32_t frames) noexcept;

class BusSends
{
public:
    static constexpr int numSends = 3;

    // maxLoops slots, every level and target 0, changes immediate until a
    // ramp time is set.
    void prepare (uint32_t maxLoops);

    uint32_t getMaxLoops() const noexcept { return static_cast<uint32_t> (levels[0].size()); }

    // Sets the target of send (0, 1 or 2) of a slot, limited to 0..1; the
    // level ramps there. `invalid_voice_id` for a slot beyond the prepared
    // count, `invalid_argument` for NaN or a send number out of range.
    EngineStatus setLevel (int send, uint32_t slot, double level) noexcept;

    // One ramp length for every send (negative counts as 0, 0 means
    // immediate); every send restarts toward its target.
    // `invalid_argument` for a time that is not finite.
    EngineStatus setRampSeconds (double seconds, double sampleRate) noexcept;

    double getRampSeconds() const noexcept { return rampSeconds; }
    uint32_t getRampFrames() const noexcept { return rampFrames; }

    // Direct access for the bus; the slot must be below getMaxLoops().
    LinearRamp& ramp (int send, uint32_t slot) noexcept { return levels[static_cast<size_t> (send)][slot]; }
    const LinearRamp& ramp (int send, uint32_t slot) const noexcept { return levels[static_cast<size_t> (send)][slot]; }

    // Adds send 1 of a slot, stepped per frame, times left and right into
    // the bus. True when a level other than 0 was applied to any frame.
    bool mixReverbSend (uint32_t slot, const double* left, const double* right,
                        double* busLeft, double* busRight, uint32_t frames) noexcept;

private:
    std::array<std::vector<LinearRamp>, numSends> levels;
    uint32_t rampFrames = 1;
    double rampSeconds = 0.0;
};

} // namespace kelo
