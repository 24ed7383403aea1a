#pragma once

// A small table of per-loop values by loop key, in fixed storage: the audio
// thread inserts and erases entries (threshold requests, noted record starts)
// without allocating or freeing. It offers the subset of a hash map's
// interface those tables use; iterators are pointers to (key, value) pairs.
// Erasing moves the last entry into the hole, so `it = erase (it)` visits
// every entry once. The order of entries is unspecified.

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace kelo
{

template <typename Value, size_t Capacity = 64>
class LoopKeyTable
{
public:
    using Entry = std::pair<uint64_t, Value>;
    using iterator = Entry*;
    using const_iterator = const Entry*;

    iterator begin() noexcept { return entries.data(); }
    iterator end() noexcept { return entries.data() + count; }
    const_iterator begin() const noexcept { return entries.data(); }
    const_iterator end() const noexcept { return entries.data() + count; }
    size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    void clear() noexcept { count = 0; }

    iterator find (uint64_t key) noexcept
    {
        for (auto it = begin(); it != end(); ++it)
            if (it->first == key)
                return it;
        return end();
    }

    const_iterator find (uint64_t key) const noexcept { return const_cast<LoopKeyTable&> (*this).find (key); }

    // The value under the key, inserted as a default value when absent. A
    // full table (more keys than loops can ever be live) hands back a spare
    // entry outside the table, so the write is dropped rather than allocated.
    Value& operator[] (uint64_t key) noexcept
    {
        if (const auto it = find (key); it != end())
            return it->second;
        if (count == Capacity)
        {
            overflow = Entry { key, Value {} };
            return overflow.second;
        }
        entries[count] = Entry { key, Value {} };
        return entries[count++].second;
    }

    iterator erase (iterator it) noexcept
    {
        *it = std::move (entries[--count]);
        return it;
    }

    size_t erase (uint64_t key) noexcept
    {
        const auto it = find (key);
        if (it == end())
            return 0;
        erase (it);
        return 1;
    }

private:
    std::array<Entry, Capacity> entries {};
    size_t count = 0;
    Entry overflow {};
};

} // namespace kelo
