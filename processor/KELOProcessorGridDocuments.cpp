// The grid's two documents of the host state and the session archive: each
// tile's pattern and each tile's chosen loop, objects keyed by tile number.
// They come from outside: the readers take what fits and skip the rest entry
// by entry, and never fail.

#include "KELOProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelo
{
namespace
{

// A property name as a tile number, read like a leading integer ("3", " 7x";
// text without a number reads as 0). Long digit runs stop growing instead of
// overflowing; -1 for a negative number.
int64_t tileOfName (const juce::String& name) noexcept
{
    auto text = name.getCharPointer();
    while (text.isWhitespace())
        ++text;
    bool negative = false;
    if (*text == '-' || *text == '+')
        negative = text.getAndAdvance() == '-';
    int64_t value = 0;
    while (text.isDigit())
    {
        value = std::min<int64_t> (value * 10 + (text.getAndAdvance() - '0'), int64_t { 1 } << 40);
    }
    return negative && value != 0 ? -1 : value;
}

// A number only when the value holds one; else the fallback.
double numberOr (const juce::var& value, double fallback) noexcept
{
    return value.isInt() || value.isInt64() || value.isDouble() ? static_cast<double> (value) : fallback;
}

// A number as an integer within lo..hi, limited before the conversion
// (not-a-number reads as lo).
int clampedInt (const juce::var& value, int lo, int hi) noexcept
{
    const double number = numberOr (value, 0.0);
    if (std::isnan (number))
        return lo;
    return static_cast<int> (std::clamp (number, static_cast<double> (lo), static_cast<double> (hi)));
}

juce::var patternToJson (const GridPattern& pattern)
{
    juce::Array<juce::var> events;
    for (const auto& event : pattern.events)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("timeSeconds", event.timeSeconds);
        object->setProperty ("type", static_cast<int> (event.action.type));
        object->setProperty ("midiNote", static_cast<int> (event.action.midiNote));
        object->setProperty ("normalizedA", event.action.normalizedA);
        object->setProperty ("normalizedB", event.action.normalizedB);
        events.add (juce::var (object));
    }
    auto* object = new juce::DynamicObject();
    object->setProperty ("durationSeconds", pattern.durationSeconds);
    object->setProperty ("events", events);
    return juce::var (object);
}

// The kept events of one pattern object, in time order; none when there are
// none or "events" is no array.
std::vector<GridPatternEvent> eventsOf (const juce::var& events)
{
    std::vector<GridPatternEvent> kept;
    const auto* array = events.getArray();
    if (array == nullptr)
        return kept;
    for (const auto& element : *array)
    {
        const auto* object = element.getDynamicObject();
        if (object == nullptr)
            continue;
        GridPatternEvent event;
        event.timeSeconds = numberOr (object->getProperty ("timeSeconds"), 0.0);
        if (! std::isfinite (event.timeSeconds) || event.timeSeconds < 0.0)
            continue;
        event.action.type = static_cast<GridPatternEventType> (clampedInt (object->getProperty ("type"), 0, 3));
        event.action.midiNote = static_cast<uint8_t> (clampedInt (object->getProperty ("midiNote"), 0, 127));
        event.action.normalizedA = numberOr (object->getProperty ("normalizedA"), 0.0);
        event.action.normalizedB = numberOr (object->getProperty ("normalizedB"), 0.0);
        kept.push_back (event);
    }
    std::stable_sort (kept.begin(), kept.end(),
                      [] (const GridPatternEvent& a, const GridPatternEvent& b) { return a.timeSeconds < b.timeSeconds; });
    // A recording keeps no more either: the rest would not be played back
    // without allocating.
    if (kept.size() > maxGridPatternEvents)
        kept.resize (maxGridPatternEvents);
    return kept;
}

} // namespace

