#pragma once

// A change of the processor's live state that another thread hands to the
// audio block, which makes it between two calls of the engine instead of
// the caller suspending processing. The caller waits until the block has
// made it, so the task and what it refers to live on the caller's stack and
// nothing is allocated to pass it. Callers take turns (one task at a time).

#include <atomic>

namespace kelo
{

class BlockTaskSlot
{
public:
    struct Task
    {
        void (*run) (void*) noexcept = nullptr;
        void* context = nullptr;
        std::atomic<bool> done { false };
    };

    // Caller.
    void post (Task& task) noexcept { pending.store (&task, std::memory_order_release); }
    // Caller: takes the task back unless the block has taken it already.
    bool withdraw (Task& task) noexcept
    {
        Task* expected = &task;
        return pending.compare_exchange_strong (expected, nullptr, std::memory_order_acq_rel);
    }

    // Block.
    bool hasPending() const noexcept { return pending.load (std::memory_order_acquire) != nullptr; }
    Task* take() noexcept { return pending.exchange (nullptr, std::memory_order_acq_rel); }
    static void finish (Task& task) noexcept { task.done.store (true, std::memory_order_release); }

private:
    std::atomic<Task*> pending { nullptr };
};

} // namespace kelo
