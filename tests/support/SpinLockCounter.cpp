// Counts spinning entries of juce::SpinLock as lock waits. The test programs
// that link this object are linked with --wrap for the lock's enter, so every
// call from outside the framework's own core comes here first: an entry that
// gets the lock at its first try is not a wait; any other is counted and
// then spins in the framework's own enter.

#include "AllocationCounter.h"

#include <juce_core/juce_core.h>

extern "C" void __real__ZNK4juce8SpinLock5enterEv (const juce::SpinLock* lock) noexcept;

extern "C" void __wrap__ZNK4juce8SpinLock5enterEv (const juce::SpinLock* lock) noexcept
{
    if (lock->tryEnter())
        return;
    kelo::test::ScopedAllocationCounter::noteLockWait();
    __real__ZNK4juce8SpinLock5enterEv (lock);
}