juce::var KELOProcessor::gridPatternsToJson() const
{
    // Copied under the lock, written out after it.
    std::vector<std::pair<uint32_t, GridPattern>> saved;
    saved.reserve (maxGridTiles);
    if (enterGridLock())
    {
        for (uint32_t tile = 0; tile < maxGridTiles; ++tile)
        {
            const auto& pattern = gridPatterns[tile];
            if (pattern.durationSeconds > 0.0 && ! pattern.events.empty())
            {
                GridPattern copy;
                copy.durationSeconds = pattern.durationSeconds;
                copy.events = pattern.events;
                saved.emplace_back (tile, std::move (copy));
            }
        }
        gridLock.exit();
    }

    auto* document = new juce::DynamicObject();
    for (const auto& [tile, pattern] : saved)
        document->setProperty (juce::String (tile), patternToJson (pattern));
    return juce::var (document);
}

juce::var KELOProcessor::monomeLoopAssignmentsToJson() const
{
    std::array<uint32_t, maxGridTiles> numbers {};
    if (enterGridLock())
    {
        numbers = gridTileLoopNumbers;
        gridLock.exit();
    }

    auto* document = new juce::DynamicObject();
    for (uint32_t tile = 0; tile < maxGridTiles; ++tile)
        if (numbers[tile] != 0)
            document->setProperty (juce::String (tile), static_cast<int> (numbers[tile]));
    return juce::var (document);
}

// Tiles beyond the sixteen a grid of 32 x 32 keys has are skipped: no key can
// reach them.
void KELOProcessor::gridPatternsFromJson (const juce::var& document)
{
    std::array<std::optional<std::pair<double, std::vector<GridPatternEvent>>>, maxGridTiles> read;
    if (auto* object = document.getDynamicObject())
    {
        for (const auto& property : object->getProperties())
        {
            const auto tile = tileOfName (property.name.toString());
            const auto* pattern = property.value.getDynamicObject();
            if (tile < 0 || tile >= static_cast<int64_t> (maxGridTiles) || pattern == nullptr)
                continue;
            auto events = eventsOf (pattern->getProperty ("events"));
            if (events.empty())
            {
                read[static_cast<size_t> (tile)].reset(); // a later property replaces an earlier one
                continue;
            }
            double duration = numberOr (pattern->getProperty ("durationSeconds"), 0.0);
            if (! std::isfinite (duration))
                duration = 0.0; // an endless cycle would never come round
            duration = std::max (duration, events.back().timeSeconds);
            if (! (duration > 0.0))
                duration = 0.001;
            read[static_cast<size_t> (tile)].emplace (duration, std::move (events));
        }
    }

    const juce::SpinLock::ScopedLockType lock (gridLock);
    for (uint32_t tile = 0; tile < maxGridTiles; ++tile)
    {
        auto& pattern = gridPatterns[tile];
        resetGridPattern (pattern);
        if (! read[tile].has_value())
            continue;
        pattern.present = true;
        pattern.durationSeconds = read[tile]->first;
        // Within the room made up front: no new storage for the events.
        pattern.events.assign (read[tile]->second.begin(), read[tile]->second.end());
    }
    refreshGridPatternPlayingFlagLocked();
}

void KELOProcessor::monomeLoopAssignmentsFromJson (const juce::var& document)
{
    std::array<uint32_t, maxGridTiles> numbers {};
    if (auto* object = document.getDynamicObject())
    {
        for (const auto& property : object->getProperties())
        {
            const auto tile = tileOfName (property.name.toString());
            const auto& value = property.value;
            if (tile < 0 || tile >= static_cast<int64_t> (maxGridTiles)
                || ! (value.isInt() || value.isInt64() || value.isDouble()))
                continue;
            const double number = static_cast<double> (value);
            if (std::isnan (number))
                continue;
            // Limited before the conversion; numbers without a loop go at the
            // pruning below.
            numbers[static_cast<size_t> (tile)] = static_cast<uint32_t> (std::clamp (number, 0.0, 1.0e6));
        }
    }

    const auto inUse = loopNumbersInUse();
    const juce::SpinLock::ScopedLockType lock (gridLock);
    gridTileLoopNumbers = numbers;
    pruneMonomeLoopAssignmentsLocked (inUse);
}

} // namespace kelo
