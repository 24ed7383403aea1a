#pragma once

// Publishes an immutable snapshot that one writer replaces whole and any
// thread reads, without locks and without the writer ever waiting.
//
// The snapshots live in a fixed pool of slots built up front. The writer asks
// for a slot that is neither published nor held by a reader, fills it (reusing
// whatever storage the slot already owns, so a warm pool lets the audio thread
// publish without allocating) and publishes it. A reader pins the published
// slot with a per-slot reader count and gets it as a shared pointer that
// unpins on release; the pool outlives the publisher as long as a reader
// holds a snapshot.
//
// Pinning: the reader increments the slot's count, then checks that the slot
// is still the published one (else it unpins and retries). The writer only
// refills a slot that is not published and whose count it read as zero after
// it moved the publication away. With sequentially consistent counts and
// publication index, a reader either shows up in the writer's count or sees
// the new index and never touches the slot being refilled.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace kelo
{

template <typename Snapshot, size_t slotCount = 4>
class SnapshotPublisher
{
    static_assert (slotCount >= 2, "the writer needs a slot besides the published one");

    struct Shared;

public:
    SnapshotPublisher() : shared (std::make_shared<Shared>()) {}

    // `prepare` runs once on every slot (reserve storage, set initial
    // values); slot 0 is published afterwards.
    template <typename Prepare>
    explicit SnapshotPublisher (Prepare&& prepare) : shared (std::make_shared<Shared>())
    {
        for (auto& slot : shared->slots)
            prepare (slot.snapshot);
    }

    SnapshotPublisher (const SnapshotPublisher&) = delete;
    SnapshotPublisher& operator= (const SnapshotPublisher&) = delete;

    // Writer side: one writer at a time. Returns a slot to fill, or null when
    // every other slot is still held by readers (try again later). The slot
    // holds whatever it last held.
    Snapshot* beginWrite() noexcept
    {
        const auto published = shared->published.load (std::memory_order_seq_cst);

        for (uint32_t i = 0; i < slotCount; ++i)
        {
            if (i == published || shared->slots[i].readers.load (std::memory_order_seq_cst) != 0)
                continue;

            writing = i;
            return &shared->slots[i].snapshot;
        }

        writing = noSlot;
        return nullptr;
    }

    // Publishes the slot that beginWrite handed out; nothing without one.
    void commit() noexcept
    {
        if (writing == noSlot)
            return;

        shared->published.store (writing, std::memory_order_seq_cst);
        writing = noSlot;
    }

    // The published snapshot, for the writer's own thread only: only the
    // writer replaces it, so it stays valid until its next commit.
    const Snapshot& writerView() const noexcept
    {
        return shared->slots[shared->published.load (std::memory_order_relaxed)].snapshot;
    }

    // A pinned snapshot without a shared pointer: reading it neither
    // allocates nor frees, so the audio thread may hold one. Move-only; it
    // must not outlive the publisher.
    class Pinned
    {
    public:
        Pinned() = default;
        Pinned (Pinned&& other) noexcept : pool (std::exchange (other.pool, nullptr)), index (other.index) {}
        Pinned& operator= (Pinned&& other) noexcept
        {
            release();
            pool = std::exchange (other.pool, nullptr);
            index = other.index;
            return *this;
        }
        ~Pinned() { release(); }

        const Snapshot& operator*() const noexcept { return pool->slots[index].snapshot; }
        const Snapshot* operator->() const noexcept { return &pool->slots[index].snapshot; }

    private:
        friend class SnapshotPublisher;
        Pinned (Shared* p, uint32_t i) noexcept : pool (p), index (i) {}

        void release() noexcept
        {
            if (pool != nullptr)
                pool->slots[index].readers.fetch_sub (1, std::memory_order_seq_cst);
            pool = nullptr;
        }

        Shared* pool = nullptr;
        uint32_t index = 0;
    };

    Pinned pin() const noexcept
    {
        return Pinned (shared.get(), pinPublished (*shared));
    }

    // Reader side, any thread. Allocates the shared pointer's control block,
    // so it is not for the audio thread.
    std::shared_ptr<const Snapshot> read() const
    {
        auto pool = shared;
        const uint32_t index = pinPublished (*pool);

        const Snapshot* snapshot = &pool->slots[index].snapshot;
        // On a failed allocation the shared pointer calls the unpinning
        // deleter itself before it rethrows.
        return std::shared_ptr<const Snapshot> (snapshot, Unpin { std::move (pool), index });
    }

    // Readers pinning each slot; for tests.
    uint32_t readersOf (size_t slot) const noexcept
    {
        return shared->slots[slot].readers.load (std::memory_order_seq_cst);
    }

private:
    static constexpr uint32_t noSlot = 0xFFFFFFFFu;

    struct Slot
    {
        Snapshot snapshot {};
        std::atomic<uint32_t> readers { 0 };
    };

    struct Shared
    {
        std::array<Slot, slotCount> slots;
        std::atomic<uint32_t> published { 0 };
    };

    struct Unpin
    {
        std::shared_ptr<Shared> pool;
        uint32_t index;

        void operator() (const Snapshot*) const noexcept
        {
            pool->slots[index].readers.fetch_sub (1, std::memory_order_seq_cst);
        }
    };

    // Pins the published slot and returns its index.
    static uint32_t pinPublished (Shared& pool) noexcept
    {
        for (;;)
        {
            const uint32_t index = pool.published.load (std::memory_order_seq_cst);
            pool.slots[index].readers.fetch_add (1, std::memory_order_seq_cst);

            if (pool.published.load (std::memory_order_seq_cst) == index)
                return index;

            pool.slots[index].readers.fetch_sub (1, std::memory_order_seq_cst);
        }
    }

    std::shared_ptr<Shared> shared;
    uint32_t writing = noSlot;
};

} // namespace kelo
