#pragma once

// The sounding MIDI notes of a voice in start order, as a fixed array: it
// never allocates, and moving the voice copies it, so a reader never meets
// freed memory. Removal swaps the last note into the gap.

#include <cstdint>

namespace kelo
{

class ActiveNoteList
{
public:
    static constexpr uint32_t capacity = 128;
    static constexpr uint16_t absent = 0xFFFF;

    ActiveNoteList() noexcept { clear(); }

    void clear() noexcept
    {
        count = 0;
        for (auto& i : positions)
            i = absent;
    }

    bool contains (uint8_t note) const noexcept { return note < capacity && positions[note] != absent; }

    // false for a note out of range or already present.
    bool add (uint8_t note) noexcept
    {
        if (note >= capacity || positions[note] != absent)
            return false;
        positions[note] = static_cast<uint16_t> (count);
        notes[count++] = note;
        return true;
    }

    bool remove (uint8_t note) noexcept
    {
        if (! contains (note))
            return false;
        const uint16_t gap = positions[note];
        const uint8_t last = notes[--count];
        notes[gap] = last;
        positions[last] = gap;
        positions[note] = absent;
        return true;
    }

    uint32_t size() const noexcept { return count; }
    uint8_t operator[] (uint32_t i) const noexcept { return notes[i]; }

private:
    uint8_t notes[capacity] {};
    uint16_t positions[capacity] {};
    uint32_t count = 0;
};

} // namespace kelo
