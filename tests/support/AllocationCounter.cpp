/*
 * Replaces the global operator new and delete and, outside sanitizer builds, interposes the
 * blocking pthread and semaphore calls, counting into thread-local counters that advance only
 * while counting is switched on. ScopedAllocationCounter switches it on, snapshots the counters at
 * construction and reports differences from that snapshot. Its destructor restores the earlier
 * on/off state and merges the largest size back, so scopes can nest: an outer scope's counts
 * include an inner one's.
 */
#include "AllocationCounter.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#if ! defined(KELO_SANITIZED_BUILD)
 #include <dlfcn.h>
 #include <pthread.h>
 #include <semaphore.h>
#endif

namespace
{
// Thread-local, so allocations and waits on other threads never reach a test's counts.
thread_local bool countingActive = false;
thread_local uint64_t allocationCount = 0;
thread_local uint64_t deallocationCount = 0;
thread_local uint64_t lockWaitCount = 0;
// Reset to 0 by each scope and merged back when it ends.
thread_local std::size_t largestAllocationSize = 0;

void noteAllocation (std::size_t size) noexcept
{
    if (countingActive)
    {
        ++allocationCount;
        largestAllocationSize = std::max (largestAllocationSize, size);
    }
}

void noteDeallocation() noexcept
{
    if (countingActive)
        ++deallocationCount;
}

void* allocate (std::size_t size)
{
    noteAllocation (size);
    // A zero size asks malloc for 1 byte, so new still returns a distinct non-null pointer.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    noteAllocation (size);
    const auto align = static_cast<std::size_t> (alignment);
    // aligned_alloc needs a size that is a multiple of the alignment: size 10 at alignment 16
    // gives (10 + 15) / 16 * 16 = 16.
    const std::size_t rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;
    if (void* p = std::aligned_alloc (align, rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
// The nothrow forms return null on failure instead of throwing, but are counted alike.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation (size);
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation (size);
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }

// Deleting null is not counted as a deallocation.
void operator delete (void* p) noexcept { if (p) { noteDeallocation(); std::free (p); } }
void operator delete[] (void* p) noexcept { if (p) { noteDeallocation(); std::free (p); } }
// The sized and aligned forms forward to the plain ones, since free releases memory from both
// malloc and aligned_alloc.
void operator delete (void* p, std::size_t) noexcept { operator delete (p); }
void operator delete[] (void* p, std::size_t) noexcept { operator delete[] (p); }
void operator delete (void* p, std::align_val_t) noexcept { operator delete (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { operator delete[] (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { operator delete (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { operator delete[] (p); }

#if ! defined(KELO_SANITIZED_BUILD)
// Interpose the blocking pthread calls to count them; each forwards to the
// C library's own function.
namespace
{
template <typename Fn>
Fn nextSymbol (const char* name) noexcept
{
    // RTLD_NEXT finds the next definition after this object, the C library's, instead of these
    // wrappers.
    return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}

void noteLockWait() noexcept
{
    if (countingActive)
        ++lockWaitCount;
}
} // namespace

extern "C"
{
int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    // The real function is looked up once; every call is counted, whether or not it would actually
    // block.
    static auto real = nextSymbol<int (*) (pthread_mutex_t*)> ("pthread_mutex_lock");
    noteLockWait();
    return real (mutex);
}

int pthread_rwlock_rdlock (pthread_rwlock_t* lock)
{
    static auto real = nextSymbol<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_rdlock");
    noteLockWait();
    return real (lock);
}

int pthread_rwlock_wrlock (pthread_rwlock_t* lock)
{
    static auto real = nextSymbol<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_wrlock");
    noteLockWait();
    return real (lock);
}

int pthread_cond_wait (pthread_cond_t* cond, pthread_mutex_t* mutex)
{
    static auto real = nextSymbol<int (*) (pthread_cond_t*, pthread_mutex_t*)> ("pthread_cond_wait");
    noteLockWait();
    return real (cond, mutex);
}

int pthread_cond_timedwait (pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec* until)
{
    static auto real = nextSymbol<int (*) (pthread_cond_t*, pthread_mutex_t*, const struct timespec*)> ("pthread_cond_timedwait");
    noteLockWait();
    return real (cond, mutex, until);
}

int sem_wait (sem_t* semaphore)
{
    static auto real = nextSymbol<int (*) (sem_t*)> ("sem_wait");
    noteLockWait();
    return real (semaphore);
}
}
#endif

namespace kelo::test
{

// Snapshots the current counters, so the accessors report only what happens from here on.
ScopedAllocationCounter::ScopedAllocationCounter() noexcept
    : startAllocations (allocationCount),
      startDeallocations (deallocationCount),
      startLockWaits (lockWaitCount),
      wasActive (countingActive),
      previousLargest (largestAllocationSize)
{
    countingActive = true;
    largestAllocationSize = 0;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    // Restores the outer state instead of switching counting off, so an enclosing scope keeps
    // counting.
    countingActive = wasActive;
    // Outer saw 64 bytes, inner 128: afterwards the outer scope reports max(128, 64) = 128.
    largestAllocationSize = std::max (largestAllocationSize, previousLargest);
}

std::size_t ScopedAllocationCounter::largestAllocation() const noexcept { return largestAllocationSize; }

// Unsigned differences from the snapshot; an inner scope's counts also show in every enclosing
// one.
uint64_t ScopedAllocationCounter::allocations() const noexcept { return allocationCount - startAllocations; }
uint64_t ScopedAllocationCounter::deallocations() const noexcept { return deallocationCount - startDeallocations; }
uint64_t ScopedAllocationCounter::lockWaits() const noexcept { return lockWaitCount - startLockWaits; }

// Lets a wait the interposed calls cannot see count the same way, under the same on/off rule.
void ScopedAllocationCounter::noteLockWait() noexcept
{
    if (countingActive)
        ++lockWaitCount;
}

// Reports whether the pthread interposition is compiled in.
bool ScopedAllocationCounter::lockWaitsCounted() noexcept
{
#if defined(KELO_SANITIZED_BUILD)
    return false;
#else
    return true;
#endif
}

} // namespace kelo::test
