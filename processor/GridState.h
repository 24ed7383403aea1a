#pragma once

// The grid controller's state that the processor holds: queued keys, the
// per-tile records of the key handlers, grid patterns, held grid notes and
// the envelope bindings of the LED frame.
//
// The audio thread changes these while it handles keys, so every table has a
// fixed room made up front: handling keys, recording patterns and playing
// them back never allocate. What does not fit (a 17th tile, a pattern's
// 1025th event) is dropped.

#include "EngineTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace kelo
{

// Tiles of 8 x 8 keys; 16 of them cover a 32 x 32 grid.
constexpr uint32_t maxGridTiles = 16;
constexpr size_t maxGridPatternEvents = 1024;
constexpr size_t maxHeldGridNotes = 1024;
constexpr size_t maxMonomeEnvelopeBindings = 2048; // 16 loops x 128 notes
constexpr size_t maxQueuedGridLoopEdits = 256;
constexpr size_t gridInputReserve = 1024;

//==============================================================================
// One queued key.
struct GridInputEvent
{
    uint8_t kind = 0; // 0 = key; dispatch ignores any other kind
    uint32_t x = 0;
    uint32_t y = 0;
    bool pressed = false;
    uint32_t tile = 0;
    double timeSeconds = 0.0;
};

enum class GridTileMode : uint8_t
{
    live_iso = 0,
    live_slice = 1,
    live_mix = 2,
    live_rate = 3,
};

// A small table keyed by an absolute key position (x << 32) | y, for the keys
// of one tile held at a time (at most its 56 play keys).
template <typename Value, size_t capacity = 64>
class GridKeyTable
{
public:
    struct Item
    {
        uint64_t key = 0;
        Value value {};
    };

    Value* find (uint64_t key) noexcept
    {
        for (size_t i = 0; i < count; ++i)
            if (items[i].key == key)
                return &items[i].value;
        return nullptr;
    }

    // False when the table is full and the key new.
    bool assign (uint64_t key, const Value& value) noexcept
    {
        if (auto* existing = find (key))
        {
            *existing = value;
            return true;
        }
        if (count == capacity)
            return false;
        items[count++] = { key, value };
        return true;
    }

    bool erase (uint64_t key) noexcept
    {
        for (size_t i = 0; i < count; ++i)
        {
            if (items[i].key != key)
                continue;
            for (size_t j = i + 1; j < count; ++j)
                items[j - 1] = items[j];
            --count;
            return true;
        }
        return false;
    }

    void clear() noexcept { count = 0; }
    bool empty() const noexcept { return count == 0; }
    size_t size() const noexcept { return count; }
    Item* begin() noexcept { return items.data(); }
    Item* end() noexcept { return items.data() + count; }
    const Item* begin() const noexcept { return items.data(); }
    const Item* end() const noexcept { return items.data() + count; }

private:
    std::array<Item, capacity> items {};
    size_t count = 0;
};

constexpr uint64_t gridKeyOf (uint32_t x, uint32_t y) noexcept
{
    return (static_cast<uint64_t> (x) << 32) | y;
}

struct GridMixHeldKey
{
    uint64_t counter = 0;
    double pan = 0.0;
    double volumeDb = 0.0;
    bool paired = false;
};

struct GridRateHeldKey
{
    uint64_t counter = 0;
    double rate = 0.0;
    bool paired = false;
};

// One touched tile: its mode, the keys held in each mode and the swings that
// its key pairs started.
struct GridTileState
{
    GridTileMode mode = GridTileMode::live_iso;
    GridKeyTable<uint64_t> sliceHeldKeys;
    uint64_t slicePressCounter = 1;
    GridKeyTable<GridMixHeldKey> mixHeldKeys;
    uint64_t mixPressCounter = 1;
    bool panLfoActive = false;
    bool volumeLfoActive = false;
    GridKeyTable<GridRateHeldKey> rateHeldKeys;
    uint64_t ratePressCounter = 1;
    bool rateLfoActive = false;

    void clearHeldKeys() noexcept
    {
        sliceHeldKeys.clear();
        mixHeldKeys.clear();
        rateHeldKeys.clear();
        mixPressCounter = 1;
        ratePressCounter = 1;
    }
};

// The corner key's menu hold: a corner key down owns the menu; held long, it
// opens the loop chooser, whose loop map counts the presses per key (to step
// through the loops stacked there) and whose picker arms hold-to-delete.
struct GridMenuHoldState
{
    bool menuHeld = false;
    bool menuLongPress = false;
    uint32_t heldTile = 0;
    uint32_t heldX = 0;
    uint32_t heldY = 0;
    double pressTimeSeconds = 0.0;
    GridKeyTable<uint64_t> mapKeyPressCounts; // a key beyond its room counts from 0 again
    bool deleteArmed = false;
    uint32_t deleteArmedLoopNumber = 0;
    double deleteArmedTimeSeconds = 0.0;
    bool deleteFired = false;

    void disarm() noexcept
    {
        deleteArmed = false;
        deleteArmedLoopNumber = 0;
        deleteArmedTimeSeconds = 0.0;
        deleteFired = false;
    }
};

//==============================================================================
// Patterns.

enum class GridPatternEventType : uint8_t
{
    note_on = 0,
    note_off = 1,
    slice_cut = 2,
    slice_set_span = 3,
};

struct GridPatternAction
{
    GridPatternEventType type = GridPatternEventType::note_on;
    uint8_t midiNote = 0;
    double normalizedA = 0.0;
    double normalizedB = 0.0;
};

struct GridPatternEvent
{
    double timeSeconds = 0.0;
    GridPatternAction action;
};

struct GridPattern
{
    bool present = false; // the tile has asked for its pattern
    bool recording = false;
    bool recordStarted = false;
    bool playing = false;
    double recordStartSeconds = 0.0;
    double durationSeconds = 0.0;
    double cursorSeconds = 0.0;
    uint64_t nextEventIndex = 0;
    std::vector<GridPatternEvent> events; // by time; room for maxGridPatternEvents
};

// Back to a tile that never asked for its pattern, keeping the events' room.
inline void resetGridPattern (GridPattern& pattern) noexcept
{
    auto events = std::move (pattern.events);
    events.clear();
    pattern = GridPattern {};
    pattern.events = std::move (events);
}

//==============================================================================
// Held grid notes: makeHeldNoteKey (tile, note) -> the loop that got the note on.

constexpr uint64_t makeHeldNoteKey (uint32_t tile, uint8_t note) noexcept
{
    return (static_cast<uint64_t> (tile) << 8) | note;
}

class GridHeldNotes
{
public:
    GridHeldNotes() { notes.reserve (maxHeldGridNotes); }

    const VoiceHandle* find (uint64_t key) const noexcept
    {
        for (const auto& [k, loop] : notes)
            if (k == key)
                return &loop;
        return nullptr;
    }

    // False when full (the note is then not played).
    bool assign (uint64_t key, VoiceHandle loop) noexcept
    {
        for (auto& [k, held] : notes)
            if (k == key)
            {
                held = loop;
                return true;
            }
        if (notes.size() == notes.capacity())
            return false;
        notes.emplace_back (key, loop);
        return true;
    }

    // Calls release (key, loop) for, and forgets, every note `match` picks.
    template <typename Match, typename Release>
    void releaseIf (Match&& match, Release&& release) noexcept
    {
        size_t kept = 0;
        for (size_t i = 0; i < notes.size(); ++i)
        {
            if (match (notes[i].first, notes[i].second))
                release (notes[i].first, notes[i].second);
            else
                notes[kept++] = notes[i];
        }
        notes.resize (kept);
    }

    void erase (uint64_t key) noexcept
    {
        releaseIf ([key] (uint64_t k, VoiceHandle) { return k == key; }, [] (uint64_t, VoiceHandle) {});
    }

    void clear() noexcept { notes.clear(); }
    bool empty() const noexcept { return notes.empty(); }
    size_t size() const noexcept { return notes.size(); }
    auto begin() const noexcept { return notes.begin(); }
    auto end() const noexcept { return notes.end(); }

private:
    std::vector<std::pair<uint64_t, VoiceHandle>> notes;
};

//==============================================================================
// Envelope bindings: which grid key last started a note on a loop.

struct MonomeEnvelopeBindingKey
{
    uint64_t loopKey = 0;
    uint8_t note = 0;

    friend bool operator== (const MonomeEnvelopeBindingKey& a, const MonomeEnvelopeBindingKey& b) noexcept
    {
        return a.loopKey == b.loopKey && a.note == b.note;
    }
};

// 64-bit FNV-1a over the eight bytes, least significant first, of
// loopKey ^ (note << 56).
struct MonomeEnvelopeBindingKeyHash
{
    size_t operator() (const MonomeEnvelopeBindingKey& key) const noexcept
    {
        uint64_t value = key.loopKey ^ (static_cast<uint64_t> (key.note) << 56);
        uint64_t hash = 14695981039346656037ull;
        for (int i = 0; i < 8; ++i)
        {
            hash ^= value & 0xFFu;
            hash *= 1099511628211ull;
            value >>= 8;
        }
        return static_cast<size_t> (hash);
    }
};

struct MonomeEnvelopeBinding
{
    uint32_t x = 0;
    uint32_t y = 0;
};

// A flat table with room for every {loop, note}; copies into a table of the
// same room reuse its storage.
class MonomeEnvelopeBindings
{
public:
    using Item = std::pair<MonomeEnvelopeBindingKey, MonomeEnvelopeBinding>;

    MonomeEnvelopeBindings() { items.reserve (maxMonomeEnvelopeBindings); }

    const MonomeEnvelopeBinding* find (const MonomeEnvelopeBindingKey& key) const noexcept
    {
        for (const auto& item : items)
            if (item.first == key)
                return &item.second;
        return nullptr;
    }

    void assign (const MonomeEnvelopeBindingKey& key, MonomeEnvelopeBinding binding) noexcept
    {
        for (auto& item : items)
            if (item.first == key)
            {
                item.second = binding;
                return;
            }
        if (items.size() < items.capacity())
            items.emplace_back (key, binding);
    }

    void eraseLoop (uint64_t loopKey) noexcept
    {
        size_t kept = 0;
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].first.loopKey != loopKey)
                items[kept++] = items[i];
        items.resize (kept);
    }

    void clear() noexcept { items.clear(); }
    bool empty() const noexcept { return items.empty(); }
    size_t size() const noexcept { return items.size(); }
    auto begin() const noexcept { return items.begin(); }
    auto end() const noexcept { return items.end(); }

private:
    std::vector<Item> items;
};

//==============================================================================
// The loop list as the grid's other threads see it: handles and loop
// numbers in list order.
struct PublishedGridLoops
{
    std::vector<VoiceHandle> handles;
    std::vector<uint32_t> numbers;
};

//==============================================================================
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

} // namespace kelo
