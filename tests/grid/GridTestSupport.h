#pragma once

// What the grid tests share: a journal that keeps the runtime's log lines and
// the key callbacks in one order, and condition waits with generous limits.

#include "TestLog.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelo::test
{

// Waits until `condition` holds, checking every 5 ms; false after timeoutMs.
inline bool waitUntil (const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}

// Waits until `condition` holds, waking whenever `changed` is notified and at
// least every 20 ms; false after timeoutMs. The condition takes its own locks.
inline bool waitUntilNotified (std::mutex& mutex, std::condition_variable& changed,
                               const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait_for (lock, std::chrono::milliseconds (20));
    }
    return true;
}

// Log lines ("log:<line>") and key callbacks ("key:x,y,down|up") in the order
// they happened. While it lives it is the framework's current logger (the
// lines are kept for the test's failure report too); then the logger before
// it is again.
class Journal : private juce::Logger
{
public:
    Journal() { juce::Logger::setCurrentLogger (this); }
    ~Journal() override { juce::Logger::setCurrentLogger (previous); }

    void add (std::string entry)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        entries.push_back (std::move (entry));
    }

    void key (unsigned int x, unsigned int y, bool pressed)
    {
        add ("key:" + std::to_string (x) + "," + std::to_string (y) + (pressed ? ",down" : ",up"));
    }

    std::vector<std::string> all() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return entries;
    }

    std::vector<std::string> keys() const { return withPrefix ("key:"); }
    std::vector<std::string> logs() const { return withPrefix ("log:"); }

    bool contains (const std::string& entry) const
    {
        const auto everything = all();
        return std::find (everything.begin(), everything.end(), entry) != everything.end();
    }

    // Position of the first entry equal to `entry`, or -1.
    int indexOf (const std::string& entry) const
    {
        const auto everything = all();
        const auto it = std::find (everything.begin(), everything.end(), entry);
        return it == everything.end() ? -1 : static_cast<int> (it - everything.begin());
    }

    bool waitFor (const std::string& entry, int timeoutMs = 10000) const
    {
        return waitUntil ([&] { return contains (entry); }, timeoutMs);
    }

private:
    void logMessage (const juce::String& message) override
    {
        keepLogLine (message);
        add ("log:" + message.toStdString());
    }

    std::vector<std::string> withPrefix (const std::string& prefix) const
    {
        std::vector<std::string> found;
        for (const auto& entry : all())
            if (entry.rfind (prefix, 0) == 0)
                found.push_back (entry.substr (prefix.size()));
        return found;
    }

    juce::Logger* const previous = juce::Logger::getCurrentLogger();
    mutable std::mutex mutex;
    std::vector<std::string> entries;
};

} // namespace kelo::test
