#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kelo
{

// Brackets a structural change made on the message thread: the wrappers run
// no audio block between the two calls. The framework's suspension is a flag,
// not a count, so only the outermost guard suspends and resumes: an operation
// that guards itself, called inside a larger guarded change (a restore
// stopping its loops' recording), must not resume processing half-way.
struct ScopedSuspend
{
    explicit ScopedSuspend (juce::AudioProcessor& p) : processor (p), outermost (! p.isSuspended())
    {
        if (outermost)
            processor.suspendProcessing (true);
    }

    ~ScopedSuspend()
    {
        if (outermost)
            processor.suspendProcessing (false);
    }

    ScopedSuspend (const ScopedSuspend&) = delete;
    ScopedSuspend& operator= (const ScopedSuspend&) = delete;

    juce::AudioProcessor& processor;
    const bool outermost;
};

} // namespace kelo
