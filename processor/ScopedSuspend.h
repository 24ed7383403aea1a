#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <mutex>

namespace kelo
{

// Marks this thread, for a scope, as the one that may touch a processor's
// live state: the audio block for its whole length, or a thread that
// suspended processing. Readers elsewhere use the processor's published
// copies.
class ScopedLiveStateOwner
{
public:
    explicit ScopedLiveStateOwner (const juce::AudioProcessor& p) noexcept : previous (current) { current = &p; }
    ~ScopedLiveStateOwner() { current = previous; }

    ScopedLiveStateOwner (const ScopedLiveStateOwner&) = delete;
    ScopedLiveStateOwner& operator= (const ScopedLiveStateOwner&) = delete;

    static bool isHeldHere (const juce::AudioProcessor& p) noexcept { return current == &p; }

private:
    const juce::AudioProcessor* previous;
    inline static thread_local const juce::AudioProcessor* current = nullptr;
};

// The lock a thread other than the audio thread holds while it acts as the
// processor's owner (KELOProcessor::getOwnerLock); null for another processor.
std::recursive_mutex* ownerLockOf (juce::AudioProcessor& p) noexcept;

// Brackets a change made outside the audio block with processing suspended
// (loading a whole state): the wrappers run no audio block between the two
// calls, and the thread holds the owner lock, so no other thread acts as the
// owner meanwhile. Where this thread already owns the
// live state (an enclosing suspension, or the audio block itself) it does
// nothing, so an inner scope never resumes processing early and the block
// never suspends itself; processing that was already suspended (a caller's
// own suspendProcessing) stays suspended at the end.
class ScopedSuspend
{
public:
    explicit ScopedSuspend (juce::AudioProcessor& p)
        : processor (p), active (! ScopedLiveStateOwner::isHeldHere (p)), owner (p)
    {
        if (! active)
            return;
        if (auto* lock = ownerLockOf (p))
            turn = std::unique_lock<std::recursive_mutex> (*lock);
        const juce::ScopedLock lock (processor.getCallbackLock());
        resume = ! processor.isSuspended();
        processor.suspendProcessing (true);
    }

    ~ScopedSuspend()
    {
        if (active && resume)
            processor.suspendProcessing (false);
    }

    ScopedSuspend (const ScopedSuspend&) = delete;
    ScopedSuspend& operator= (const ScopedSuspend&) = delete;

private:
    juce::AudioProcessor& processor;
    const bool active;
    std::unique_lock<std::recursive_mutex> turn;
    bool resume = false;
    const ScopedLiveStateOwner owner;
};

} // namespace kelo
