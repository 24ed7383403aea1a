#pragma once

// The grid controller's state that the processor holds. The key handlers,
// hold gestures and patterns that fill these records belong to the grid
// controller; until it lands (STAND-IN) the records are placeholders that the
// processor only creates empty and clears.

#include "EngineTypes.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kelo
{

struct MonomeEnvelopeBindingKey
{
    uint64_t loopKey = 0;
    uint8_t note = 0;

    friend bool operator== (const MonomeEnvelopeBindingKey& a, const MonomeEnvelopeBindingKey& b) noexcept
    {
        return a.loopKey == b.loopKey && a.note == b.note;
    }
};

struct MonomeEnvelopeBindingKeyHash
{
    size_t operator() (const MonomeEnvelopeBindingKey& key) const noexcept
    {
        return static_cast<size_t> ((key.loopKey * 0x9E3779B97F4A7C15ull) ^ key.note);
    }
};

struct MonomeEnvelopeBinding
{
    uint32_t x = 0;
    uint32_t y = 0;
};

struct GridMenuHoldState
{
};

struct GridTileState
{
};

struct GridPattern
{
    bool playing = false;
};

struct GridLoopEdit
{
    struct Swing
    {
        bool enabled = false;
        double min = 0.0;
        double max = 0.0;
    };

    VoiceHandle loop;
    std::optional<double> pan;
    std::optional<double> volumeDb;
    std::optional<double> playbackRate;
    std::optional<Swing> panLfo;
    std::optional<Swing> volumeLfo;
    std::optional<Swing> rateLfo;
};

constexpr uint64_t makeHeldNoteKey (uint32_t tile, uint8_t note) noexcept
{
    return (static_cast<uint64_t> (tile) << 8) | note;
}

} // namespace kelo
