/*
 * Tracks which MonomeRuntime owns the grid across the process, using one pointer guarded by a
 * mutex. claimMonomeRuntime takes the pointer when it is free; releaseMonomeRuntime and the
 * destructor give it back; ownsGrid reports whether this instance holds it. The stored callbacks
 * are never called, and the status read returns default values.
 */
#include "GridRuntimeStandIn.h"

#include <juce_core/juce_core.h>

#include <mutex>

namespace kelo
{
namespace
{

std::mutex runtimeOwnerMutex;
MonomeRuntime* runtimeOwner = nullptr;

} // namespace

MonomeRuntime::MonomeRuntime (MonomeKeyCallback key, MonomeLedFrameCallback led)
    : keyCallback (std::move (key)), ledFrameCallback (std::move (led))
{
}

MonomeRuntime::~MonomeRuntime()
{
    // Releasing here lets a destroyed owner free the claim for the next instance, instead of
    // leaving the pointer aimed at a dead object.
    releaseMonomeRuntime();
}

void MonomeRuntime::claimMonomeRuntime()
{
    const std::lock_guard<std::mutex> lock (runtimeOwnerMutex);

    if (runtimeOwner == this)
        return;

    // A second instance leaves the first instance's claim in place and only logs.
    if (runtimeOwner != nullptr)
    {
        juce::Logger::writeToLog ("[monome] runtime already owned by another processor instance; skipping start");
        return;
    }

    runtimeOwner = this;
    juce::Logger::writeToLog ("[monome] runtime owner claimed by processor instance");
}

void MonomeRuntime::releaseMonomeRuntime()
{
    const std::lock_guard<std::mutex> lock (runtimeOwnerMutex);
    if (runtimeOwner == this)
        runtimeOwner = nullptr;
}

MonomeStatusWord MonomeRuntime::readPackedStatus() const noexcept
{
    // Default status: not published, not connected, backend, rows and cols all 0.
    return {};
}

bool MonomeRuntime::ownsGrid() const noexcept
{
    const std::lock_guard<std::mutex> lock (runtimeOwnerMutex);
    return runtimeOwner == this;
}

} // namespace kelo
