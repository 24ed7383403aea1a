#pragma once

// Counts heap allocations and lock waits made by the current thread while a
// ScopedAllocationCounter is alive, so a test can prove that an audio path
// neither allocates nor blocks:
//
//     kelo::test::ScopedAllocationCounter counter;
//     engine.process (block);
//     EXPECT_EQ (counter.allocations(), 0u);
//     EXPECT_EQ (counter.lockWaits(), 0u);
//
// Lock waits count calls of the pthread mutex, rwlock, condition variable and
// semaphore waits. Sanitizer builds intercept those functions themselves, so
// there lockWaitsCounted() is false and those are not counted. In test
// programs that link the spin-lock counter (SpinLockCounter.cpp), a
// juce::SpinLock::enter that does not get the lock at once counts as a lock
// wait too, in every build: a spinning entry is a wait as well.

#include <cstddef>
#include <cstdint>

namespace kelo::test
{

class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter() noexcept;
    ~ScopedAllocationCounter();

    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

    uint64_t allocations() const noexcept;
    uint64_t deallocations() const noexcept;
    uint64_t lockWaits() const noexcept;
    // The largest single operator new of this thread in the scope, in bytes.
    std::size_t largestAllocation() const noexcept;

    static bool lockWaitsCounted() noexcept;

    // A wait that the interposed calls cannot see (a spinning lock entry).
    static void noteLockWait() noexcept;

private:
    uint64_t startAllocations, startDeallocations, startLockWaits;
    bool wasActive;
    std::size_t previousLargest;
};

} // namespace kelo::test
