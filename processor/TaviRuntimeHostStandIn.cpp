/*
 * Logs the runtime host's lifecycle without any server behind it: start() logs a failure whenever
 * running is false and leaves it false, and stop() clears the flag and logs that there was nothing
 * to stop.
 */
#include "TaviRuntimeHostStandIn.h"

#include <juce_core/juce_core.h>

namespace kelo
{

TaviRuntimeHost::TaviRuntimeHost (KELOProcessor& owner) : processor (owner)
{
    juce::Logger::writeToLog ("[lifecycle] [tavi] host constructed");
}

TaviRuntimeHost::~TaviRuntimeHost()
{
    juce::Logger::writeToLog ("[lifecycle] [tavi] host destructor");
    // Going through stop() puts the same stop line in the log at teardown.
    stop();
}

void TaviRuntimeHost::start()
{
    juce::Logger::writeToLog (juce::String ("[lifecycle] [tavi] start requested (running=") + (running ? "1" : "0") + ")");
    if (running)
    {
        juce::Logger::writeToLog ("[lifecycle] [tavi] start skipped: already running");
        return;
    }
    juce::Logger::writeToLog ("[tavi] runtime start failed: the scripting server is not part of this build");
}

void TaviRuntimeHost::stop()
{
    juce::Logger::writeToLog (juce::String ("[lifecycle] [tavi] stop requested (running=") + (running ? "1" : "0") + ")");
    running = false;
    juce::Logger::writeToLog ("[lifecycle] [tavi] stop no-op: no active server");
}

} // namespace kelo
