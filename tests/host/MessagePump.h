#pragma once

// The host's message thread for tests whose plug-in window is on screen: once
// the window is attached, the plug-in serves its messages (its timers, the
// calls it marshals onto its message thread) from the host's run loop, which
// the test pumps itself.

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

// The framework's own step of its Linux message loop: one pending message or
// X event is dispatched.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace kelo::test
{

// Dispatches messages and X events here while the work runs on a thread of
// its own, then for a little longer.
inline void pumpWhile (const std::function<void()>& work, double afterSeconds)
{
    std::atomic<bool> done { false };
    std::thread worker ([&] {
        work();
        done = true;
    });
    const auto step = [] {
        while (juce::dispatchNextMessageOnSystemQueue (true)) {}
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    };
    while (! done)
        step();
    worker.join();
    const auto end = juce::Time::getMillisecondCounterHiRes() + afterSeconds * 1000.0;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        step();
}

} // namespace kelo::test
