/*
 * A ring of fixed lines for one writer and any number of readers. add formats into slot written %
 * 512 and publishes the line by storing written+1 with release. drain, under a mutex so that
 * drains from different threads do not interleave, logs each line from read up to written in
 * order.
 */
#include "GridDebugLog.h"

#include "FirstRunImport.h"

#include <juce_core/juce_core.h>

#include <cstdarg>
#include <cstdio>

namespace kelo
{

void GridDebugLog::add (const char* format, ...) noexcept
{
    if (! debugMonomePatternEnabled())
        return;

    const auto at = written.load (std::memory_order_relaxed);
    // written − read is the count of lines not yet logged. At 512 the ring is full, so the new
    // line is dropped and counted.
    if (at - read.load (std::memory_order_acquire) >= lineCount)
    {
        dropped.fetch_add (1, std::memory_order_relaxed);
        return;
    }

    auto& line = lines[at % lineCount];
    va_list arguments;
    va_start (arguments, format);
    // vsnprintf truncates longer lines to 239 characters plus the terminator.
    std::vsnprintf (line.data(), line.size(), format, arguments);
    va_end (arguments);
    written.store (at + 1, std::memory_order_release);
}

void GridDebugLog::drain()
{
    const std::lock_guard<std::mutex> lock (drainMutex);
    auto at = read.load (std::memory_order_relaxed);
    const auto end = written.load (std::memory_order_acquire);
    for (; at != end; ++at)
    {
        juce::Logger::writeToLog ("[MONOME_PATTERN] " + juce::String (lines[at % lineCount].data()));
        // read is stored after each line, so add can reuse that slot at once.
        read.store (at + 1, std::memory_order_release);
    }

    // The count is taken and reset in one step, so each dropped line is reported once.
    if (const auto lost = dropped.exchange (0, std::memory_order_relaxed); lost > 0)
        juce::Logger::writeToLog ("[MONOME_PATTERN] " + juce::String (static_cast<juce::int64> (lost))
                                  + " debug lines dropped (the audio thread wrote faster than they were read)");
}

} // namespace kelo
