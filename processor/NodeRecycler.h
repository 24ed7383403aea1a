#pragma once

// Keeps the nodes of erased hash-map and hash-set elements for later inserts,
// so that tables the audio thread changes (live control records, mailbox
// contents, snapshot copies) reach a steady state in which they neither
// allocate nor free. A recycler keeps at most the capacity it was built with;
// beyond that, erased nodes are freed as usual.

#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace kelo
{

template <typename Container>
class NodeRecycler
{
public:
    using Node = typename Container::node_type;
    using Key = typename Container::key_type;
    using Iterator = typename Container::iterator;

    explicit NodeRecycler (size_t capacity = 64) { spare.reserve (capacity); }

    Iterator erase (Container& container, Iterator it)
    {
        if (spare.size() == spare.capacity())
            return container.erase (it);

        auto next = std::next (it);
        spare.push_back (container.extract (it));
        return next;
    }

    bool erase (Container& container, const Key& key)
    {
        auto it = container.find (key);
        if (it == container.end())
            return false;

        erase (container, it);
        return true;
    }

    void clear (Container& container)
    {
        for (auto it = container.begin(); it != container.end();)
            it = erase (container, it);
    }

    // Maps: the element under key becomes value, in a recycled node when the
    // key is new and a node is at hand.
    template <typename Mapped>
    Mapped& assign (Container& container, const Key& key, const Mapped& value)
    {
        auto it = container.find (key);
        if (it != container.end())
        {
            it->second = value;
            return it->second;
        }

        if (! spare.empty())
        {
            Node node = std::move (spare.back());
            spare.pop_back();
            node.key() = key;
            node.mapped() = value;
            return container.insert (std::move (node)).position->second;
        }

        return container.emplace (key, value).first->second;
    }

    // Sets.
    void insert (Container& container, const Key& key)
    {
        if (container.count (key) != 0)
            return;

        if (! spare.empty())
        {
            Node node = std::move (spare.back());
            spare.pop_back();
            node.value() = key;
            container.insert (std::move (node));
            return;
        }

        container.insert (key);
    }

    // Makes target an element-wise copy of source, reusing target's nodes.
    void copy (Container& target, const Container& source)
    {
        for (auto it = target.begin(); it != target.end();)
            it = source.count (it->first) == 0 ? erase (target, it) : std::next (it);

        for (const auto& [key, value] : source)
            assign (target, key, value);
    }

    // Maps: fills the recycler with nodes up to its capacity, so that even
    // the first inserts take a kept node instead of allocating.
    void prefill()
    {
        Container scratch;
        while (spare.size() < spare.capacity())
        {
            scratch.emplace (Key {}, typename Container::mapped_type {});
            spare.push_back (scratch.extract (scratch.begin()));
        }
    }

    size_t spareCount() const noexcept { return spare.size(); }

    void swap (NodeRecycler& other) noexcept { spare.swap (other.spare); }

private:
    std::vector<Node> spare;
};

} // namespace kelo
