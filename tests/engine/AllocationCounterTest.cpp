#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The zero-allocation and zero-wait assertions elsewhere are only worth
// something if the counter sees what it claims to see.
namespace kelo::test
{
namespace
{

TEST (ScopedAllocationCounter, CountsThisThreadsAllocationsAndLockWaits)
{
    std::mutex mutex;
    ScopedAllocationCounter counter;

    auto value = std::make_unique<int> (4);
    std::vector<double> buffer (64);
    {
        std::lock_guard<std::mutex> lock (mutex);
    }

    EXPECT_EQ (counter.allocations(), 2u);
    if (ScopedAllocationCounter::lockWaitsCounted())
    {
        EXPECT_EQ (counter.lockWaits(), 1u);
    }
}

TEST (ScopedAllocationCounter, IgnoresOtherThreadsAndNestsCleanly)
{
    ScopedAllocationCounter outer;
    std::thread other ([] { auto p = std::make_unique<int> (1); (void) p; });
    other.join();
    const auto afterThread = outer.allocations(); // the thread object itself may allocate here

    {
        ScopedAllocationCounter inner;
        auto p = std::make_unique<int> (2);
        EXPECT_EQ (inner.allocations(), 1u);
    }
    EXPECT_EQ (outer.allocations(), afterThread + 1);
}

} // namespace
} // namespace kelo::test
