#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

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

// Brackets a structural change made on the message thread: the wrappers run
// no audio block between the two calls. Where this thread already owns the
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
    bool resume = false;
    const ScopedLiveStateOwner owner;
};

} // namespace kelo
