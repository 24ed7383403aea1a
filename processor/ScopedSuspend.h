#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kelo
{

// Brackets a structural change made on the message thread: the wrappers run
// no audio block between the two calls.
struct ScopedSuspend
{
    explicit ScopedSuspend (juce::AudioProcessor& p) : processor (p) { processor.suspendProcessing (true); }
    ~ScopedSuspend() { processor.suspendProcessing (false); }

    ScopedSuspend (const ScopedSuspend&) = delete;
    ScopedSuspend& operator= (const ScopedSuspend&) = delete;

    juce::AudioProcessor& processor;
};

} // namespace kelo
